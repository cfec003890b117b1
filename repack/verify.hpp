// The new image read back before it takes its name: the table's sectors,
// every written file's data, the file systems' records, the new listing
// against the old one, and the new table against what tablebuild makes from
// the old table and the new listing.
#pragma once

#include "check.hpp"
#include "job.hpp"
#include "outputs.hpp"

namespace drovenna {

// What write_while_copying wrote (the moved files' data, and for a raw
// image every sector of it whole), read back while the copy still runs.
// An error ("the new image does not read back as written: ...") at the
// first difference.
void verify_while_copying(const repack_source& source, const repack_plan& plan, repack_writes& writes,
                          const temporary_file& image);
// Everything else, once the image (the temporary copy, or the image
// updated in place) is written; the same error at the first difference.
void verify(const repack_request& request, const repack_source& source, const repack_plan& plan,
            const repack_writes& writes, const check_verdict& check, const std::string& image,
            const temporary_file& new_table, const temporary_file& new_listing);

}  // namespace drovenna
