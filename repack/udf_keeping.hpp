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
// what differs.
std::string udf_difference(const udf_volume& old_udf, const udf_volume& written, const std::vector<extent_move>& moves,
                           std::int64_t data_end, std::int64_t new_end);

}  // namespace drovenna
