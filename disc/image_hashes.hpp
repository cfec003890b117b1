// The figures by which disc-preservation databases and release notes name a
// dump: its size, CRC-32, MD5 (RFC 1321) and SHA-1 (FIPS 180). The patch
// (patch.hpp) gives them for the image it applies to and the image it
// makes, so that a player can tell whether the dump at hand is the one the
// patch needs.
//
// They are taken over gigabytes while the patch reads the images, so each
// is written for speed in plain C++: CRC-32 eight bytes at a time (slicing
// by 8), MD5 and SHA-1 with their rounds laid out so that the compiler
// keeps the state in registers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace drovenna {

// CRC-32 as zip, PNG, zlib and the disc databases take it: the reflected
// polynomial 0xEDB88320, the register started at and finished by an
// exclusive or with 0xFFFFFFFF. The CRC of no bytes is 0; crc32(crc32(0, a),
// b) is that of a then b.
std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, std::int64_t count);
// The CRC of two byte strings one after the other, from the CRC of each and
// the length of the second.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::int64_t second_count);

// A hash under way: the state, the bytes of a block not yet whole, and the
// count of bytes so far.
struct md5_state {
    std::array<std::uint32_t, 4> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    std::array<unsigned char, 64> pending{};
    std::int64_t bytes = 0;
};
struct sha1_state {
    std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::array<unsigned char, 64> pending{};
    std::int64_t bytes = 0;
};

using md5_digest = std::array<unsigned char, 16>;
using sha1_digest = std::array<unsigned char, 20>;

void md5_add(md5_state& state, const unsigned char* bytes, std::int64_t count);
md5_digest md5_end(md5_state state);
void sha1_add(sha1_state& state, const unsigned char* bytes, std::int64_t count);
sha1_digest sha1_end(sha1_state state);

// An image's figures.
struct image_hashes {
    std::int64_t bytes = 0;
    std::uint32_t crc32 = 0;
    md5_digest md5{};
    sha1_digest sha1{};
    bool operator==(const image_hashes&) const = default;
};

// Lowercase hexadecimal, as md5sum and sha1sum print them; the CRC-32 in 8
// digits, lowercase too, as the disc databases' files give it.
std::string digest_text(const unsigned char* digest, std::size_t count);
std::string crc32_text(std::uint32_t crc);

}  // namespace drovenna
