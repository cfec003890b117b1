// The file systems of a disc image as read: ISO 9660 (what the console
// reads) and the UDF bridge of DVD images (what a PC reads first). The
// files they name, each by its extent, and the sectors they use.
//
// The UDF counts only when it could be read whole (udf_usable): a UDF that
// cannot be followed names no files, and its structures are not known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"
#include "iso9660.hpp"
#include "placement.hpp"
#include "report.hpp"
#include "udf.hpp"

namespace drovenna {

// A file of a file system's tree: its first sector and its length.
struct file_extent {
    std::int64_t first = 0;
    std::int64_t length = 0;
    bool operator==(const file_extent&) const = default;
};

struct disc_file_systems {
    iso_volume iso;
    bool udf_present = false;         // a UDF recognition sequence follows the ISO 9660 descriptors
    udf_volume udf;                   // read when present; counted when usable
    std::int64_t volume_sectors = 0;  // the ISO 9660 volume space size
};

// Reads both file systems; what could not be followed is a warning.
disc_file_systems read_file_systems(const disc_image& image, diagnostics& found, const std::string& image_name);
// The same, in two steps: the walks, then their warnings (for trees kept
// from an earlier walk, which warn as the walk did).
disc_file_systems walk_file_systems(const disc_image& image);
void report_file_system_problems(const disc_file_systems& fs, diagnostics& found, const std::string& image_name);
// Each file system of an image read alone, its reads bounded by the image.
iso_volume read_iso(const disc_image& image);
udf_volume read_udf(const disc_image& image);

// Whether the image carries a UDF that could be read whole.
bool udf_usable(const disc_file_systems& fs);
// Every file of the trees, each extent once, in disc order.
std::vector<file_extent> file_extents(const disc_file_systems& fs);
// Whether a file of the trees has exactly this extent.
bool names_file(const disc_file_systems& fs, std::int64_t first, std::int64_t length);
// The sectors the file systems use: their structures (fixed) and their files.
void add_file_system_uses(const disc_file_systems& fs, sector_uses& uses);
// Whether the image holds a second layer after the first volume.
bool has_second_layer(const disc_file_systems& fs);

}  // namespace drovenna
