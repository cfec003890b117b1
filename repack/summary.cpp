/*
 * Prints the repack's report: one line per replacement, then either a refusal or the summary of a
 * finished run. In both summaries the errors and warnings are the sums of the check's verdict and
 * the diagnostics found. Sectors are shown as six hex digits, and sizes in bytes.
 */
#include "summary.hpp"

#include <algorithm>

#include "channel.hpp"
#include "hex.hpp"
#include "program.hpp"

namespace drovenna {

void print_replacements(const repack_request& request, const repack_source& source, const repack_plan& plan) {
    for (const replacement& r : plan.replaced) {
        // With only_changes_shown, unchanged files get no line, but print_summary still counts
        // them.
        if (request.only_changes_shown && r.where == placement::unchanged) continue;
        const line_info& line = source.lines[r.line];
        std::string text = request.listing_name + ":" + std::to_string(r.line + 1) + ": " + r.path + ": ";
        switch (r.where) {
            case placement::unchanged:
                text += "unchanged (" + std::to_string(r.size) + " bytes)";
                break;
            case placement::in_place:
                text += "in place at sector " + hex_text(r.new_first, 6) + " (" + std::to_string(line.size) + " -> " +
                        std::to_string(r.size) + " bytes)";
                break;
            case placement::moved:
                text += "moved from sector " + hex_text(line.first, 6) + " to " + hex_text(r.new_first, 6) + " (" +
                        std::to_string(line.size) + " -> " + std::to_string(r.size) + " bytes)";
                break;
        }
        print(text + "\n");
    }
}

void print_refusal(const check_verdict& check, const diagnostics& found) {
    const std::int64_t errors = check.errors + found.errors;
    const std::int64_t warnings = check.warnings + found.warnings;
    print("Summary: refused, nothing written; " + error_count_text(errors, warnings) + "\n");
}

void print_summary(const repack_source& source, const repack_plan& plan, const repack_writes& writes,
                   const check_verdict& check, const diagnostics& found) {
    const std::int64_t errors = check.errors + found.errors;
    const std::int64_t warnings = check.warnings + found.warnings;
    std::int64_t counts[3] = {0, 0, 0};
    // counts is indexed by the placement's value, and the print below reads 1 as in place, 2 as
    // moved and 0 as unchanged, so it depends on that order of the enum.
    for (const replacement& r : plan.replaced) ++counts[static_cast<int>(r.where)];
    // The sectors appended, and the bytes they take in the image's file.
    const bool raw = source.image.layout == image_layout::raw;
    // A raw image grows by whole sectors past its old count; a cooked one grows by the bytes past
    // its old file size, rounded up to sectors. For example, new_end 1000 on a cooked image of
    // 2,046,052 bytes gives 2,048,000 minus 2,046,052, which is 1,948 bytes, so one sector. The
    // max keeps a plan that ends early at zero.
    const std::int64_t grown_sectors =
        raw ? std::max<std::int64_t>(0, plan.new_end - source.image.sectors)
            : sectors_of(std::max<std::int64_t>(0, plan.new_end * sector_size - source.image.bytes));
    // Turns the sector count into the bytes a sector takes in the image's file, which depends on
    // the layout.
    const std::int64_t grown = grown_sectors * layout_sector_bytes(source.image.layout);
    std::string udf;
    // The UDF count is shown only when the disc has usable UDF.
    if (source.file_systems.udf_present && source.file_systems.udf.usable) {
        udf = "UDF: " + std::to_string(writes.udf_entries_updated) + " file entries updated; ";
    }
    print("Summary: " + std::to_string(plan.replaced.size()) + " files replaced: " + std::to_string(counts[1]) +
          " in place, " + std::to_string(counts[2]) + " moved, " + std::to_string(counts[0]) + " unchanged; " +
          mib_text(writes.bytes_written) + " written; the image grew by " + mib_text(grown) + " (" +
          std::to_string(grown_sectors) + " sectors); " + udf + "verified; " + error_count_text(errors, warnings) +
          "\n");
}

}  // namespace drovenna
