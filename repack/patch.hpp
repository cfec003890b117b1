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
// bytes are the old image's, so threads of their own sum the old image,
// block by block, while the kernel copies it (start_old_checksums); write_patch
// then reads only the blocks of the new image that hold written or
// appended bytes, and puts each window's checksum together from those
// blocks' and the old image's (adler32_combine). It holds one window's
// encoding in memory at a time: at most 8 MiB of added bytes and their
// instructions, and about half a MiB of buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "placement.hpp"
#include "platform.hpp"

namespace drovenna {

// The target bytes of one window: xdelta3's default, and what its decoder
// expects to hold.
constexpr std::int64_t patch_window_bytes = std::int64_t{8} << 20;
// The unit of the old image's checksums: a new block is read again only if
// something in it was written.
constexpr std::int64_t patch_block_bytes = std::int64_t{64} << 10;

// Bytes [first, end) of an image's file.
struct byte_range {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const byte_range&) const = default;
};

// The Adler-32 of every block of the old image, taken on threads of their
// own: two, each summing one half, as reading from the page cache and
// summing take about as long as each other and a disc image's copy leaves
// the processor idle (the kernel copies, or clones and is done at once).
// Stopped and waited for when it goes out of scope unused (a run that fails
// before the patch is written).
constexpr int patch_summing_threads = 2;

struct patch_checksums {
    std::string old_file;
    std::int64_t old_bytes = 0;
    platform::file file;
    bool open = false;
    std::vector<std::uint32_t> blocks;  // block i: bytes [i, i + 1) * patch_block_bytes, the last one shorter
    std::vector<std::vector<unsigned char>> buffers;  // one for each half
    std::vector<std::thread> workers;                 // those started: the halves from the first on
    std::atomic<bool> stop{false};
    std::atomic<int> halves_done{0};
    std::atomic<int> read_error{0};        // a system error code met reading
    std::atomic<bool> old_shorter{false};  // the old image ended before the size it had
    patch_checksums() = default;
    patch_checksums(const patch_checksums&) = delete;
    patch_checksums& operator=(const patch_checksums&) = delete;
    ~patch_checksums();
};

// What write_patch did.
struct patch_written {
    std::int64_t bytes = 0;  // of the patch
    std::int64_t windows = 0;
    std::int64_t bytes_read = 0;   // of the new image's blocks (each read also takes the raw sector before it)
    std::int64_t bytes_added = 0;  // in the patch's data sections
};

// Opens the old image's file (an error now if it cannot be) and starts
// summing it: call it as the copy of the old image starts. Where no thread
// can be had, write_patch sums what is left itself.
void start_old_checksums(patch_checksums& sums, const std::string& old_image_file);

// The bytes of the image's file that the written sectors take, sorted and
// merged: sector s is bytes [s, s + 1) * sector_bytes (2048 for an .iso,
// 2352 for a raw image).
std::vector<byte_range> written_byte_ranges(const std::vector<sector_range>& sectors, std::int64_t sector_bytes);

// Writes the patch from the old image to the new one into `patch` (an empty
// file open for writing; `patch_path` names it in errors), once the new
// image is written and read back. `written` holds every byte of the new
// image that may differ from the old one's at its place (in any order,
// overlapping or not); the bytes after the old image's end count as
// written. Waits for the old image's checksums first.
patch_written write_patch(patch_checksums& sums, const std::string& new_image_file, std::vector<byte_range> written,
                          platform::file patch, const std::string& patch_path);

}  // namespace drovenna
