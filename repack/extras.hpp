// What a repack writes when asked, beside the new image and listing: the
// patch from the old image to the new one (--patch) and the map of the new
// disc (--map). Both are outputs like the others: written under temporary
// names once the new image is verified, and renamed with the rest.
#pragma once

#include "disc_map.hpp"
#include "job.hpp"
#include "outputs.hpp"
#include "patch.hpp"

namespace drovenna {

struct extras_written {
    patch_written patch;
    map_written map;
};

// Starts summing the old image for the patch, when one is asked for: called
// as the copy of the old image starts, so that the two overlap.
void start_patch(const repack_job& job, patch_checksums& sums);

// The patch and the map, each when asked for, under temporary names.
extras_written write_extras(const repack_job& job, patch_checksums& sums, const std::string& image,
                            temporary_file& patch, temporary_file& map);

// "patch: FILE (N MiB; applies to the old image of S bytes)", "map: FILE (N runs, M KiB)".
void print_extras(const repack_job& job, const extras_written& extras);

}  // namespace drovenna
