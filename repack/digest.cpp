#include "digest.hpp"

#include <cstring>

namespace drovenna {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;

std::uint64_t rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t word_at(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

std::uint64_t lane(std::uint64_t acc, std::uint64_t word) { return rotate(acc + word * prime2, 31) * prime1; }

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ (h >> 32);
}

}  // namespace

// Four lanes of 8-byte words, so that the multiplications of one word do not
// wait for the last: several GB/s, about the speed of reading the bytes.
std::uint64_t digest_next(std::uint64_t digest, const unsigned char* bytes, std::int64_t count) {
    std::uint64_t a = digest + prime1, b = digest ^ prime2, c = digest + prime3, d = ~digest;
    std::int64_t at = 0;
    for (; at + 32 <= count; at += 32) {
        a = lane(a, word_at(bytes + at));
        b = lane(b, word_at(bytes + at + 8));
        c = lane(c, word_at(bytes + at + 16));
        d = lane(d, word_at(bytes + at + 24));
    }
    std::uint64_t h = rotate(a, 1) + rotate(b, 7) + rotate(c, 12) + rotate(d, 18) + static_cast<std::uint64_t>(count);
    for (; at < count; ++at) h = rotate(h ^ (bytes[at] * prime3), 11) * prime1;
    return mix(h);
}

}  // namespace drovenna
