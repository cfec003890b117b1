/*
 * Runs one check of a listing against its table: the inputs are opened, the listing is read once
 * with both layout walks and, when a new table is given, the rebuild kept in step. After that the
 * walks and rebuild are settled, a layout is chosen and overlapping data is found. All findings
 * and counts stay in the check_state that check_run owns. The accessors read the counts of the
 * chosen layout.
 */
#include "check.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "channel.hpp"
#include "check_state.hpp"

namespace drovenna {

namespace {

// Each walk reads the table on a channel of its own; the inputs are opened
// in the order of the command line, and nothing is written.
void open_inputs(check_state& c, const std::string* new_table) {
    start_walk(c.walks[layout_2], layout_2, c.r.table_name);
    start_walk(c.walks[layout_1], layout_1, c.r.table_name);
    c.listing = open_in(c.r.listing_name);
    if (new_table) {
        c.r.new_table_name = *new_table;
        start_rebuild(c.rebuilt.emplace(), c.r.table_name, c.r.new_table_name);
    }
    // The base sector is taken from the episode II/III walk's reader.
    c.base = c.walks[layout_2].reader.base;
}

void close_inputs(check_state& c) {
    for (table_walk& w : c.walks) close_in(*w.table);
    close_in(*c.listing);
    if (c.rebuilt) {
        close_in(*c.rebuilt->old_table);
        close_in(*c.rebuilt->new_table);
    }
}

}  // namespace

check_run check_listing(const std::string& table, const std::string& listing, const std::string* new_table) {
    check_run run;
    run.state = std::make_unique<check_state>();
    check_state& c = *run.state;
    c.r.table_name = table;
    c.r.listing_name = listing;
    open_inputs(c, new_table);
    check_lines(c);
    finish_walks(c);
    if (c.rebuilt) c.new_table_matches = finish_rebuild(*c.rebuilt, c.r);
    // The layout must be chosen before the overlaps are sought: find_overlapping_data adds its
    // warnings to the chosen layout's count only.
    choose_layout(c);
    find_overlapping_data(c);
    close_inputs(c);
    return run;
}

check_run::check_run() = default;
check_run::check_run(check_run&&) noexcept = default;
check_run& check_run::operator=(check_run&&) noexcept = default;
check_run::~check_run() = default;

// Only the chosen layout's count is given; the other layout's findings stay counted in the report
// but are not returned.
std::int64_t check_errors(const check_run& run) { return run.state->r.errors[run.state->chosen]; }
std::int64_t check_warnings(const check_run& run) { return run.state->r.warnings[run.state->chosen]; }
std::int64_t check_base(const check_run& run) { return run.state->base; }
std::int64_t check_lines_read(const check_run& run) { return run.state->lines; }
check_verdict verdict_of(const check_run& run) {
    return {check_errors(run), check_warnings(run), check_base(run),
            run.state->walks[run.state->chosen].changing_lines, run.state->lines};
}

check_verdict check_and_report(const std::string& table, const std::string& listing) {
    // A null new table means no rebuild is checked, so the verdict has no new-table findings.
    check_run run = check_listing(table, listing, nullptr);
    print_check_findings(run);
    return verdict_of(run);
}

}  // namespace drovenna
