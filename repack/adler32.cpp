#include "adler32.hpp"

namespace drovenna {

namespace {

constexpr std::uint64_t modulus = 65521;

// The bytes go through `lanes` columns: byte j of each chunk of `lanes`
// bytes is summed in column j, so that no sum waits for the one before it.
// For one chunk after another, a column keeps the sum of its bytes (a) and
// the sum of those sums after each chunk (b), in 16 bits over `short_chunks`
// chunks (b stays below 255 * 16 * 17 / 2), then in 32 bits over
// `long_chunks` chunks (b below 255 * 4096 * 4097 / 2, under 2^31): the
// modulo is taken once per 128 KiB only. Summed over the columns, byte j of
// chunk c (of m) counts (m - c) times in column j's b, while in the string
// it counts lanes * (m - c) - j times in B: hence B of the block is
// lanes * (the sum of the b) - (the sum of j times each column's a).
constexpr int lanes = 32;
constexpr int short_chunks = 16;
constexpr std::int64_t long_chunks = 4096;
constexpr std::int64_t short_block = lanes * short_chunks;

}  // namespace

std::uint32_t adler32(std::uint32_t adler, const unsigned char* bytes, std::int64_t count) {
    std::uint64_t a = adler & 0xFFFF, b = adler >> 16;
    while (count >= short_block) {
        const std::int64_t shorts =
            count / short_block < long_chunks / short_chunks ? count / short_block : long_chunks / short_chunks;
        std::uint32_t long_a[lanes] = {}, long_b[lanes] = {};
        for (std::int64_t s = 0; s < shorts; ++s) {
            std::uint16_t short_a[lanes] = {}, short_b[lanes] = {};
            for (int c = 0; c < short_chunks; ++c) {
                for (int j = 0; j < lanes; ++j) {
                    short_a[j] = static_cast<std::uint16_t>(short_a[j] + bytes[j]);
                    short_b[j] = static_cast<std::uint16_t>(short_b[j] + short_a[j]);
                }
                bytes += lanes;
            }
            for (int j = 0; j < lanes; ++j) {
                long_b[j] += short_chunks * long_a[j] + short_b[j];
                long_a[j] += short_a[j];
            }
        }
        std::uint64_t sum_a = 0, sum_b = 0, weighted_a = 0;
        for (int j = 0; j < lanes; ++j) {
            sum_a += long_a[j];
            sum_b += long_b[j];
            weighted_a += static_cast<std::uint64_t>(j) * long_a[j];
        }
        const std::int64_t length = shorts * short_block;
        b = (b + static_cast<std::uint64_t>(length) % modulus * a + lanes * sum_b - weighted_a) % modulus;
        a = (a + sum_a) % modulus;
        count -= length;
    }
    // Fewer than 512 bytes: one at a time, the modulo once at the end.
    for (std::int64_t i = 0; i < count; ++i) {
        a += bytes[i];
        b += a;
    }
    return static_cast<std::uint32_t>((b % modulus) << 16 | (a % modulus));
}

std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::int64_t second_count) {
    // Each byte of the second string adds to A what it did alone; B gains,
    // besides the second string's own B, the first string's sum of bytes
    // (A - 1) once for each byte of the second.
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + modulus - 1) % modulus;
    const std::uint64_t b =
        (b1 + b2 + static_cast<std::uint64_t>(second_count) % modulus * ((a1 + modulus - 1) % modulus)) % modulus;
    return static_cast<std::uint32_t>(b << 16 | a);
}

}  // namespace drovenna
