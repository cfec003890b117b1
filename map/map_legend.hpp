// The legend under the picture, an entry for each kind of cell it shows,
// and the totals under the legend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map_layout.hpp"
#include "map_runs.hpp"
#include "svg_text.hpp"

namespace drovenna {

struct legend_entry {
    std::string swatch;  // its SVG, 14 px square at the origin
    std::string label;   // XML text
};

// The folders with the most sectors, then every kind of cell the picture holds.
std::vector<legend_entry> legend_of(const disc_map& map, const map_layout& l, const map_totals& t,
                                    const folder_colours& colours);
std::vector<std::string> totals_lines(const disc_map& map, const map_layout& l, const map_totals& t);
// The height the legend and the totals take.
std::int64_t legend_height(const std::vector<legend_entry>& entries, const std::vector<std::string>& totals);
// The legend in columns from `top` down, the totals under it.
void draw_legend(svg_writer& w, const std::vector<legend_entry>& entries, const std::vector<std::string>& totals,
                 std::int64_t top);

}  // namespace drovenna
