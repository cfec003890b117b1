// The fixed sectors where a data disc's file systems begin, the same on
// every disc whatever its size. The sectors before the first descriptor are
// the system area, which the file systems leave to the disc's maker.
#pragma once

#include <cstdint>

namespace drovenna {

// ISO 9660's volume descriptors: one a sector from here on, up to the set
// terminator. A second layer's set starts as far into its own volume.
constexpr std::int64_t first_volume_descriptor_sector = 16;

// UDF's first anchor. The others lie at the last sector and this many
// sectors before it.
constexpr std::int64_t udf_anchor_sector = 256;

}  // namespace drovenna
