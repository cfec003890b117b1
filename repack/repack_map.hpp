// The map of a repack (--map): the disc after the repack, with what the
// image itself holds in grey (volume descriptors, directories, path tables,
// UDF structures, the table), every listing line at its sectors, moved
// files at their new place with their old sectors hatched where nothing
// uses them any more, and files written in place outlined.
#pragma once

#include "disc_map.hpp"
#include "job.hpp"

namespace drovenna {

disc_map repack_map(const repack_request& request, const repack_source& source, const repack_plan& plan);

}  // namespace drovenna
