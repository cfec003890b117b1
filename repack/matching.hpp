// The replacement files matched with the listing's lines: every regular
// file under the folder of replacements names the line whose path is its
// path relative to the folder (the exact bytes, else the one line whose
// path differs only in letter case).
#pragma once

#include "job.hpp"

namespace drovenna {

// Reads the listing's lines (start, location field, data, path) and the
// hashes of their paths; `lines` is how many the check read.
void index_lines(repack_job& job, std::int64_t lines);
// Walks the folder of replacements and matches each file with its line;
// what names no line, or a line twice, is an error.
void match_files(repack_job& job);
// The listing's own paths of the replaced lines (kept by index_lines): a
// hash that matched by chance is found here.
void confirm_paths(repack_job& job);

}  // namespace drovenna
