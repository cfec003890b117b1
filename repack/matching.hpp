// The replacement files matched with the listing's lines: every regular
// file under the folder of replacements names the line whose path is its
// path relative to the folder (the exact bytes, else the one line whose
// path differs only in letter case).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job.hpp"
#include "report.hpp"

namespace drovenna {

// The lines by the hash of their paths, to match replacement files with.
struct path_hash {
    std::uint64_t hash = 0;
    std::uint32_t line = 0;  // index in the lines
    bool operator<(const path_hash& other) const { return hash != other.hash ? hash < other.hash : line < other.line; }
};
using path_hashes = std::vector<path_hash>;

struct line_hashes {
    path_hashes exact, folded;  // of the paths as written, and with letter case folded
};

// Reads the listing's lines (start, location field, data, path) into
// `source` (its lines and paths; `source.base` places their data), and
// gives the hashes of their paths; `lines` is how many the check read.
line_hashes index_lines(const std::string& listing_name, std::int64_t lines, repack_source& source);
// Walks the folder of replacements and matches each file with its line by
// the hashes (which it uses up); what names no line, or a line twice, is an
// error. The replacements, sorted by line.
std::vector<replacement> match_files(const repack_request& request, line_hashes hashes, diagnostics& found);
// The listing's own paths of the replaced lines (kept by index_lines): a
// hash that matched by chance is found here.
void confirm_paths(const repack_request& request, const repack_source& source, std::vector<replacement>& replaced,
                   diagnostics& found);

}  // namespace drovenna
