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

// Whether the folder holds an unpack of `image` (the same file by its full
// path) that did not finish (source_record.hpp), and nothing that the
// unpack does not make.
bool holds_unfinished_unpack_of(const work_folder& work, const std::string& image);
// Empties the folder of such an unpack: its files, table, listing and
// records, the source record last. Anything the unpack never makes (a
// link among the files) stops it with a Sys_error, and stays.
void clear_unfinished_unpack(const work_folder& work);

}  // namespace drovenna
