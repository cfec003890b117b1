// The disc's cells drawn: the runs of a layer in disc order, the marks of
// empty files, the partial overlaps and the row labels.
#pragma once

#include <vector>

#include "map_layout.hpp"
#include "map_runs.hpp"
#include "svg_text.hpp"

namespace drovenna {

struct draw_state {
    const disc_map& map;
    const map_layout& layout;
    const folder_colours& colours;
    svg_writer& w;
    map_layer layer = map_layer::lines;
    // The pass of the outlines: of every file where cells are large enough
    // to show where one ends, of moved and rewritten ones always.
    bool outlines = false;
};

// Draws the runs of one layer in disc order. Runs with the same sectors are
// one item. When a cell holds several sectors, items smaller than a cell
// that lie in the same or the next cell of one row gather into one, drawn
// when the next item cannot join it.
void draw_layer(draw_state& d);
// Empty files, when a cell is one sector: a dark bar at the left of their
// sector's cell, one for all the empty files of a sector.
void draw_empty_marks(svg_writer& w, const disc_map& map, const map_layout& l);
void draw_overlaps(svg_writer& w, const map_layout& l, const std::vector<overlap_region>& regions);
// The first sector of every few rows, at the left.
void draw_row_labels(svg_writer& w, const map_layout& l);

}  // namespace drovenna
