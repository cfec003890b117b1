// A 64-bit digest of a file's bytes, taken while the repack writes them and
// again when it reads the new image back, so that each replacement file is
// read once and the verification still reads every written byte.
//
// Not a cryptographic hash: it finds bytes that differ from what was
// written (a failed or misplaced write, a later write over them), where a
// chance match of two 64-bit values is of no concern. The bytes are fed in
// blocks of digest_block bytes from the file's start (the last one
// shorter), the same blocks on both sides.
#pragma once

#include <cstdint>

namespace drovenna {

constexpr std::int64_t digest_block = std::int64_t{256} << 10;

// The digest so far, and the next block's bytes.
std::uint64_t digest_next(std::uint64_t digest, const unsigned char* bytes, std::int64_t count);

}  // namespace drovenna
