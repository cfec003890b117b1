// The report of a check: its findings, kept and counted by layout as they
// are found, printed for the layout that fits the listing best, and the
// summary line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.hpp"
#include "check.hpp"
#include "check_state.hpp"
#include "program.hpp"
#include "report.hpp"

namespace drovenna {

namespace {

constexpr std::size_t max_path_shown = 300;  // bytes of a path that a diagnostic shows

// The lines that name a file record of the chosen layout by position and
// path: when none or almost none do, the listing is for another table.
bool listing_fits(const check_state& c) {
    const table_walk& walk = c.walks[c.chosen];
    return c.lines == 0 || walk.paths_matched * 10 > c.lines;
}

}  // namespace

// A path as a diagnostic shows it: in double quotes, control bytes as \xNN
// (an episode I name may hold NULs), an overlong one cut.
std::string shown(std::string_view path) { return quoted_text(path, max_path_shown); }

void count(report& r, int layouts, bool is_error) {
    for (int l = 0; l < layout_count; ++l) {
        if (layouts & (1 << l)) ++(is_error ? r.errors : r.warnings)[l];
    }
}

bool count_line_finding(report& r, int layouts, bool is_error) {
    count(r, layouts, is_error);
    bool wanted = false;
    for (int l = 0; l < layout_count; ++l) {
        std::int64_t& kept = (is_error ? r.kept_errors : r.kept_warnings)[l];
        if ((layouts & (1 << l)) && kept < max_shown) {
            ++kept;
            wanted = true;
        }
    }
    return wanted;
}

void keep_line_finding(report& r, std::int64_t line, int layouts, bool is_error, const std::string& text) {
    r.line_findings.push_back(
        {line, layouts, is_error,
         r.listing_name + ":" + std::to_string(line) + (is_error ? ": error: " : ": warning: ") + text});
}

void line_finding(report& r, std::int64_t line, int layouts, bool is_error, const std::string& text) {
    if (count_line_finding(r, layouts, is_error)) keep_line_finding(r, line, layouts, is_error, text);
}

void file_finding(report& r, std::vector<finding>& list, const std::string& file, bool is_error,
                  const std::string& text) {
    count(r, both_layouts, is_error);
    list.push_back({0, both_layouts, is_error, file + (is_error ? ": error: " : ": warning: ") + text});
}

std::int64_t print_check_findings(const check_run& run) {
    const check_state& c = *run.state;
    const report& r = c.r;
    const int chosen = c.chosen;
    if (!listing_fits(c)) {
        const table_walk& walk = c.walks[chosen];
        print(r.listing_name + ": error: the listing does not fit this table: " + std::to_string(walk.paths_matched) +
              " of " + std::to_string(c.lines) + " lines name a file record of the " + layout_name(chosen) +
              " table by its location position and path; is it from another table or version?\n");
    }

    // The errors first, so that no number of warnings can hide one; each
    // kind in the order of the files: the table, the lines, the listing as a
    // whole, the new table.
    std::int64_t printed = 0;
    auto emit = [&](const std::string& text) {
        if (printed >= max_shown) return;
        print(text);
        print("\n");
        ++printed;
    };
    std::vector<const finding*> line_findings;
    for (const finding& f : r.line_findings) line_findings.push_back(&f);
    std::stable_sort(line_findings.begin(), line_findings.end(),
                     [](const finding* a, const finding* b) { return a->line < b->line; });
    for (const finding& f : r.table_findings) emit(f.text);
    for (const finding* f : line_findings) {
        if (f->is_error && (f->layouts & (1 << chosen))) emit(f->text);
    }
    for (const finding& f : r.listing_findings) {
        if (f.is_error) emit(f.text);
    }
    for (const finding& f : r.new_table_findings) emit(f.text);
    // The warnings about lines, in line order.
    std::size_t next_overlap = 0;
    for (const finding* f : line_findings) {
        if (f->is_error || !(f->layouts & (1 << chosen))) continue;
        for (; next_overlap < c.overlaps.size() && c.overlaps[next_overlap].line < f->line && printed < max_shown;
             ++next_overlap) {
            emit(overlap_text(c, c.overlaps[next_overlap]));
        }
        emit(f->text);
    }
    for (; next_overlap < c.overlaps.size() && printed < max_shown; ++next_overlap) {
        emit(overlap_text(c, c.overlaps[next_overlap]));
    }
    for (const finding& f : r.listing_findings) {
        if (!f.is_error) emit(f.text);
    }
    const std::int64_t total = check_errors(run) + check_warnings(run);
    if (total > printed) print(std::to_string(total - printed) + " more diagnostics not shown\n");
    return printed;
}

std::string check_summary(const check_run& run) {
    const check_state& c = *run.state;
    const table_walk& walk = c.walks[c.chosen];
    const std::int64_t errors = check_errors(run);
    const std::int64_t warnings = check_warnings(run);
    std::int64_t end = std::max(c.lines_data_end, walk.unnamed_data_end);
    std::string summary = layout_name(c.chosen) + " layout; " + std::to_string(c.lines) + " lines, " +
                          std::to_string(walk.changing_lines) + " of them changing the table; " +
                          std::to_string(walk.unchanged) + " of " + std::to_string(walk.records) +
                          " file records left unchanged; ";
    if (end > 0) {
        summary += "data ends at sector " + sector_text(end - 1) + " (" + mib_text(end * sector_size) + "); ";
    } else {
        summary += "no file data; ";
    }
    summary += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
               (warnings == 1 ? " warning" : " warnings");
    if (c.rebuilt) {
        summary += c.rebuilt->stopped    ? "; no new table can be complete"
                   : c.new_table_matches ? "; the new table matches"
                                         : "; the new table differs";
    }
    return summary;
}

}  // namespace drovenna
