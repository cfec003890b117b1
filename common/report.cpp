/*
 * Turns diagnostics and progress into text. diagnose prints each finding to standard output until
 * a hundred have been shown, and counts every finding; end_diagnostics then says how many went
 * unshown. A progress value is made by start_progress, fed by advance_progress and closed by
 * end_progress. It draws only when standard error was a terminal at the start, and rewrites one
 * line in place.
 */
#include "report.hpp"

#include "channel.hpp"
#include "platform.hpp"
#include "program.hpp"

namespace drovenna {

namespace {

// Errors and warnings share this limit: the 101st finding of either kind is counted but not
// printed.
constexpr std::int64_t max_diagnostics = 100;

void show_progress(progress& p) {
    // Percent by bytes when there is a byte total, else by files, else 100. For example, 3 of 4
    // files with no byte total give 75.
    std::int64_t percent = p.total_bytes > 0   ? p.bytes * 100 / p.total_bytes
                           : p.total_files > 0 ? p.files * 100 / p.total_files
                                               : 100;
    // The leading carriage return puts the line over the previous one, and the trailing blanks
    // cover a few characters of a longer earlier line.
    std::string line = "\r";
    line += std::to_string(p.files) + " of " + std::to_string(p.total_files) + " files " + p.what + ", " +
            mib_text(p.bytes) + " of " + mib_text(p.total_bytes) + " (" + std::to_string(percent) + "%)   ";
    out_channel& err = standard_error();
    output_bytes(err, line);
    flush(err);
    // advance_progress measures its 100 ms from this time.
    p.last = std::chrono::steady_clock::now();
}

}  // namespace

void diagnose(diagnostics& d, std::string_view file, std::int64_t line, bool is_error, std::string_view text) {
    ++(is_error ? d.errors : d.warnings);
    if (d.shown >= max_diagnostics) return;
    ++d.shown;
    std::string out(file);
    if (line > 0) {
        out += ':';
        out += std::to_string(line);
    }
    out += is_error ? ": error: " : ": warning: ";
    out += text;
    out += "\n";
    print(out);
}

void end_diagnostics(const diagnostics& d) {
    // Every counted finding beyond those shown: 130 errors and 5 warnings with 100 shown give 35
    // hidden.
    std::int64_t hidden = d.errors + d.warnings - d.shown;
    if (hidden > 0) print(std::to_string(hidden) + " more diagnostics not shown\n");
}

std::string error_count_text(std::int64_t errors, std::int64_t warnings) {
    return std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
           (warnings == 1 ? " warning" : " warnings");
}

std::string mib_text(std::int64_t bytes) {
    // Rounds to the nearest tenth by adding half of 2^20 before the shift. For example, 1,572,864
    // bytes give 15,728,640 + 524,288 = 16,252,928, and shifting right by 20 gives 15 tenths, "1.5
    // MiB".
    std::int64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

progress start_progress(std::string what, std::int64_t total_files, std::int64_t total_bytes) {
    progress p;
    // Decided once, here; later calls look only at on.
    p.on = platform::is_terminal(platform::standard_error());
    p.what = std::move(what);
    p.total_files = total_files;
    p.total_bytes = total_bytes;
    return p;
}

void advance_progress(progress& p, std::int64_t files, std::int64_t bytes) {
    // The counts grow even while the line is off.
    p.files += files;
    p.bytes += bytes;
    if (!p.on) return;
    if (std::chrono::steady_clock::now() - p.last < std::chrono::milliseconds(100)) return;
    show_progress(p);
}

void end_progress(progress& p) {
    if (!p.on) return;
    show_progress(p);
    output_bytes(standard_error(), "\n");
    flush(standard_error());
    // Turned off so that no later call draws on the line that was just ended.
    p.on = false;
}

}  // namespace drovenna
