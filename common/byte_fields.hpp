// Numbers stored as bytes in a file's own order: the fields of disc
// descriptors, raw sectors and tables. Little-endian (least significant byte
// first) is the rule on these discs; ISO 9660 also stores many numbers a
// second time big-endian, and a reader compares the two halves.
// A reader takes its bytes from `field` on; a writer stores the low bytes of
// its value there (a value too large simply loses its high bytes).
#pragma once

#include <cstdint>

namespace drovenna {

inline std::int64_t get_le16(const unsigned char* field) {
    return static_cast<std::int64_t>(field[0]) | static_cast<std::int64_t>(field[1]) << 8;
}

inline std::int64_t get_le24(const unsigned char* field) {
    return get_le16(field) | static_cast<std::int64_t>(field[2]) << 16;
}

inline std::int64_t get_le32(const unsigned char* field) {
    return get_le24(field) | static_cast<std::int64_t>(field[3]) << 24;
}

// Unsigned: all 64 bits are the number's.
inline std::uint64_t get_le64(const unsigned char* field) {
    return static_cast<std::uint64_t>(get_le32(field)) | static_cast<std::uint64_t>(get_le32(field + 4)) << 32;
}

inline std::int64_t get_be16(const unsigned char* field) {
    return static_cast<std::int64_t>(field[0]) << 8 | static_cast<std::int64_t>(field[1]);
}

inline std::int64_t get_be32(const unsigned char* field) { return get_be16(field) << 16 | get_be16(field + 2); }

inline void put_le(unsigned char* field, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

inline void put_le16(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 2); }
inline void put_le24(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 3); }
inline void put_le32(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 4); }
inline void put_le64(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 8); }

inline void put_be32(unsigned char* field, std::int64_t value) {
    for (int i = 0; i < 4; ++i)
        field[3 - i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i) & 0xFF);
}

}  // namespace drovenna
