// The picture's geometry and fills: how many sectors a cell holds, how
// large the cells are, where they lie, and the outline of a run of cells.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "disc_map.hpp"

namespace drovenna {

// The picture: cells of at most 16 px in rows of 1024 px, at most
// max_map_height px tall; a cell of one pixel holds as many sectors as the
// disc needs to fit. Room around it for the caption, the row labels (the
// first sector of a row), the legend and the totals.
constexpr std::int64_t picture_width = 1024;
constexpr std::int64_t cell_sizes[] = {16, 12, 8, 6, 4, 3, 2, 1};
constexpr std::int64_t margin = 12;
constexpr std::int64_t label_width = 52;
constexpr std::int64_t caption_height = 30;

// Colours besides the folders': grey for what the disc holds, dark for
// empty files, white for free sectors.
constexpr const char* free_fill = "#fff";
constexpr const char* page_fill = "#f0f0f0";
constexpr const char* structure_fill = "#9a9a9a";
constexpr const char* empty_fill = "#222";
constexpr const char* mixed_fill = "#5e5e7e";  // small files of several folders merged

struct map_layout {
    std::int64_t end = 1;       // sectors shown
    std::int64_t per_cell = 1;  // sectors a cell
    std::int64_t cell = 16;     // px
    std::int64_t columns = 64;  // cells a row
    std::int64_t rows = 1;
    std::int64_t top = caption_height;         // where the rows begin
    std::int64_t left = margin + label_width;  // where the cells begin
};


// The largest cells that fit the whole disc at one sector a cell; else
// cells of one pixel, each holding as few sectors as the height allows.
map_layout layout_for(std::int64_t end);

// The cells [first, end) that sectors [first, first + sectors) touch: at
// least one, so that every run shows.
std::pair<std::int64_t, std::int64_t> cells_of(const map_layout& l, std::int64_t first, std::int64_t sectors);

// The outline of cells [from, to) in reading order: one row's piece, or the
// rest of the first row, the full rows between and the start of the last
// one as one shape (two when they do not touch).
void append_cells_path(std::string& out, const map_layout& l, std::int64_t from, std::int64_t to);

}  // namespace drovenna
