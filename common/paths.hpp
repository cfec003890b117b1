// The parts of a path as the programs take them apart: the file's name, its
// folder, its stem, the names between separators. Pure text: nothing here
// asks the system whether a path exists. What a separator and a root are is
// the platform layer's ("/" on POSIX; "\" and "/" on Windows, whose roots
// also include drive letters, "C:" and "C:\", and "\\server\share\").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drovenna::paths {

// Where the last part of the path starts: after its last separator, or
// after its root ("C:name" on Windows gives "name"); the path's end when it
// ends in a separator.
std::size_t file_name_start(std::string_view path);

// The last part of the path, a file's name in its folder: "dir/game.bin"
// gives "game.bin", "dir/" and "/" give "".
std::string_view file_name(std::string_view path);

// The path without its last part, as a prefix that a name can follow: "",
// "dir/", "/", "C:" (Windows).
std::string_view folder_prefix(std::string_view path);

// How a name that starts with a dot (".cue", ".profile") is read: its dot
// either starts its extension or belongs to its stem.
enum class leading_dot { starts_extension, belongs_to_stem };

// The path without the extension of its last part (the bytes from its last
// dot on): "out/game.v2.cue" gives "out/game.v2"; a dot in a folder's name
// is no extension ("my.disc/game" stays whole).
std::string_view without_extension(std::string_view path, leading_dot dot);

// The last part of the path without its extension: "out/game.v2.cue" gives
// "game.v2".
std::string_view file_stem(std::string_view path, leading_dot dot);

// The path without the separators it ends in ("work/" gives "work"), for
// naming what lies beside a folder; a root, or a path of one byte, stays
// as it is ("/" and "C:\" too).
std::string_view without_trailing_separators(std::string_view path);

// The parts of a path between its separators, without empty ones. The
// root's own parts are included ("C:" on Windows), "." and ".." are kept as
// written.
std::vector<std::string_view> path_parts_of(std::string_view path);

// Whether the full path `path` is `folder` or lies under it, part by part as
// the system compares names (platform::same_path_part). Both are full paths
// (platform::full_path): nothing here resolves "." or "..".
bool inside_folder(std::string_view path, std::string_view folder);

}  // namespace drovenna::paths
