// What the programs that work on disc images tell their user: diagnostics
// on standard output in the form editors jump to, and a progress line on a
// terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace drovenna {

// The diagnostics of a run: printed as they are found, up to a limit, and
// all counted.
struct diagnostics {
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t shown = 0;
};

// "<file>:<line>: error: <text>" (or warning), "<file>: ..." for line 0.
void diagnose(diagnostics& d, std::string_view file, std::int64_t line, bool is_error, std::string_view text);
// "N more diagnostics not shown", when some were not.
void end_diagnostics(const diagnostics& d);
// "1 error, 2 warnings"
std::string error_count_text(std::int64_t errors, std::int64_t warnings);
// Bytes as MiB with one decimal: "12.5 MiB".
std::string mib_text(std::int64_t bytes);

// One line on standard error, rewritten in place at most ten times a
// second, and only when standard error is a terminal: files, MiB, percent.
struct progress {
    bool on = false;
    std::string what;  // "unpacked", "written"
    std::int64_t total_files = 0, total_bytes = 0;
    std::int64_t files = 0, bytes = 0;
    std::chrono::steady_clock::time_point last{};
};

progress start_progress(std::string what, std::int64_t total_files, std::int64_t total_bytes);
void advance_progress(progress& p, std::int64_t files, std::int64_t bytes);
// Shows the final count and ends the line.
void end_progress(progress& p);

}  // namespace drovenna
