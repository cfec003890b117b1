// Inside the UDF reader and updater only (see udf.hpp): where the fields
// lie in the volume descriptors that the way in (udf_volume.cpp) reads and
// the updater (udf_updates.cpp) changes when the image grows.
#pragma once

namespace drovenna::udf {

// The partition descriptor.
constexpr int partition_number_at = 22;
constexpr int partition_start_at = 188;
constexpr int partition_length_at = 192;

// The logical volume integrity descriptor: N partitions, then the free
// space table (N numbers), then the size table (N numbers).
constexpr int next_integrity_extent_at = 32;
constexpr int integrity_partitions_at = 72;
constexpr int integrity_tables_at = 80;

}  // namespace drovenna::udf
