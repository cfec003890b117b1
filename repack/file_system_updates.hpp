// The disc's file systems (file_systems.hpp) as the repack keeps them true:
// ISO 9660 (what the console reads) and the UDF bridge of DVD images (what a
// PC reads first), kept true where it is usable.
//
// The one thing the repack tells them is an extent move: "the records of
// the file at (old sector, old size) now say (new sector, new size)". Each
// file system finds its own records of that file and updates them, so that
// the writer and the verifier never ask which file systems an image carries.
// (A move may name the one ISO 9660 record it is for: extent_move.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_systems.hpp"
#include "image.hpp"
#include "report.hpp"
#include "sector_file.hpp"

namespace drovenna {

struct extent_move {
    std::int64_t old_first = 0, old_size = 0;
    std::int64_t new_first = 0, new_size = 0;
    // Which records follow: every record of the old extent, or, where lines
    // that share it part (record_moves.hpp), one ISO 9660 record alone (its
    // index in iso_volume::records) or none; the UDF entries when `udf`.
    static constexpr std::int64_t every_record = -1, no_record = -2;
    std::int64_t iso_record = every_record;
    bool udf = true;
};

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

// Reads back what the updates wrote: every ISO 9660 record of a moved file
// says its new extent, the volume descriptors the grown size, and a grown
// UDF ends with an anchor. An error naming what is wrong when not.
void verify_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves, std::int64_t data_end,
                         std::int64_t new_end, const disc_image& written);

}  // namespace drovenna
