/*
 * Takes paths apart as text, with the platform layer deciding what a separator and a root are;
 * every split starts from file_name_start, which skips the root and then moves past the last
 * separator.
 */
#include "paths.hpp"

#include "platform.hpp"

namespace drovenna::paths {

std::size_t file_name_start(std::string_view path) {
    std::size_t start = platform::path_root_length(path);
    for (std::size_t i = start; i < path.size(); ++i) {
        if (platform::is_path_separator(path[i])) start = i + 1;
    }
    return start;
}

std::string_view file_name(std::string_view path) { return path.substr(file_name_start(path)); }

std::string_view folder_prefix(std::string_view path) { return path.substr(0, file_name_start(path)); }

std::string_view without_extension(std::string_view path, leading_dot dot) {
    const std::size_t name = file_name_start(path);
    const std::size_t last_dot = path.rfind('.');
    if (last_dot == std::string_view::npos || last_dot < name) return path;
    // With starts_extension a dotted name loses everything: "dir/.cue" gives "dir/".
    if (last_dot == name && dot == leading_dot::belongs_to_stem) return path;
    return path.substr(0, last_dot);
}

std::string_view file_stem(std::string_view path, leading_dot dot) { return file_name(without_extension(path, dot)); }

std::string_view without_trailing_separators(std::string_view path) {
    // Every trailing separator goes: "work//" gives "work".
    while (path.size() > platform::path_root_length(path) + 1 && platform::is_path_separator(path.back())) {
        path.remove_suffix(1);
    }
    return path;
}

std::vector<std::string_view> path_parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0; from < path.size();) {
        std::size_t end = from;
        while (end < path.size() && !platform::is_path_separator(path[end])) ++end;
        // Runs of separators give no empty parts: "a//b/" gives "a" and "b".
        if (end > from) parts.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

bool inside_folder(std::string_view path, std::string_view folder) {
    const std::vector<std::string_view> outer = path_parts_of(folder), inner = path_parts_of(path);
    // Compared part by part, "/a/bc" is not under "/a/b"; a folder with no parts, such as "/" on
    // POSIX, holds every path.
    if (inner.size() < outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (!platform::same_path_part(outer[i], inner[i])) return false;
    }
    return true;
}

}  // namespace drovenna::paths
