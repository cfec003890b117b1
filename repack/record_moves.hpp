// Which records of the disc's file systems follow the changed lines.
//
// A record names an extent, and so do the lines of the listing: the
// records of an extent follow it when all of its lines go to one new
// extent. Lines may share one old extent (two table entries for one
// file's data, a loose file and a line of a container); when they part
// (one is changed and the other not, or both are changed differently), a
// record follows the line whose path is its own path on the disc, and the
// others keep the old data, which is still there: a shared extent is never
// written over. The UDF entries, which carry no names here, follow what
// the ISO 9660 records of the extent did when those went one way.
#pragma once

#include <vector>

#include "file_system_updates.hpp"
#include "job.hpp"
#include "report.hpp"

namespace drovenna {

std::vector<extent_move> extent_moves(const repack_source& source, const repack_plan& plan);

// By unit, before placement: whether records of the file systems will
// follow the unit's data (so that the trees name its new extent).
std::vector<bool> units_records_follow(const repack_source& source, const repack_plan& plan);

// A warning for each changed line of a parted extent that no record names:
// the file systems keep showing the old data for it.
void warn_of_records_left(const repack_request& request, const repack_source& source, const repack_plan& plan,
                          diagnostics& found);

}  // namespace drovenna
