// Inside the map only: the runs as the drawing and the totals see them.
// Sorted, the runs fall into three layers, each in disc order: the
// listing's lines (line, moved, in place), what the disc holds, the old
// places. Lines with the very same sectors are one extent; the stretches
// where different extents meet are the partial overlaps; every folder has
// its colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disc_map.hpp"
#include "sectors.hpp"

namespace drovenna {

constexpr int names_in_overlap = 4;  // lines an overlap's title names by number

inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The layers, in the order the runs are sorted in: the listing's lines,
// what the disc itself holds, the old places.
enum class map_layer : std::uint8_t { lines, structures, old_places };
map_layer layer_of(map_kind kind);
void sort_runs(disc_map& map);

// The runs [begin, end) of one layer, once sorted.
struct run_range {
    std::size_t begin = 0, end = 0;
};
run_range layer_range(const disc_map& map, map_layer layer);
// The end of the runs from `i` on that have the sectors of run i.
std::size_t same_extent_end(const disc_map& map, std::size_t i, std::size_t end);

std::string_view name_of(const disc_map& map, const map_run& run);

// A stretch of sectors where the data of two different extents or more lies:
// each line whose data reaches into one partly overlaps another line's.
struct overlap_region {
    std::int64_t first = 0, end = 0;
    std::int64_t lines = 0;
    std::int64_t named[names_in_overlap] = {};  // the first lines met there, in line order
    int named_count = 0;
};
// In disc order; also counts the lines whose data partly overlaps another's.
std::vector<overlap_region> find_overlap_regions(const disc_map& map, std::int64_t& overlapping_lines);

// Everything but the overlapping lines.
map_totals count_totals(const disc_map& map);

// A folder is the first part of a path ("" for a file in the root).
std::string_view folder_of(std::string_view path);
std::uint64_t folder_hash_of(const disc_map& map, const map_run& run);

struct folder_use {
    std::uint64_t hash = 0;
    std::int64_t sectors = 0, files = 0;
    std::size_t run = 0;  // one of its runs, for its name
    std::string colour;
};

struct folder_colours {
    std::vector<folder_use> largest;  // every folder, the one with the most sectors first
    std::vector<std::pair<std::uint64_t, std::string>> by_hash;
};

// The folders with the most sectors get the colours of a palette, each
// another, at a slot chosen by the folder's hash; the others a colour of
// their hash alone. The same disc gives the same colours on every map.
folder_colours colour_folders(const disc_map& map);
const std::string& colour_of_folder(const folder_colours& colours, std::uint64_t hash);

}  // namespace drovenna
