#include "summary.hpp"

#include <algorithm>

#include "channel.hpp"
#include "hex.hpp"
#include "program.hpp"

namespace drovenna {

void print_replacements(const repack_job& job) {
    for (const replacement& r : job.replaced) {
        if (job.only_changes_shown && r.where == placement::unchanged) continue;
        const line_info& line = job.lines[r.line];
        std::string text = job.listing_name + ":" + std::to_string(r.line + 1) + ": " + r.path + ": ";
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

void print_summary(const repack_job& job, const check_verdict& check, bool refused) {
    std::int64_t errors = check.errors + job.found.errors;
    std::int64_t warnings = check.warnings + job.found.warnings;
    if (refused) {
        print("Summary: refused, nothing written; " + error_count_text(errors, warnings) + "\n");
        return;
    }
    std::int64_t counts[3] = {0, 0, 0};
    for (const replacement& r : job.replaced) ++counts[static_cast<int>(r.where)];
    // The sectors appended, and the bytes they take in the image's file.
    const bool raw = job.image.layout == image_layout::raw;
    const std::int64_t grown_sectors =
        raw ? std::max<std::int64_t>(0, job.new_end - job.image.sectors)
            : sectors_of(std::max<std::int64_t>(0, job.new_end * sector_size - job.image.bytes));
    const std::int64_t grown = grown_sectors * layout_sector_bytes(job.image.layout);
    std::string udf;
    if (job.file_systems.udf_present && job.file_systems.udf.usable) {
        udf = "UDF: " + std::to_string(job.udf_entries_updated) + " file entries updated; ";
    }
    print("Summary: " + std::to_string(job.replaced.size()) + " files replaced: " + std::to_string(counts[1]) +
          " in place, " + std::to_string(counts[2]) + " moved, " + std::to_string(counts[0]) + " unchanged; " +
          mib_text(job.bytes_written) + " written; the image grew by " + mib_text(grown) + " (" +
          std::to_string(grown_sectors) + " sectors); " + udf + "verified; " + error_count_text(errors, warnings) +
          "\n");
}

}  // namespace drovenna
