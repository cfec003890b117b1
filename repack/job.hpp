// The values of one repack, each made by one step and read by the steps
// after it, in the order lbarepack's run calls them:
//   - repack_request: the names and options given;
//   - repack_source: what was read of the images, the listing and the work
//     folder's records;
//   - repack_plan: what the plan decides before anything is written: the
//     replacements and where each goes, the units written, the table's
//     place, where the new image ends;
//   - repack_writes: what the writing learns: the bytes and sectors written,
//     the digests of what was written, how much was read back already, the
//     UDF entries updated.
// A step takes what it reads (const) and fills what it makes; the problems
// found (report.hpp) go beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cue_sheet.hpp"
#include "file_stamps.hpp"
#include "file_systems.hpp"
#include "image.hpp"
#include "placement.hpp"

namespace drovenna {

// A listing line as the placement sees it; line i is listing line i + 1.
struct line_info {
    std::int64_t start = 0;     // its first byte in the listing
    std::int64_t position = 0;  // of its location field in the table
    std::int64_t first = 0;     // its first sector
    std::int64_t size = 0;
    std::int64_t path_at = 0;  // its path in repack_source::paths
    std::int64_t path_size = 0;
};

enum class placement { unchanged, in_place, moved };

struct replacement {
    std::size_t line = 0;  // index in the lines, by line number
    std::string file;      // the replacement file
    std::string path;      // the listing path it replaces
    std::string relative;  // its path under the folder, with backslashes (file_stamps.hpp)
    platform::file_stamp stamp;  // as the folder was walked
    std::int64_t size = 0;
    bool digest_known = false;  // its stamp tells that it holds the bytes of a known digest
    std::uint64_t known_digest = 0;
    placement where = placement::unchanged;
    std::int64_t new_first = 0;
    std::size_t unit = 0;  // the replacements that share one new extent
};

// Replacements that are written once, to one extent.
struct unit {
    std::size_t leader = 0;  // the replacement whose file is written
    std::int64_t old_first = 0, old_sectors = 0;
    std::int64_t lines = 0;
    bool owns_old = false;  // nothing else uses the old sectors: the rest of them is zero-filled
    bool kept = false;      // in place: the new image holds these bytes already, and they are not written
};

struct repack_request {
    std::string table_name, listing_name, image_name, files_dir, new_image_name, new_listing_name;
    std::string patch_name, map_name;  // --patch and --map; empty when not asked for
    bool whole_asked = false;          // --whole
    bool only_changes_shown = false;   // the report leaves out unchanged files (the short form's thousands)
    // The short forms' records in the work folder (empty in the long form):
    // the stamps of its files, and the last new image made from it.
    std::string stamps_name, last_repack_name;
    std::string work_folder_name;  // the short forms' work folder
    // The short forms' record of the old image's file systems (empty in the
    // long form: kept_trees.hpp).
    std::string file_systems_name;
};

struct repack_source {
    std::int64_t base = 0;  // the table's base (check.hpp)
    disc_image image;
    bool sheet = false;  // the images are cue sheets
    cue_sheet cue;
    // The image's data file and the new one: the images themselves, or the
    // data track's files when the images are cue sheets.
    std::string image_file, new_image_file;
    std::string new_sheet_text;  // the new sheet, made before anything is written
    file_stamps stamps;          // the work folder's record of its files
    disc_file_systems file_systems;
    bool file_systems_walked = false;  // read from the image this run, not from the record (kept_trees.hpp)
    std::vector<line_info> lines;
    std::string paths;  // every line's path as written, one after the other
};

struct repack_plan {
    std::vector<replacement> replaced;
    std::vector<unit> units;
    std::int64_t table_first = -1, table_size = 0;
    std::int64_t append_first = 0;  // where moved data begins
    std::int64_t data_end = 0;      // the sector after the last moved data; 0 when nothing moved
    std::int64_t new_end = 0;       // the sectors of the new image when it grows (data and a UDF anchor); else 0
};

struct repack_writes {
    std::int64_t bytes_written = 0;
    std::int64_t udf_entries_updated = 0;  // UDF file entries whose bytes changed
    std::vector<sector_range> written;     // the sectors of the new image written, in the order written
    std::vector<std::uint64_t> unit_digests;  // by unit: of the leader's bytes, as written
    std::uint64_t new_listing_digest = 0;     // of the new listing's bytes as written (digest.hpp)
    std::uint64_t table_digest = 0;           // of the new table's bytes as written into the image
    bool past_old_end_written = false;        // while the copy ran (write_while_copying)
    bool past_old_end_verified = false;       // read back while the copy ran (verify_while_copying)
    std::size_t written_verified = 0;         // the first `written` ranges, read back then
};

// The sectors a line's data takes.
inline std::int64_t line_end(const line_info& line) { return line.first + sectors_of(line.size); }


}  // namespace drovenna
