// Sector access to a disc image.
//
// A disc sector holds 2048 data bytes. Our users' images come in two kinds:
//   - ".iso": the data sectors one after the other, sector n at n * 2048;
//   - raw ".bin" of a CD's data track: 2352-byte sectors as the disc holds
//     them (sync, address, mode, data, error codes), sector n at n * 2352.
// A raw sector carries Mode 1 data, Mode 2 Form 1 data (2048 bytes, after
// the 8-byte subheader) or Mode 2 Form 2 data (2324 bytes: audio or video,
// which no file of the table holds); raw_sector.hpp gives where each lies.
//
// The image is read with positioned reads only, so that one open file
// serves any number of readers, and every read is bounded by the image.
#pragma once

#include <cstdint>
#include <string>

#include "platform.hpp"
#include "raw_sector.hpp"
#include "sectors.hpp"

namespace drovenna {

constexpr std::int64_t raw_sector_size = 2352;

enum class image_layout { cooked, raw };

// What a raw sector holds, or what is wrong with it.
enum class raw_sector_kind { mode1, mode2_form1, mode2_form2, bad_sync, bad_address, bad_mode };

struct disc_image {
    platform::file file;
    std::string path;
    std::int64_t bytes = 0;  // the file's size
    image_layout layout = image_layout::cooked;
    std::int64_t sectors = 0;        // whole sectors
    std::int64_t partial_bytes = 0;  // bytes of a last, partial sector: they hold no file
    int raw_mode = 0;                // raw images: the mode byte of sector 16 (1 or 2), else 0
};

// The bytes a sector takes in an image's file: 2352 raw, else 2048.
inline std::int64_t layout_sector_bytes(image_layout layout) {
    return layout == image_layout::raw ? raw_sector_size : sector_size;
}

// The layout that an image of `size` bytes whose first bytes are `first`
// (`length` of them, fewer at a short image) has: raw when it starts with
// the 12 sync bytes and its size is a multiple of 2352, else cooked.
image_layout detect_layout(const unsigned char* first, std::int64_t length, std::int64_t size);

// Opens the image and finds its layout; Sys_error("path: reason") when it
// cannot be opened or read.
disc_image open_image(const std::string& path);
// Opens an image whose layout is known (one being written, whose first
// sectors may not be there yet).
disc_image open_image_as(const std::string& path, image_layout layout, int raw_mode);
void close_image(disc_image& image);

// "2048-byte sectors" or "raw 2352-byte sectors, Mode 1" (Mode 2).
std::string image_kind_text(const disc_image& image);

// Raw sector 0 of the data track is 150 sectors (two seconds) into the disc.
constexpr std::int64_t raw_lead_in_sectors = 150;
// The address raw sector n carries after its sync bytes: the BCD minute, second
// and frame of n + 150 (the two-second lead-in, 75 sectors a second).
// Minutes past 99 do not fit two BCD digits; no CD reaches them (a CD holds
// at most about 80 minutes), so they wrap. n must lie in [0, INT64_MAX - 150].
void raw_address(std::int64_t n, unsigned char* address);

// Sync bytes, the BCD address of sector n + 150, the mode byte, and for
// Mode 2 the Form 2 bit of the subheader's submode.
raw_sector_kind examine_raw_sector(const unsigned char* raw, std::int64_t n);
// Where the data bytes of a sector of this kind begin: after the header in
// Mode 1, after the two subheaders in Mode 2.
int raw_data_offset(raw_sector_kind kind);
// Words for a diagnostic: "Mode 2 Form 2", "its sync bytes are wrong", ...
std::string raw_sector_kind_text(raw_sector_kind kind);

// The outcome of reading or copying data sectors: every sector held 2048
// data bytes (bad_sector < 0), or the first one that did not, and why.
struct sector_outcome {
    std::int64_t bad_sector = -1;
    raw_sector_kind kind = raw_sector_kind::mode1;
    bool ok() const { return bad_sector < 0; }
};

// Reads the data bytes of `count` sectors from `first` on into `buffer`
// (count * 2048 bytes). The sectors must lie inside the image. Sys_error on
// a failed read.
sector_outcome read_sectors(const disc_image& image, std::int64_t first, std::int64_t count, unsigned char* buffer);

// Copies `bytes` data bytes starting at sector `first` into `to` at
// `to_offset`: inside the kernel for a cooked image, decoded block by block
// for a raw one. The sectors must lie inside the image. A failed read is a
// Sys_error("path: reason") naming the image, a failed write one naming
// `to_path`; the kernel's copy, which does not say which side failed, names
// both (the target first). A raw sector that holds no 2048 data bytes stops
// the copy and is returned.
sector_outcome copy_data(const disc_image& image, std::int64_t first, std::int64_t bytes, platform::file to,
                         const std::string& to_path, std::int64_t to_offset);

// The EDC of raw sectors: CRC-32 with the reflected polynomial 0xD8018001,
// starting from 0, not inverted.
std::uint32_t raw_edc(const unsigned char* bytes, std::int64_t count);

}  // namespace drovenna
