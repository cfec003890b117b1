// The image a program is given: a disc image file (.iso, or a raw .bin of
// the data track), or a cue sheet, whose first track is the disc's data
// track and names its file and its mode.
#pragma once

#include <string>

#include "cue_sheet.hpp"
#include "image.hpp"
#include "report.hpp"

namespace drovenna {

struct image_input {
    disc_image image;  // the data track's file; open only when the input is usable
    bool sheet = false;
    cue_sheet cue;  // the sheet, when the input is one
};

// Opens the image at `path`, or the data file of the sheet at `path`. A
// sheet's problems are errors, each on its line ("<sheet>:<line>: error:
// ..."); then nothing is opened and the result is false. Its warnings
// come before them, on their lines too. Through a sheet
// the layout and mode are the data track's, and the image ends where the
// data track ends in its file. Sys_error when a file cannot be opened or
// read.
bool open_image_input(const std::string& path, diagnostics& found, image_input& input);

}  // namespace drovenna
