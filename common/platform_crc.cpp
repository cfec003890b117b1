// The CRC-32 of zip and of disc databases (reflected polynomial
// 0xEDB88320) folded with the processor's carry-less multiply, where the
// processor has one: x86-64's PCLMULQDQ, with SSE4.1. A patch names both
// images by their CRC, which is gigabytes of bytes; by tables (sixteen at a
// time, crc_slices.hpp) that is about 2 GB/s, this runs at the speed of
// memory. Elsewhere nothing is folded here and the tables do it all.
//
// The method is the one published for this instruction: the message is
// kept as four 128-bit lanes, each multiplied forward by x^512 (mod P) and
// added to the next 64 bytes; the four lanes are then folded into one, then
// into 64 bits, and reduced to 32 by Barrett's method. The constants are
// the powers of x modulo P (bit-reflected) that those steps multiply by.
#include "platform.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DROVENNA_CARRYLESS 1
#endif

namespace drovenna::platform {

#ifdef DROVENNA_CARRYLESS

namespace {

alignas(16) constexpr std::uint64_t fold_by_four[2] = {0x154442bd4, 0x1c6e41596};  // x^(512+64), x^512 mod P
alignas(16) constexpr std::uint64_t fold_by_one[2] = {0x1751997d0, 0x0ccaa009e};   // x^(128+64), x^128 mod P
alignas(16) constexpr std::uint64_t fold_to_64[2] = {0x163cd6124, 0};             // x^64 mod P
alignas(16) constexpr std::uint64_t barrett[2] = {0x1db710641, 0x1f7011641};      // P, and x^64 / P

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__m128i load(const unsigned char* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

// `count` at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_blocks(std::uint32_t crc, const unsigned char* bytes,
                                                                   std::int64_t count) {
    __m128i x1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(bytes + 16), x3 = load(bytes + 32), x4 = load(bytes + 48);
    bytes += 64;
    count -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_four));
    for (; count >= 64; count -= 64, bytes += 64) {
        x1 = fold(x1, k, load(bytes));
        x2 = fold(x2, k, load(bytes + 16));
        x3 = fold(x3, k, load(bytes + 32));
        x4 = fold(x4, k, load(bytes + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_by_one));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; count >= 16; count -= 16, bytes += 16) x1 = fold(x1, k, load(bytes));
    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x10), _mm_srli_si128(x1, 8));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fold_to_64));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), _mm_srli_si128(x, 4));
    // 64 bits to 32: Barrett's reduction.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(barrett));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

bool has_carryless_multiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace

std::int64_t fold_crc32(std::uint32_t& crc, const unsigned char* bytes, std::int64_t count) {
    if (count < 64 || !has_carryless_multiply()) return 0;
    const std::int64_t folded = count & ~std::int64_t{15};
    crc = fold_blocks(crc, bytes, folded);
    return folded;
}

#else

std::int64_t fold_crc32(std::uint32_t&, const unsigned char*, std::int64_t) { return 0; }

#endif

}  // namespace drovenna::platform
