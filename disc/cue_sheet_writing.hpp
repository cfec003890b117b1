// Writing a cue sheet again for another folder: the same text with its FILE
// names made to reach the same files from there (cue_sheet.hpp reads one).
#pragma once

#include <string>

namespace drovenna {

struct cue_sheet;

// The text of a new sheet at `new_sheet_path`, for a usable `sheet`: the old
// one with the data track's FILE line naming `new_data_name` (its last part
// only: the new data file lies beside the new sheet), every other FILE line
// naming a path that reaches its file from the new sheet's folder (relative
// when both folders have one root, else from the root), every other byte as
// it was. A name is quoted when it was, or when it holds a space or a tab.
// Sys_error when a folder's full path cannot be found (see
// platform::full_path: on POSIX both folders must exist); Failure when a name
// cannot be written in a sheet (it holds a double quote or a control byte
// other than a tab).
std::string rewrite_cue_sheet(const cue_sheet& sheet, const std::string& new_sheet_path,
                              const std::string& new_data_name);

// The new data file of a new sheet: beside it, its name with ".bin" for the
// extension ("out/game.cue" -> "out/game.bin"), whatever the track's mode.
std::string data_file_for_sheet(const std::string& sheet_path);

}  // namespace drovenna
