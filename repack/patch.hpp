// The patch from the old image to the new one, in the VCDIFF format (RFC
// 3284, see vcdiff.hpp) that `xdelta3 -d -s old.iso patch new.iso` applies.
// For a raw image or a cue sheet it is the patch of the data file (the .bin).
//
// It is made from what the run changed, not by comparing the images: the
// new image is the old one (a kernel copy of it) but for the sectors the
// repack wrote and those appended after the old end. So, window by window
// of the new image:
//   - the bytes outside the written ranges, up to the old end, are copies
//     of the old image's bytes at the same place;
//   - written bytes equal to the old ones at their place (the unchanged
//     bytes of sectors written whole, such as the table's) are copies too,
//     from 8 equal bytes on;
//   - written or appended bytes that repeat one byte 8 times or more (zero
//     fill) are runs;
//   - in a raw image, written or appended bytes equal to those one sector
//     before (the sync, header, EDC and ECC bytes that a sector shares with
//     the one before it, when both hold the same data, such as zeros) are
//     copies of those, from 8 bytes on;
//   - the rest are added bytes.
// The windows take at most 8 MiB of the new image each (a decoder holds a
// window in memory), and each carries the Adler-32 of its bytes, which
// xdelta3 checks: a patch applied to another image fails instead of making a
// broken one.
//
// Those checksums need every byte of the new image once. The unchanged
// bytes are the old image's, which the patch reads once, in order, window
// by window (old_checksums.hpp): they are summed from there, and only the
// blocks of the new image that hold written or appended bytes are read.
// The same reads give the size, CRC-32, MD5 and SHA-1 of both images, which
// the patch's notes name (patch_notes.hpp). It holds one window's encoding
// in memory at a time: at most 8 MiB of added bytes and their instructions,
// and about 4 MiB of buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_hashes.hpp"
#include "old_checksums.hpp"
#include "placement.hpp"
#include "platform.hpp"

namespace drovenna {

// The target bytes of one window: xdelta3's default, and what its decoder
// expects to hold.
constexpr std::int64_t patch_window_bytes = std::int64_t{8} << 20;
// Bytes [first, end) of an image's file.
struct byte_range {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const byte_range&) const = default;
};

// What write_patch did.
struct patch_written {
    std::int64_t bytes = 0;  // of the patch
    std::int64_t windows = 0;
    std::int64_t bytes_read = 0;   // of the new image's blocks (each read also takes the raw sector before it)
    std::int64_t bytes_added = 0;  // in the patch's data sections
    image_hashes old_image, new_image;
};

// The bytes of the image's file that the written sectors take, sorted and
// merged: sector s is bytes [s, s + 1) * sector_bytes (2048 for an .iso,
// 2352 for a raw image).
std::vector<byte_range> written_byte_ranges(const std::vector<sector_range>& sectors, std::int64_t sector_bytes);

// Writes the patch from the old image to the new one into `patch` (an empty
// file open for writing; `patch_path` names it in errors), once the new
// image is written and read back. `written` holds every byte of the new
// image that may differ from the old one's at its place (in any order,
// overlapping or not); the bytes after the old image's end count as
// written. Reads the old image whole, for the patch and the hashes;
// `known_old`, when given (the work folder's record of them) and of the old
// image's size, are the old image's figures, which are then not taken again.
patch_written write_patch(patch_checksums& sums, const std::string& new_image_file, std::vector<byte_range> written,
                          platform::file patch, const std::string& patch_path,
                          const image_hashes* known_old = nullptr);

}  // namespace drovenna
