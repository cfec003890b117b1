#include "old_checksums.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

#include "adler32.hpp"
#include "channel.hpp"
#include "error.hpp"

namespace drovenna {

namespace {

// Sums one half of the old image block by block, on a thread of its own or
// on the caller's. Reports failures in `sums`, as codes: only the caller's
// thread may raise them.
void sum_half(patch_checksums& sums, int half) {
    const std::int64_t blocks = static_cast<std::int64_t>(sums.blocks.size());
    const std::int64_t first = blocks * half / patch_summing_threads * patch_block_bytes;
    const std::int64_t end = std::min(blocks * (half + 1) / patch_summing_threads * patch_block_bytes, sums.old_bytes);
    unsigned char* buffer = sums.buffers[static_cast<std::size_t>(half)].data();
    for (std::int64_t at = first; at < end; at += patch_read_bytes) {
        if (sums.stop.load(std::memory_order_relaxed)) return;
        const std::int64_t count = std::min(patch_read_bytes, end - at);
        std::int64_t got = 0;
        if (int code = platform::read_at(sums.file, at, buffer, count, got)) {
            sums.read_error = code;
            return;
        }
        if (got != count) {
            sums.old_shorter = true;
            return;
        }
        for (std::int64_t b = 0; b < count; b += patch_block_bytes) {
            sums.blocks[static_cast<std::size_t>((at + b) / patch_block_bytes)] =
                adler32(adler32_start, buffer + b, std::min(patch_block_bytes, count - b));
        }
    }
    ++sums.halves_done;
}

}  // namespace

void wait_for_old_checksums(patch_checksums& sums) {
    if (!sums.open) fail("the patch is written without the old image's checksums");
    for (std::thread& worker : sums.workers) {
        if (worker.joinable()) worker.join();
    }
    for (int half = static_cast<int>(sums.workers.size()); half < patch_summing_threads; ++half) {
        if (sums.read_error == 0 && !sums.old_shorter) sum_half(sums, half);
    }
    sums.buffers = {};
    if (sums.read_error != 0) raise_file_error(sums.old_file, sums.read_error);
    if (sums.halves_done != patch_summing_threads) {
        fail(sums.old_file + ": the old image changed while the patch was being made");
    }
}

patch_checksums::~patch_checksums() {
    stop = true;
    for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
    }
    if (open) platform::close_file(file);
}

void start_old_checksums(patch_checksums& sums, const std::string& old_image_file) {
    sums.old_file = old_image_file;
    if (int code = platform::open_for_reading(old_image_file, sums.file)) raise_file_error(old_image_file, code);
    sums.open = true;
    if (int code = platform::size_of_file(sums.file, sums.old_bytes)) raise_file_error(old_image_file, code);
    sums.blocks.assign(static_cast<std::size_t>((sums.old_bytes + patch_block_bytes - 1) / patch_block_bytes), 0);
    sums.buffers.assign(
        patch_summing_threads,
        std::vector<unsigned char>(static_cast<std::size_t>(std::min(patch_read_bytes, sums.old_bytes))));
    try {
        for (int half = 0; half < patch_summing_threads; ++half) {
            sums.workers.emplace_back(sum_half, std::ref(sums), half);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: write_patch sums the halves left itself.
    }
}

}  // namespace drovenna
