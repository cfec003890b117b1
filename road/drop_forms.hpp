// The forms a file manager gives: one path, dropped onto a program.
//   lbaunpack IMAGE    the short unpack into a folder beside the image,
//                      named after its stem (game.iso -> game), or the
//                      next free "game (2)", "game (3)", ...
//   lbarepack WORKDIR  the short repack of the image the folder came from,
//                      into a new image beside the folder (game ->
//                      game-new.iso and game-new.lba; a .cue sheet gives
//                      game-new.cue and game-new.bin)
// The short unpack records in its work folder which image it came from
// (workdir/source.txt, source_record.hpp), so that the folder alone is
// enough to pack it back.
#pragma once

#include <string>

#include "work_folder.hpp"

namespace drovenna {

// The work folder for an image dropped onto lbaunpack: beside the image,
// named after its stem; when that name is taken by anything but an empty
// folder, the first free of "stem (2)", "stem (3)", ... Empty, with
// `problem` set, when the image is a folder or no name is free.
struct dropped_image {
    std::string folder;
    std::string problem;
};
dropped_image folder_for_dropped_image(const std::string& image);

// What a folder dropped onto lbarepack gives: the image it came from and
// the new image's name beside the folder. `problem` says what was expected
// when the path is not a folder that lbaunpack made.
struct dropped_folder {
    std::string image;
    std::string new_image;
    std::string problem;
};
dropped_folder repack_of_dropped_folder(const std::string& folder);

}  // namespace drovenna
