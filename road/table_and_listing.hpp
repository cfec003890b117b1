// What the short forms write of a table and its listing: the short unpack's
// table and listing in the work folder (work_folder.hpp), and the name of
// the short repack's new listing beside its new image.
#pragma once

#include <string>

#include "image.hpp"
#include "table_search.hpp"
#include "work_folder.hpp"

namespace drovenna {

// The new listing beside the new image: the image's name with ".lba" for
// its extension ("new.iso" and "new" give "new.lba", "new.v2.iso" gives
// "new.v2.lba"). Empty when the image's name ends in ".lba" itself.
std::string listing_beside(const std::string& new_image);

// Writes the table's bytes, read from the image, and the listing that the
// layout's extractor makes of them, into the work folder (which exists).
void write_table_and_listing(const disc_image& image, const table_candidate& table, const work_folder& work);

}  // namespace drovenna
