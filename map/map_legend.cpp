/*
 * Builds the legend and the totals text under the map and writes them as SVG. legend_of picks
 * entries from the folder colours, the layout and the totals, adding a kind of cell only when the
 * picture can show it. totals_lines formats the counts. legend_height must give the same height
 * that draw_legend steps through, so whatever follows can be placed below.
 */
#include "map_legend.hpp"

#include "report.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t legend_columns = 4;
// Vertical step of a legend row and of a totals line in px; legend_height and draw_legend both use
// them.
constexpr std::int64_t legend_line = 20;
constexpr std::int64_t totals_line = 17;
constexpr std::size_t legend_folders = 8;  // folders named in the legend, those with the most sectors

// A swatch of the given attributes, and a second layer over it when given.
std::string swatch(const std::string& attributes, const std::string& over = "", int over_width = 14) {
    std::string svg = "<rect width=\"14\" height=\"14\" " + attributes + "/>";
    if (!over.empty()) {
        // The second layer starts at the swatch's left edge; a narrower one, as for the empty-file
        // bar, covers only its left part.
        svg += "<rect width=\"" + std::to_string(over_width) + "\" height=\"14\" " + over + "/>";
    }
    return svg;
}

}  // namespace

std::vector<legend_entry> legend_of(const disc_map& map, const map_layout& l, const map_totals& t,
                                    const folder_colours& colours) {
    std::vector<legend_entry> entries;
    // colours.largest is sorted by sectors, most first, so these are the biggest folders.
    for (std::size_t i = 0; i < colours.largest.size() && i < legend_folders; ++i) {
        const folder_use& f = colours.largest[i];
        std::string_view folder = folder_of(name_of(map, map.runs[f.run]));
        legend_entry e{swatch("fill=\"" + f.colour + "\""), ""};
        // A path with no folder part sits at the root.
        if (folder.empty()) {
            e.label = "(root)";
        } else {
            e.label = "\\";
            append_text(e.label, folder);
        }
        e.label += " (" + std::to_string(f.files) + (f.files == 1 ? " file)" : " files)");
        entries.push_back(e);
    }
    if (colours.largest.size() > legend_folders) {
        entries.push_back({swatch("fill=\"url(#folders)\""),
                           std::to_string(colours.largest.size() - legend_folders) + " more folders, a colour each"});
    }
    entries.push_back({swatch("fill=\"" + std::string(free_fill) + "\" stroke=\"#999\""), "free"});
    if (layer_range(map, map_layer::structures).end > layer_range(map, map_layer::structures).begin) {
        entries.push_back({swatch("fill=\"" + std::string(structure_fill) + "\""), "table and file system structures"});
    }
    // A sample folder colour under the entries that are patterns or outlines over some folder's
    // fill.
    const std::string any_colour = "fill=\"#7fa6d9\"";
    if (t.shared_extents > 0) entries.push_back({swatch(any_colour, "fill=\"url(#shared)\""), "shared extent"});
    if (t.overlapping_lines > 0) {
        entries.push_back({swatch(any_colour, "fill=\"url(#overlap)\""), "partial overlap"});
    }
    if (t.empty_files > 0) {
        // At one sector a cell, empty files are the bar draw_empty_marks puts on a cell, shown
        // here as a 4 px bar over a sample fill. With larger cells they are a whole dark item.
        entries.push_back({l.per_cell == 1 ? swatch(any_colour, "fill=\"" + std::string(empty_fill) + "\"", 4)
                                           : swatch("fill=\"" + std::string(empty_fill) + "\""),
                           "empty file"});
    }
    // Shown whenever cells hold several sectors, whether or not any merged item actually mixes
    // folders.
    if (l.per_cell > 1) {
        entries.push_back({swatch("fill=\"" + std::string(mixed_fill) + "\""), "small files of many folders merged"});
    }
    if (t.moved > 0) {
        entries.push_back({swatch(any_colour + " stroke=\"#000\" stroke-width=\"1.5\" stroke-dasharray=\"4 2\""),
                           "moved (new place)"});
    }
    if (t.in_place > 0) {
        entries.push_back({swatch(any_colour + " stroke=\"#000\" stroke-width=\"1.5\""), "written in place"});
    }
    if (layer_range(map, map_layer::old_places).end > layer_range(map, map_layer::old_places).begin) {
        entries.push_back({swatch("fill=\"url(#old)\" stroke=\"#999\""), "old place, freed"});
    }
    return entries;
}

namespace {

// Commas go before each digit with a multiple of three digits after it: 1234567 becomes
// "1,234,567".
std::string thousands(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> totals_lines(const disc_map& map, const map_layout& l, const map_totals& t) {
    const char* dot = " &#183; ";
    std::vector<std::string> lines;
    lines.push_back(thousands(t.files) + (t.files == 1 ? " file" : " files") + " (" + thousands(t.empty_files) +
                    " empty)" + dot + thousands(t.used) + " of " + thousands(t.end) + " sectors used (" +
                    mib_text(t.used * sector_size) + ")" + dot + thousands(t.free) + " free (" +
                    mib_text(t.free * sector_size) + ")");
    // The move counts extend the first line and appear only for a repacked map.
    if (map.repack) {
        lines.back() += dot + thousands(t.moved) + " moved" + dot + thousands(t.in_place) + " written in place" + dot +
                        thousands(t.freed) + " sectors freed by moves";
    }
    lines.push_back(thousands(t.shared_extents) + " shared extents (" + thousands(t.sharing_lines) + " lines)" + dot +
                    thousands(t.overlapping_lines) + " lines partly overlap another line's data");
    lines.push_back("one cell = " + thousands(l.per_cell) + (l.per_cell == 1 ? " sector" : " sectors") + " (" +
                    std::to_string(l.per_cell * 2) + " KiB)" + dot + "one row = " + thousands(l.columns * l.per_cell) +
                    " sectors" + dot + "sector numbers in hexadecimal" + dot +
                    "hover a run for its line, path, sectors and size");
    return lines;
}

// E.g. 11 entries and 3 totals lines: 3 rows × 20 + 10 + 3 × 17 = 121 px.
std::int64_t legend_height(const std::vector<legend_entry>& entries, const std::vector<std::string>& totals) {
    return ceil_div(static_cast<std::int64_t>(entries.size()), legend_columns) * legend_line + 10 +
           static_cast<std::int64_t>(totals.size()) * totals_line;
}

void draw_legend(svg_writer& w, const std::vector<legend_entry>& entries, const std::vector<std::string>& totals,
                 std::int64_t top) {
    const std::int64_t column_width = picture_width / legend_columns;
    std::string& e = w.element;
    put(w, "<g font-size=\"12\" fill=\"#222\">\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries fill rows of four from the left, 256 px apart: entry 5 goes to column 1 of row
        // 1.
        std::int64_t x = margin + label_width + static_cast<std::int64_t>(i) % legend_columns * column_width;
        std::int64_t y = top + static_cast<std::int64_t>(i) / legend_columns * legend_line;
        e += "<g transform=\"translate(";
        append_number(e, x);
        e += ' ';
        append_number(e, y);
        e += ")\">" + entries[i].swatch;
        e += "<text x=\"20\" y=\"11\">" + entries[i].label + "</text></g>";
        put_element(w);
    }
    // The same step as legend_height, so the totals begin below the last row of entries.
    top += ceil_div(static_cast<std::int64_t>(entries.size()), legend_columns) * legend_line + 10;
    for (std::size_t i = 0; i < totals.size(); ++i) {
        e += "<text x=\"";
        append_number(e, margin + label_width);
        e += "\" y=\"";
        append_number(e, top + static_cast<std::int64_t>(i) * totals_line + 12);
        e += "\">" + totals[i] + "</text>";
        put_element(w);
    }
    put(w, "</g>\n");
}

}  // namespace drovenna
