// Reflected 32-bit CRCs sixteen bytes at a time ("slicing by 16"): table k
// gives the register's change for a byte followed by k zero bytes, so that
// sixteen bytes are looked up side by side instead of one after the other
// (16 KiB of tables, which stay in the first-level cache; twice as fast as
// eight at a time here, on the gigabytes a patch names by their CRC).
// The CD's EDC (polynomial 0xD8018001) and the CRC-32 of zip and of disc
// databases (0xEDB88320) are both of this kind: each keeps its own tables,
// made here at compile time.
#pragma once

#include <array>
#include <cstdint>

#include "byte_fields.hpp"

namespace drovenna {

constexpr std::size_t crc_slices = 16;
using crc_slice_tables = std::array<std::array<std::uint32_t, 256>, crc_slices>;

constexpr crc_slice_tables make_crc_slice_tables(std::uint32_t reflected_polynomial) {
    crc_slice_tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? reflected_polynomial : 0u);
        tables[0][byte] = value;
    }
    for (std::size_t k = 1; k < crc_slices; ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

// The register after `count` more bytes (no inversion before or after: the
// caller's CRC says whether it has one).
inline std::uint32_t crc_slices_update(const crc_slice_tables& table, std::uint32_t crc, const unsigned char* bytes,
                                       std::int64_t count) {
    for (; count >= 16; count -= 16, bytes += 16) {
        const std::uint32_t first = crc ^ static_cast<std::uint32_t>(get_le32(bytes));
        const std::uint32_t second = static_cast<std::uint32_t>(get_le32(bytes + 4));
        const std::uint32_t third = static_cast<std::uint32_t>(get_le32(bytes + 8));
        const std::uint32_t fourth = static_cast<std::uint32_t>(get_le32(bytes + 12));
        crc = table[15][first & 0xFF] ^ table[14][first >> 8 & 0xFF] ^ table[13][first >> 16 & 0xFF] ^
              table[12][first >> 24] ^ table[11][second & 0xFF] ^ table[10][second >> 8 & 0xFF] ^
              table[9][second >> 16 & 0xFF] ^ table[8][second >> 24] ^ table[7][third & 0xFF] ^
              table[6][third >> 8 & 0xFF] ^ table[5][third >> 16 & 0xFF] ^ table[4][third >> 24] ^
              table[3][fourth & 0xFF] ^ table[2][fourth >> 8 & 0xFF] ^ table[1][fourth >> 16 & 0xFF] ^
              table[0][fourth >> 24];
    }
    for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ table[0][(crc ^ *bytes) & 0xFF];
    return crc;
}

}  // namespace drovenna
