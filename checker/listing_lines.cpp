// The listing read as tablebuild reads it, line by line, against the table:
// each line goes to both walks and to the rebuild; its own bytes, its order
// and the lines tablebuild cannot read are findings here.
#include <algorithm>
#include <cstdint>
#include <string>

#include "channel.hpp"
#include "check_state.hpp"
#include "error.hpp"
#include "hex.hpp"
#include "rebuild.hpp"

namespace drovenna {

namespace {


// Why tablebuild cannot read a line, from what the reader raised and how far
// into the line it got.
std::string unreadable_line(const error& e, std::int64_t read, const path_text& path) {
    std::string stops = " (tablebuild stops here with " + compose_error_text(e) + ")";
    if (e.kind == error_kind::end_of_file) {
        if (path.bytes.find('\n') != std::string::npos) {
            return "the line has no carriage return: the listing's lines end with a bare line feed (did a text "
                   "editor drop the carriage returns?)" +
                   stops;
        }
        return "the listing ends inside this line" + stops;
    }
    const char* field = read <= 8 ? "data offset" : read <= 17 ? "data size" : "location position";
    std::string text = std::string("the ") + field +
                       " field is not a number tablebuild reads: 8 hexadecimal digits, \"_\" allowed after the first";
    if (read > 17) text += ", below 80000000";
    return text + stops;
}

// A line that tablebuild cannot read ends the check of the listing.
void unreadable(check_state& c, std::int64_t number, std::int64_t read, const error& e, const path_text& path) {
    report& r = c.r;
    if (read > 0 || e.kind != error_kind::end_of_file) {
        line_finding(r, number, both_layouts, true, unreadable_line(e, read, path));
    }
    if (e.kind == error_kind::end_of_file) {
        file_finding(r, r.listing_findings, r.listing_name, true,
                     "no final NUL byte where a line would begin: tablebuild would apply every line before, "
                     "then stop with End_of_file and leave the new table cut short after the last location "
                     "field");
    }
    if (c.rebuilt) stop_rebuild(*c.rebuilt, read > 0 ? number : 0);
}

// The findings of a line's own bytes: its data offset, its line end, its separators.
void check_line_bytes(check_state& c, std::int64_t number, const listing_entry& entry) {
    report& r = c.r;
    if (entry.offset % sector_size != 0) {
        std::int64_t sector = line_sector(entry.offset, c.base);
        line_finding(r, number, both_layouts, true,
                     "data offset " + hex8(entry.offset) + " is not a multiple of 2048: tablebuild writes sector " +
                         sector_text(sector) + " (data offset " + hex8(entry.offset / sector_size * sector_size) +
                         "), so the game reads the " + std::to_string(entry.offset % sector_size) +
                         " bytes before the offset as the start of the file");
    }
    // The bytes tablebuild passes over unread.
    if (entry.line_end < 0) {
        line_finding(r, number, both_layouts, true,
                     "the listing ends right after this line's carriage return: its line feed and the final NUL "
                     "byte are missing");
    } else if (entry.line_end != '\n') {
        line_finding(r, number, both_layouts, true,
                     entry.line_end == 0
                         ? std::string("the carriage return is followed by a NUL byte, not a line feed: tablebuild "
                                       "passes over the NUL as the line feed, so it does not end the listing")
                         : "the carriage return is followed by the byte " + hex_text(entry.line_end, 2) +
                               ", not a line feed: tablebuild passes over it as the line feed, so the next line "
                               "starts a byte late");
    }
    for (int i = 0; i < 3; ++i) {
        if (entry.separators[i] != '|') {
            line_finding(r, number, both_layouts, false,
                         "the byte " + hex_text(entry.separators[i], 2) + " at column " + std::to_string(9 * i + 9) +
                             " stands where \"|\" separates the fields; tablebuild does not look at it");
        }
    }
}

}  // namespace

// One pass over the listing, with both walks and the rebuild in step.
void check_lines(check_state& c) {
    report& r = c.r;
    in_channel& listing = *c.listing;
    // tablebuild needs each location position at least 7 above the one of
    // the line before.
    std::int64_t order_end = 0;   // where the location field of the line before ends
    std::int64_t order_line = 0;  // that line
    bool order_line_out = false;  // whether that line was out of order itself
    for (std::int64_t number = 1;; ++number) {
        line_read line;
        line.number = number;
        std::int64_t start = input_offset(listing);
        if (auto e = finding_of([&] { line.entry = read_listing_entry(listing, &line.path); })) {
            unreadable(c, number, input_offset(listing) - start, *e, line.path);
            break;
        }
        const listing_entry& entry = line.entry;
        if (entry.end) {
            c.listing_ended = true;
            break;
        }
        if (entry.path_has_line_feed) {
            line_finding(r, number, both_layouts, true,
                         "the path holds a line feed: this line runs on into the next, the listing's lines must end "
                         "with a carriage return and a line feed (tablebuild stops here)");
            if (c.rebuilt) stop_rebuild(*c.rebuilt, number);
            break;
        }
        if (entry.position >= max_table_position) {
            line_finding(r, number, both_layouts, true,
                         "location position " + hex8(entry.position) +
                             " lies beyond the largest table supported, 3FFFFFFF (tablebuild stops here)");
            if (c.rebuilt) stop_rebuild(*c.rebuilt, number);
            break;
        }
        ++c.lines;
        if (entry.size > 0) {
            // Sectors counted from the base sector, which all lines share.
            c.spans.push_back({static_cast<std::uint32_t>(entry.offset / sector_size),
                               static_cast<std::uint32_t>(data_end(entry.offset, entry.size, 0)),
                               static_cast<std::uint32_t>(number)});
            c.lines_data_end = std::max(c.lines_data_end, data_end(entry.offset, entry.size, c.base));
        }

        if (entry.position < order_end) {
            line_finding(r, number, both_layouts, true,
                         "location position " + hex8(entry.position) +
                             " overlaps or precedes the location field of line " + std::to_string(order_line) +
                             ", which ends at " + hex8(order_end) +
                             ": tablebuild needs the lines in the order of the table, and stops here");
            if (c.rebuilt) stop_rebuild(*c.rebuilt, number);
            // Two lines swapped: the first of them is out of place too.
            if (!order_line_out) {
                line_finding(r, order_line, both_layouts, true,
                             "this line's location field, at " + hex8(order_end - 7) +
                                 ", ends past the location position " + hex8(entry.position) + " of line " +
                                 std::to_string(number) + ", later in the listing: the lines are out of table order");
            }
        } else {
            for (table_walk& walk : c.walks) match_line(walk, line, r);
            if (c.rebuilt) compare_line(*c.rebuilt, r, line);
        }
        // The next line is held to this one, even when this one is out of
        // place: one position far ahead makes one finding, not one a line.
        order_line_out = entry.position < order_end;
        order_end = entry.position + 7;
        order_line = number;
        check_line_bytes(c, number, entry);
    }
    if (c.listing_ended) {
        std::int64_t after = bytes_left(listing);
        if (after > 0) {
            file_finding(r, r.listing_findings, r.listing_name, false,
                         std::to_string(after) + " bytes after the final NUL byte, which tablebuild ignores");
        }
    }
}

}  // namespace drovenna
