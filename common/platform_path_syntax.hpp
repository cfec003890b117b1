// The syntax of Windows paths, as plain string work: separators, roots
// (drive letters, a server's share, the "\\?\" and "\\.\" forms), the long
// form a long path is handed to the system in, and the UTF-8 test that
// decides how a part of a path is read. Nothing here asks the system
// anything, so it is built on every host and tested there too; the Windows
// side of the platform layer (platform_windows_names.cpp) is its one user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovenna::platform::windows_path {

// "\" and "/" both separate the parts of a path.
bool is_separator(char c);
// The length of the root that starts the path, 0 when it has none: "C:\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\.\COM1\",
// "\" (the root of the working folder's drive) or "C:" (the working folder
// of drive C).
std::size_t root_length(std::string_view path);
// Whether two parts of paths (or two roots) name the same entry: letters
// compare without case (ASCII) and "\" and "/" are one separator.
bool same_part(std::string_view a, std::string_view b);

// Whether the system puts its working folder (of the path's drive) before
// the path: a path with no root, or a drive's working folder ("C:x").
bool goes_on_from_working_folder(std::string_view path);

// From this length on, a full path takes the long form: 248 is the longest
// folder CreateDirectory makes in the short one (MAX_PATH less room for an
// 8.3 name), and files go a little further.
constexpr std::size_t long_path_length = 248;

// Whether the system takes the name as it stands: "\\?\" (a whole path)
// or "\\.\" (a device) before it.
bool is_taken_as_is(std::wstring_view name);
// The long form of a full path: "\\?\" before it, "\\?\UNC\" in place of
// the "\\" of a server's share.
std::wstring long_form(std::wstring_view full);

// The length of the valid UTF-8 sequence of two or more bytes that starts
// at `at`, or 0 (an ASCII byte, or bytes that are no UTF-8).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
// Valid UTF-8, and something other than ASCII in it.
bool is_utf8_beyond_ascii(std::string_view text, bool& beyond_ascii);
bool is_utf8(std::string_view text);

}  // namespace drovenna::platform::windows_path
