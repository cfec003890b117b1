// What a repack writes when asked, beside the new image and listing: the
// patch from the old image to the new one and its notes for players
// (--patch) and the map of the new disc (--map). Both are outputs like the others: written under temporary
// names once the new image is verified, and renamed with the rest.
#pragma once

#include "disc_map.hpp"
#include "job.hpp"
#include "outputs.hpp"
#include "patch.hpp"

namespace drovenna {

struct extras_written {
    patch_written patch;
    map_written map;
};

// Opens the old image for the patch, when one is asked for: called before
// the new image is written, so that an old image that cannot be read stops
// the run before it writes.
void start_patch(const repack_request& request, const repack_source& source, patch_checksums& sums);

// The patch with its notes for players (patch_notes.hpp), and the map,
// each when asked for, under temporary names. `image` is the file that
// holds the new image; `known_old`, when given, the old image's figures
// that the work folder's record keeps (patch.hpp: write_patch).
extras_written write_extras(const repack_request& request, const repack_source& source, const repack_plan& plan,
                            const repack_writes& writes, patch_checksums& sums, const image_hashes* known_old,
                            const std::string& image, temporary_file& patch, temporary_file& notes,
                            temporary_file& map);

// "patch: FILE (N MiB; applies to the old image of S bytes)", then the
// figures of both images and the notes' name, each on a line of its own:
//   "  base:   OLD, S bytes, CRC-32 c, MD5 m, SHA-1 s"
//   "  result: NEW, S bytes, CRC-32 c, MD5 m, SHA-1 s"
//   "  notes for players: FILE.txt"
// and "map: FILE (N runs, M KiB)".
void print_extras(const repack_request& request, const repack_source& source, const extras_written& extras);

}  // namespace drovenna
