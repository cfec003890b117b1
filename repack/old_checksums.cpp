/*
 * Feeds MD5 and SHA-1 of both images from the patch's single pass through a ring of
 * patch_hash_slots slots. The pass takes a slot with next_hash_slot, fills it, and hand_over
 * publishes it by raising `handed`. Two threads, SHA-1 on part 0 and MD5 on part 1, each follow
 * with their own `hashed` count under `mutex` and `changed`. The calls go start_old_checksums,
 * start_hashing, next_hash_slot and hand_over for each read, then finish_hashing. With no threads,
 * hand_over hashes each slot itself.
 */
#include "old_checksums.hpp"

#include <functional>
#include <system_error>

#include "channel.hpp"
#include "error.hpp"
#include "image.hpp"

namespace drovenna {

namespace {

// What one thread takes of a read: SHA-1 (0) or MD5 (1) of both images.
void hash_slot_part(patch_checksums& sums, const hash_slot& slot, std::size_t part) {
    // With hash_old false, the old bytes still fill the slot but count as zero, so the old image's
    // states take nothing.
    const std::int64_t old_count = sums.hash_old ? slot.old_count : 0;
    if (part == 0) {
        sha1_add(sums.old_sha1, slot.old.data(), old_count);
        for (const byte_span& piece : slot.pieces) sha1_add(sums.new_sha1, piece.bytes, piece.count);
    } else {
        md5_add(sums.old_md5, slot.old.data(), old_count);
        for (const byte_span& piece : slot.pieces) md5_add(sums.new_md5, piece.bytes, piece.count);
    }
}

// A thread's loop: each read handed over, in order, until the pass ends.
void hash_reads(patch_checksums& sums, std::size_t part) {
    for (;;) {
        std::int64_t next = 0;
        {
            std::unique_lock<std::mutex> lock(sums.mutex);
            sums.changed.wait(lock, [&] { return sums.handed > sums.hashed[part] || sums.ending; });
            // The thread returns only when ending with no read left to hash, so stop_workers never
            // drops a handed slot.
            if (sums.handed == sums.hashed[part]) return;
            next = sums.hashed[part];
        }
        // Hashed outside the lock: the slot at next % 8 is not reused until both threads pass it
        // (next_hash_slot waits), so the pass cannot overwrite it meanwhile.
        hash_slot_part(sums, sums.slots[static_cast<std::size_t>(next % patch_hash_slots)], part);
        std::lock_guard<std::mutex> lock(sums.mutex);
        ++sums.hashed[part];
        sums.changed.notify_all();
    }
}

void stop_workers(patch_checksums& sums) {
    {
        std::lock_guard<std::mutex> lock(sums.mutex);
        // Set under the lock, then notify_all, so a thread about to wait cannot miss it.
        sums.ending = true;
        sums.changed.notify_all();
    }
    for (std::thread& worker : sums.workers) {
        // Threads already joined are skipped, as when the destructor runs after finish_hashing.
        if (worker.joinable()) worker.join();
    }
}

}  // namespace

patch_checksums::~patch_checksums() {
    // Stops the threads even when an error left the pass unfinished, so no thread outlives the
    // slots it reads.
    stop_workers(*this);
    if (open) platform::close_file(file);
}

void start_old_checksums(patch_checksums& sums, const std::string& old_image_file) {
    sums.old_file = old_image_file;
    if (int code = platform::open_for_reading(old_image_file, sums.file)) raise_file_error(old_image_file, code);
    sums.open = true;
    if (int code = platform::size_of_file(sums.file, sums.old_bytes)) raise_file_error(old_image_file, code);
}

void start_hashing(patch_checksums& sums) {
    for (hash_slot& slot : sums.slots) {
        slot.old.resize(static_cast<std::size_t>(patch_read_bytes));
        slot.now.resize(static_cast<std::size_t>(raw_sector_size + patch_read_bytes));
    }
    try {
        for (std::size_t part = 0; part < 2; ++part) sums.workers.emplace_back(hash_reads, std::ref(sums), part);
    } catch (const std::system_error&) {
        // No thread to be had: stop those started, and hash on this one.
        stop_workers(sums);
        sums.workers.clear();
        // Back to the state before the start: with `workers` empty, next_hash_slot does not wait
        // and hand_over hashes inline.
        sums.ending = false;
    }
}

hash_slot& next_hash_slot(patch_checksums& sums) {
    hash_slot& slot = sums.slots[static_cast<std::size_t>(sums.handed % patch_hash_slots)];
    if (!sums.workers.empty()) {
        std::unique_lock<std::mutex> lock(sums.mutex);
        // A slot is reused only after both threads have hashed its last read. For handed 10 (slot
        // 2), both counts must exceed 2, meaning read 2 is done; early on, 3 - 8 = -5 lets the
        // first eight through at once.
        sums.changed.wait(lock, [&] {
            return sums.hashed[0] > sums.handed - patch_hash_slots && sums.hashed[1] > sums.handed - patch_hash_slots;
        });
    }
    // Only the counts are reset; the buffers keep their size from start_hashing.
    slot.pieces.clear();
    slot.old_count = 0;
    return slot;
}

void hand_over(patch_checksums& sums) {
    if (sums.workers.empty()) {
        const hash_slot& slot = sums.slots[static_cast<std::size_t>(sums.handed % patch_hash_slots)];
        hash_slot_part(sums, slot, 0);
        hash_slot_part(sums, slot, 1);
        ++sums.handed;
        return;
    }
    std::lock_guard<std::mutex> lock(sums.mutex);
    // Raising the count under the lock publishes the slot's contents to the threads.
    ++sums.handed;
    sums.changed.notify_all();
}

void finish_hashing(patch_checksums& sums, image_hashes& old_image, image_hashes& new_image) {
    // Joins first, so every handed read is in the states before they are ended.
    stop_workers(sums);
    old_image.md5 = md5_end(sums.old_md5);
    old_image.sha1 = sha1_end(sums.old_sha1);
    new_image.md5 = md5_end(sums.new_md5);
    new_image.sha1 = sha1_end(sums.new_sha1);
}

}  // namespace drovenna
