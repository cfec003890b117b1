// The ECC of a raw CD sector checked as a reader checks it, apart from the
// encoder: the codewords gathered from the sector in the order a reader
// reads them (P columns, Q diagonals), and their two syndromes computed
// with GF(2^8) log and power tables of their own. A sector's codes are
// right when every syndrome of its 86 P and 52 Q codewords is zero.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace raw_codes {

// α^e for e = 0-254 and the e of every non-zero byte, in GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), α = x = 2.
struct field_tables {
    std::array<int, 255> power{};
    std::array<int, 256> log{};
};

inline const field_tables& field() {
    static const field_tables tables = [] {
        field_tables t;
        int value = 1;
        for (int e = 0; e < 255; ++e) {
            t.power[static_cast<std::size_t>(e)] = value;
            t.log[static_cast<std::size_t>(value)] = e;
            value <<= 1;
            if (value & 0x100) value ^= 0x11D;
        }
        return t;
    }();
    return tables;
}

// c × α^e.
inline int times_power_of_alpha(int c, int e) {
    if (c == 0) return 0;
    const field_tables& f = field();
    return f.power[static_cast<std::size_t>((f.log[static_cast<std::size_t>(c)] + e) % 255)];
}

// Both syndromes of a codeword c0 ... c(n-1), data then parity: the sum of
// its bytes, and the sum of c(k) × α^(n-1-k). Both zero for a codeword.
inline bool syndromes_zero(const std::vector<int>& c) {
    int plain = 0;
    int weighted = 0;
    int n = static_cast<int>(c.size());
    for (int k = 0; k < n; ++k) {
        plain ^= c[static_cast<std::size_t>(k)];
        weighted ^= times_power_of_alpha(c[static_cast<std::size_t>(k)], n - 1 - k);
    }
    return plain == 0 && weighted == 0;
}

// Byte `plane` (0 the more significant) of word w of the ECC's words,
// which start at byte 12; bytes 12-15 read as zero with `zero_header`.
inline int word_byte(const unsigned char* raw, int w, int plane, bool zero_header) {
    int at = 12 + 2 * w + plane;
    return zero_header && at < 16 ? 0 : raw[at];
}

// The codewords whose syndromes are not zero, named for a diagnostic
// ("Q diagonal 7, plane 1"); none when the sector's codes are right.
// Mode 1 sectors are checked with `zero_header` false, Mode 2 Form 1 with it
// true.
inline std::vector<std::string> bad_codewords(const unsigned char* raw, bool zero_header) {
    std::vector<std::string> bad;
    for (int plane = 0; plane < 2; ++plane) {
        std::string in_plane = ", plane " + std::to_string(plane);
        // P: column c of the 26 rows of 43 words, rows 24 and 25 its parity.
        for (int column = 0; column < 43; ++column) {
            std::vector<int> codeword;
            for (int row = 0; row < 26; ++row)
                codeword.push_back(word_byte(raw, 43 * row + column, plane, zero_header));
            if (!syndromes_zero(codeword)) bad.push_back("P column " + std::to_string(column) + in_plane);
        }
        // Q: diagonal n, words (44 m + 43 n) mod 1118, then 1118 + n and 1144 + n.
        for (int n = 0; n < 26; ++n) {
            std::vector<int> codeword;
            for (int m = 0; m < 43; ++m)
                codeword.push_back(word_byte(raw, (44 * m + 43 * n) % 1118, plane, zero_header));
            codeword.push_back(word_byte(raw, 1118 + n, plane, zero_header));
            codeword.push_back(word_byte(raw, 1144 + n, plane, zero_header));
            if (!syndromes_zero(codeword)) bad.push_back("Q diagonal " + std::to_string(n) + in_plane);
        }
    }
    return bad;
}

}  // namespace raw_codes
