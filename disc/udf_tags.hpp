// Inside the UDF reader and updater only (see udf.hpp): the block and the
// 16-byte tag that starts every descriptor with its identifier, checksum,
// CRC and location (the numbers in a descriptor are read and written with
// byte_fields.hpp). What the files of the reader and the updater share lies
// in the namespace drovenna::udf, so that these short names stay out of the
// way of the rest of the project.
#pragma once

#include <cstdint>
#include <string>

#include "byte_fields.hpp"
#include "sectors.hpp"

namespace drovenna::udf {

constexpr std::int64_t tag_size = 16;

constexpr int tag_primary = 1;
constexpr int tag_anchor = 2;
constexpr int tag_pointer = 3;
constexpr int tag_implementation_use = 4;
constexpr int tag_partition = 5;
constexpr int tag_logical_volume = 6;
constexpr int tag_unallocated_space = 7;
constexpr int tag_terminating = 8;
constexpr int tag_integrity = 9;
constexpr int tag_file_set = 256;
constexpr int tag_file_identifier = 257;
constexpr int tag_file_entry = 261;
constexpr int tag_extended_file_entry = 266;

// Fields of the tag.
constexpr int tag_checksum_at = 4;
constexpr int tag_crc_at = 8;
constexpr int tag_crc_length_at = 10;
constexpr int tag_location_at = 12;

// -- Tags ---------------------------------------------------------------------

// The sum of the tag's bytes but the checksum itself.
unsigned char tag_checksum(const unsigned char* tag);

// Why the descriptor at `descriptor`, of which `available` bytes may be
// read, is not a good one of this identifier and location; empty when it is.
// The CRC length comes from the image, so it is held to the bytes there are
// before the CRC is computed.
std::string tag_problem(const unsigned char* descriptor, std::int64_t available, int identifier, std::int64_t location);

}  // namespace drovenna::udf
