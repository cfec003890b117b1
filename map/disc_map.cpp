// The SVG of the disc map, written as it is drawn; the runs' order, extents,
// overlaps, totals and colours come from map_runs.
#include "disc_map.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "hex.hpp"
#include "map_runs.hpp"
#include "platform.hpp"
#include "report.hpp"

namespace drovenna {

namespace {

// The picture: cells of at most 16 px in rows of 1024 px, at most
// max_map_height px tall; a cell of one pixel holds as many sectors as the
// disc needs to fit. Room around it for the caption, the row labels (the
// first sector of a row), the legend and the totals.
constexpr std::int64_t picture_width = 1024;
constexpr std::int64_t cell_sizes[] = {16, 12, 8, 6, 4, 3, 2, 1};
constexpr std::int64_t margin = 12;
constexpr std::int64_t label_width = 52;
constexpr std::int64_t caption_height = 30;
constexpr std::int64_t legend_columns = 4;
constexpr std::int64_t legend_line = 20;
constexpr std::int64_t totals_line = 17;
constexpr std::size_t legend_folders = 8;  // folders named in the legend, those with the most sectors
constexpr int names_in_group = 3;          // lines a merged run's title names with their paths

// Colours besides the folders': grey for what the disc holds, dark for
// empty files, white for free sectors.
constexpr const char* free_fill = "#fff";
constexpr const char* page_fill = "#f0f0f0";
constexpr const char* structure_fill = "#9a9a9a";
constexpr const char* empty_fill = "#222";
constexpr const char* mixed_fill = "#5e5e7e";  // small files of several folders merged

// The picture's geometry -------------------------------------------------------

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
map_layout layout_for(std::int64_t end) {
    map_layout l;
    l.end = std::max<std::int64_t>(end, 1);
    for (std::int64_t cell : cell_sizes) {
        l.cell = cell;
        l.columns = picture_width / cell;
        l.rows = ceil_div(l.end, l.columns);
        if (l.rows * cell <= max_map_height) return l;
    }
    l.per_cell = ceil_div(l.end, l.columns * max_map_height);
    l.rows = ceil_div(l.end, l.columns * l.per_cell);
    return l;
}

// The cells [first, end) that sectors [first, first + sectors) touch: at
// least one, so that every run shows.
std::pair<std::int64_t, std::int64_t> cells_of(const map_layout& l, std::int64_t first, std::int64_t sectors) {
    std::int64_t from = first / l.per_cell;
    return {from, std::max(from + 1, ceil_div(first + sectors, l.per_cell))};
}

void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    auto done = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, done.ptr);
}

void append_point(std::string& out, char command, std::int64_t x, std::int64_t y) {
    out += command;
    append_number(out, x);
    out += ' ';
    append_number(out, y);
}

void append_line_to(std::string& out, char command, std::int64_t value) {
    out += command;
    append_number(out, value);
}

// The outline of cells [from, to) in reading order: one row's piece, or the
// rest of the first row, the full rows between and the start of the last
// one as one shape (two when they do not touch).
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

// Texts ---------------------------------------------------------------------------

// A byte from the table as XML text: the five markup characters as
// entities, every byte outside printable ASCII as \xNN (the checker shows
// control bytes so too), so that any path keeps the file well-formed
// whatever its code page.
void append_byte(std::string& out, unsigned char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            return;
        case '<':
            out += "&lt;";
            return;
        case '>':
            out += "&gt;";
            return;
        case '"':
            out += "&quot;";
            return;
        case '\'':
            out += "&apos;";
            return;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "\\x";
                out += hex_text(c, 2);
            } else {
                out += static_cast<char>(c);
            }
    }
}

std::size_t text_size(unsigned char c) {
    switch (c) {
        case '&':
            return 5;
        case '<':
        case '>':
            return 4;
        case '"':
        case '\'':
            return 6;
        default:
            return c < 0x20 || c >= 0x7F ? 4 : 1;
    }
}

void append_text(std::string& out, std::string_view bytes) {
    for (char c : bytes) append_byte(out, static_cast<unsigned char>(c));
}

// A run's name in a title: whole when it fits max_title_name, else its
// start, "..." and its end, so that the file's own name shows.
void append_name(std::string& out, const disc_map& map, const map_run& run) {
    std::string_view name = name_of(map, run);
    std::size_t whole = run.name_cut ? 3 : 0;
    for (char c : name) whole += text_size(static_cast<unsigned char>(c));
    if (whole <= max_title_name) {
        std::size_t head = run.name_cut ? map_path_head : name.size();
        append_text(out, name.substr(0, head));
        if (run.name_cut) out += "...";
        append_text(out, name.substr(head));
        return;
    }
    const std::size_t head_room = max_title_name / 3, tail_room = max_title_name - head_room - 3;
    std::size_t head = 0, head_size = 0, tail = name.size(), tail_size = 0;
    while (head_size + text_size(static_cast<unsigned char>(name[head])) <= head_room) {
        head_size += text_size(static_cast<unsigned char>(name[head++]));
    }
    while (tail_size + text_size(static_cast<unsigned char>(name[tail - 1])) <= tail_room) {
        tail_size += text_size(static_cast<unsigned char>(name[--tail]));
    }
    append_text(out, name.substr(0, head));
    out += "...";
    append_text(out, name.substr(tail));
}

// "sectors 0001A0-0001A5 (6 sectors)", in the checker's notation.
void append_sectors(std::string& out, std::int64_t first, std::int64_t sectors) {
    if (sectors == 0) {
        out += "sector " + hex_text(first, 6) + " (no data)";
        return;
    }
    out += sectors == 1 ? "sector " + hex_text(first, 6)
                        : "sectors " + hex_text(first, 6) + "-" + hex_text(first + sectors - 1, 6);
    out += " (";
    append_number(out, sectors);
    out += sectors == 1 ? " sector)" : " sectors)";
}

const char* kind_note(map_kind kind) {
    switch (kind) {
        case map_kind::moved:
            return ", moved here";
        case map_kind::in_place:
            return ", written in place";
        default:
            return "";
    }
}

// "line 12: \DATA\A.BIN, 11234 bytes"
void append_line_name(std::string& out, const disc_map& map, const map_run& run) {
    out += "line ";
    append_number(out, run.line);
    out += ": ";
    append_name(out, map, run);
    out += ", ";
    append_number(out, run.size);
    out += run.size == 1 ? " byte" : " bytes";
    out += kind_note(run.kind);
}

void append_more(std::string& out, std::int64_t shown, std::int64_t all, const char* what) {
    if (all > shown) {
        out += "\nand ";
        append_number(out, all - shown);
        out += " more ";
        out += what;
    }
}

// The SVG --------------------------------------------------------------------------

struct svg_writer {
    out_channel& out;
    std::int64_t bytes = 0;
    std::int64_t runs = 0;
    std::string element;  // the one being made, its memory kept from one to the next
};

void put(svg_writer& w, std::string_view text) {
    output_bytes(w.out, text);
    w.bytes += static_cast<std::int64_t>(text.size());
}

void put_element(svg_writer& w) {
    w.element += '\n';
    put(w, w.element);
    w.element.clear();
}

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

void append_item_title(std::string& out, const disc_map& map, const map_item& item, int layer) {
    const map_run& first = map.runs[item.begin];
    if (item.extents > 1) {
        append_number(out, item.files);
        out += layer == 1 ? " structures" : layer == 2 ? " old places" : " files";
        out += " smaller than a cell, in ";
        append_sectors(out, item.first, item.last_end - item.first);
        out += ":";
        for (int i = 0; i < item.named_count; ++i) {
            out += '\n';
            const map_run& r = map.runs[item.named[i]];
            if (layer == 0) {
                append_line_name(out, map, r);
            } else {
                if (layer == 2) out += "old place of line " + std::to_string(r.line) + ": ";
                append_name(out, map, r);
            }
        }
        append_more(out, item.named_count, item.files, layer == 1 ? "structures" : "lines");
        return;
    }
    if (layer == 1) {
        append_name(out, map, first);
        out += ", ";
        append_sectors(out, first.first, first.sectors);
        return;
    }
    if (layer == 2) {
        out += "old place of line ";
        append_number(out, first.line);
        out += ": ";
        append_name(out, map, first);
        out += "\n";
        append_sectors(out, first.first, first.sectors);
        out += ", left by the move: hatched where nothing uses it any more";
        return;
    }
    const std::int64_t count = static_cast<std::int64_t>(item.end - item.begin);
    if (count == 1) {
        append_line_name(out, map, first);
        out += '\n';
        append_sectors(out, first.first, first.sectors);
        return;
    }
    out += first.sectors == 0 ? "empty files at " : "shared extent, ";
    append_sectors(out, first.first, first.sectors);
    out += ", ";
    append_number(out, count);
    out += " lines:";
    std::size_t shown = std::min<std::size_t>(item.end - item.begin, 8);
    for (std::size_t k = item.begin; k < item.begin + shown; ++k) {
        out += '\n';
        append_line_name(out, map, map.runs[k]);
    }
    append_more(out, static_cast<std::int64_t>(shown), count, "lines");
}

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

struct draw_state {
    const disc_map& map;
    const map_layout& layout;
    const folder_colours& colours;
    svg_writer& w;
    int layer = 0;
    // The pass of the outlines: of every file where cells are large enough
    // to show where one ends, of moved and rewritten ones always.
    bool outlines = false;
};

std::string fill_of(const draw_state& d, const map_item& item) {
    const map_run& first = d.map.runs[item.begin];
    if (d.layer == 1) return structure_fill;
    if (d.layer == 2) return "url(#old)";
    if (item.mixed) return mixed_fill;
    if (item.extents == 1 && first.sectors == 0) return empty_fill;
    return colour_of_folder(d.colours, folder_hash_of(d.map, first));
}

void draw_item(draw_state& d, const map_item& item) {
    const disc_map& map = d.map;
    const map_run& first = map.runs[item.begin];
    std::string& e = d.w.element;
    const bool merged = item.extents > 1;
    const bool shared = !merged && item.end - item.begin > 1 && first.sectors > 0;
    if (d.outlines) {
        map_kind kind = merged ? map_kind::line : kind_of(map, item);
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

// Draws the runs of one layer in disc order. Runs with the same sectors are
// one item. When a cell holds several sectors, items smaller than a cell
// that lie in the same or the next cell of one row gather into one, drawn
// when the next item cannot join it.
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
        j = d.layer == 0 ? same_extent_end(map, i, range.end) : i + 1;
        const map_run& r = map.runs[i];
        // Empty files have a mark of their own when a cell is one sector.
        if (l.per_cell == 1 && r.sectors == 0 && d.layer == 0) continue;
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
        if (has_pending && from / l.columns == pending.cell_from / l.columns && from <= pending.cell_to) {
            pending.files += item.files;
            pending.extents += 1;
            pending.last_end = std::max(pending.last_end, item.last_end);
            pending.cell_to = std::max(pending.cell_to, to);
            if (d.layer == 0 && folder_hash_of(map, r) != folder_hash_of(map, map.runs[pending.begin]))
                pending.mixed = true;
        } else {
            flush_pending();
            pending = item;
            has_pending = true;
        }
        for (std::size_t k = i; k < j && pending.named_count < names_in_group; ++k) {
            pending.named[pending.named_count++] = k;
        }
    }
    flush_pending();
}

// Empty files, when a cell is one sector: a dark bar at the left of their
// sector's cell, one for all the empty files of a sector.
void draw_empty_marks(svg_writer& w, const disc_map& map, const map_layout& l) {
    run_range range = layer_range(map, 0);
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
        append_item_title(e, map, item, 0);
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

// The first sector of every few rows, at the left.
void draw_row_labels(svg_writer& w, const map_layout& l) {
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

// The legend ---------------------------------------------------------------------

struct legend_entry {
    std::string swatch;  // its SVG, 14 px square at the origin
    std::string label;   // XML text
};

// A swatch of the given attributes, and a second layer over it when given.
std::string swatch(const std::string& attributes, const std::string& over = "", int over_width = 14) {
    std::string svg = "<rect width=\"14\" height=\"14\" " + attributes + "/>";
    if (!over.empty()) {
        svg += "<rect width=\"" + std::to_string(over_width) + "\" height=\"14\" " + over + "/>";
    }
    return svg;
}

std::vector<legend_entry> legend_of(const disc_map& map, const map_layout& l, const map_totals& t,
                                    const folder_colours& colours) {
    std::vector<legend_entry> entries;
    for (std::size_t i = 0; i < colours.largest.size() && i < legend_folders; ++i) {
        const folder_use& f = colours.largest[i];
        std::string_view folder = folder_of(name_of(map, map.runs[f.run]));
        legend_entry e{swatch("fill=\"" + f.colour + "\""), ""};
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
    if (layer_range(map, 1).end > layer_range(map, 1).begin) {
        entries.push_back({swatch("fill=\"" + std::string(structure_fill) + "\""), "table and file system structures"});
    }
    const std::string any_colour = "fill=\"#7fa6d9\"";
    if (t.shared_extents > 0) entries.push_back({swatch(any_colour, "fill=\"url(#shared)\""), "shared extent"});
    if (t.overlapping_lines > 0) {
        entries.push_back({swatch(any_colour, "fill=\"url(#overlap)\""), "partial overlap"});
    }
    if (t.empty_files > 0) {
        entries.push_back({l.per_cell == 1 ? swatch(any_colour, "fill=\"" + std::string(empty_fill) + "\"", 4)
                                           : swatch("fill=\"" + std::string(empty_fill) + "\""),
                           "empty file"});
    }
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
    if (layer_range(map, 2).end > layer_range(map, 2).begin) {
        entries.push_back({swatch("fill=\"url(#old)\" stroke=\"#999\""), "old place, freed"});
    }
    return entries;
}

std::string thousands(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::vector<std::string> totals_lines(const disc_map& map, const map_layout& l, const map_totals& t) {
    const char* dot = " &#183; ";
    std::vector<std::string> lines;
    lines.push_back(thousands(t.files) + (t.files == 1 ? " file" : " files") + " (" + thousands(t.empty_files) +
                    " empty)" + dot + thousands(t.used) + " of " + thousands(t.end) + " sectors used (" +
                    mib_text(t.used * map_sector_size) + ")" + dot + thousands(t.free) + " free (" +
                    mib_text(t.free * map_sector_size) + ")");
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

void draw_legend(svg_writer& w, const std::vector<legend_entry>& entries, const std::vector<std::string>& totals,
                 std::int64_t top) {
    const std::int64_t column_width = picture_width / legend_columns;
    std::string& e = w.element;
    put(w, "<g font-size=\"12\" fill=\"#222\">\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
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
    const std::int64_t height = legend_top +
                                ceil_div(static_cast<std::int64_t>(legend.size()), legend_columns) * legend_line + 10 +
                                static_cast<std::int64_t>(totals.size()) * totals_line + margin;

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
    for (int layer : {2, 1, 0}) {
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
    d.layer = 0;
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

map_written write_disc_map_file(disc_map& map, const std::string& target, int interrupt_slot) {
    // A free name beside the target, taken by creating the file there, so
    // that nobody's file is ever written over or removed; an interrupt
    // removes it from then on.
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        temp = target + ".map-" + std::to_string(attempt) + ".tmp";
        platform::file made;
        int code = platform::create_new_file(temp, made);
        if (code == 0) {
            platform::remove_on_interrupt(interrupt_slot, temp);
            platform::close_file(made);
            break;
        }
        if (code != platform::file_exists_code() || attempt == 99) raise_file_error(target, code);
    }
    out_channel* out = nullptr;
    try {
        out = &open_out(temp);
        map_written written = write_disc_map(map, *out);
        flush(*out);
        out_channel* closing = out;
        out = nullptr;
        close_out(*closing);
        if (int code = platform::rename_file(temp, target)) raise_file_error(target, code);
        platform::remove_on_interrupt(interrupt_slot, "");
        return written;
    } catch (...) {
        if (out) {
            out->used = 0;  // what could not be written is let go: the file goes anyway
            try {
                close_out(*out);
            } catch (...) {
            }
        }
        platform::remove_file(temp);
        platform::remove_on_interrupt(interrupt_slot, "");
        throw;
    }
}

}  // namespace drovenna
