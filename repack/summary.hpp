// The repack's report: a line for each replacement file (unchanged, in
// place or moved), then the summary.
#pragma once

#include "job.hpp"

namespace drovenna {

void print_replacements(const repack_job& job);
// "Summary: refused, nothing written; ..." or what was done.
void print_summary(const repack_job& job, const check_verdict& check, bool refused);

}  // namespace drovenna
