/*
 * Builds the hover titles of the disc map: each item's text is put together from its runs' line
 * numbers, names, sizes and sectors. append_item_title picks one form by layer and by whether the
 * item merges several extents, holds one run, or holds several runs sharing one extent. Every name
 * goes through append_text, so it is XML-escaped. append_name shortens a name by its escaped size,
 * counted with xml_text_size, so that the limit holds for the bytes actually written.
 */
#include "map_titles.hpp"

#include <algorithm>

#include "hex.hpp"
#include "svg_text.hpp"

namespace drovenna {

namespace {

// A run's name in a title: whole when it fits max_title_name, else its
// start, "..." and its end, so that the file's own name shows.
void append_name(std::string& out, const disc_map& map, const map_run& run) {
    std::string_view name = name_of(map, run);
    // A name already cut upstream gets its "..." marker back after map_path_head bytes, so those
    // three bytes count toward the whole size.
    std::size_t whole = run.name_cut ? 3 : 0;
    for (char c : name) whole += xml_text_size(static_cast<unsigned char>(c));
    if (whole <= max_title_name) {
        std::size_t head = run.name_cut ? map_path_head : name.size();
        append_text(out, name.substr(0, head));
        if (run.name_cut) out += "...";
        append_text(out, name.substr(head));
        return;
    }
    // The marker takes 3 bytes, and the rest is split a third to the start and two thirds to the
    // end, so the file's own name at the end of the path keeps more room. For example, a limit of
    // 60 gives head_room 20 and tail_room 37.
    const std::size_t head_room = max_title_name / 3, tail_room = max_title_name - head_room - 3;
    std::size_t head = 0, head_size = 0, tail = name.size(), tail_size = 0;
    // Each loop stops before the first byte whose escaped form would overflow its room, so an
    // entity such as "&amp;" is never split.
    while (head_size + xml_text_size(static_cast<unsigned char>(name[head])) <= head_room) {
        head_size += xml_text_size(static_cast<unsigned char>(name[head++]));
    }
    while (tail_size + xml_text_size(static_cast<unsigned char>(name[tail - 1])) <= tail_room) {
        tail_size += xml_text_size(static_cast<unsigned char>(name[--tail]));
    }
    append_text(out, name.substr(0, head));
    out += "...";
    append_text(out, name.substr(tail));
}

}  // namespace

void append_sectors(std::string& out, std::int64_t first, std::int64_t sectors) {
    // A run with no sectors still has a starting sector, so the title shows where it sits.
    if (sectors == 0) {
        out += "sector " + hex_text(first, 6) + " (no data)";
        return;
    }
    // The last sector is first + sectors - 1. For example, first 0x1A0 with 6 sectors gives
    // "sectors 0001A0-0001A5 (6 sectors)".
    out += sectors == 1 ? "sector " + hex_text(first, 6)
                        : "sectors " + hex_text(first, 6) + "-" + hex_text(first + sectors - 1, 6);
    out += " (";
    append_number(out, sectors);
    out += sectors == 1 ? " sector)" : " sectors)";
}

namespace {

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
    // Adds nothing when every item was already listed.
    if (all > shown) {
        out += "\nand ";
        append_number(out, all - shown);
        out += " more ";
        out += what;
    }
}

}  // namespace

void append_item_title(std::string& out, const disc_map& map, const map_item& item, map_layer layer) {
    const map_run& first = map.runs[item.begin];
    // A merged item of small runs spanning several extents: its span runs from item.first to
    // item.last_end. Only the named runs are listed, and the rest are counted against item.files.
    if (item.extents > 1) {
        append_number(out, item.files);
        out += layer == map_layer::structures ? " structures" : layer == map_layer::old_places ? " old places" : " files";
        out += " smaller than a cell, in ";
        append_sectors(out, item.first, item.last_end - item.first);
        out += ":";
        for (int i = 0; i < item.named_count; ++i) {
            out += '\n';
            const map_run& r = map.runs[item.named[i]];
            if (layer == map_layer::lines) {
                append_line_name(out, map, r);
            } else {
                if (layer == map_layer::old_places) out += "old place of line " + std::to_string(r.line) + ": ";
                append_name(out, map, r);
            }
        }
        append_more(out, item.named_count, item.files, layer == map_layer::structures ? "structures" : "lines");
        return;
    }
    // From here on the item is one extent. A structure's title takes a single line.
    if (layer == map_layer::structures) {
        append_name(out, map, first);
        out += ", ";
        append_sectors(out, first.first, first.sectors);
        return;
    }
    if (layer == map_layer::old_places) {
        out += "old place of line ";
        append_number(out, first.line);
        out += ": ";
        append_name(out, map, first);
        out += "\n";
        append_sectors(out, first.first, first.sectors);
        out += ", left by the move: hatched where nothing uses it any more";
        return;
    }
    // All runs from begin to end have the very same sectors.
    const std::int64_t count = static_cast<std::int64_t>(item.end - item.begin);
    if (count == 1) {
        append_line_name(out, map, first);
        out += '\n';
        append_sectors(out, first.first, first.sectors);
        return;
    }
    // Several lines on one extent. With zero sectors they are empty files that share a start,
    // otherwise a shared extent. At most 8 lines are listed, and the rest are only counted.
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


}  // namespace drovenna
