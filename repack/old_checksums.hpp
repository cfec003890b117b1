// The old image's checksums, for the patch (patch.hpp): the Adler-32 of
// every block of the old image's file, taken while the kernel copies the
// image, so that the patch's windows reread only the blocks that the run
// wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform.hpp"

namespace drovenna {

// The unit of the old image's checksums: a new block is read again only if
// something in it was written.
constexpr std::int64_t patch_block_bytes = std::int64_t{64} << 10;

// The bytes of one read, of either image: a whole number of blocks, few
// enough that they are still in the processor's cache when summed.
constexpr std::int64_t patch_read_bytes = 4 * patch_block_bytes;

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

// Opens the old image's file (an error now if it cannot be) and starts
// summing it: call it as the copy of the old image starts. Where no thread
// can be had, wait_for_old_checksums sums what is left itself.
void start_old_checksums(patch_checksums& sums, const std::string& old_image_file);

// Waits for the sums; sums itself the halves that no thread took. Sys_error
// when the old image could not be read, an error when it changed meanwhile.
void wait_for_old_checksums(patch_checksums& sums);

}  // namespace drovenna
