#include "image.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_block.hpp"
#include "byte_fields.hpp"
#include "channel.hpp"
#include "crc_slices.hpp"
#include "error.hpp"
#include "volume_start.hpp"

namespace drovenna {

namespace {

// Raw sectors decoded per read: about 1 MiB of image, so that a long copy
// makes few system calls.
constexpr std::int64_t raw_block_sectors = 448;

// The raw sectors of a read and their data, kept for the thread's whole
// run: a short read touches only the pages its sectors land in, and no read
// allocates.
unsigned char* raw_block() {
    thread_local const byte_block block = new_byte_block(raw_block_sectors * raw_sector_size);
    return block.get();
}
unsigned char* data_block() {
    thread_local const byte_block block = new_byte_block(raw_block_sectors * sector_size);
    return block.get();
}

// The address bytes count from the start of the disc, raw_lead_in_sectors
// before sector 0 of the data track, at 75 sectors a second.
constexpr std::int64_t sectors_per_second = 75;
constexpr std::int64_t seconds_per_minute = 60;

bool has_sync(const unsigned char* bytes) { return std::memcmp(bytes, raw_sync_bytes, sizeof raw_sync_bytes) == 0; }

unsigned char bcd(std::int64_t value) { return static_cast<unsigned char>(value / 10 * 16 + value % 10); }

bool address_matches(const unsigned char* raw, std::int64_t n) {
    if (n < 0 || n > INT64_MAX - raw_lead_in_sectors) return false;
    unsigned char address[3];
    raw_address(n, address);
    return std::memcmp(raw + raw_header_offset, address, sizeof address) == 0;
}

// Refuses sectors outside the image: a caller's bug or an untrusted number
// that slipped past its check, never something to read. The text does no
// arithmetic on the numbers, which may be anything.
void check_inside(const disc_image& image, std::int64_t first, std::int64_t count) {
    if (first < 0 || count < 0 || first > image.sectors || count > image.sectors - first) {
        fail(image.path + ": " + std::to_string(count) + " sectors from sector " + std::to_string(first) +
             " lie outside the image, which holds " + std::to_string(image.sectors) + " sectors");
    }
}

[[noreturn]] void raise_image_shrank(const disc_image& image) {
    raise_sys_error(image.path + ": the image is shorter than when it was opened");
}

// Reads `count` bytes at `offset`, fewer only at the end of the file.
std::int64_t read_fully(platform::file file, std::int64_t offset, unsigned char* buffer, std::int64_t count,
                        int& code) {
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t got = 0;
        code = platform::read_at(file, offset + done, buffer + done, count - done, got);
        if (code != 0 || got == 0) break;
        done += got;
    }
    return done;
}

// Reads exactly `count` image bytes: the image was measured when opened, so
// an end of file before them means that it shrank since.
void read_image_bytes(const disc_image& image, std::int64_t offset, unsigned char* buffer, std::int64_t count) {
    int code = 0;
    std::int64_t got = read_fully(image.file, offset, buffer, count, code);
    if (code != 0) raise_file_error(image.path, code);
    if (got < count) raise_image_shrank(image);
}

// Decodes `count` raw sectors from `first` on, held in `raw`, into 2048
// data bytes each in `data`; stops at the first that holds none.
sector_outcome decode_raw_sectors(const unsigned char* raw, std::int64_t first, std::int64_t count,
                                  unsigned char* data) {
    for (std::int64_t i = 0; i < count; ++i) {
        const unsigned char* sector = raw + i * raw_sector_size;
        raw_sector_kind kind = examine_raw_sector(sector, first + i);
        if (kind != raw_sector_kind::mode1 && kind != raw_sector_kind::mode2_form1) return {first + i, kind};
        std::memcpy(data + i * sector_size, sector + raw_data_offset(kind), sector_size);
    }
    return {};
}

// The EDC eight bytes at a time (crc_slices.hpp): every written raw sector
// takes an EDC, and the read-back checks it again.
constexpr crc_slice_tables edc_table = make_crc_slice_tables(0xD8018001);

}  // namespace

void raw_address(std::int64_t n, unsigned char* address) {
    const std::int64_t position = n + raw_lead_in_sectors;
    address[0] = bcd(position / (sectors_per_second * seconds_per_minute) % 100);
    address[1] = bcd(position / sectors_per_second % seconds_per_minute);
    address[2] = bcd(position % sectors_per_second);
}

image_layout detect_layout(const unsigned char* first, std::int64_t length, std::int64_t size) {
    bool raw = size > 0 && size % raw_sector_size == 0 && length >= static_cast<std::int64_t>(sizeof raw_sync_bytes) &&
               has_sync(first);
    return raw ? image_layout::raw : image_layout::cooked;
}

namespace {

// The image's file opened and its size taken; the layout is left to the caller.
disc_image open_image_file(const std::string& path) {
    disc_image image;
    image.path = path;
    if (int code = platform::open_for_reading(path, image.file)) {
        raise_file_error(path, code);
    }
    if (int code = platform::size_of_file(image.file, image.bytes)) {
        platform::close_file(image.file);
        raise_file_error(path, code);
    }
    return image;
}

// The sectors (whole and partial) that the layout makes of the image's bytes.
void set_layout(disc_image& image, image_layout layout) {
    image.layout = layout;
    const std::int64_t unit = layout_sector_bytes(layout);
    image.sectors = image.bytes / unit;
    image.partial_bytes = image.bytes % unit;
}

}  // namespace

disc_image open_image(const std::string& path) {
    disc_image image = open_image_file(path);
    try {
        unsigned char head[16] = {};
        int code = 0;
        std::int64_t got = read_fully(image.file, 0, head, std::min<std::int64_t>(image.bytes, sizeof head), code);
        if (code != 0) raise_file_error(path, code);
        set_layout(image, detect_layout(head, got, image.bytes));

        if (image.layout == image_layout::raw) {
            // Sector 16 holds the first volume descriptor: its mode is the
            // track's. A shorter image has only sector 0 to tell.
            std::int64_t mode_sector =
                image.sectors > first_volume_descriptor_sector ? first_volume_descriptor_sector : 0;
            unsigned char mode = 0;
            read_image_bytes(image, mode_sector * raw_sector_size + raw_mode_offset, &mode, 1);
            image.raw_mode = mode == 1 || mode == 2 ? mode : 0;
        }
    } catch (...) {
        platform::close_file(image.file);
        throw;
    }
    return image;
}

disc_image open_image_as(const std::string& path, image_layout layout, int raw_mode) {
    disc_image image = open_image_file(path);
    set_layout(image, layout);
    image.raw_mode = layout == image_layout::raw ? raw_mode : 0;
    return image;
}

void close_image(disc_image& image) {
    if (image.file.handle == -1) return;
    platform::file file = image.file;
    image.file = platform::file{};
    if (int code = platform::close_file(file)) raise_file_error(image.path, code);
}

std::string image_kind_text(const disc_image& image) {
    if (image.layout == image_layout::cooked) return "2048-byte sectors";
    if (image.raw_mode == 0) return "raw 2352-byte sectors";
    return "raw 2352-byte sectors, Mode " + std::to_string(image.raw_mode);
}

// A Mode 2 sector's two subheader copies must agree: they are the drive's
// redundancy for the byte that says how much data the sector holds, and a
// sector whose copies differ is damaged or not a data sector, so no form
// can be trusted from it.
raw_sector_kind examine_raw_sector(const unsigned char* raw, std::int64_t n) {
    if (!has_sync(raw)) return raw_sector_kind::bad_sync;
    if (!address_matches(raw, n)) return raw_sector_kind::bad_address;
    if (raw_sector_mode(raw) == 1) return raw_sector_kind::mode1;
    if (raw_sector_mode(raw) != 2) return raw_sector_kind::bad_mode;
    if (std::memcmp(raw + raw_subheader_offset, raw + raw_subheader_copy_offset, raw_subheader_size) != 0) {
        return raw_sector_kind::bad_mode;
    }
    return raw[raw_submode_offset] & raw_submode_form2 ? raw_sector_kind::mode2_form2 : raw_sector_kind::mode2_form1;
}

int raw_data_offset(raw_sector_kind kind) {
    return kind == raw_sector_kind::mode1 ? raw_mode1_data_offset : raw_mode2_data_offset;
}

std::string raw_sector_kind_text(raw_sector_kind kind) {
    switch (kind) {
        case raw_sector_kind::mode1:
            return "Mode 1";
        case raw_sector_kind::mode2_form1:
            return "Mode 2 Form 1";
        case raw_sector_kind::mode2_form2:
            return "Mode 2 Form 2 (2324 bytes of audio or video, no 2048 data bytes)";
        case raw_sector_kind::bad_sync:
            return "its sync bytes are wrong";
        case raw_sector_kind::bad_address:
            return "its address is not that of its position";
        case raw_sector_kind::bad_mode:
            return "its mode byte is neither 1 nor 2, or its two Mode 2 subheaders differ";
    }
    return "unknown";
}

sector_outcome read_sectors(const disc_image& image, std::int64_t first, std::int64_t count, unsigned char* buffer) {
    check_inside(image, first, count);
    if (image.layout == image_layout::cooked) {
        read_image_bytes(image, first * sector_size, buffer, count * sector_size);
        return {};
    }
    unsigned char* raw = raw_block();
    for (std::int64_t done = 0; done < count;) {
        std::int64_t block = std::min(count - done, raw_block_sectors);
        read_image_bytes(image, (first + done) * raw_sector_size, raw, block * raw_sector_size);
        sector_outcome outcome = decode_raw_sectors(raw, first + done, block, buffer + done * sector_size);
        if (!outcome.ok()) return outcome;
        done += block;
    }
    return {};
}

sector_outcome copy_data(const disc_image& image, std::int64_t first, std::int64_t bytes, platform::file to,
                         const std::string& to_path, std::int64_t to_offset) {
    if (bytes < 0) fail(image.path + ": a copy of " + std::to_string(bytes) + " bytes");
    std::int64_t count = sectors_of(bytes);
    check_inside(image, first, count);

    if (image.layout == image_layout::cooked) {
        std::int64_t copied = 0;
        if (int code = platform::copy_range(image.file, first * sector_size, to, to_offset, bytes, copied)) {
            raise_sys_error(to_path + ": " + platform::error_reason(code) + " (copying from " + image.path + ")");
        }
        if (copied < bytes) raise_image_shrank(image);
        return {};
    }

    unsigned char* raw = raw_block();
    unsigned char* data = data_block();
    for (std::int64_t done = 0; done < count;) {
        std::int64_t block = std::min(count - done, raw_block_sectors);
        read_image_bytes(image, (first + done) * raw_sector_size, raw, block * raw_sector_size);
        sector_outcome outcome = decode_raw_sectors(raw, first + done, block, data);
        // The sectors before a bad one are good data: they are written, so
        // that the copy holds everything up to the sector it stopped at.
        std::int64_t good = outcome.ok() ? block : outcome.bad_sector - (first + done);
        std::int64_t good_bytes = std::min(good * sector_size, bytes - done * sector_size);
        if (good_bytes > 0) {
            if (int code = platform::write_at(to, to_offset + done * sector_size, data, good_bytes)) {
                raise_file_error(to_path, code);
            }
        }
        if (!outcome.ok()) return outcome;
        done += block;
    }
    return {};
}

std::uint32_t raw_edc(const unsigned char* bytes, std::int64_t count) {
    return crc_slices_update(edc_table, 0, bytes, count);
}

}  // namespace drovenna
