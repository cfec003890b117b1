// The disc's file systems as the repack keeps them true: ISO 9660 (what the
// console reads) and the UDF bridge of DVD images (what a PC reads first).
//
// The one thing the repack tells them is an extent move: "the records of
// the file at (old sector, old size) now say (new sector, new size)". Each
// file system finds its own records of that file and updates them, so that
// the writer and the verifier never ask which file systems an image carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"
#include "iso9660.hpp"
#include "placement.hpp"
#include "report.hpp"
#include "sector_file.hpp"
#include "udf.hpp"

namespace drovenna {

struct extent_move {
    std::int64_t old_first = 0, old_size = 0;
    std::int64_t new_first = 0, new_size = 0;
};

// A file of a file system's tree: its first sector and its length.
struct file_extent {
    std::int64_t first = 0;
    std::int64_t length = 0;
    bool operator==(const file_extent&) const = default;
};

struct disc_file_systems {
    iso_volume iso;
    bool udf_present = false;         // a UDF recognition sequence follows the ISO 9660 descriptors
    udf_volume udf;                   // read when present; kept true when usable
    std::int64_t volume_sectors = 0;  // the ISO 9660 volume space size
};

// Reads both file systems; what could not be followed is a warning.
disc_file_systems read_file_systems(const disc_image& image, diagnostics& found, const std::string& image_name);

// Every file of the trees, each extent once, in disc order.
std::vector<file_extent> file_extents(const disc_file_systems& fs);
// Whether a file of the trees has exactly this extent.
bool names_file(const disc_file_systems& fs, std::int64_t first, std::int64_t length);
// The sectors the file systems use: their structures (fixed) and their files.
void add_file_system_uses(const disc_file_systems& fs, sector_uses& uses);
// Whether the image holds a second layer after the first volume.
bool has_second_layer(const disc_file_systems& fs);

// Before anything is written: the moves that a file system cannot record
// are errors; a UDF that cannot be kept true is a warning naming why.
void check_moves(const disc_file_systems& fs, const std::vector<extent_move>& moves, diagnostics& found,
                 const std::string& image_name);

// The sectors of the new image when moved data ends at `data_end` past the
// old end: the data, and a UDF anchor after it where UDF is kept.
std::int64_t image_end_after_growth(const disc_file_systems& fs, std::int64_t data_end);

// Writes every record update into the new image; `data_end` and `new_end`
// are 0 when the image does not grow. Returns the UDF entries whose bytes
// changed.
std::int64_t update_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves,
                                 std::int64_t data_end, std::int64_t new_end, sector_file& image);

// Reads the file systems of the written image again: every record of a
// moved file says its new extent, and a grown UDF ends with an anchor.
// An error naming what is wrong when not.
void verify_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves, std::int64_t data_end,
                         std::int64_t new_end, const disc_image& written);

}  // namespace drovenna
