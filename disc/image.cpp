// Sector access to a disc image (see image.hpp).
//
// A raw image's sectors are checked as they are read: a sector whose sync
// bytes, address or mode byte are wrong is not a data sector of this track
// (a damaged image, an audio track, or a file that is no raw data track), and
// its bytes at 16 or 24 are nothing we may take for file data. The error
// codes (EDC, ECC) are not checked on reading: a ripped image carries what
// the drive delivered after its own correction, and the address and mode
// checks already catch a shifted or foreign file.
#include "image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "error.hpp"

namespace drovenna {

namespace {

constexpr unsigned char sync_bytes[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A raw sector's address counts from the start of the disc, which lies two
// seconds (150 frames) before sector 0 of the data track.
constexpr std::int64_t lead_in_frames = 150;
constexpr std::int64_t frames_per_second = 75;
constexpr std::int64_t seconds_per_minute = 60;

// Raw images are read and decoded this many sectors at a time: about 1 MiB,
// large enough that a copy is bound by the disk, small enough to sit in a cache.
constexpr std::int64_t raw_block_sectors = 448;

// The Mode 2 subheader: file, channel, submode, coding; written twice.
constexpr int subheader_offset = 16;
constexpr int subheader_size = 4;
constexpr unsigned char submode_form2 = 0x20;

bool has_sync(const unsigned char* raw) { return std::memcmp(raw, sync_bytes, sizeof sync_bytes) == 0; }

unsigned char bcd(std::int64_t value) { return static_cast<unsigned char>(value / 10 * 16 + value % 10); }

bool has_address(const unsigned char* raw, std::int64_t n) {
    if (n < 0 || n > std::int64_t{1} << 40) return false;
    const std::int64_t frame = n + lead_in_frames;
    const std::int64_t minute = frame / frames_per_second / seconds_per_minute;
    const std::int64_t second = frame / frames_per_second % seconds_per_minute;
    if (raw[13] != bcd(second) || raw[14] != bcd(frame % frames_per_second)) return false;
    // Two BCD digits end at minute 99 (sector 449,850). No CD gets there, and
    // the tools that write longer raw images disagree on what the minute
    // byte holds beyond it, so it is checked only up to there.
    return minute > 99 || raw[12] == bcd(minute);
}

std::string sector_range_text(std::int64_t first, std::int64_t count) {
    return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// Fails unless sectors [first, first + count) lie inside the image.
void require_inside(const disc_image& image, std::int64_t first, std::int64_t count) {
    if (first < 0 || count < 0 || first > image.sectors || count > image.sectors - first) {
        fail(image.path + ": " + sector_range_text(first, count) + " lie outside the image, which holds " +
             std::to_string(image.sectors) + " sectors");
    }
}

// Reads exactly `count` bytes at `offset`; the image ending first means that
// it shrank since it was opened.
void read_exactly(const disc_image& image, std::int64_t offset, unsigned char* buffer, std::int64_t count) {
    std::int64_t got = 0;
    if (int code = platform::read_at(image.file, offset, buffer, count, got)) {
        raise_sys_error(image.path + ": " + platform::error_reason(code));
    }
    if (got != count) {
        fail(image.path + ": the image ends at byte " + std::to_string(offset + got) + ", before the " +
             std::to_string(count) + " bytes at " + std::to_string(offset) + " (did it change while being read?)");
    }
}

std::int64_t sector_bytes(image_layout layout) { return layout == image_layout::raw ? raw_sector_size : sector_size; }

bool holds_data(raw_sector_kind kind) {
    return kind == raw_sector_kind::mode1 || kind == raw_sector_kind::mode2_form1;
}

// Decodes `count` raw sectors from `first` on, read in one block into `raw`,
// into `data`: 2048 bytes each. Stops at the first that holds no 2048 data
// bytes and tells how many were decoded before it.
std::int64_t decode_raw_block(const unsigned char* raw, std::int64_t first, std::int64_t count, unsigned char* data,
                              sector_outcome& outcome) {
    for (std::int64_t i = 0; i < count; ++i) {
        const unsigned char* sector = raw + i * raw_sector_size;
        raw_sector_kind kind = examine_raw_sector(sector, first + i);
        if (!holds_data(kind)) {
            outcome = {first + i, kind};
            return i;
        }
        std::memcpy(data + i * sector_size, sector + raw_data_offset(kind), sector_size);
    }
    return count;
}

}  // namespace

image_layout detect_layout(const unsigned char* first, std::int64_t length, std::int64_t size) {
    const bool sync = length >= static_cast<std::int64_t>(sizeof sync_bytes) && has_sync(first);
    return sync && size > 0 && size % raw_sector_size == 0 ? image_layout::raw : image_layout::cooked;
}

disc_image open_image(const std::string& path) {
    disc_image image;
    image.path = path;
    if (int code = platform::open_for_reading(path, image.file)) raise_sys_error(path + ": " + platform::error_reason(code));
    try {
        if (int code = platform::size_of_file(image.file, image.bytes)) {
            raise_sys_error(path + ": " + platform::error_reason(code));
        }
        std::array<unsigned char, sizeof sync_bytes> first{};
        const auto first_length = std::min<std::int64_t>(image.bytes, static_cast<std::int64_t>(first.size()));
        read_exactly(image, 0, first.data(), first_length);
        image.layout = detect_layout(first.data(), first_length, image.bytes);
        const std::int64_t bytes_per_sector = sector_bytes(image.layout);
        image.sectors = image.bytes / bytes_per_sector;
        image.partial_bytes = image.bytes % bytes_per_sector;
        if (image.layout == image_layout::raw) {
            // Sector 16 holds the first volume descriptor, past any odd
            // sectors a disc builder may leave in the system area before it.
            const std::int64_t probe = image.sectors > 16 ? 16 : 0;
            unsigned char mode = 0;
            read_exactly(image, probe * raw_sector_size + 15, &mode, 1);
            image.raw_mode = mode == 1 || mode == 2 ? mode : 0;
        }
    } catch (...) {
        close_image(image);
        throw;
    }
    return image;
}

void close_image(disc_image& image) {
    if (image.file.handle != -1) platform::close_file(image.file);
    image.file = platform::file{};
}

std::string image_kind_text(const disc_image& image) {
    if (image.layout == image_layout::cooked) return "2048-byte sectors";
    if (image.raw_mode == 0) return "raw 2352-byte sectors";
    return "raw 2352-byte sectors, Mode " + std::to_string(image.raw_mode);
}

raw_sector_kind examine_raw_sector(const unsigned char* raw, std::int64_t n) {
    if (!has_sync(raw)) return raw_sector_kind::bad_sync;
    if (!has_address(raw, n)) return raw_sector_kind::bad_address;
    if (raw[15] == 1) return raw_sector_kind::mode1;
    if (raw[15] != 2) return raw_sector_kind::bad_mode;
    // The subheader is written twice so that a reader can trust it; two
    // copies that differ leave the sector's form unknown, and a sector of
    // unknown form is not taken for file data.
    const unsigned char* subheader = raw + subheader_offset;
    if (std::memcmp(subheader, subheader + subheader_size, subheader_size) != 0) return raw_sector_kind::bad_mode;
    return subheader[2] & submode_form2 ? raw_sector_kind::mode2_form2 : raw_sector_kind::mode2_form1;
}

int raw_data_offset(raw_sector_kind kind) {
    switch (kind) {
        case raw_sector_kind::mode1: return 16;
        case raw_sector_kind::mode2_form1:
        case raw_sector_kind::mode2_form2: return 24;
        default: return 0;  // a sector that is no data sector has no data bytes
    }
}

std::string raw_sector_kind_text(raw_sector_kind kind) {
    switch (kind) {
        case raw_sector_kind::mode1: return "Mode 1";
        case raw_sector_kind::mode2_form1: return "Mode 2 Form 1";
        case raw_sector_kind::mode2_form2: return "Mode 2 Form 2";
        case raw_sector_kind::bad_sync: return "its sync bytes are wrong";
        case raw_sector_kind::bad_address: return "its address is not that of its place in the image";
        case raw_sector_kind::bad_mode: return "its mode byte is neither 1 nor 2, or its two Mode 2 subheaders differ";
    }
    return "unknown";
}

sector_outcome read_sectors(const disc_image& image, std::int64_t first, std::int64_t count, unsigned char* buffer) {
    require_inside(image, first, count);
    if (image.layout == image_layout::cooked) {
        read_exactly(image, first * sector_size, buffer, count * sector_size);
        return {};
    }
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::min(count, raw_block_sectors) * raw_sector_size));
    sector_outcome outcome;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t block = std::min(count - done, raw_block_sectors);
        read_exactly(image, (first + done) * raw_sector_size, raw.data(), block * raw_sector_size);
        if (decode_raw_block(raw.data(), first + done, block, buffer + done * sector_size, outcome) < block) break;
        done += block;
    }
    return outcome;
}

sector_outcome copy_data(const disc_image& image, std::int64_t first, std::int64_t bytes, platform::file to,
                         std::int64_t to_offset) {
    if (bytes < 0) fail(image.path + ": a copy of " + std::to_string(bytes) + " bytes");
    const std::int64_t count = bytes / sector_size + (bytes % sector_size != 0);
    require_inside(image, first, count);
    if (image.layout == image_layout::cooked) {
        std::int64_t copied = 0;
        if (int code = platform::copy_range(image.file, first * sector_size, to, to_offset, bytes, copied)) {
            raise_sys_error(image.path + ": " + platform::error_reason(code));
        }
        if (copied != bytes) {
            fail(image.path + ": the image ends at byte " + std::to_string(first * sector_size + copied) +
                 ", inside the data to copy (did it change while being read?)");
        }
        return {};
    }
    // Raw: each block is read, decoded into its data bytes and written in
    // one piece. At a sector that holds no data, the data decoded before it
    // is written and the copy stops there.
    const std::int64_t block_sectors = std::min(count, raw_block_sectors);
    std::vector<unsigned char> raw(static_cast<std::size_t>(block_sectors * raw_sector_size));
    std::vector<unsigned char> data(static_cast<std::size_t>(block_sectors * sector_size));
    sector_outcome outcome;
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t block = std::min(count - done, raw_block_sectors);
        read_exactly(image, (first + done) * raw_sector_size, raw.data(), block * raw_sector_size);
        const std::int64_t decoded = decode_raw_block(raw.data(), first + done, block, data.data(), outcome);
        const std::int64_t data_bytes = std::min(decoded * sector_size, bytes - done * sector_size);
        if (int code = platform::write_at(to, to_offset + done * sector_size, data.data(), data_bytes)) {
            raise_sys_error(platform::error_reason(code));
        }
        if (decoded < block) break;
        done += block;
    }
    return outcome;
}

namespace {

// The CRC table of the reflected polynomial: entry b is the remainder of
// the byte b shifted through the register eight times.
constexpr std::array<std::uint32_t, 256> edc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) r = r & 1 ? r >> 1 ^ 0xD8018001u : r >> 1;
        table[b] = r;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> edc_lookup = edc_table();

}  // namespace

std::uint32_t raw_edc(const unsigned char* bytes, std::int64_t count) {
    std::uint32_t edc = 0;
    for (std::int64_t i = 0; i < count; ++i) edc = edc >> 8 ^ edc_lookup[(edc ^ bytes[i]) & 0xFF];
    return edc;
}

}  // namespace drovenna
