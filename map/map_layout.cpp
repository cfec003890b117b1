/*
 * Maps sectors to cells and cells to pixels. layout_for picks the cell size and how many sectors a
 * cell holds. cells_of turns sectors into a half-open range of cells, and append_cells_path
 * outlines that range as SVG path data.
 */
#include "map_layout.hpp"

#include <algorithm>

#include "map_runs.hpp"
#include "svg_text.hpp"

namespace drovenna {

map_layout layout_for(std::int64_t end) {
    map_layout l;
    l.end = std::max<std::int64_t>(end, 1);
    for (std::int64_t cell : cell_sizes) {
        l.cell = cell;
        l.columns = picture_width / cell;
        l.rows = ceil_div(l.end, l.columns);
        // E.g. 100000 sectors: 16 px cells give 64 columns and 1563 rows, 25008 px, kept only if
        // max_map_height allows.
        if (l.rows * cell <= max_map_height) return l;
    }
    // No size fit: cell and columns stay those of 1 px, the last size, and per_cell grows until
    // the rows fit.
    l.per_cell = ceil_div(l.end, l.columns * max_map_height);
    l.rows = ceil_div(l.end, l.columns * l.per_cell);
    return l;
}

std::pair<std::int64_t, std::int64_t> cells_of(const map_layout& l, std::int64_t first, std::int64_t sectors) {
    std::int64_t from = first / l.per_cell;
    // E.g. per_cell 4, first 6, 3 sectors: cells [1, 3).
    return {from, std::max(from + 1, ceil_div(first + sectors, l.per_cell))};
}

void append_cells_path(std::string& out, const map_layout& l, std::int64_t from, std::int64_t to) {
    const std::int64_t c = l.cell;
    const std::int64_t row0 = from / l.columns, x0 = l.left + from % l.columns * c;
    const std::int64_t row1 = (to - 1) / l.columns, x1 = l.left + ((to - 1) % l.columns + 1) * c;
    const std::int64_t y0 = l.top + row0 * c, y1 = l.top + row1 * c;
    const std::int64_t right = l.left + l.columns * c;
    if (row0 == row1) {
        append_point(out, 'M', x0, y0);
        append_line_to(out, 'H', x1);
        append_line_to(out, 'v', c);
        append_line_to(out, 'H', x0);
        out += 'z';
    } else if (row1 == row0 + 1 && x1 <= x0) {
        append_point(out, 'M', x0, y0);
        append_line_to(out, 'H', right);
        append_line_to(out, 'v', c);
        append_line_to(out, 'H', x0);
        out += 'z';
        append_point(out, 'M', l.left, y1);
        append_line_to(out, 'H', x1);
        append_line_to(out, 'v', c);
        append_line_to(out, 'H', l.left);
        out += 'z';
    } else {
        append_point(out, 'M', x0, y0);
        append_line_to(out, 'H', right);
        append_line_to(out, 'V', y1);
        append_line_to(out, 'H', x1);
        append_line_to(out, 'V', y1 + c);
        append_line_to(out, 'H', l.left);
        append_line_to(out, 'V', y0 + c);
        append_line_to(out, 'H', x0);
        out += 'z';
    }
}

}  // namespace drovenna
