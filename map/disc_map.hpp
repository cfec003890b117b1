// The disc map: an SVG picture of where everything lies on a disc, as a
// defragmenter shows a drive. Sectors are laid out in rows of cells, left to
// right and top to bottom from sector 0; every listing line's data is a run
// of cells coloured by its folder, what the disc itself holds is grey, and
// free sectors stay blank. Every run carries a <title> that a browser shows
// on hover: the line, its path, its sectors and its size.
//
// A program feeds the map what it knows, run by run, then writes it once.
// lbacheck knows the listing's lines; lbarepack also knows the table, the
// file systems' structures and where the repack put each changed file.
//
// The picture stays readable and small for any disc: a cell holds as many
// sectors as the disc needs to fit in max_map_height pixels, and runs
// smaller than a cell that lie side by side in a row become one run that
// says how many files it holds. The map is written as it is drawn, layer by
// layer in disc order; it keeps the runs (a few dozen bytes each) and the
// paths (their first and last bytes when longer than max_map_path), nothing
// per element. A title shows at most max_title_name bytes of a name, its
// start and its end (the file's own name): the file stays under 10 MB for
// 20,000 lines whatever bytes their paths hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel.hpp"

namespace drovenna {

// What a run of sectors is.
enum class map_kind : std::uint8_t {
    line,       // a listing line's data where it lies
    moved,      // a line's data at the new place the repack moved it to
    in_place,   // a line's data the repack wrote anew where it lay (outlined)
    structure,  // what the disc itself holds: the table, volume descriptors, directories, path tables (grey)
    old_place,  // the sectors a moved line left (hatched where nothing uses them any more)
};

// The bytes of a path or a name kept for the titles: a longer one keeps its
// first map_path_head bytes and its last ones.
constexpr std::size_t max_map_path = 255;
constexpr std::size_t map_path_head = 32;
// The bytes of XML text that a title shows of one name at most.
constexpr std::size_t max_title_name = 96;
// The height of the cells in pixels at most: larger discs get more sectors
// a cell.
constexpr std::int64_t max_map_height = 1536;

struct map_run {
    std::int64_t first = 0;     // its first sector on the disc
    std::int64_t sectors = 0;   // 0 for an empty file, drawn as a thin mark at its sector
    std::int64_t size = 0;      // bytes; 0 for a structure or an old place
    std::int64_t line = 0;      // the listing line, from 1; 0 for a structure
    std::uint32_t name_at = 0;  // its path (or a structure's name) in disc_map::names
    std::uint32_t name_size = 0;
    bool name_cut = false;  // bytes were left out after the first map_path_head
    map_kind kind = map_kind::line;
};

struct disc_map {
    std::string caption;            // the line above the picture: what the map shows
    std::int64_t disc_sectors = 0;  // the disc's sectors when known; else the map ends with the last run
    bool repack = false;            // the map of a repack: the totals also say what moved
    std::vector<map_run> runs;
    std::string names;  // the paths and names of the runs, one after the other
};

// A listing line's data: `size` bytes from sector `first` (as tablebuild
// writes it: the data offset / 2048 + the base sector). Kind line, moved or
// in_place.
void add_map_line(disc_map& map, std::int64_t line, std::string_view path, std::int64_t first, std::int64_t size,
                  map_kind kind = map_kind::line);
// What the disc itself holds, grey: "table 00FILE", "volume descriptors", ...
void add_map_structure(disc_map& map, std::string_view name, std::int64_t first, std::int64_t sectors);
// The sectors that a moved line's data took before the repack.
void add_map_old_place(disc_map& map, std::int64_t line, std::string_view path, std::int64_t first,
                       std::int64_t sectors);

// What the totals under the picture say.
struct map_totals {
    std::int64_t files = 0;              // runs of listing lines (line, moved, in_place)
    std::int64_t empty_files = 0;        // of them, the ones without data
    std::int64_t end = 0;                // the sectors shown: [0, end)
    std::int64_t used = 0;               // sectors that line data or a structure takes
    std::int64_t free = 0;               // end - used
    std::int64_t shared_extents = 0;     // extents that two lines or more share exactly
    std::int64_t sharing_lines = 0;      // the lines of those extents
    std::int64_t overlapping_lines = 0;  // lines whose data partly overlaps another line's
    std::int64_t moved = 0, in_place = 0;
    std::int64_t freed = 0;  // sectors of old places that nothing uses any more
};

struct map_written {
    std::int64_t runs = 0;   // the runs drawn, each one element with its title
    std::int64_t bytes = 0;  // the SVG's size
    map_totals totals;
};

// The totals of what was fed, as the picture will say them. Sorts the runs.
map_totals disc_map_totals(disc_map& map);

// Writes the SVG to an open output, for a program that names its outputs
// itself (lbarepack: beside its other outputs, renamed with them). Sorts
// the runs.
map_written write_disc_map(disc_map& map, out_channel& out);

// Writes the SVG to `target`, which it takes only once complete
// (output_file.hpp). A failure leaves nothing behind and is a Sys_error
// naming `target`.
map_written write_disc_map_file(disc_map& map, const std::string& target);

}  // namespace drovenna
