// The new image read back before it takes its name: the table's sectors,
// every written file's data, the file systems' records, the new listing
// against the old one, and the new table against what tablebuild makes from
// the old table and the new listing.
#pragma once

#include "job.hpp"
#include "outputs.hpp"

namespace drovenna {

// An error ("the new image does not read back as written: ...") at the
// first difference.
void verify(const repack_job& job, const check_verdict& check, const temporary_file& image,
            const temporary_file& new_table, const temporary_file& new_listing);

}  // namespace drovenna
