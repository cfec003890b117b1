// The work folder of the short forms: `lbaunpack image workdir` fills it,
// `lbarepack image workdir newimage` packs it back.
//   workdir/00file    the game's table, as the disc holds it
//   workdir/game.lba  its listing, as extract or extractor makes it
//   workdir/files/    every game file, as the long form unpacks them
//   workdir/source.txt  the full path of the image it came from (source_record.hpp)
//   workdir/file-stamps.txt  what tells that a file under files/ is untouched
//                            (file_stamps.hpp)
//   workdir/last-repack.txt  the new image the last short repack made, and
//                            how (last_repack.hpp)
//   workdir/file-systems.txt  the image's ISO 9660, Joliet and UDF trees
//                             (file_systems_record.hpp)
#pragma once

#include <string>

namespace drovenna {

struct work_folder {
    std::string folder, table, listing, files, source, stamps, last_repack, file_systems;
};

work_folder work_folder_of(const std::string& folder);

}  // namespace drovenna
