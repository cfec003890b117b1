// The old image's file systems as a short repack takes them: from the work
// folder's record of them (file_systems_record.hpp) while it vouches for
// the image, else walked on the image and recorded for the next run. A
// turn of the edit-and-test loop then reads a record of a few megabytes
// instead of a sector for each folder and file of the disc's own trees.
#pragma once

#include "job.hpp"

namespace drovenna {

// Fills source.file_systems and warns of what the walks could not follow,
// as read_file_systems does; the long form (no record) always walks.
void take_file_systems(const repack_request& request, repack_source& source, diagnostics& found);

// Once the repack is done: the record, when the trees were walked this run.
void keep_file_systems(const repack_request& request, const repack_source& source);

}  // namespace drovenna
