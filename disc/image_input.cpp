#include "image_input.hpp"

#include <algorithm>

namespace drovenna {

namespace {

// The data file as the sheet says it is: 2352-byte sectors of the track's
// mode, or 2048-byte ones; bounded by the next track of the file.
void take_track_layout(disc_image& image, const cue_sheet& cue) {
    const bool raw = cue.data_sector_bytes == raw_sector_size;
    image.layout = raw ? image_layout::raw : image_layout::cooked;
    image.raw_mode = raw ? cue.data_mode : 0;
    image.sectors = image.bytes / cue.data_sector_bytes;
    image.partial_bytes = image.bytes % cue.data_sector_bytes;
    if (cue.data_track_end >= 0 && cue.data_track_end < image.sectors) {
        image.sectors = cue.data_track_end;
        image.partial_bytes = 0;
    }
}

}  // namespace

bool open_image_input(const std::string& path, diagnostics& found, image_input& input) {
    if (!is_cue_sheet_name(path)) {
        input.image = open_image(path);
        return true;
    }
    input.sheet = true;
    input.cue = read_cue_sheet(path);
    for (const cue_problem& warning : input.cue.warnings) diagnose(found, path, warning.line, false, warning.text);
    for (const cue_problem& problem : input.cue.problems) diagnose(found, path, problem.line, true, problem.text);
    if (!input.cue.problems.empty()) return false;
    input.image = open_image(input.cue.data_file);
    take_track_layout(input.image, input.cue);
    return true;
}

}  // namespace drovenna
