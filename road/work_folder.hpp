// The work folder of the short forms: `lbaunpack image workdir` fills it,
// `lbarepack image workdir newimage` packs it back.
//   workdir/00file    the game's table, as the disc holds it
//   workdir/game.lba  its listing, as extract or extractor makes it
//   workdir/files/    every game file, as the long form unpacks them
//   workdir/source.txt  the full path of the image it came from (drop_forms.hpp)
//   workdir/file-stamps.txt  what tells that a file under files/ is untouched
//                            (file_stamps.hpp)
//   workdir/last-repack.txt  the new image the last short repack made, and
//                            how (last_repack.hpp)
#pragma once

#include <string>

#include "image.hpp"
#include "table_search.hpp"

namespace drovenna {

struct work_folder {
    std::string folder, table, listing, files, source, stamps, last_repack;
};

work_folder work_folder_of(const std::string& folder);

// The new listing beside the new image: the image's name with ".lba" for
// its extension ("new.iso" and "new" give "new.lba", "new.v2.iso" gives
// "new.v2.lba"). Empty when the image's name ends in ".lba" itself.
std::string listing_beside(const std::string& new_image);

// Writes the table's bytes, read from the image, and the listing that the
// layout's extractor makes of them, into the work folder (which exists).
void write_table_and_listing(const disc_image& image, const table_candidate& table, const work_folder& work);

}  // namespace drovenna
