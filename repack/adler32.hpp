// Adler-32 (RFC 1950), the checksum that xdelta3 keeps for each window of a
// VCDIFF patch: A is 1 plus the sum of the bytes and B the sum of A after
// each byte, both modulo 65521, and the checksum is B << 16 | A.
//
// The patch writer sums gigabytes of an image with it, so the sum runs as
// many independent lanes that the compiler turns into vector instructions
// for whatever processor it builds for; and two checksums combine into that
// of the bytes one after the other, so that the checksum of a window can be
// put together from those of its blocks, read at different times.
#pragma once

#include <cstdint>

namespace drovenna {

// The checksum of no bytes.
constexpr std::uint32_t adler32_start = 1;

// The checksum of the bytes summed into `adler` followed by `count` more.
std::uint32_t adler32(std::uint32_t adler, const unsigned char* bytes, std::int64_t count);

// The checksum of two byte strings one after the other, from the checksum of
// each and the length of the second.
std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::int64_t second_count);

}  // namespace drovenna
