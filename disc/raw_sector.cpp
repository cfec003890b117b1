#include "raw_sector.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "byte_fields.hpp"
#include "error.hpp"
#include "image.hpp"

namespace drovenna {

namespace {

constexpr int mode1_edc_offset = 2064;   // after the sync, header and data
constexpr int mode1_zero_offset = 2068;  // eight bytes, zero, between the EDC and the ECC
constexpr int mode2_edc_offset = 2072;   // after both subheaders and the data

// The ECC reads bytes 12-2075 as 1032 16-bit words, the more significant
// byte first, and codes the two bytes of a word apart: the even bytes form
// one plane, the odd bytes another. Both planes are coded the same way, so
// the loops below simply code every byte position of a word row as a
// codeword of its own, both planes side by side.
//
// P sees the words as 24 rows of 43: row r is bytes 12 + 86 r to 12 + 86 r +
// 85, and byte i of every row belongs to the codeword i (column i / 2,
// plane i % 2). Each of the 86 columns of 24 bytes gets two parity bytes,
// in rows 24 and 25 (bytes 2076-2161, then 2162-2247).
//
// Q sees the 26 rows (P's two included) as 1118 words and codes diagonals
// running down and to the right: diagonal n (0-25) holds the words
// (44 m + 43 n) mod 1118 for m = 0 to 42. As 44 m + 43 n = 43 (m + n) + m
// and m < 43, its word m is the one in column m of row (m + n) mod 26. Each
// diagonal of 43 words gets two parity words, 1118 + n and 1144 + n (bytes
// 2248-2299, then 2300-2351).
constexpr int word_row_bytes = 86;
constexpr int p_data_rows = 24;
constexpr int p_codewords = word_row_bytes;
constexpr int p_first_parity = raw_header_offset + p_data_rows * word_row_bytes;  // 2076
constexpr int p_second_parity = p_first_parity + word_row_bytes;                  // 2162
constexpr int q_rows = 26;
constexpr int q_diagonals = 26;
constexpr int q_data_words = 43;
constexpr int q_codewords = 2 * q_diagonals;
constexpr int q_first_parity = p_second_parity + word_row_bytes;  // 2248
constexpr int q_second_parity = q_first_parity + q_codewords;     // 2300

// Both codes are Reed-Solomon codes over GF(2^8) built with the polynomial
// x^8 + x^4 + x^3 + x^2 + 1, with α = x (the byte 2). Adding is XOR.
//
// A codeword c0 ... c(n-1), its data bytes then its two parity bytes a and
// b, has a zero sum and a zero sum of c(k) α^(n-1-k). With s the sum of the
// data bytes and w = sum of c(k) α^(n-3-k) over them (what Horner's rule
// gives, one multiplication by α a byte), the two sums are
//     s + a + b = 0   and   w α² + a α + b = 0;
// adding them, a (α + 1) = s + w α², so a = (s + w α²) / (α + 1) and
// b = s + a. The parity is then two table look-ups per codeword, and the
// work per data byte is one XOR and one multiplication by α, which is a
// shift and a conditional XOR of the polynomial's low byte (0x1D).
constexpr unsigned char times_alpha(unsigned char x) {
    return static_cast<unsigned char>((x << 1) ^ ((x >> 7) * 0x1D));
}

constexpr unsigned char gf_multiply(unsigned char a, unsigned char b) {
    unsigned char product = 0;
    for (; b != 0; b = static_cast<unsigned char>(b >> 1)) {
        if (b & 1) product ^= a;
        a = times_alpha(a);
    }
    return product;
}

constexpr std::array<unsigned char, 256> make_over_alpha_plus_one() {
    constexpr unsigned char alpha_plus_one = 3;
    unsigned char inverse = 1;
    while (gf_multiply(alpha_plus_one, inverse) != 1) ++inverse;
    std::array<unsigned char, 256> table{};
    for (std::size_t x = 0; x < table.size(); ++x) table[x] = gf_multiply(static_cast<unsigned char>(x), inverse);
    return table;
}

// x / (α + 1) for every byte x.
constexpr std::array<unsigned char, 256> over_alpha_plus_one = make_over_alpha_plus_one();

// The two parity bytes of a codeword whose data bytes have the sum `sum`
// and the Horner sum `weighted`.
void put_parity(unsigned char sum, unsigned char weighted, unsigned char& first, unsigned char& second) {
    first = over_alpha_plus_one[static_cast<unsigned char>(sum ^ times_alpha(times_alpha(weighted)))];
    second = static_cast<unsigned char>(sum ^ first);
}

void compute_p(unsigned char* raw) {
    unsigned char sum[p_codewords] = {};
    unsigned char weighted[p_codewords] = {};
    for (int row = 0; row < p_data_rows; ++row) {
        const unsigned char* bytes = raw + raw_header_offset + row * word_row_bytes;
        for (int i = 0; i < p_codewords; ++i) {
            sum[i] ^= bytes[i];
            weighted[i] = static_cast<unsigned char>(times_alpha(weighted[i]) ^ bytes[i]);
        }
    }
    for (int i = 0; i < p_codewords; ++i) {
        put_parity(sum[i], weighted[i], raw[p_first_parity + i], raw[p_second_parity + i]);
    }
}

void compute_q(unsigned char* raw) {
    unsigned char sum[q_codewords] = {};  // diagonal n, plane p at 2 n + p
    unsigned char weighted[q_codewords] = {};
    for (int m = 0; m < q_data_words; ++m) {
        // Word m of every diagonal, gathered from column m, so that the 52
        // codewords then take their byte side by side as P's do.
        unsigned char words[q_codewords];
        int row = m % q_rows;  // diagonal 0's
        for (int n = 0; n < q_diagonals; ++n) {
            std::memcpy(words + 2 * n, raw + raw_header_offset + row * word_row_bytes + 2 * m, 2);
            if (++row == q_rows) row = 0;
        }
        for (int i = 0; i < q_codewords; ++i) {
            sum[i] ^= words[i];
            weighted[i] = static_cast<unsigned char>(times_alpha(weighted[i]) ^ words[i]);
        }
    }
    for (int i = 0; i < q_codewords; ++i) {
        put_parity(sum[i], weighted[i], raw[q_first_parity + i], raw[q_second_parity + i]);
    }
}

}  // namespace

void raw_sector_ecc(unsigned char* raw, bool zero_header) {
    unsigned char header[4] = {};
    if (zero_header) {
        std::memcpy(header, raw + raw_header_offset, sizeof header);
        std::memset(raw + raw_header_offset, 0, sizeof header);
    }
    compute_p(raw);
    compute_q(raw);
    if (zero_header) std::memcpy(raw + raw_header_offset, header, sizeof header);
}

void encode_raw_sector(unsigned char* raw, const unsigned char* data, std::int64_t sector, int mode,
                       const unsigned char* subheader) {
    if (sector < 0 || sector > INT64_MAX - raw_lead_in_sectors) {
        fail("a raw sector is to be written at sector " + std::to_string(sector));
    }
    if (mode != 1 && mode != 2) fail("a raw sector is to be written in mode " + std::to_string(mode));
    if (mode == 2 && (subheader[raw_submode_offset - raw_subheader_offset] & raw_submode_form2) != 0) {
        fail("a Mode 2 Form 1 raw sector is to be written with a Form 2 submode");
    }

    std::memcpy(raw, raw_sync_bytes, sizeof raw_sync_bytes);
    raw_address(sector, raw + raw_header_offset);
    raw[raw_mode_offset] = static_cast<unsigned char>(mode);

    if (mode == 1) {
        std::memcpy(raw + raw_mode1_data_offset, data, sector_size);
        put_le32(raw + mode1_edc_offset, raw_edc(raw, mode1_edc_offset));
        std::memset(raw + mode1_zero_offset, 0, raw_ecc_offset - mode1_zero_offset);
        raw_sector_ecc(raw, false);
        return;
    }
    std::memcpy(raw + raw_subheader_offset, subheader, raw_subheader_size);
    std::memcpy(raw + raw_subheader_copy_offset, subheader, raw_subheader_size);
    std::memcpy(raw + raw_mode2_data_offset, data, sector_size);
    put_le32(raw + mode2_edc_offset, raw_edc(raw + raw_subheader_offset, mode2_edc_offset - raw_subheader_offset));
    raw_sector_ecc(raw, true);
}

bool raw_sector_whole(const unsigned char* raw, std::int64_t sector) {
    switch (examine_raw_sector(raw, sector)) {
        case raw_sector_kind::mode1:
            return raw_edc(raw, mode1_edc_offset) == get_le32(raw + mode1_edc_offset);
        case raw_sector_kind::mode2_form1:
            return raw_edc(raw + raw_subheader_offset, mode2_edc_offset - raw_subheader_offset) ==
                   get_le32(raw + mode2_edc_offset);
        default:
            return false;
    }
}

}  // namespace drovenna
