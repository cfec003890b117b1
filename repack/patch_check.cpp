/*
 * Reads a written patch back and checks it against the new image, stopping at the first mismatch
 * through not_verified. verify_patch checks the header, then reads and bounds each window's
 * indicator, source segment and lengths, loads its three sections into one buffer and hands them
 * to check_window. That decodes the instructions in order: each RUN or ADD byte is compared with
 * the new image at its place, each COPY address is decoded through the near and same caches, and a
 * copy from the old image must read the bytes at its own place. The windows' lengths must add up
 * to exactly the new image's size.
 */
#include "patch_check.hpp"

#include <algorithm>
#include <vector>

#include "error.hpp"
#include "files.hpp"
#include "patch.hpp"
#include "vcdiff.hpp"

namespace drovenna {

namespace {

// The address caches of the format's default code table: four near slots and three groups of 256
// same slots, used by modes 2-5 and 6-8.
constexpr int near_slots = 4, same_slots = 3 * 256;
constexpr int self_mode = 0, here_mode = 1, first_same_mode = 6;

[[noreturn]] void not_verified(const std::string& what) { fail("the patch does not read back as written: " + what); }

// Bytes of the patch, read through, each read bounded by the file.
struct patch_reader {
    open_file file;
    std::string path;
    // `at` is the next byte to read; `size` is the patch's size, taken once when it is opened.
    std::int64_t at = 0, size = 0;
};

void read_patch(patch_reader& r, unsigned char* out, std::int64_t count) {
    // The count is checked against what is left before reading, so a length field larger than the
    // rest of the file is refused without a read.
    if (count < 0 || count > r.size - r.at || read_exactly(r.file.file, r.path, r.at, out, count) != count) {
        not_verified("it ends inside a window");
    }
    r.at += count;
}

// A variable-length integer of the format: 7 bits a byte, the high bit set
// on all but the last; at most 9 bytes (63 bits).
std::int64_t take_integer(const unsigned char*& p, const unsigned char* end) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p == end) not_verified("an integer runs past its section");
        const unsigned char byte = *p++;
        // Most significant group first: bytes 0x81 0x00 give 1 << 7 | 0 = 128. Nine groups of 7
        // bits stay below 2^63, so the cast never turns negative.
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return static_cast<std::int64_t>(value);
    }
    not_verified("an integer is too long");
}

std::int64_t read_integer(patch_reader& r) {
    unsigned char bytes[9];
    // Fewer than 9 bytes near the patch's end; the position then moves on by only the bytes the
    // integer took.
    const std::int64_t count = std::min<std::int64_t>(9, r.size - r.at);
    if (read_exactly(r.file.file, r.path, r.at, bytes, count) != count) not_verified("it ends inside a window");
    const unsigned char* p = bytes;
    const std::int64_t value = take_integer(p, bytes + count);
    r.at += p - bytes;
    return value;
}

// What one window's instructions make, checked against the new image.
struct window_check {
    std::int64_t start = 0, length = 0;  // of the target window in the new image
    // A copy addresses the source segment first, then the window's target bytes made so far.
    std::int64_t source_first = 0, source_length = 0;
    std::int64_t made = 0;  // target bytes made so far
    std::int64_t near[near_slots] = {};
    int next_near = 0;
    std::int64_t same[same_slots] = {};
};

// The new image's bytes at [at, at + count) equal `bytes` (count of them, or one byte repeated).
void check_new_bytes(const open_file& image, const std::string& path, std::int64_t at, const unsigned char* bytes,
                     std::int64_t count, bool run) {
    // One 1 MiB buffer, kept across calls; longer spans are compared a buffer at a time.
    static std::vector<unsigned char> found(1 << 20);
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(found.size()), count - done);
        if (read_exactly(image.file, path, at + done, found.data(), n) != n)
            not_verified("added bytes past the new image");
        for (std::int64_t i = 0; i < n; ++i) {
            if (found[static_cast<std::size_t>(i)] != (run ? bytes[0] : bytes[done + i])) {
                not_verified("an added byte at " + std::to_string(at + done + i) + " is not the new image's");
            }
        }
        done += n;
    }
}

std::int64_t copy_address(window_check& w, int mode, const unsigned char*& address, const unsigned char* end) {
    const std::int64_t here = w.source_length + w.made;
    std::int64_t result = 0;
    if (mode == self_mode) {
        result = take_integer(address, end);
    } else if (mode == here_mode) {
        result = here - take_integer(address, end);
    } else if (mode < first_same_mode) {
        // An offset past what is made would overflow the sum: refused first.
        const std::int64_t near = w.near[mode - 2], offset = take_integer(address, end);
        if (offset >= here - near) not_verified("a copy reads bytes not yet made");
        result = near + offset;
    } else {
        if (address == end) not_verified("an address runs past its section");
        // Same mode: one byte picks a slot of the mode's group; mode 7 with byte 5 reads
        // same[261].
        result = w.same[(mode - first_same_mode) * 256 + *address++];
    }
    if (result < 0 || result >= here) not_verified("a copy reads bytes not yet made");
    // Every copy's address enters both caches, as a decoder's does: the near slots in turn, and
    // the same slot at its address modulo 768, so address 1000 goes to same[232].
    w.near[w.next_near] = result;
    w.next_near = (w.next_near + 1) % near_slots;
    w.same[result % same_slots] = result;
    return result;
}

// Decodes one window's sections: every instruction checked, every section taken up exactly.
void check_window(window_check& w, const std::vector<unsigned char>& sections, std::int64_t data_length,
                  std::int64_t instructions_length, const open_file& image, const std::string& image_path) {
    // One buffer holds the data, instruction and address sections in that order; each pointer
    // walks its own section.
    const unsigned char* data = sections.data();
    const unsigned char* data_end = data + data_length;
    const unsigned char* code = data_end;
    const unsigned char* code_end = code + instructions_length;
    const unsigned char* address = code_end;
    const unsigned char* address_end = sections.data() + sections.size();
    while (code != code_end) {
        const int op = *code++;
        std::int64_t size = 0;
        if (op <= 18) {  // RUN (0), ADD (1 with a size, 2-18 for 1-17 bytes)
            size = op <= 1 ? take_integer(code, code_end) : op - 1;
            // A RUN takes one data byte however many it makes; op 5 adds 4 bytes and takes 4.
            const std::int64_t take = op == 0 ? 1 : size;
            if (size <= 0 || take > data_end - data) not_verified("an instruction runs past the data");
            check_new_bytes(image, image_path, w.start + w.made, data, size, op == 0);
            data += take;
        } else if (op <= 162) {  // COPY in mode (op - 19) / 16
            // Sizes coded 1-15 are 4-18: op 37 is mode 1 with 5 bytes; coded 0 takes the size from
            // the instructions.
            const int mode = (op - 19) / 16, coded = (op - 19) % 16;
            size = coded == 0 ? take_integer(code, code_end) : coded + 3;
            const std::int64_t from = copy_address(w, mode, address, address_end);
            if (size <= 0) not_verified("an empty copy");
            if (size > w.length - w.made) not_verified("a window makes more bytes than it says");
            // A copy from the old image must lie inside the source segment and read the old bytes
            // at the very place it writes in the new image.
            if (from < w.source_length &&
                (from + size > w.source_length || w.source_first + from != w.start + w.made)) {
                not_verified("a copy from the old image does not read the bytes at its own place");
            }
        } else {
            not_verified("an instruction code the writer does not use");
        }
        w.made += size;
        if (w.made > w.length) not_verified("a window makes more bytes than it says");
    }
    // A window passes only when its instructions make exactly its length and use up its data and
    // addresses.
    if (w.made != w.length || data != data_end || address != address_end) {
        not_verified("a window's sections are not taken up exactly");
    }
}

}  // namespace

void verify_patch(const std::string& patch_path, std::int64_t old_bytes, const std::string& new_image_file,
                  std::int64_t new_bytes) {
    patch_reader r;
    r.path = patch_path;
    open_reading(r.file, patch_path);
    r.size = file_size(patch_path);
    open_file image;
    open_reading(image, new_image_file);
    unsigned char header[sizeof vcdiff_header];
    read_patch(r, header, sizeof header);
    if (!std::equal(header, header + sizeof header, vcdiff_header)) not_verified("its header");
    std::vector<unsigned char> sections;
    // `target` is where the next window starts in the new image; windows are read until the
    // patch's last byte.
    for (std::int64_t target = 0; r.at < r.size;) {
        window_check w;
        w.start = target;
        unsigned char indicator = 0;
        read_patch(r, &indicator, 1);
        // Only bits 0x01 (a source segment) and 0x04 (an Adler-32) may be set, and 0x04 must be:
        // 0x05 and 0x04 pass, 0x01 and 0x02 fail.
        if ((indicator & ~0x05) != 0 || (indicator & 0x04) == 0) not_verified("a window indicator");
        if (indicator & 0x01) {
            w.source_length = read_integer(r);
            w.source_first = read_integer(r);
            // Compared without adding first and length, which could overflow.
            if (w.source_first > old_bytes || w.source_length > old_bytes - w.source_first) {
                not_verified("a source segment outside the old image");
            }
        }
        // The delta's length counts from just after its own field to the end of the three
        // sections.
        const std::int64_t delta_length = read_integer(r), delta_start = r.at;
        w.length = read_integer(r);
        unsigned char delta_indicator = 0;
        read_patch(r, &delta_indicator, 1);
        const std::int64_t data = read_integer(r), instructions = read_integer(r), addresses = read_integer(r);
        unsigned char adler[4];
        // The window's Adler-32 is read past and not compared here.
        read_patch(r, adler, 4);
        // Each section within what is left of the patch before they are
        // added up: three numbers of up to 63 bits would overflow their sum.
        const std::int64_t left = r.size - r.at;
        // A delta indicator of 0 means no section is compressed; a window makes from 1 byte to 8
        // MiB.
        if (delta_indicator != 0 || w.length <= 0 || w.length > patch_window_bytes || data < 0 || instructions < 0 ||
            addresses < 0 || data > left || instructions > left || addresses > left ||
            r.at - delta_start + data + instructions + addresses != delta_length) {
            not_verified("a window's lengths");
        }
        sections.resize(static_cast<std::size_t>(data + instructions + addresses));
        read_patch(r, sections.data(), static_cast<std::int64_t>(sections.size()));
        check_window(w, sections, data, instructions, image, new_image_file);
        target += w.length;
        if (target > new_bytes) not_verified("its windows make more bytes than the new image holds");
        if (r.at == r.size && target != new_bytes)
            not_verified("its windows make fewer bytes than the new image holds");
    }
}

}  // namespace drovenna
