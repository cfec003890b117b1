// The walks of the table, one for each layout, kept in step with the
// listing: each line is matched with the file record whose location field
// it names, and at the end the layout that fits the listing best is chosen.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "channel.hpp"
#include "check_state.hpp"
#include "error.hpp"
#include "extract_walk.hpp"
#include "extractor_walk.hpp"
#include "fields.hpp"
#include "listing.hpp"
#include "rebuild.hpp"
#include "record_walk.hpp"

namespace drovenna {

namespace {

void stop_walk(table_walk& walk, const error& e) {
    walk.met = e;
    walk.stop_position = input_offset(*walk.table);
}

// Reads the next file record as the layout's extractor does, failures
// included: a record that the extractor could not list stops the walk.
void read_next_record(table_walk& walk) {
    file_record record;
    std::string_view name;
    if (!read_table_record(walk.reader, *walk.table, record, name)) return;
    walk.path = dir_path(walk.reader.dirs);
    walk.path.append(name);
    walk.position = record.position;
    walk.offset = record.offset;
    walk.size = record.size;
    walk.in_hand = true;
    ++walk.records;
}

// The record in hand is done with; it becomes the previous one.
void release(table_walk& walk) {
    walk.in_hand = false;
    walk.has_previous = true;
    walk.previous_position = walk.position;
    std::swap(walk.path, walk.previous_path);
}

// Passes over the records whose location field lies before `position`: no
// listing line names them, so the new table keeps them as they are.
void walk_up_to(table_walk& walk, std::int64_t position) {
    for (;;) {
        if (!walk.in_hand) {
            if (walk.reader.ended || walk.met) return;
            if (auto e = finding_of([&] { read_next_record(walk); })) stop_walk(walk, *e);
            continue;
        }
        if (walk.position >= position) return;
        ++walk.unchanged;
        walk.unnamed_data_end = std::max(walk.unnamed_data_end, data_end(walk.offset, walk.size, walk.reader.base));
        release(walk);
    }
}

bool same_path(const path_text& listed, std::string_view table_path) {
    if (listed.length != static_cast<std::int64_t>(table_path.size())) return false;
    if (table_path.substr(0, max_kept_path) != listed.bytes) return false;
    if (table_path.size() <= max_kept_path) return true;
    path_text whole;
    keep_path_piece(whole, table_path);
    return whole.tail_hash == listed.tail_hash;
}

}  // namespace

void start_walk(table_walk& walk, int layout, const std::string& path) {
    walk.reader.layout = layout;
    walk.table = open_in(path);
    if (auto e = finding_of([&] { walk.reader.base = input_byte(*walk.table); })) stop_walk(walk, *e);
}

// Compares a line with the record of the walk at its location position.
void match_line(table_walk& walk, const line_read& line, report& r) {
    const std::int64_t position = line.entry.position;
    walk_up_to(walk, position);
    const int mask = 1 << walk.reader.layout;
    if (walk.in_hand && walk.position == position) {
        ++walk.positions_matched;
        if (same_path(line.path, walk.path)) {
            ++walk.paths_matched;
        } else {
            line_finding_made(r, line.number, mask, true, [&] {
                return "the path differs from the one the " + layout_name(walk.reader.layout) +
                       " table gives for the location field at " + hex8(position) + ": the listing has " +
                       shown(line.path.bytes) + ", the table " + shown(walk.path) +
                       " (is the listing from another table or version?)";
            });
        }
        // The new location field differs from the old one: another sector or size.
        if (line.entry.offset / sector_size != walk.offset / sector_size || line.entry.size != walk.size) {
            ++walk.changing_lines;
        } else {
            ++walk.unchanged;
        }
        release(walk);
        return;
    }
    // Past the point where the walk stopped nothing can be told; the
    // table's own finding says where that is. Nor behind the point where an
    // earlier line out of place took the walk: that line has its finding.
    if (!walk.in_hand && walk.met) return;
    if (walk.has_previous && position <= walk.previous_position) return;
    line_finding_made(r, line.number, mask, true, [&] {
        std::string text = "location position " + hex8(position) +
                           " is not the location field of a file record of the " + layout_name(walk.reader.layout) +
                           " table";
        bool previous_nearer =
            walk.has_previous && (!walk.in_hand || position - walk.previous_position <= walk.position - position);
        if (previous_nearer) {
            text += "; the nearest is " + shown(walk.previous_path) + " at " + hex8(walk.previous_position);
        } else if (walk.in_hand) {
            text += "; the nearest is " + shown(walk.path) + " at " + hex8(walk.position);
        } else {
            text += ", which has no file record";
        }
        return text;
    });
}

// The records after the last line, to the end of each walk.
void finish_walks(check_state& c) {
    for (table_walk& walk : c.walks) walk_up_to(walk, std::numeric_limits<std::int64_t>::max());
}

// The table's layout: the walk whose file records carry the listing's
// location positions; then the one whose paths match more lines; then the
// one that reads the table to its end byte; then episodes II/III. A table
// that this layout cannot read to its end byte is an error.
void choose_layout(check_state& c) {
    auto score = [](const table_walk& w) {
        return std::make_tuple(w.positions_matched, w.paths_matched, w.reader.ended);
    };
    c.chosen = score(c.walks[layout_1]) > score(c.walks[layout_2]) ? layout_1 : layout_2;
    const table_walk& walk = c.walks[c.chosen];
    if (!walk.met) return;
    std::string text;
    for (const table_walk& w : c.walks) {
        text += text.empty() ? "" : "; ";
        text += "the " + layout_name(w.reader.layout) + " walk ";
        text += w.met ? "stops at position " + hex8(w.stop_position) + " with " + compose_error_text(*w.met)
                      : std::string("reads it to its end byte");
    }
    std::string lead = c.walks[1 - c.chosen].met ? "neither layout reads the table to its end byte: "
                                                 : "the table cannot be read to its end byte with the " +
                                                       layout_name(c.chosen) + " layout, which fits the listing best: ";
    c.r.table_findings.push_back({0, both_layouts, true, c.r.table_name + ": error: " + lead + text});
    ++c.r.errors[c.chosen];
}

}  // namespace drovenna
