// The descriptor tags: the CRC and the checksum, the check of a tag before
// its descriptor is trusted, and the sealing of a descriptor that was
// changed (see udf.hpp for the tag's fields).
#include "udf_tags.hpp"

#include <array>

#include "error.hpp"
#include "udf.hpp"

namespace drovenna {

using namespace udf;

namespace {

// Checks and seals UDF descriptor tags: the checksum is the byte sum of the 16-byte tag without
// its own byte, and the CRC is a table-driven CRC-16 (polynomial 0x1021, start 0) over the bytes
// after the tag, with the table built at compile time. tag_problem tests size, identifier,
// checksum, location, then the CRC length, then the CRC; udf_tag_ok runs it on one whole sector.
// udf_seal_tag writes the CRC, then its length, then the checksum last, because the checksum
// covers both CRC fields.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        // Example: byte 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth
        // gives 0x10000 ^ 0x1021, masked to 0x1021.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        table[byte] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();

}  // namespace

unsigned char udf::tag_checksum(const unsigned char* tag) {
    unsigned sum = 0;
    for (int i = 0; i < tag_size; ++i) {
        // The stored checksum is skipped so that it cannot count towards itself.
        if (i != tag_checksum_at) sum += tag[i];
    }
    return static_cast<unsigned char>(sum & 0xFF);
}

std::string udf::tag_problem(const unsigned char* descriptor, std::int64_t available, int identifier,
                             std::int64_t location) {
    if (available < tag_size) return "too short for a descriptor tag";
    std::int64_t found = get_le16(descriptor);
    if (found != identifier) {
        return "its tag identifier is " + std::to_string(found) + ", not " + std::to_string(identifier);
    }
    if (tag_checksum(descriptor) != descriptor[tag_checksum_at]) return "its tag checksum is wrong";
    std::int64_t stored_location = get_le32(descriptor + tag_location_at);
    if (stored_location != location) {
        return "its tag location is " + std::to_string(stored_location) + ", not " + std::to_string(location);
    }
    std::int64_t crc_length = get_le16(descriptor + tag_crc_length_at);
    // Example: 2048 readable bytes and a CRC length of 2040 give 16 + 2040 = 2056, which is
    // refused before any CRC byte is read.
    if (tag_size + crc_length > available) {
        return "its CRC length " + std::to_string(crc_length) + " runs past its " + std::to_string(available) +
               " bytes";
    }
    if (udf_crc(descriptor + tag_size, crc_length) != get_le16(descriptor + tag_crc_at)) return "its CRC is wrong";
    return {};
}

std::uint16_t udf_crc(const unsigned char* bytes, std::int64_t count) {
    unsigned crc = 0;
    for (std::int64_t i = 0; i < count; ++i) crc = (crc << 8 & 0xFFFF) ^ crc_table[(crc >> 8 ^ bytes[i]) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

bool udf_tag_ok(const unsigned char* block, int identifier, std::int64_t location) {
    return tag_problem(block, sector_size, identifier, location).empty();
}

void udf_seal_tag(unsigned char* descriptor, int crc_length) {
    // At most 2048 - 16 = 2032 bytes follow the tag in one sector.
    if (crc_length < 0 || crc_length > sector_size - tag_size) {
        raise_invalid_argument("udf_seal_tag: a CRC length of " + std::to_string(crc_length) +
                               " does not fit a sector");
    }
    put_le16(descriptor + tag_crc_at, udf_crc(descriptor + tag_size, crc_length));
    put_le16(descriptor + tag_crc_length_at, crc_length);
    descriptor[tag_checksum_at] = tag_checksum(descriptor);
}

}  // namespace drovenna
