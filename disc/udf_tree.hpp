// Inside the UDF reader only (see udf.hpp): the reading under way, which
// the way in (udf_volume.cpp) fills with the partition and hands to the
// tree walk (udf_tree.cpp).
#pragma once

#include <cstdint>

#include "udf.hpp"

namespace drovenna::udf {

struct udf_read {
    sector_reader read;
    void* context;
    std::int64_t image_sectors;
    udf_volume& volume;
};

// Walks the tree from the file set descriptor at block `file_set_block` of
// the partition that `r.volume` gives (its blocks inside the image), listing
// every file in `r.volume.files` and the structures read. Whether the volume
// is usable: false with `r.volume.stopped` saying why.
bool read_tree(udf_read& r, std::int64_t file_set_block);

}  // namespace drovenna::udf
