// Where the game's table lies on the disc: the repack writes the new table
// over it, so it must be found exactly once.
#pragma once

#include "job.hpp"
#include "report.hpp"

namespace drovenna {

// The sectors that hold exactly the table's bytes: a file of the file
// systems of the table's length, else any sector start. Sets the plan's
// table_size, and its table_first where it is found. Not found, or found
// more than once, is an error.
void find_table(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found);

}  // namespace drovenna
