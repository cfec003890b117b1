/*
 * Turns the sorted runs of a disc map into SVG paths, one element at a time through the
 * svg_writer. draw_layer walks one layer in disc order. It makes each group of runs with the same
 * sectors one item, and gathers items smaller than a cell into a pending item. Each item then goes
 * to draw_item, which either fills it with a colour and a hover title or, on the outlines pass,
 * strokes its border. Filled items, empty marks and overlap regions each add one to the writer's
 * runs; outlines and row labels do not.
 */
#include "map_drawing.hpp"

#include <algorithm>

#include "hex.hpp"
#include "map_titles.hpp"

namespace drovenna {

namespace {

// What marks a run of listing lines: moved here (dashed outline) or
// written in place (outline); the strongest of the runs of one extent.
map_kind kind_of(const disc_map& map, const map_item& item) {
    map_kind kind = map_kind::line;
    for (std::size_t k = item.begin; k < item.end; ++k) {
        if (map.runs[k].kind == map_kind::moved) return map_kind::moved;
        if (map.runs[k].kind == map_kind::in_place) kind = map_kind::in_place;
    }
    return kind;
}

// The layer decides first, so structures and old places ignore folders. Then come a merged item of
// several folders and a single extent of no sectors. Only after those does the folder colour of
// the item's first run apply, looked up in d.colours by its folder hash.
std::string fill_of(const draw_state& d, const map_item& item) {
    const map_run& first = d.map.runs[item.begin];
    if (d.layer == map_layer::structures) return structure_fill;
    if (d.layer == map_layer::old_places) return "url(#old)";
    if (item.mixed) return mixed_fill;
    if (item.extents == 1 && first.sectors == 0) return empty_fill;
    return colour_of_folder(d.colours, folder_hash_of(d.map, first));
}

// An item merged from several extents is never marked shared and is only ever stroked as a plain
// line. A single extent that several runs point to is shared when it holds data.
void draw_item(draw_state& d, const map_item& item) {
    const disc_map& map = d.map;
    const map_run& first = map.runs[item.begin];
    std::string& e = d.w.element;
    const bool merged = item.extents > 1;
    const bool shared = !merged && item.end - item.begin > 1 && first.sectors > 0;
    if (d.outlines) {
        map_kind kind = merged ? map_kind::line : kind_of(map, item);
        // Plain borders show only in cells of 6 px or more; moved and in-place borders are drawn
        // at every size.
        if (kind == map_kind::line && d.layout.cell < 6) return;
        e += "<path d=\"";
        append_cells_path(e, d.layout, item.cell_from, item.cell_to);
        e += kind == map_kind::moved      ? "\" stroke-width=\"2\" stroke-dasharray=\"4 2\"/>"
             : kind == map_kind::in_place ? "\" stroke-width=\"2\"/>"
                                          : "\" stroke-opacity=\".35\"/>";
        put_element(d.w);
        return;
    }
    e += "<path d=\"";
    append_cells_path(e, d.layout, item.cell_from, item.cell_to);
    e += "\" fill=\"" + fill_of(d, item) + "\"";
    if (shared) {
        // The dots over the folder's colour mark the shared extent; the title
        // goes on top, where the pointer meets it.
        e += "/><path d=\"";
        append_cells_path(e, d.layout, item.cell_from, item.cell_to);
        e += "\" fill=\"url(#shared)\"";
    }
    e += "><title>";
    append_item_title(e, map, item, d.layer);
    e += "</title></path>";
    put_element(d.w);
    ++d.w.runs;
}

}  // namespace

// Items go out as soon as they are known, so the SVG keeps disc order: a full-size item first
// flushes the pending small one. The pending item lives across iterations and is drawn only when a
// run cannot join it or the layer ends.
void draw_layer(draw_state& d) {
    const disc_map& map = d.map;
    const map_layout& l = d.layout;
    run_range range = layer_range(map, d.layer);
    map_item pending;
    bool has_pending = false;
    auto flush_pending = [&] {
        if (has_pending) draw_item(d, pending);
        has_pending = false;
    };
    for (std::size_t i = range.begin, j; i < range.end; i = j) {
        // On the lines layer, runs with the same first sector and length are one item; structures
        // and old places go one run at a time.
        j = d.layer == map_layer::lines ? same_extent_end(map, i, range.end) : i + 1;
        const map_run& r = map.runs[i];
        // Empty files have a mark of their own when a cell is one sector.
        if (l.per_cell == 1 && r.sectors == 0 && d.layer == map_layer::lines) continue;
        auto [from, to] = cells_of(l, r.first, r.sectors);
        map_item item;
        item.begin = i;
        item.end = j;
        item.first = r.first;
        item.last_end = r.first + r.sectors;
        item.cell_from = from;
        item.cell_to = to;
        item.files = static_cast<std::int64_t>(j - i);
        item.extents = 1;
        const bool small = r.sectors < l.per_cell;
        if (!small) {
            flush_pending();
            draw_item(d, item);
            continue;
        }
        // The pending item takes a small one that starts on its first row no later than its end
        // cell. cell_to is exclusive, so from == cell_to is the next cell. E.g. pending cells [10,
        // 11) takes an item starting in cell 11 and grows to its end, but not one starting in cell
        // 12.
        if (has_pending && from / l.columns == pending.cell_from / l.columns && from <= pending.cell_to) {
            pending.files += item.files;
            pending.extents += 1;
            pending.last_end = std::max(pending.last_end, item.last_end);
            pending.cell_to = std::max(pending.cell_to, to);
            // The comparison is with the pending item's first run, so one run of another folder
            // marks the whole group mixed.
            if (d.layer == map_layer::lines && folder_hash_of(map, r) != folder_hash_of(map, map.runs[pending.begin]))
                pending.mixed = true;
        } else {
            flush_pending();
            pending = item;
            has_pending = true;
        }
        // Only the first names_in_group runs are named in the title; later runs still count in
        // files.
        for (std::size_t k = i; k < j && pending.named_count < names_in_group; ++k) {
            pending.named[pending.named_count++] = k;
        }
    }
    flush_pending();
}

// The run's first sector is used as its cell index, which holds only at one sector a cell. The bar
// is a quarter cell wide but at least 1 px: 4 px in 16 px cells, 1 px in 2 px cells.
void draw_empty_marks(svg_writer& w, const disc_map& map, const map_layout& l) {
    run_range range = layer_range(map, map_layer::lines);
    const std::int64_t width = std::max<std::int64_t>(1, l.cell / 4);
    for (std::size_t i = range.begin, j; i < range.end; i = j) {
        j = same_extent_end(map, i, range.end);
        if (map.runs[i].sectors != 0) continue;
        std::int64_t cell = map.runs[i].first;
        std::string& e = w.element;
        e += "<path d=\"";
        append_point(e, 'M', l.left + cell % l.columns * l.cell, l.top + cell / l.columns * l.cell);
        append_line_to(e, 'h', width);
        append_line_to(e, 'v', l.cell);
        append_line_to(e, 'h', -width);
        e += "z\"><title>";
        map_item item;
        item.begin = i;
        item.end = j;
        item.extents = 1;
        append_item_title(e, map, item, map_layer::lines);
        e += "</title></path>";
        put_element(w);
        ++w.runs;
    }
}

void draw_overlaps(svg_writer& w, const map_layout& l, const std::vector<overlap_region>& regions) {
    for (const overlap_region& region : regions) {
        auto [from, to] = cells_of(l, region.first, region.end - region.first);
        std::string& e = w.element;
        e += "<path d=\"";
        append_cells_path(e, l, from, to);
        e += "\"><title>partial overlap, ";
        append_sectors(e, region.first, region.end - region.first);
        e += ": the data of lines ";
        // The last name is joined by "and" only when every line is named, else the rest are
        // counted. 3 of 3 named reads "4, 9 and 12", and 3 of 5 reads "4, 9, 12 and 2 more".
        for (int i = 0; i < region.named_count; ++i) {
            if (i > 0) e += i + 1 == region.named_count && region.lines == region.named_count ? " and " : ", ";
            append_number(e, region.named[i]);
        }
        if (region.lines > region.named_count) {
            e += " and ";
            append_number(e, region.lines - region.named_count);
            e += " more";
        }
        e += "</title></path>";
        put_element(w);
        ++w.runs;
    }
}

void draw_row_labels(svg_writer& w, const map_layout& l) {
    // Labels at least 48 px apart: every 3rd row for 16 px cells, every 48th for 1 px cells.
    const std::int64_t every = std::max<std::int64_t>(1, ceil_div(48, l.cell));
    std::string& e = w.element;
    e += "<g font-size=\"10\" text-anchor=\"end\" fill=\"#555\">";
    put_element(w);
    for (std::int64_t row = 0; row < l.rows; row += every) {
        e += "<text x=\"";
        append_number(e, l.left - 4);
        e += "\" y=\"";
        append_number(e, l.top + row * l.cell + 9);
        e += "\">" + hex_text(row * l.columns * l.per_cell, 6) + "</text>";
        put_element(w);
    }
    put(w, "</g>\n");
}


}  // namespace drovenna
