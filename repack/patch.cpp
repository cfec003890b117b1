#include "patch.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "adler32.hpp"
#include "channel.hpp"
#include "error.hpp"
#include "files.hpp"
#include "image.hpp"
#include "image_hashes.hpp"
#include "vcdiff.hpp"

namespace drovenna {

namespace {

// The fewest equal bytes that are copied, and the fewest repeated ones that
// make a run, rather than added: a copy or a run and the ADD after it cost
// about 4 bytes of instructions.
constexpr std::int64_t least_stretch = 8;

// Ranges sorted and merged, within [0, limit).
std::vector<byte_range> merged_ranges(std::vector<byte_range> ranges, std::int64_t limit) {
    for (byte_range& r : ranges) {
        r.first = std::max<std::int64_t>(r.first, 0);
        r.end = std::min(r.end, limit);
    }
    return joined_ranges(std::move(ranges));
}

std::uint64_t word_at(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr std::uint64_t each_byte = 0x0101010101010101ull;

// Where the stretch from `at` on of bytes equal in a and b ends, `limit` at most.
std::int64_t end_of_equal(const unsigned char* a, const unsigned char* b, std::int64_t at, std::int64_t limit) {
    while (at + 8 <= limit && word_at(a + at) == word_at(b + at)) at += 8;
    while (at < limit && a[at] == b[at]) ++at;
    return at;
}

// Where the stretch from `at` on of the byte `byte` ends, `limit` at most.
std::int64_t end_of_run(const unsigned char* a, unsigned char byte, std::int64_t at, std::int64_t limit) {
    const std::uint64_t word = byte * each_byte;
    while (at + 8 <= limit && word_at(a + at) == word) at += 8;
    while (at < limit && a[at] == byte) ++at;
    return at;
}

// Where the stretch from `at` on of bytes equal to those `distance` before
// them ends, `limit` at most.
std::int64_t end_of_repeat(const unsigned char* a, std::int64_t distance, std::int64_t at, std::int64_t limit) {
    while (at + 8 <= limit && word_at(a + at) == word_at(a + at - distance)) at += 8;
    while (at < limit && a[at] == a[at - distance]) ++at;
    return at;
}

// Written bytes into the window: `now` as the new image has them from byte
// `offset` of the image on, `before` the old image's bytes at their place
// for the first `comparable` of them (those before the old end), and the new
// image's bytes a raw sector before them in `now` from byte `repeats_from`
// on. Stretches of 8 bytes or more that equal the old ones are copies of
// them, those of one byte are runs, those that equal the bytes a raw sector
// before them (in a raw image, a sector's sync, header, EDC and ECC are
// often its predecessor's) are copies of those; the rest is added.
//
// They are looked for a word at a time, from the 8-byte words at multiples
// of 8 bytes in the image, where sectors and their parts begin (2048 and 2352
// are multiples of 8): a raw sector's 12 bytes of sync hold one. Each kind of
// stretch that a word begins is grown a byte at a time both ways, and the one
// that reaches furthest is taken: in a raw sector written in place, the
// header may equal the old one, but the sector from there on the one before.
void describe_written(vcdiff_window& window, const unsigned char* now, std::int64_t offset, const unsigned char* before,
                      std::int64_t comparable, std::int64_t repeats_from, std::int64_t count) {
    std::int64_t described = 0;  // the bytes before it are in the window
    // The first word of the scan at or after byte i.
    auto word_from = [offset](std::int64_t i) { return i + (8 - (offset + i) % 8) % 8; };
    for (std::int64_t at = word_from(0); at + 8 <= count;) {
        const std::uint64_t word = word_at(now + at);
        const bool equal = at + 8 <= comparable && word == word_at(before + at);
        const bool run = word == now[at] * each_byte;
        const bool repeat = at >= repeats_from && word == word_at(now + at - raw_sector_size);
        if (!equal && !run && !repeat) {
            at += 8;
            continue;
        }
        vcdiff_op best = vcdiff_op::none;
        std::int64_t best_first = 0, best_end = 0;
        auto consider = [&](vcdiff_op op, std::int64_t first, std::int64_t end) {
            if (end - first >= least_stretch && end > best_end) {
                best = op;
                best_first = first;
                best_end = end;
            }
        };
        if (equal) {
            std::int64_t first = at;
            while (first > described && now[first - 1] == before[first - 1]) --first;
            consider(vcdiff_op::copy, first, end_of_equal(now, before, at + 8, comparable));
        }
        if (run) {
            std::int64_t first = at;
            while (first > described && now[first - 1] == now[at]) --first;
            consider(vcdiff_op::run, first, end_of_run(now, now[at], at + 8, count));
        }
        if (repeat) {
            std::int64_t first = at;
            while (first > std::max(described, repeats_from) && now[first - 1] == now[first - 1 - raw_sector_size]) {
                --first;
            }
            consider(vcdiff_op::copy_back, first, end_of_repeat(now, raw_sector_size, at + 8, count));
        }
        if (best == vcdiff_op::none) {
            at += 8;
            continue;
        }
        add_bytes(window, now + described, best_first - described);
        const std::int64_t length = best_end - best_first;
        if (best == vcdiff_op::copy) add_copy(window, length);
        if (best == vcdiff_op::run) add_run(window, now[best_first], length);
        if (best == vcdiff_op::copy_back) add_copy_back(window, length, raw_sector_size);
        described = best_end;
        at = word_from(best_end);
    }
    add_bytes(window, now + described, count - described);
}

// Bytes [from, end) of the new image into the window, `now` holding them
// (and the `held` bytes of the window before them, before `now`) and
// `before` the old image's from `from` to the old end; `next` is the first
// changed range that ends after `from`.
void describe_read(vcdiff_window& window, std::int64_t from, std::int64_t end, const unsigned char* now,
                   std::int64_t held, const unsigned char* before, std::int64_t old_bytes,
                   const std::vector<byte_range>& changed, std::size_t& next) {
    std::int64_t at = from;
    while (at < end) {
        while (next < changed.size() && changed[next].end <= at) ++next;
        if (next == changed.size() || changed[next].first >= end) {
            add_copy(window, end - at);
            return;
        }
        if (changed[next].first > at) {
            add_copy(window, changed[next].first - at);
            at = changed[next].first;
        }
        const std::int64_t stop = std::min(changed[next].end, end);
        const std::int64_t comparable = std::clamp<std::int64_t>(old_bytes - at, 0, stop - at);
        const std::int64_t repeats_from = std::max<std::int64_t>(from - held + raw_sector_size - at, 0);
        describe_written(window, now + (at - from), at, before + (at - from), comparable, repeats_from, stop - at);
        at = stop;
    }
}

// Whether the block of the new image [first, end) holds the very bytes
// whose checksum the old image's block there has: nothing in it changed,
// and the old block ends where it does.
bool unchanged_block(std::int64_t first, std::int64_t end, std::int64_t old_bytes,
                     const std::vector<byte_range>& changed, std::size_t& next) {
    if (end != std::min(first + patch_block_bytes, old_bytes)) return false;
    while (next < changed.size() && changed[next].end <= first) ++next;
    return next == changed.size() || changed[next].first >= end;
}

void write_out(platform::file patch, const std::string& patch_path, std::int64_t& at,
               const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return;
    write_bytes_at(patch, patch_path, at, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    at += static_cast<std::int64_t>(bytes.size());
}

}  // namespace

std::vector<byte_range> written_byte_ranges(const std::vector<sector_range>& sectors, std::int64_t sector_bytes) {
    std::vector<byte_range> bytes;
    bytes.reserve(sectors.size());
    for (const sector_range& s : sectors) bytes.push_back({s.first * sector_bytes, s.end * sector_bytes});
    return merged_ranges(std::move(bytes), std::numeric_limits<std::int64_t>::max());
}

patch_written write_patch(patch_checksums& sums, const std::string& new_image_file, std::vector<byte_range> written,
                          platform::file patch, const std::string& patch_path, const image_hashes* known_old) {
    if (!sums.open) fail("the patch is written without the old image's checksums");
    sums.hash_old = known_old == nullptr || known_old->bytes != sums.old_bytes;
    open_file new_image;
    open_reading(new_image, new_image_file);
    std::int64_t new_bytes = 0;
    if (int code = platform::size_of_file(new_image.file, new_bytes)) raise_file_error(new_image_file, code);
    const std::int64_t old_bytes = sums.old_bytes;
    // The bytes after the old image's end are never copies.
    if (new_bytes > old_bytes) written.push_back({old_bytes, new_bytes});
    const std::vector<byte_range> changed = merged_ranges(std::move(written), new_bytes);

    patch_written result;
    std::int64_t out = 0;
    write_out(patch, patch_path, out, std::vector<unsigned char>(std::begin(vcdiff_header), std::end(vcdiff_header)));
    vcdiff_window window;
    // At most a window of added bytes; reserved whole, so that growing never
    // holds two copies of them. Only the pages used take memory.
    window.data.reserve(static_cast<std::size_t>(std::min(new_bytes, patch_window_bytes)));
    start_hashing(sums);
    std::uint32_t old_crc = 0, new_crc = 0;
    // The old image's bytes [at, end) into the slot, those it has.
    auto read_old = [&](hash_slot& slot, std::int64_t at, std::int64_t end) {
        slot.old_count = std::clamp<std::int64_t>(old_bytes - at, 0, end - at);
        if (read_exactly(sums.file, sums.old_file, at, slot.old.data(), slot.old_count) != slot.old_count) {
            fail(sums.old_file + ": the old image changed while the patch was being made");
        }
    };
    std::size_t next_block = 0, next_read = 0;  // the first changed range not before the block, the read
    for (std::int64_t first = 0; first < new_bytes; first += patch_window_bytes) {
        const std::int64_t end = std::min(first + patch_window_bytes, new_bytes);
        start_window(window, first);
        std::uint32_t adler = adler32_start;
        for (std::int64_t read_at = first; read_at < end; read_at += patch_read_bytes) {
            const std::int64_t read_end = std::min(read_at + patch_read_bytes, end);
            hash_slot& slot = next_hash_slot(sums);
            read_old(slot, read_at, read_end);
            for (std::int64_t at = read_at; at < read_end;) {
                const unsigned char* before = slot.old.data() + (at - read_at);
                std::int64_t stop = std::min(at + patch_block_bytes, read_end);
                if (unchanged_block(at, stop, old_bytes, changed, next_block)) {
                    // The unchanged blocks that follow: the old image's bytes.
                    while (stop < read_end &&
                           unchanged_block(stop, std::min(stop + patch_block_bytes, read_end), old_bytes, changed,
                                           next_block)) {
                        stop = std::min(stop + patch_block_bytes, read_end);
                    }
                    const std::uint32_t crc = crc32(0, before, stop - at);
                    old_crc = crc32_combine(old_crc, crc, stop - at);
                    new_crc = crc32_combine(new_crc, crc, stop - at);
                    adler = adler32(adler, before, stop - at);
                    add_copy(window, stop - at);
                    slot.pieces.push_back({before, stop - at});
                    at = stop;
                    continue;
                }
                // The changed blocks that follow, read together.
                while (stop < read_end &&
                       !unchanged_block(stop, std::min(stop + patch_block_bytes, read_end), old_bytes, changed,
                                        next_block)) {
                    stop = std::min(stop + patch_block_bytes, read_end);
                }
                const std::int64_t count = stop - at, comparable = std::clamp<std::int64_t>(old_bytes - at, 0, count);
                // With the raw sector of the window before them, if any: what the
                // first sector read may repeat. Within a read, those bytes
                // are the end of an unchanged block, whose bytes the hashes
                // take from the old image's buffer, or before the read's.
                const std::int64_t held = std::min(raw_sector_size, at - first);
                unsigned char* now = slot.now.data() + raw_sector_size + (at - read_at);
                if (read_exactly(new_image.file, new_image_file, at - held, now - held, held + count) != held + count) {
                    fail(new_image_file + ": the new image changed while the patch was being made");
                }
                result.bytes_read += count;
                if (sums.hash_old) old_crc = crc32(old_crc, before, comparable);
                new_crc = crc32(new_crc, now, count);
                adler = adler32(adler, now, count);
                describe_read(window, at, stop, now, held, before, old_bytes, changed, next_read);
                slot.pieces.push_back({now, count});
                at = stop;
            }
            hand_over(sums);
        }
        write_out(patch, patch_path, out, finish_window(window, adler));
        write_out(patch, patch_path, out, window.data);
        write_out(patch, patch_path, out, window.instructions);
        write_out(patch, patch_path, out, window.addresses);
        result.bytes_added += static_cast<std::int64_t>(window.data.size());
        ++result.windows;
    }
    // The old image's bytes past the new one's end, for its hashes.
    for (std::int64_t read_at = new_bytes; sums.hash_old && read_at < old_bytes; read_at += patch_read_bytes) {
        hash_slot& slot = next_hash_slot(sums);
        read_old(slot, read_at, std::min(read_at + patch_read_bytes, old_bytes));
        old_crc = crc32(old_crc, slot.old.data(), slot.old_count);
        hand_over(sums);
    }
    finish_hashing(sums, result.old_image, result.new_image);
    result.old_image.bytes = old_bytes;
    result.old_image.crc32 = old_crc;
    if (!sums.hash_old) result.old_image = *known_old;
    result.new_image.bytes = new_bytes;
    result.new_image.crc32 = new_crc;
    result.bytes = out;
    return result;
}

}  // namespace drovenna
