// Which sectors of a disc are used by what, to tell whether a file's data
// may be rewritten where it lies.
//
// A game reads its files by the sector numbers of its own table, and the
// console reads the disc's file system by its records: a file may only be
// rewritten in its old sectors when nothing else on the disc uses any of
// them. Users are the other listing lines, the directories, the volume
// descriptors, the path tables and the table itself; a file of the disc's
// file system uses them too, except one that wholly contains the data (the
// large container file that games keep their files in, or the very file).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace drovenna {

// Sectors [first, end).
struct sector_range {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool operator==(const sector_range&) const = default;
};

// Ranges ({first, end}: sectors, bytes) sorted and joined where they touch
// or overlap; empty ones dropped.
template <typename Range>
std::vector<Range> joined_ranges(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> joined;
    for (const Range& r : ranges) {
        if (r.first >= r.end) continue;
        if (!joined.empty() && r.first <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, r.end);
        } else {
            joined.push_back(r);
        }
    }
    return joined;
}

// The sectors of `from` outside every range of `taken` (both joined).
std::vector<sector_range> ranges_without(const std::vector<sector_range>& from, const std::vector<sector_range>& taken);

struct sector_uses {
    std::vector<sector_range> lines;                     // the listing lines' data
    std::vector<sector_range> fixed;                     // what may never be written over
    std::vector<std::int64_t> file_starts, file_ends;    // files of the file system
    std::vector<std::int64_t> lines_reach, fixed_reach;  // the furthest end of the ranges up to each one
};

// Room for `count` lines made at once (grown by doubling, the list would
// touch twice the memory it ends with).
void expect_line_uses(sector_uses& uses, std::size_t count);
void add_line_use(sector_uses& uses, sector_range range);
void add_fixed_use(sector_uses& uses, sector_range range);
void add_file_use(sector_uses& uses, sector_range range);
// Sorts what was added; after it only queries.
void seal_uses(sector_uses& uses);

// Whether the data in `range` may be rewritten when `lines_rewritten` lines
// whose data is exactly `range` are all rewritten together: no other line,
// fixed structure or file that does not wholly contain it uses its sectors.
bool free_for_rewrite(const sector_uses& uses, sector_range range, std::int64_t lines_rewritten);

}  // namespace drovenna
