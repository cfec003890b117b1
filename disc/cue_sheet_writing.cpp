#include "cue_sheet_writing.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "channel.hpp"
#include "cue_sheet.hpp"
#include "error.hpp"
#include "paths.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

// The parts of a path without its "." parts, which add nothing to it.
std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts = paths::path_parts_of(path);
    std::erase(parts, ".");
    return parts;
}

void append_part(std::string& path, std::string_view part) {
    if (!path.empty() && !platform::is_path_separator(path.back())) path += platform::path_separator();
    path += part;
}

std::string full_folder(const std::string& file_path) {
    std::string folder(paths::folder_prefix(file_path));
    std::string full;
    if (int code = platform::full_path(folder, full)) raise_file_error(folder.empty() ? "." : folder, code);
    return full;
}

// A path that reaches the file `name` of the old sheet's folder from the new
// sheet's folder (both full paths).
std::string path_from(const std::string& new_folder, const std::string& old_folder, const std::string& name) {
    // A name from a root reaches the same file from anywhere.
    if (platform::path_root_length(name) > 0) return name;
    std::size_t old_root = platform::path_root_length(old_folder);
    std::size_t new_root = platform::path_root_length(new_folder);
    std::vector<std::string_view> target = parts_of(std::string_view(old_folder).substr(old_root));
    std::vector<std::string_view> from = parts_of(std::string_view(new_folder).substr(new_root));
    bool same_root = platform::same_path_part(std::string_view(old_folder).substr(0, old_root),
                                              std::string_view(new_folder).substr(0, new_root));
    // The same folder: the name stays as written, separators and all.
    if (same_root && target.size() == from.size() &&
        std::equal(target.begin(), target.end(), from.begin(), platform::same_path_part)) {
        return name;
    }
    // A ".." in the name goes up from wherever the system has got to, which
    // is not the folder before it when that is a symbolic link: such a name
    // is kept whole after the way to the old folder.
    std::vector<std::string_view> name_parts = parts_of(name);
    std::string tail;
    if (std::find(name_parts.begin(), name_parts.end(), "..") == name_parts.end()) {
        target.insert(target.end(), name_parts.begin(), name_parts.end());
    } else {
        tail = name;
    }
    std::string path;
    if (same_root) {
        std::size_t common = 0;
        while (common < target.size() && common < from.size() && platform::same_path_part(target[common], from[common]))
            ++common;
        for (std::size_t i = common; i < from.size(); ++i) append_part(path, "..");
        for (std::size_t i = common; i < target.size(); ++i) append_part(path, target[i]);
    } else {
        // Another drive (Windows): only a path from the root gets there.
        path = old_folder.substr(0, old_root);
        for (std::string_view part : target) append_part(path, part);
    }
    if (!tail.empty()) append_part(path, tail);
    return path.empty() ? "." : path;
}

// The name field as the sheet holds it.
std::string name_field(const std::string& name, bool quoted) {
    if (!fits_quoted_field(name)) {
        fail(name + ": a cue sheet cannot name a file whose path holds a double quote or a control byte");
    }
    bool quote = quoted || name.empty() || name.find_first_of(" \t") != std::string::npos;
    return quote ? "\"" + name + "\"" : name;
}

}  // namespace

std::string rewrite_cue_sheet(const cue_sheet& sheet, const std::string& new_sheet_path,
                              const std::string& new_data_name) {
    if (!sheet.problems.empty() || sheet.data_file_line < 0) {
        raise_invalid_argument("rewrite_cue_sheet: " + sheet.path + " is not a usable sheet");
    }
    std::string old_folder = full_folder(sheet.path);
    std::string new_folder = full_folder(new_sheet_path);
    std::string data_name(paths::file_name(new_data_name));
    if (data_name.empty()) raise_invalid_argument("rewrite_cue_sheet: no file name in " + new_data_name);
    std::string out;
    out.reserve(sheet.text.size() + 256);
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < sheet.files.size(); ++i) {
        const cue_file_line& file = sheet.files[i];
        out.append(sheet.text, static_cast<std::size_t>(copied), static_cast<std::size_t>(file.name_begin - copied));
        bool data = static_cast<int>(i) == sheet.data_file_line;
        out += name_field(data ? data_name : path_from(new_folder, old_folder, file.name), file.quoted);
        copied = file.name_end;
    }
    out.append(sheet.text, static_cast<std::size_t>(copied));
    return out;
}

std::string data_file_for_sheet(const std::string& sheet_path) {
    // A sheet named ".cue" gives ".bin": its dot starts the extension.
    return std::string(paths::without_extension(sheet_path, paths::leading_dot::starts_extension)) + ".bin";
}

}  // namespace drovenna
