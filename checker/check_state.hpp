// Inside the checker only: what its files share. One check reads the table
// with the walks of both layouts, the listing as tablebuild reads it and,
// when given, the new table against the rebuild, all in step, and keeps its
// findings in one report. The structs below are grouped by the file whose
// functions work on them; check.cpp runs those in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel.hpp"
#include "check.hpp"
#include "error.hpp"
#include "extract_walk.hpp"
#include "fields.hpp"
#include "hex.hpp"
#include "rebuild.hpp"
#include "record_walk.hpp"
#include "sectors.hpp"

namespace drovenna {

constexpr std::int64_t max_shown = 100;  // diagnostics printed; the others are only counted

// Which layouts a finding holds for, as a mask: bit 0 the episode II/III layout, bit 1 episode I.
constexpr int both_layouts = 3;

// The checker meets the failures of the walks and of the listing reader as
// findings about its inputs, not as failures of its own: this is the one
// place where it takes them. A system error (a read that fails) is not a
// finding: it still ends the run, as in the other programs.
template <typename Action>
std::optional<error> finding_of(Action&& action) {
    try {
        action();
    } catch (const error& e) {
        if (e.kind == error_kind::sys_error) throw;
        return e;
    }
    return std::nullopt;
}

inline std::string hex8(std::int64_t value) { return hex_text(value, 8); }
inline std::string sector_text(std::int64_t sector) { return hex_text(sector, 6); }

// Reads an input to its end, a buffer at a time; returns how many bytes were left.
inline std::int64_t bytes_left(in_channel& in) {
    std::int64_t left = 0;
    while (load_ahead(in)) {
        std::size_t n = buffered_ahead(in).size();
        consume(in, n);
        left += static_cast<std::int64_t>(n);
    }
    return left;
}

// The sectors after the last one that a file's data takes on the disc, or 0
// for a file without data.
inline std::int64_t data_end(std::int64_t offset, std::int64_t size, std::int64_t base) {
    if (size == 0) return 0;
    return line_sector(offset, base) + sectors_of(size);
}

// The report (findings.cpp) ---------------------------------------------------

// What the report holds. Findings about listing lines are kept per layout,
// the first max_shown of each; all are counted.
struct finding {
    std::int64_t line = 0;  // the listing line, 0 for a finding about a whole file
    int layouts = both_layouts;
    bool is_error = true;
    std::string text;  // the whole diagnostic line
};

struct report {
    std::string table_name, listing_name, new_table_name;
    std::vector<finding> table_findings, line_findings, listing_findings, new_table_findings;
    std::int64_t errors[layout_count] = {0, 0};
    std::int64_t warnings[layout_count] = {0, 0};
    // Line findings kept, by kind: a flood of warnings must not push an error out.
    std::int64_t kept_errors[layout_count] = {0, 0};
    std::int64_t kept_warnings[layout_count] = {0, 0};
};

void count(report& r, int layouts, bool is_error);
void line_finding(report& r, std::int64_t line, int layouts, bool is_error, const std::string& text);
// Counts a finding of a line; true when its text is to be kept (the first
// ones of each layout are), then given to keep_line_finding.
bool count_line_finding(report& r, int layouts, bool is_error);
void keep_line_finding(report& r, std::int64_t line, int layouts, bool is_error, const std::string& text);
// The same as line_finding, the text made only when it is kept: a listing
// read against the other layout's walk has a finding on every line.
template <typename MakeText>
void line_finding_made(report& r, std::int64_t line, int layouts, bool is_error, MakeText&& make_text) {
    if (count_line_finding(r, layouts, is_error)) keep_line_finding(r, line, layouts, is_error, make_text());
}
void file_finding(report& r, std::vector<finding>& list, const std::string& file, bool is_error,
                  const std::string& text);
// A path as a diagnostic shows it.
std::string shown(std::string_view path);

// The walks (table_walks.cpp) -------------------------------------------------

// A walk of the table with one layout, run in step with the listing: it
// holds the next file record that no listing line has reached yet.
struct table_walk {
    record_walk reader;  // the layout, the base, and where the walk stands in the table
    std::unique_ptr<in_channel> table;
    std::optional<error> met;  // what stopped the walk before the end byte
    std::int64_t stop_position = 0;

    bool in_hand = false;  // the record below is read and not yet named or passed over
    std::int64_t position = 0, offset = 0, size = 0;
    std::string path;  // the directory path and name, as the extractor lists them
    bool has_previous = false;
    std::int64_t previous_position = 0;
    std::string previous_path;

    std::int64_t records = 0;           // file records read
    std::int64_t unchanged = 0;         // records whose location field the listing leaves as it is
    std::int64_t unnamed_data_end = 0;  // data_end of the records no line names
    std::int64_t positions_matched = 0, paths_matched = 0, changing_lines = 0;
};

// A listing line as read, with what the checks need of it.
struct line_read {
    std::int64_t number = 0;
    listing_entry entry;
    path_text path;
};

void start_walk(table_walk& walk, int layout, const std::string& path);
void match_line(table_walk& walk, const line_read& line, report& r);
void finish_walks(check_state& c);
void choose_layout(check_state& c);

// The new table (rebuild_check.cpp) -------------------------------------------

// tablebuild run in thought: the bytes it would write, compared as they come
// with the new table that it wrote.
struct rebuild_check {
    std::unique_ptr<in_channel> old_table, new_table;
    std::int64_t base = 0;
    std::int64_t written = 0;    // bytes tablebuild has written so far
    bool stopped = false;        // tablebuild stops with an error: nothing more is written
    std::int64_t stop_line = 0;  // the listing line it stops at; 0 at the end of the listing
    bool old_empty = false;
    std::int64_t new_read = 0;  // bytes of the new table compared so far
    bool new_ended = false;
    std::int64_t differing_bytes = 0, differing_fields = 0;
};

void start_rebuild(rebuild_check& check, const std::string& old_table, const std::string& new_table);
void stop_rebuild(rebuild_check& check, std::int64_t line);
void compare_line(rebuild_check& check, report& r, const line_read& line);
bool finish_rebuild(rebuild_check& check, report& r);

// The listing (listing_lines.cpp) ---------------------------------------------

void check_lines(check_state& c);

// Overlapping data (overlaps.cpp) ---------------------------------------------

void find_overlapping_data(check_state& c);
std::string overlap_text(const check_state& c, const overlap& o);

// The whole state of one check, from the inputs opened to the verdict.
struct check_state {
    report r;
    table_walk walks[layout_count];
    std::unique_ptr<in_channel> listing;
    std::optional<rebuild_check> rebuilt;
    std::int64_t base = 0;
    std::deque<line_span> spans;
    std::int64_t lines = 0;
    std::int64_t lines_data_end = 0;
    bool listing_ended = false;  // the final NUL was read
    bool new_table_matches = true;
    int chosen = layout_2;
    std::deque<overlap> overlaps;
    std::deque<line_span> by_line;  // the spans of the overlaps shown, by line
};

}  // namespace drovenna
