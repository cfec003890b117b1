// Reflected 32-bit CRCs eight bytes at a time ("slicing by 8"): table k
// gives the register's change for a byte followed by k zero bytes, so that
// eight bytes are looked up side by side instead of one after the other.
// The CD's EDC (polynomial 0xD8018001) and the CRC-32 of zip and of disc
// databases (0xEDB88320) are both of this kind: each keeps its own tables,
// made here at compile time.
#pragma once

#include <array>
#include <cstdint>

#include "byte_fields.hpp"

namespace drovenna {

using crc_slice_tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr crc_slice_tables make_crc_slice_tables(std::uint32_t reflected_polynomial) {
    crc_slice_tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? reflected_polynomial : 0u);
        tables[0][byte] = value;
    }
    for (std::size_t k = 1; k < 8; ++k) {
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
    for (; count >= 8; count -= 8, bytes += 8) {
        const std::uint32_t low = crc ^ static_cast<std::uint32_t>(get_le32(bytes));
        const std::uint32_t high = static_cast<std::uint32_t>(get_le32(bytes + 4));
        crc = table[7][low & 0xFF] ^ table[6][low >> 8 & 0xFF] ^ table[5][low >> 16 & 0xFF] ^ table[4][low >> 24] ^
              table[3][high & 0xFF] ^ table[2][high >> 8 & 0xFF] ^ table[1][high >> 16 & 0xFF] ^ table[0][high >> 24];
    }
    for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ table[0][(crc ^ *bytes) & 0xFF];
    return crc;
}

}  // namespace drovenna
