// The titles a browser shows on hover: a run's line, path, sectors and
// size; for a merged item, how many runs it holds and the first few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc_map.hpp"
#include "map_runs.hpp"

namespace drovenna {

constexpr int names_in_group = 3;  // lines a merged run's title names with their paths

// One item drawn: the runs [begin, end) with the very same sectors, or runs
// smaller than a cell that lie side by side in one row, merged.
struct map_item {
    std::size_t begin = 0, end = 0;        // runs of one extent: the first group
    std::int64_t first = 0, last_end = 0;  // the sectors it spans
    std::int64_t cell_from = 0, cell_to = 0;
    std::int64_t files = 0;  // runs in it
    int extents = 0;         // groups of runs with the same sectors
    bool mixed = false;      // of several folders
    std::size_t named[names_in_group] = {};
    int named_count = 0;
};

// "sectors 0001A0-0001A5 (6 sectors)", in the checker's notation.
void append_sectors(std::string& out, std::int64_t first, std::int64_t sectors);
// The title of an item of the given layer.
void append_item_title(std::string& out, const disc_map& map, const map_item& item, map_layer layer);

}  // namespace drovenna
