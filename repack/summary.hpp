// The repack's report: a line for each replacement file (unchanged, in
// place or moved), then the summary.
#pragma once

#include "check.hpp"
#include "job.hpp"
#include "report.hpp"

namespace drovenna {

void print_replacements(const repack_request& request, const repack_source& source, const repack_plan& plan);
// "Summary: refused, nothing written; N errors, M warnings".
void print_refusal(const check_verdict& check, const diagnostics& found);
// "Summary: N files replaced: ...": what was done, once every output has its name.
void print_summary(const repack_source& source, const repack_plan& plan, const repack_writes& writes,
                   const check_verdict& check, const diagnostics& found);

}  // namespace drovenna
