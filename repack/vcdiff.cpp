/*
 * Encodes one VCDIFF window at a time. After start_window, the add_* calls describe consecutive
 * target stretches in order. extend merges each stretch into the pending instruction while it is
 * of the same kind, and code_pending turns a finished one into instruction bytes, data bytes and
 * an address. finish_window codes the last pending instruction and builds the window's head and
 * delta fields. The caller writes the window's data, instructions and addresses after those
 * fields. The near cache and the source segment bounds are state shared by every copy of one
 * window.
 */
#include "vcdiff.hpp"

#include "byte_fields.hpp"

namespace drovenna {

namespace {

// Win_Indicator bits: VCD_SOURCE and VCD_ADLER32.
constexpr unsigned char win_source = 0x01, win_adler32 = 0x04;
constexpr unsigned char run_code = 0, add_code = 1, copy_code = 19;
constexpr std::int64_t longest_coded_add = 17;                            // ADD codes 2 to 18
// A COPY of 4 to 18 bytes is coded in its opcode alone: code plus length minus 3.
constexpr std::int64_t shortest_coded_copy = 4, longest_coded_copy = 18;  // COPY codes +1 to +15
// Address modes as the default cache numbers them: self 0, here 1, near 2 to 5.
constexpr int self_mode = 0, here_mode = 1, first_near_mode = 2;

// Writes base-128 digits, most significant first. For example, 300 is 2·128 + 44, which gives 0x82
// then 0x2C. Ten digits cover any 64-bit value.
void put_integer(std::vector<unsigned char>& out, std::uint64_t value) {
    unsigned char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<unsigned char>(digits[--count] | 0x80));
    out.push_back(digits[0]);
}

// The number of bytes put_integer writes for the value: 0x7F takes 1, 0x80 takes 2, 0x4000 takes
// 3.
int integer_size(std::uint64_t value) {
    int size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

void code_copy_instruction(vcdiff_window& w, int mode, std::int64_t length, std::int64_t value) {
    const int code = copy_code + 16 * mode;
    if (length >= shortest_coded_copy && length <= longest_coded_copy) {
        // For example, a here-mode copy of 10 bytes is 35 + 10 - 4 + 1 = 42.
        w.instructions.push_back(static_cast<unsigned char>(code + length - shortest_coded_copy + 1));
    } else {
        w.instructions.push_back(static_cast<unsigned char>(code));
        put_integer(w.instructions, static_cast<std::uint64_t>(length));
    }
    // The address goes to the addresses section whether or not the length fits in the opcode.
    put_integer(w.addresses, static_cast<std::uint64_t>(value));
}

// A copy of the old file's bytes at the target's own place.
void code_copy(vcdiff_window& w, std::int64_t length) {
    // extend has already counted the copy into w.length, so the copy covers the last `length`
    // target bytes. For example, start 1000, length 600 and a copy of 200 give an old-file
    // position of 1400.
    const std::int64_t at = w.start + w.length - length;
    // source_end 0 means no copy has been coded yet, so this copy fixes where the source segment
    // starts.
    if (w.source_end == 0) w.source_first = at;
    w.source_end = at + length;
    // For example, with source_first 1400, a copy at 2000 gets address 600.
    const std::int64_t address = at - w.source_first;

    // The mode whose value takes fewest bytes.
    int mode = self_mode;
    std::int64_t value = address;
    for (int i = 0; i < vcdiff_near_slots; ++i) {
        const std::int64_t distance = address - w.near[i];
        // A near mode is taken only for a nonnegative distance and strictly fewer bytes. Ties keep
        // VCD_SELF or the earlier slot, and unknown slots are never chosen.
        if (w.near_known[i] && distance >= 0 &&
            integer_size(static_cast<std::uint64_t>(distance)) < integer_size(static_cast<std::uint64_t>(value))) {
            mode = first_near_mode + i;
            value = distance;
        }
    }
    code_copy_instruction(w, mode, length, value);
    // Each copy's address enters the cache round-robin, as the decoder updates its own.
    w.near[w.next_near] = address;
    w.near_known[w.next_near] = true;
    w.next_near = (w.next_near + 1) % vcdiff_near_slots;
}

// A copy of the window's own bytes from `distance` back: "here" (the source
// segment's length plus the target bytes before the copy) less the address.
void code_copy_back(vcdiff_window& w, std::int64_t length, std::int64_t distance) {
    code_copy_instruction(w, here_mode, length, distance);
    // The decoder caches this copy's address, which depends on the source segment's final length.
    // The slot is marked unknown, yet still advanced, so later slots stay in step with the
    // decoder's.
    w.near_known[w.next_near] = false;
    w.next_near = (w.next_near + 1) % vcdiff_near_slots;
}

// Codes the pending instruction.
void code_pending(vcdiff_window& w) {
    const std::int64_t length = w.pending_length;
    switch (w.pending) {
        case vcdiff_op::none:
            return;
        case vcdiff_op::add:
            if (length <= longest_coded_add) {
                // For example, an ADD of 5 bytes is code 6. Longer ADDs are code 1 followed by
                // their length.
                w.instructions.push_back(static_cast<unsigned char>(add_code + length));
            } else {
                w.instructions.push_back(add_code);
                put_integer(w.instructions, static_cast<std::uint64_t>(length));
            }
            break;
        case vcdiff_op::run:
            // A RUN always carries its length, and its single byte goes into the data section.
            w.instructions.push_back(run_code);
            put_integer(w.instructions, static_cast<std::uint64_t>(length));
            w.data.push_back(w.pending_byte);
            break;
        case vcdiff_op::copy:
            code_copy(w, length);
            break;
        case vcdiff_op::copy_back:
            code_copy_back(w, length, w.pending_distance);
            break;
    }
    w.pending = vcdiff_op::none;
    w.pending_length = 0;
}

// Lengthens the pending instruction when it is of the same kind, else codes
// it and makes a new one pending.
void extend(vcdiff_window& w, vcdiff_op op, std::int64_t count, unsigned char byte, std::int64_t distance) {
    // A RUN of another byte, or a copy back from another distance, cannot be lengthened. Copies at
    // their own place always merge, because they are contiguous.
    if (w.pending != op || (op == vcdiff_op::run && w.pending_byte != byte) ||
        (op == vcdiff_op::copy_back && w.pending_distance != distance)) {
        code_pending(w);
        w.pending = op;
        w.pending_byte = byte;
        w.pending_distance = distance;
    }
    w.pending_length += count;
    // The length is counted before coding, which code_copy relies on to find where the copy ends.
    w.length += count;
}

}  // namespace

void start_window(vcdiff_window& w, std::int64_t start) {
    w.start = start;
    w.length = 0;
    w.source_first = w.source_end = 0;
    w.pending = vcdiff_op::none;
    w.pending_length = 0;
    w.data.clear();
    w.instructions.clear();
    w.addresses.clear();
    for (int i = 0; i < vcdiff_near_slots; ++i) {
        w.near[i] = 0;
        // Every slot starts known at address 0, as the decoder's cache starts at zeros. A distance
        // from 0 equals the address itself, so VCD_SELF is never beaten by it.
        w.near_known[i] = true;
    }
    w.next_near = 0;
}

void add_bytes(vcdiff_window& w, const unsigned char* bytes, std::int64_t count) {
    // An empty stretch returns early, so it does not code and replace the pending instruction.
    if (count <= 0) return;
    extend(w, vcdiff_op::add, count, 0, 0);
    // The bytes are appended after extend: a pending RUN coded there puts its byte in the data
    // first, keeping the data in instruction order.
    w.data.insert(w.data.end(), bytes, bytes + count);
}

void add_run(vcdiff_window& w, unsigned char byte, std::int64_t count) {
    if (count > 0) extend(w, vcdiff_op::run, count, byte, 0);
}

void add_copy(vcdiff_window& w, std::int64_t count) {
    if (count > 0) extend(w, vcdiff_op::copy, count, 0, 0);
}

void add_copy_back(vcdiff_window& w, std::int64_t count, std::int64_t distance) {
    if (count > 0) extend(w, vcdiff_op::copy_back, count, 0, distance);
}

std::vector<unsigned char> finish_window(vcdiff_window& w, std::uint32_t adler) {
    code_pending(w);
    std::vector<unsigned char> delta;
    // The target window's length opens the delta encoding.
    put_integer(delta, static_cast<std::uint64_t>(w.length));
    delta.push_back(0);  // Delta_Indicator
    put_integer(delta, w.data.size());
    put_integer(delta, w.instructions.size());
    put_integer(delta, w.addresses.size());
    unsigned char checksum[4];
    put_be32(checksum, adler);
    delta.insert(delta.end(), checksum, checksum + 4);

    std::vector<unsigned char> head;
    // Only copies of the old file set source_end. A window of back copies alone has no source
    // segment.
    const bool copies = w.source_end != 0;
    head.push_back(static_cast<unsigned char>(win_adler32 | (copies ? win_source : 0)));
    if (copies) {
        put_integer(head, static_cast<std::uint64_t>(w.source_end - w.source_first));
        put_integer(head, static_cast<std::uint64_t>(w.source_first));
    }
    // The delta encoding length counts everything after it: these delta fields plus the three
    // sections the caller writes after them.
    put_integer(head, delta.size() + w.data.size() + w.instructions.size() + w.addresses.size());
    head.insert(head.end(), delta.begin(), delta.end());
    return head;
}

}  // namespace drovenna
