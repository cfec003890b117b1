#include "verify.hpp"

#include <algorithm>
#include <vector>

#include "byte_block.hpp"
#include "digest.hpp"
#include "error.hpp"
#include "files.hpp"
#include "hex.hpp"
#include "raw_sector.hpp"
#include "record_moves.hpp"
#include "two_threads.hpp"
#include "writing.hpp"

namespace drovenna {

namespace {

[[noreturn]] void not_verified(const std::string& what) {
    fail("the new image does not read back as written: " + what);
}

// Whether the new listing reads back as written: as long as the old one
// (the fields rewritten keep their widths), and with the digest of the
// bytes written (the old listing with the changed lines' fields put in),
// read a block at a time.
bool listing_as_written(const std::string& listing_name, std::uint64_t written_digest, const std::string& new_listing) {
    if (file_size(new_listing) != file_size(listing_name)) return false;
    open_file new_file;
    open_reading(new_file, new_listing);
    byte_block found = new_byte_block(digest_block);
    std::uint64_t digest = 0;
    for (std::int64_t done = 0;; done += digest_block) {
        const std::int64_t n = read_exactly(new_file.file, new_listing, done, found.get(), digest_block);
        digest = digest_next(digest, found.get(), n);
        if (n < digest_block) return digest == written_digest;
    }
}

// The digest of `size` data bytes of the image from sector `first` on, as
// the writer took it of the file's bytes.
std::uint64_t data_digest(const disc_image& image, std::int64_t first, std::int64_t size) {
    thread_local const byte_block block = new_byte_block(digest_block);
    std::uint64_t digest = 0;
    for (std::int64_t done = 0; done < size; done += digest_block) {
        const std::int64_t bytes = std::min(digest_block, size - done);
        const std::int64_t sector = first + done / sector_size, count = sectors_of(bytes);
        if (sector + count > image.sectors || !read_sectors(image, sector, count, block.get()).ok()) return ~digest;
        digest = digest_next(digest, block.get(), bytes);
    }
    return digest;
}

// Whether the unit's data was read back while the copy ran.
bool verified_while_copying(const repack_plan& plan, const repack_writes& writes, const unit& u) {
    return writes.past_old_end_verified && plan.replaced[u.leader].where == placement::moved;
}

// Whether the unit's data needs no reading back: read back while the copy
// ran, or kept from the last update in place (not written by this run).
bool not_read_back(const repack_plan& plan, const repack_writes& writes, const unit& u) {
    return u.kept || verified_while_copying(plan, writes, u);
}

// The index of the first unit whose data does not read back with the
// digest it was written with, or the number of units; those `skipped` are
// passed over. The data is read on two threads, each a half of the bytes:
// reading back and digesting keeps a processor busy, and the machines have
// two.
template <typename Skipped>
std::size_t first_unit_not_as_written(const repack_plan& plan, const repack_writes& writes, const disc_image& written,
                                      Skipped skipped) {
    const std::size_t count = plan.units.size();
    auto size_of = [&](std::size_t u) { return skipped(plan.units[u]) ? 0 : plan.replaced[plan.units[u].leader].size; };
    std::int64_t total = 0, first_half = 0;
    for (std::size_t u = 0; u < count; ++u) total += size_of(u);
    std::size_t split = 0;
    while (split < count && first_half * 2 < total) first_half += size_of(split++);
    std::size_t bad[2] = {count, count};
    on_two_threads([&](int which) {
        for (std::size_t u = which == 0 ? 0 : split; u < (which == 0 ? split : count); ++u) {
            if (skipped(plan.units[u])) continue;
            const replacement& r = plan.replaced[plan.units[u].leader];
            if (data_digest(written, r.new_first, r.size) != writes.unit_digests[u]) {
                bad[which] = u;
                return;
            }
        }
    });
    return std::min(bad[0], bad[1]);
}

// Every sector written into a raw image reads back whole: those of the
// written ranges from `from` on.
void verify_raw_sectors(const repack_writes& writes, const disc_image& written, std::size_t from) {
    if (written.layout != image_layout::raw) return;
    constexpr std::int64_t block = 448;
    std::vector<unsigned char> raw(block * raw_sector_size);
    for (auto range_at = writes.written.begin() + static_cast<std::ptrdiff_t>(from); range_at != writes.written.end();
         ++range_at) {
        const sector_range& range = *range_at;
        for (std::int64_t first = range.first; first < range.end; first += block) {
            const std::int64_t count = std::min(block, range.end - first), bytes = count * raw_sector_size;
            std::int64_t got = 0;
            if (platform::read_at(written.file, first * raw_sector_size, raw.data(), bytes, got) != 0 || got != bytes) {
                not_verified("sector " + std::to_string(first) + " is missing");
            }
            for (std::int64_t i = 0; i < count; ++i) {
                if (!raw_sector_whole(raw.data() + i * raw_sector_size, first + i)) {
                    not_verified("sector " + std::to_string(first + i) + " is not a whole data sector");
                }
            }
        }
    }
}

void unit_not_as_written(const repack_plan& plan, std::size_t u) {
    if (u < plan.units.size()) not_verified("the data of " + plan.replaced[plan.units[u].leader].path);
}

}  // namespace

void verify_while_copying(const repack_source& source, const repack_plan& plan, repack_writes& writes,
                          const temporary_file& image) {
    if (!writes.past_old_end_written) return;
    disc_image written = open_image_as(image.path, source.image.layout, source.image.raw_mode);
    unit_not_as_written(plan, first_unit_not_as_written(plan, writes, written, [&plan](const unit& u) {
                            return plan.replaced[u.leader].where != placement::moved;
                        }));
    verify_raw_sectors(writes, written, 0);
    close_image(written);
    writes.past_old_end_verified = true;
    writes.written_verified = writes.written.size();
}

void verify(const repack_request& request, const repack_source& source, const repack_plan& plan,
            const repack_writes& writes, const check_verdict& check, const std::string& image,
            const temporary_file& new_table, const temporary_file& new_listing) {
    disc_image written = open_image(image);
    if (data_digest(written, plan.table_first, plan.table_size) != writes.table_digest) {
        not_verified("the table's sectors");
    }
    unit_not_as_written(plan, first_unit_not_as_written(plan, writes, written, [&plan, &writes](const unit& u) {
                            return not_read_back(plan, writes, u);
                        }));
    verify_raw_sectors(writes, written, writes.written_verified);
    verify_file_systems(source.file_systems, extent_moves(source, plan), plan.data_end, plan.new_end, written);
    close_image(written);
    // The new listing is the old one with the changed lines' fields as
    // written. When the old listing changed nothing in the table, the new
    // table was made from the changed lines alone, which gives what
    // tablebuild makes from the whole new listing: the check found every
    // other line's fields equal to the table's. Otherwise the new listing is
    // checked against the old table, and the new table against what
    // tablebuild makes from them, byte for byte.
    if (!listing_as_written(request.listing_name, writes.new_listing_digest, new_listing.path))
        not_verified("the new listing");
    if (check.changing_lines == 0) return;
    check_run again = check_listing(request.table_name, new_listing.path, &new_table.path);
    if (check_errors(again) > 0) not_verified("the new table is not what tablebuild makes from the new listing");
}

}  // namespace drovenna
