// Where each changed file goes. A game reads its files by the sector
// numbers of its own table, so no file moves unless it must: a replacement
// that fits the old sectors, which nothing else uses, goes there; any other
// is appended after the image's last sector.
#pragma once

#include "check.hpp"
#include "job.hpp"
// The run opens its images and outputs first (open_repack.hpp), then plans.
#include "open_repack.hpp"

namespace drovenna {

// Replacements whose bytes are the old data change nothing. A replaced
// line whose old data is not on the image tells of another disc.
void find_unchanged(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found);
// In a raw image, the old sectors of a changed line must be data sectors of
// 2048 bytes: Mode 2 Form 2 sectors (audio, video) and damaged ones are
// never written over.
void check_old_sectors(const repack_request& request, const repack_source& source, const repack_plan& plan,
                       diagnostics& found);
// Changed replacements of lines that share one old extent and are given
// the same bytes become one unit, written once.
void form_units(const repack_source& source, repack_plan& plan);
// In place or appended; the new sectors must fit the table's and the
// listing's fields.
void place_units(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found);
// What the file systems cannot record, and growth that the disc cannot take.
void check_growth(const repack_request& request, const repack_source& source, const repack_plan& plan,
                  diagnostics& found);

// The checks that need no comparison of the files' bytes: the replacement
// files (the plan's replacements), the listing's lines and the file systems
// (read into `source`), and the table on the disc; false when the run is
// refused.
bool prepare_repack(const repack_request& request, const check_verdict& check, repack_source& source, repack_plan& plan,
                    diagnostics& found);
// Then everything else that can be found before writing, in the order
// above; false when the run is refused.
bool plan_changes(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found);

}  // namespace drovenna
