// The old image for the patch (patch.hpp), and the figures of both images
// that the patch names (image_hashes.hpp): their sizes, CRC-32, MD5 and
// SHA-1, taken in the patch's one pass over the images.
//
// That pass reads every byte of the old image once, in order, and of the
// new image only the blocks that hold written or appended bytes: every
// other byte of the new image is the old image's at its place. So both
// images' hashes come from those reads, the new image's from the old bytes
// where it has them. The pass runs once the new image is written and read
// back: before that, the new image's bytes are not known, and MD5 and SHA-1
// take every byte of an image in order.
//
// MD5 and SHA-1 are the slow part (about as slow as reading the page cache
// is fast), so each runs on a thread of its own, over both images, a few
// reads behind the pass; the pass itself sums the CRC-32 and the patch's
// Adler-32 and encodes the windows. Where no thread can be had, the pass
// hashes each read itself. The old image's figures that a work folder's
// record keeps (last_repack.hpp) are not taken again: the pass still reads
// the old image, for the patch and the new image's figures.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image_hashes.hpp"
#include "platform.hpp"

namespace drovenna {

// The unit of the patch's reads: a new block is read only if something in
// it was written.
constexpr std::int64_t patch_block_bytes = std::int64_t{64} << 10;

// The bytes of one read, of either image: a whole number of blocks, few
// enough that they are still in the processor's cache when summed.
constexpr std::int64_t patch_read_bytes = 4 * patch_block_bytes;

// Reads in flight between the pass and the hashing threads.
constexpr int patch_hash_slots = 8;

// Bytes of one image in one read.
struct byte_span {
    const unsigned char* bytes = nullptr;
    std::int64_t count = 0;
};

// One read of the pass: the old image's bytes, and the new image's as
// pieces (those of the old buffer where the new image has the old bytes,
// those of `now` where it was written).
struct hash_slot {
    std::vector<unsigned char> old;
    std::int64_t old_count = 0;
    std::vector<unsigned char> now;
    std::vector<byte_span> pieces;
};

struct patch_checksums {
    std::string old_file;
    std::int64_t old_bytes = 0;
    platform::file file;
    bool open = false;
    // The hashing threads and what they share, under `mutex`: the reads
    // handed over, those each thread has hashed.
    std::array<hash_slot, patch_hash_slots> slots;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t handed = 0;
    std::array<std::int64_t, 2> hashed{};
    bool ending = false;
    bool hash_old = true;  // false when the old image's figures are known already
    md5_state old_md5, new_md5;
    sha1_state old_sha1, new_sha1;
    patch_checksums() = default;
    patch_checksums(const patch_checksums&) = delete;
    patch_checksums& operator=(const patch_checksums&) = delete;
    ~patch_checksums();
};

// Opens the old image's file (an error now if it cannot be): call it before
// anything is written, so that a missing old image stops the run early.
void start_old_checksums(patch_checksums& sums, const std::string& old_image_file);

// Starts the hashing threads.
void start_hashing(patch_checksums& sums);
// The slot for the next read, once the threads are done with it.
hash_slot& next_hash_slot(patch_checksums& sums);
// Hands the slot that next_hash_slot gave over to the threads.
void hand_over(patch_checksums& sums);
// Waits for the threads, then gives the MD5 and SHA-1 of both images
// (the sizes and CRC-32 are the caller's).
void finish_hashing(patch_checksums& sums, image_hashes& old_image, image_hashes& new_image);

}  // namespace drovenna
