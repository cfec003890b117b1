// The UDF side of the file systems' seam (file_system_updates.hpp): the file
// entries of moved or resized files, and, when the image grows, the
// partition's length, the integrity descriptor's size table and an anchor
// at the new last sector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system_updates.hpp"

namespace drovenna {

// The entries a move concerns: a file entry whose one contiguous extent is
// the old extent, with the old size. Empty files never match.
bool udf_file_matches(const udf_file& file, const extent_move& move);

// Errors for moves whose new size an entry cannot describe in its block.
void check_udf_moves(const udf_volume& udf, const std::vector<extent_move>& moves, diagnostics& found,
                     const std::string& image_name);

// The updates; returns the entries whose bytes changed.
std::int64_t update_udf(const udf_volume& udf, const std::vector<extent_move>& moves, std::int64_t data_end,
                        std::int64_t new_end, sector_file& image);

// An empty text when the written image's UDF says what the moves say, else
// what differs. Only what the updates wrote is read back, a sector each:
// the entry of every moved file, the anchor the others copy, and, when the
// image grew, its last sector's anchor and the partition descriptors. The
// rest of the tree is the old image's bytes (copied, or left in place by an
// update), and walking it again would read a sector for each of its files.
std::string udf_difference(const udf_volume& old_udf, const disc_image& written, const std::vector<extent_move>& moves,
                           std::int64_t data_end, std::int64_t new_end);

}  // namespace drovenna
