// The names of the game files in a folder.
//
// A listing line's path such as "\MOV\OPEN.PSS" names the file MOV/OPEN.PSS
// under the folder (MOV\OPEN.PSS on Windows): the backslashes separate the
// parts, a leading one stands for the folder itself. The table comes from
// anywhere, so a path is taken only when each of its parts can be a file
// name on both Windows and Linux and none can lead out of the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovenna {

// Why the path cannot name a file under a folder on both systems, in words
// that end a diagnostic; empty when it can.
std::string unsafe_path_reason(std::string_view listing_path);

// The path without its leading backslash, letters folded to lower case
// (ASCII only, as Windows compares names): two paths with the same key are
// one file on Windows.
std::string folded_key(std::string_view listing_path);
// A 64-bit hash (FNV-1a) of a key.
std::uint64_t key_hash(std::string_view key);
// key_hash(folded_key(listing_path)), without making the key.
std::uint64_t folded_key_hash(std::string_view listing_path);

// The file's path under `folder`, with the system's separator.
std::string path_in_folder(const std::string& folder, std::string_view listing_path);

// A listing path's parts, leading backslash dropped.
std::vector<std::string_view> path_parts(std::string_view listing_path);

// Lines whose paths are one file on Windows, or one of which is a folder in
// the other's path. Give each line's key hash with note_path; then, for
// each line again, its folder prefixes are looked up by folder_conflict.
struct path_record {
    std::uint64_t hash = 0;
    std::int64_t line = 0;
};
struct path_index {
    std::vector<path_record> paths;
};
void note_path(path_index& index, std::string_view listing_path, std::int64_t line);
// Sorts the index and returns the pairs of lines (earlier, later) whose
// paths have the same key, each later line paired with the first of them.
std::vector<std::pair<std::int64_t, std::int64_t>> same_paths(path_index& index);
// The line whose path is a folder of this path (compared by key), or 0.
std::int64_t folder_conflict(const path_index& index, std::string_view listing_path);

}  // namespace drovenna
