#include "image_hashes.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "byte_fields.hpp"
#include "crc_slices.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

// ---- CRC-32

constexpr std::uint32_t crc_polynomial = 0xEDB88320;  // x^32 + x^26 + ... + 1, reflected
constexpr crc_slice_tables crc_table = make_crc_slice_tables(crc_polynomial);

std::uint32_t little32(const unsigned char* p) { return static_cast<std::uint32_t>(get_le32(p)); }

std::uint32_t big32(const unsigned char* p) { return static_cast<std::uint32_t>(get_be32(p)); }

// Polynomials modulo the CRC's, in its reflected form (bit 31 is x^0):
// a times b.
std::uint32_t times_modulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ crc_polynomial : b >> 1;
    }
    return product;
}

// x to the power 8 * count (count bytes of zeros shift a register by that).
std::uint32_t x_to_bytes(std::int64_t count) {
    std::uint32_t power = 1u << 31;   // x^0
    std::uint32_t square = 1u << 23;  // x^8, then x^16, x^32...
    for (std::uint64_t n = static_cast<std::uint64_t>(count); n != 0; n >>= 1) {
        if ((n & 1) != 0) power = times_modulo(power, square);
        square = times_modulo(square, square);
    }
    return power;
}

// ---- MD5 (RFC 1321)

constexpr std::uint32_t rotate_left(std::uint32_t x, int n) { return x << n | x >> (32 - n); }

constexpr std::array<std::uint32_t, 64> md5_sines = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

// MD5's step i (0 to 63) on the words a, b, c, d: a takes in the round's
// function of the other three, a word of the block and a constant, turns
// and adds b. The steps are laid out at compile time, so that every word's
// place, constant and turn is an immediate value.
constexpr int md5_turns[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

template <std::size_t i>
void md5_step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t* x) {
    std::uint32_t f;
    std::size_t word;
    if constexpr (i < 16) {
        f = d ^ (b & (c ^ d));  // (b and c) or (not b and d), with an operation fewer
        word = i;
    } else if constexpr (i < 32) {
        f = c ^ (d & (b ^ c));  // (b and d) or (c and not d)
        word = (5 * i + 1) % 16;
    } else if constexpr (i < 48) {
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
    } else {
        f = c ^ (b | ~d);
        word = 7 * i % 16;
    }
    a = b + rotate_left(a + f + x[word] + md5_sines[i], md5_turns[i / 16][i % 4]);
}

// Four steps: each works on the word the one before it took as d, so the
// names turn instead of the values moving.
template <std::size_t i>
void md5_four_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, const std::uint32_t* x) {
    md5_step<i>(a, b, c, d, x);
    md5_step<i + 1>(d, a, b, c, x);
    md5_step<i + 2>(c, d, a, b, x);
    md5_step<i + 3>(b, c, d, a, x);
}

void md5_blocks(std::array<std::uint32_t, 4>& h, const unsigned char* bytes, std::int64_t blocks) {
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (; blocks > 0; --blocks, bytes += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = little32(bytes + 4 * i);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        [&]<std::size_t... four>(std::index_sequence<four...>) {
            (md5_four_steps<4 * four>(a, b, c, d, x), ...);
        }(std::make_index_sequence<16>{});
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    h = {a, b, c, d};
}

// ---- SHA-1 (FIPS 180-4)

// SHA-1's step i (0 to 79) on the words a to e: e takes in a turn of a,
// the round's function of b, c, d, a constant and word i of the message
// schedule, and b turns by 30. The schedule is kept as the 16 words last
// made: word i (from 16 on) is made from words i - 3, i - 8, i - 14 and
// i - 16, in place of the last.
template <std::size_t i>
void sha1_step(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
               std::uint32_t* w) {
    if constexpr (i >= 16) {
        w[i % 16] = rotate_left(w[(i + 13) % 16] ^ w[(i + 8) % 16] ^ w[(i + 2) % 16] ^ w[i % 16], 1);
    }
    if constexpr (i < 20) {
        e += rotate_left(a, 5) + (d ^ (b & (c ^ d))) + 0x5A827999 + w[i % 16];
    } else if constexpr (i < 40) {
        e += rotate_left(a, 5) + (b ^ c ^ d) + 0x6ED9EBA1 + w[i % 16];
    } else if constexpr (i < 60) {
        e += rotate_left(a, 5) + ((b & c) | (d & (b | c))) + 0x8F1BBCDC + w[i % 16];
    } else {
        e += rotate_left(a, 5) + (b ^ c ^ d) + 0xCA62C1D6 + w[i % 16];
    }
    b = rotate_left(b, 30);
}

// Five steps, each adding into the word two places behind: after five the
// names are where they began and no value has moved.
template <std::size_t i>
void sha1_five_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                     std::uint32_t* w) {
    sha1_step<i>(a, b, c, d, e, w);
    sha1_step<i + 1>(e, a, b, c, d, w);
    sha1_step<i + 2>(d, e, a, b, c, w);
    sha1_step<i + 3>(c, d, e, a, b, w);
    sha1_step<i + 4>(b, c, d, e, a, w);
}

void sha1_blocks(std::array<std::uint32_t, 5>& h, const unsigned char* bytes, std::int64_t blocks) {
    for (; blocks > 0; --blocks, bytes += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = big32(bytes + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        [&]<std::size_t... five>(std::index_sequence<five...>) {
            (sha1_five_steps<5 * five>(a, b, c, d, e, w), ...);
        }(std::make_index_sequence<16>{});
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

// Both hashes take 64-byte blocks: the pending bytes first, then whole
// blocks straight from the caller's bytes, the rest kept for later.
template <typename State, typename Blocks>
void add_bytes(State& state, const unsigned char* bytes, std::int64_t count, Blocks blocks) {
    std::int64_t held = state.bytes % 64;
    state.bytes += count;
    if (held > 0) {
        const std::int64_t taken = std::min(64 - held, count);
        std::memcpy(state.pending.data() + held, bytes, static_cast<std::size_t>(taken));
        bytes += taken;
        count -= taken;
        if (held + taken < 64) return;
        blocks(state.h, state.pending.data(), 1);
    }
    blocks(state.h, bytes, count / 64);
    std::memcpy(state.pending.data(), bytes + count / 64 * 64, static_cast<std::size_t>(count % 64));
}

// The last blocks: the byte 0x80, zeros, and the message's length in bits
// in the last 8 bytes (least significant first for MD5, most for SHA-1).
template <typename State, typename Blocks>
void add_padding(State& state, bool big_endian, Blocks blocks) {
    const std::uint64_t bits = static_cast<std::uint64_t>(state.bytes) * 8;
    unsigned char tail[72] = {0x80};
    const std::int64_t zeros = (64 + 56 - 1 - state.bytes % 64) % 64;
    for (int i = 0; i < 8; ++i) {
        tail[1 + zeros + i] = static_cast<unsigned char>(bits >> (big_endian ? 56 - 8 * i : 8 * i));
    }
    add_bytes(state, tail, 1 + zeros + 8, blocks);
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, std::int64_t count) {
    std::uint32_t reg = ~crc;
    const std::int64_t folded = platform::fold_crc32(reg, bytes, count);
    return ~crc_slices_update(crc_table, reg, bytes + folded, count - folded);
}

// The starting and finishing inversions cancel out: the CRC of a then b is
// that of a shifted past b's bits, plus b's.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::int64_t second_count) {
    return times_modulo(x_to_bytes(second_count), first) ^ second;
}

void md5_add(md5_state& state, const unsigned char* bytes, std::int64_t count) {
    add_bytes(state, bytes, count, md5_blocks);
}

md5_digest md5_end(md5_state state) {
    add_padding(state, false, md5_blocks);
    md5_digest digest;
    for (std::size_t i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state.h[i / 4] >> (8 * (i % 4)));
    return digest;
}

void sha1_add(sha1_state& state, const unsigned char* bytes, std::int64_t count) {
    add_bytes(state, bytes, count, sha1_blocks);
}

sha1_digest sha1_end(sha1_state state) {
    add_padding(state, true, sha1_blocks);
    sha1_digest digest;
    for (std::size_t i = 0; i < 20; ++i) {
        digest[i] = static_cast<unsigned char>(state.h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string digest_text(const unsigned char* digest, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string crc32_text(std::uint32_t crc) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                    static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return digest_text(bytes, 4);
}

}  // namespace drovenna
