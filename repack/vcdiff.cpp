#include "vcdiff.hpp"

namespace drovenna {

namespace {

constexpr unsigned char win_source = 0x01, win_adler32 = 0x04;
constexpr unsigned char run_code = 0, add_code = 1, copy_code = 19;
constexpr std::int64_t longest_coded_add = 17;                            // ADD codes 2 to 18
constexpr std::int64_t shortest_coded_copy = 4, longest_coded_copy = 18;  // COPY codes +1 to +15
constexpr int self_mode = 0, first_near_mode = 2, first_same_mode = 2 + vcdiff_near_slots;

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

int integer_size(std::uint64_t value) {
    int size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

void code_copy(vcdiff_window& w, std::int64_t length) {
    const std::int64_t at = w.start + w.length - length;
    if (w.source_end == 0) w.source_first = at;
    w.source_end = at + length;
    const std::int64_t address = at - w.source_first;

    // The mode whose value takes fewest bytes.
    int mode = self_mode;
    std::int64_t value = address;
    int size = integer_size(static_cast<std::uint64_t>(address));
    for (int i = 0; i < vcdiff_near_slots; ++i) {
        const std::int64_t distance = address - w.near[i];
        if (distance >= 0 && integer_size(static_cast<std::uint64_t>(distance)) < size) {
            mode = first_near_mode + i;
            value = distance;
            size = integer_size(static_cast<std::uint64_t>(distance));
        }
    }
    const std::int64_t slot = address % vcdiff_same_slots;
    const bool same = w.same[static_cast<std::size_t>(slot)] == address && size > 1;
    if (same) mode = first_same_mode + static_cast<int>(slot / 256);

    const int code = copy_code + 16 * mode;
    if (length >= shortest_coded_copy && length <= longest_coded_copy) {
        w.instructions.push_back(static_cast<unsigned char>(code + length - shortest_coded_copy + 1));
    } else {
        w.instructions.push_back(static_cast<unsigned char>(code));
        put_integer(w.instructions, static_cast<std::uint64_t>(length));
    }
    if (same) {
        w.addresses.push_back(static_cast<unsigned char>(slot % 256));
    } else {
        put_integer(w.addresses, static_cast<std::uint64_t>(value));
    }
    // The caches as the decoder updates them after every copy.
    w.near[w.next_near] = address;
    w.next_near = (w.next_near + 1) % vcdiff_near_slots;
    w.same[static_cast<std::size_t>(slot)] = address;
}

// Codes the pending instruction.
void code_pending(vcdiff_window& w) {
    const std::int64_t length = w.pending_length;
    switch (w.pending) {
        case vcdiff_op::none:
            return;
        case vcdiff_op::add:
            if (length <= longest_coded_add) {
                w.instructions.push_back(static_cast<unsigned char>(add_code + length));
            } else {
                w.instructions.push_back(add_code);
                put_integer(w.instructions, static_cast<std::uint64_t>(length));
            }
            break;
        case vcdiff_op::run:
            w.instructions.push_back(run_code);
            put_integer(w.instructions, static_cast<std::uint64_t>(length));
            w.data.push_back(w.pending_byte);
            break;
        case vcdiff_op::copy:
            code_copy(w, length);
            break;
    }
    w.pending = vcdiff_op::none;
    w.pending_length = 0;
}

// Lengthens the pending instruction when it is of the same kind, else codes
// it and makes a new one pending.
void extend(vcdiff_window& w, vcdiff_op op, std::int64_t count, unsigned char byte) {
    if (w.pending != op || (op == vcdiff_op::run && w.pending_byte != byte)) {
        code_pending(w);
        w.pending = op;
        w.pending_byte = byte;
    }
    w.pending_length += count;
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
    for (std::int64_t& n : w.near) n = 0;
    w.next_near = 0;
    w.same.assign(vcdiff_same_slots, 0);
}

void add_bytes(vcdiff_window& w, const unsigned char* bytes, std::int64_t count) {
    if (count <= 0) return;
    extend(w, vcdiff_op::add, count, 0);
    w.data.insert(w.data.end(), bytes, bytes + count);
}

void add_run(vcdiff_window& w, unsigned char byte, std::int64_t count) {
    if (count > 0) extend(w, vcdiff_op::run, count, byte);
}

void add_copy(vcdiff_window& w, std::int64_t count) {
    if (count > 0) extend(w, vcdiff_op::copy, count, 0);
}

std::vector<unsigned char> finish_window(vcdiff_window& w, std::uint32_t adler) {
    code_pending(w);
    std::vector<unsigned char> delta;
    put_integer(delta, static_cast<std::uint64_t>(w.length));
    delta.push_back(0);  // Delta_Indicator
    put_integer(delta, w.data.size());
    put_integer(delta, w.instructions.size());
    put_integer(delta, w.addresses.size());
    for (int shift = 24; shift >= 0; shift -= 8) delta.push_back(static_cast<unsigned char>(adler >> shift));

    std::vector<unsigned char> head;
    const bool copies = w.source_end != 0;
    head.push_back(static_cast<unsigned char>(win_adler32 | (copies ? win_source : 0)));
    if (copies) {
        put_integer(head, static_cast<std::uint64_t>(w.source_end - w.source_first));
        put_integer(head, static_cast<std::uint64_t>(w.source_first));
    }
    put_integer(head, delta.size() + w.data.size() + w.instructions.size() + w.addresses.size());
    head.insert(head.end(), delta.begin(), delta.end());
    return head;
}

}  // namespace drovenna
