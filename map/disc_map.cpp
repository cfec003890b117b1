// The SVG of the disc map, written as it is drawn; the runs' order, extents,
// overlaps, totals and colours come from map_runs, the cells' places from
// map_layout, the drawing of the cells from map_drawing, the legend and the
// totals from map_legend.
#include "disc_map.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "channel.hpp"
#include "map_drawing.hpp"
#include "map_layout.hpp"
#include "map_legend.hpp"
#include "map_runs.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "svg_text.hpp"

namespace drovenna {

namespace {

// The patterns: old places hatched, shared extents dotted, overlaps
// cross-hatched in red, the cells' grid, and many colours for the folders
// the legend does not name.
void put_definitions(svg_writer& w, const map_layout& l) {
    put(w,
        "<defs>\n"
        "<pattern id=\"old\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fff\"/>"
        "<rect width=\"2\" height=\"6\" fill=\"#8a8a8a\"/></pattern>\n"
        "<pattern id=\"shared\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
        "<circle cx=\"3\" cy=\"3\" r=\"1.4\" fill=\"#fff\"/></pattern>\n"
        "<pattern id=\"overlap\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"2\" height=\"6\" fill=\"#e00\"/>"
        "<rect width=\"6\" height=\"2\" fill=\"#e00\"/></pattern>\n"
        "<pattern id=\"folders\" width=\"14\" height=\"14\" patternUnits=\"userSpaceOnUse\">"
        "<rect width=\"7\" height=\"7\" fill=\"#c55\"/><rect x=\"7\" width=\"7\" height=\"7\" fill=\"#5a5\"/>"
        "<rect y=\"7\" width=\"7\" height=\"7\" fill=\"#55c\"/><rect x=\"7\" y=\"7\" width=\"7\" height=\"7\" "
        "fill=\"#cb4\"/></pattern>\n");
    std::string& e = w.element;
    e += "<pattern id=\"grid\" width=\"";
    append_number(e, l.cell);
    e += "\" height=\"";
    append_number(e, l.cell);
    e += "\" x=\"";
    append_number(e, l.left);
    e += "\" y=\"";
    append_number(e, l.top);
    e += "\" patternUnits=\"userSpaceOnUse\"><path d=\"";
    append_point(e, 'M', l.cell, 0);
    append_line_to(e, 'V', l.cell);
    append_line_to(e, 'H', 0);
    e += "\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\"/></pattern>";
    put_element(w);
    put(w, "</defs>\n");
}

}  // namespace

// The picture from the top: the caption, the disc's cells in layers (old
// places, structures, the lines' data, the grid, the overlaps, the empty
// files, the outlines of what the repack wrote), the row labels, then the
// legend and the totals.
map_written write_disc_map(disc_map& map, out_channel& out) {
    sort_runs(map);
    map_written written;
    written.totals = count_totals(map);
    std::vector<overlap_region> regions = find_overlap_regions(map, written.totals.overlapping_lines);
    const map_totals& t = written.totals;
    const map_layout l = layout_for(t.end);
    const folder_colours colours = colour_folders(map);
    const std::vector<legend_entry> legend = legend_of(map, l, t, colours);
    const std::vector<std::string> totals = totals_lines(map, l, t);
    const std::int64_t legend_top = l.top + l.rows * l.cell + 14;
    const std::int64_t width = l.left + l.columns * l.cell + margin;
    const std::int64_t height = legend_top + legend_height(legend, totals) + margin;

    svg_writer w{out, 0, 0, {}};
    std::string& e = w.element;
    e += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    append_number(e, width);
    e += "\" height=\"";
    append_number(e, height);
    e += "\" viewBox=\"0 0 ";
    append_number(e, width);
    e += ' ';
    append_number(e, height);
    e += "\" font-family=\"sans-serif\">";
    put_element(w);
    put_definitions(w, l);
    e += "<rect width=\"100%\" height=\"100%\" fill=\"";
    e += page_fill;
    e += "\"/>\n<text x=\"";
    append_number(e, l.left);
    e += "\" y=\"20\" font-size=\"14\" fill=\"#222\">";
    append_text(e, map.caption);
    e += "</text>\n<path d=\"";
    append_cells_path(e, l, 0, ceil_div(l.end, l.per_cell));
    e += "\" fill=\"";
    e += free_fill;
    e += "\"/>";
    put_element(w);

    draw_state d{map, l, colours, w};
    for (map_layer layer : {map_layer::old_places, map_layer::structures, map_layer::lines}) {
        d.layer = layer;
        put(w, "<g>\n");
        draw_layer(d);
        put(w, "</g>\n");
    }
    if (l.cell >= 4) {
        e += "<path d=\"";
        append_cells_path(e, l, 0, ceil_div(l.end, l.per_cell));
        e += "\" fill=\"url(#grid)\" pointer-events=\"none\"/>";
        put_element(w);
    }
    put(w, "<g fill=\"url(#overlap)\">\n");
    draw_overlaps(w, l, regions);
    put(w, "</g>\n<g fill=\"" + std::string(empty_fill) + "\">\n");
    if (l.per_cell == 1) draw_empty_marks(w, map, l);
    put(w, "</g>\n<g fill=\"none\" stroke=\"#000\" pointer-events=\"none\">\n");
    d.layer = map_layer::lines;
    d.outlines = true;
    draw_layer(d);
    put(w, "</g>\n");
    draw_row_labels(w, l);
    draw_legend(w, legend, totals, legend_top);
    put(w, "</svg>\n");
    written.runs = w.runs;
    written.bytes = w.bytes;
    return written;
}


map_written write_disc_map_file(disc_map& map, const std::string& target) {
    // A failure to make it names the target.
    temporary_file temp;
    out_channel& out = adopt_out(make_new(temp, target, "map", target));
    map_written written;
    try {
        written = write_disc_map(map, out);
        flush(out);
    } catch (...) {
        out.used = 0;  // what could not be written is let go: the file goes anyway
        try {
            close_out(out);
        } catch (...) {
        }
        throw;
    }
    close_out(out);
    commit(temp, target);
    return written;
}

}  // namespace drovenna
