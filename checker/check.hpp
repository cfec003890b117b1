// Checking a listing against its table before tablebuild runs, and the new
// table that tablebuild wrote from them. Every program that takes a listing
// and its table runs this check first and reports its findings.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace drovenna {

// The sectors a listing line's data takes, [first, end), for the overlap check.
struct line_span {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint32_t line = 0;
};

struct overlap {
    std::uint32_t line = 0;
    std::uint32_t other = 0;  // a line whose data it partly overlaps
};

// Every line whose data partly overlaps another line's (not the very same
// range: that is data shared on purpose), once, with one line it overlaps,
// in line order. Sorts `spans`.
std::deque<overlap> find_overlaps(std::deque<line_span>& spans);

// One check of a listing against its table: the findings and the verdict.
struct check_state;
struct check_run {
    std::unique_ptr<check_state> state;
    check_run();
    check_run(check_run&&) noexcept;
    check_run& operator=(check_run&&) noexcept;
    ~check_run();
};

// Reads the table with the walks of both layouts and the listing as
// tablebuild reads it, all in step; with a new table, also compares it with
// what tablebuild makes from the two. Opens the inputs in this order and
// writes nothing; Sys_error when one cannot be opened or read.
check_run check_listing(const std::string& table, const std::string& listing, const std::string* new_table);

// The errors and warnings of the layout that fits the listing best.
std::int64_t check_errors(const check_run& run);
std::int64_t check_warnings(const check_run& run);
// The table's base sector (its first byte; 0 for an empty table).
std::int64_t check_base(const check_run& run);
// The lines read before the final NUL or the first line tablebuild cannot read.
std::int64_t check_lines_read(const check_run& run);

// What a program that checks before it works keeps of the check, once its
// findings are printed: the details take memory by the line.
struct check_verdict {
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t base = 0;
    std::int64_t changing_lines = 0;  // lines whose location field differs from the table's
    std::int64_t lines = 0;           // lines of the listing read
};
check_verdict verdict_of(const check_run& run);

// The check as a program that works on the listing runs it first: the
// findings printed, the verdict kept, the details let go.
check_verdict check_and_report(const std::string& table, const std::string& listing);

// Prints the findings on standard output, one a line in the form editors
// jump to, errors first, at most 100, then how many more there are. A
// listing that does not fit its table at all gets one headline before them.
// Returns the number of diagnostics printed.
std::int64_t print_check_findings(const check_run& run);

// The summary of the check, without "Summary: " and the line end: layout,
// lines, records, where the data ends, errors and warnings.
std::string check_summary(const check_run& run);

}  // namespace drovenna
