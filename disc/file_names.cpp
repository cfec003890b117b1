/*
 * Checks the backslash-separated paths of a listing so that each part can be a file name on both
 * Windows and Linux, and builds the file's path under a folder. It also finds lines whose paths
 * clash on Windows. note_path records one hash of each path's case-folded key per line. same_paths
 * then sorts that index and pairs lines whose keys match. Only after that sort may folder_conflict
 * binary-search the index for a path's folder prefixes.
 */
#include "file_names.hpp"

#include <algorithm>
#include <array>

#include "ascii.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

// Longer parts are no file name on the usual file systems of either system.
constexpr std::size_t max_part_length = 255;

// Names that Windows gives to devices, whatever the extension: a file
// called NUL.TXT cannot be made there, and writing to it writes nowhere.
constexpr std::array<std::string_view, 6> device_names = {"con", "prn", "aux", "nul", "conin$", "conout$"};

// The stem is the part up to its first dot, lower-cased, with trailing spaces dropped. For
// example, "Nul .txt" becomes "nul ", then "nul", and is a device name.
bool is_device_name(std::string_view part) {
    std::string stem = ascii_lower_case(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (std::find(device_names.begin(), device_names.end(), stem) != device_names.end()) return true;
    // COM0-COM9 and LPT0-LPT9.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

// The checks run in order and the first that fails gives the reason. An empty result means the
// part passed all of them.
std::string part_reason(std::string_view part) {
    if (part.empty()) return "it has an empty part (two backslashes in a row, or one at the end)";
    if (part == "." || part == "..") return "its part " + quoted_text(part) + " would lead out of its folder";
    if (part.size() > max_part_length) return "its part " + quoted_text(part) + " is longer than 255 bytes";
    for (char c : part) {
        if (is_control_byte(c)) return "its part " + quoted_text(part) + " holds a control byte";
        // '/' is refused here too, so a part can never carry a Linux separator into the path.
        if (std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) {
            return "its part " + quoted_text(part) + " holds \"" + c + "\", which a Windows file name cannot hold";
        }
    }
    if (part.back() == '.' || part.back() == ' ') {
        return "its part " + quoted_text(part) + " ends in a dot or a space, which Windows drops";
    }
    if (is_device_name(part)) return "its part " + quoted_text(part) + " is the name of a Windows device";
    return {};
}

// Only one leading backslash is dropped. In "\\x" the second one stays and yields an empty first
// part.
std::string_view without_root(std::string_view path) {
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    return path;
}

}  // namespace

// There is always at least one part. An empty path gives one empty part, and a trailing backslash
// gives an empty last part. "\MOV\OPEN.PSS" gives "MOV" and "OPEN.PSS". The views point into
// listing_path, which must outlive them.
std::vector<std::string_view> path_parts(std::string_view listing_path) {
    std::string_view rest = without_root(listing_path);
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t cut = rest.find('\\');
        parts.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        rest.remove_prefix(cut + 1);
    }
}

std::string unsafe_path_reason(std::string_view listing_path) {
    // A path that is empty or only the root is caught here. Otherwise its single empty part would
    // be blamed on doubled backslashes.
    if (without_root(listing_path).empty()) return "it names no file";
    for (std::string_view part : path_parts(listing_path)) {
        std::string reason = part_reason(part);
        if (!reason.empty()) return reason;
    }
    return {};
}

std::string folded_key(std::string_view listing_path) { return ascii_lower_case(without_root(listing_path)); }

namespace {

constexpr std::uint64_t hash_start = 0xCBF29CE484222325ULL;

// The byte is taken as unsigned so that bytes above 127 do not sign-extend before the xor.
std::uint64_t hash_next(std::uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL; }

}  // namespace

std::uint64_t key_hash(std::string_view key) {
    std::uint64_t hash = hash_start;
    for (char c : key) hash = hash_next(hash, c);
    return hash;
}

// This folds and strips the root byte by byte exactly as folded_key does, so the result equals
// key_hash of that key.
std::uint64_t folded_key_hash(std::string_view listing_path) {
    std::uint64_t hash = hash_start;
    for (char c : without_root(listing_path)) hash = hash_next(hash, ascii_lower(c));
    return hash;
}

// A separator is added only when the path so far does not already end in one or in '/'. An empty
// folder therefore gives a relative path. Folder "out" and "\MOV\OPEN.PSS" give "out", separator,
// "MOV", separator, "OPEN.PSS".
std::string path_in_folder(const std::string& folder, std::string_view listing_path) {
    std::string path = folder;
    for (std::string_view part : path_parts(listing_path)) {
        if (!path.empty() && path.back() != platform::path_separator() && path.back() != '/') {
            path += platform::path_separator();
        }
        path += part;
    }
    return path;
}

void note_path(path_index& index, std::string_view listing_path, std::int64_t line) {
    index.paths.push_back({folded_key_hash(listing_path), line});
}

std::vector<std::pair<std::int64_t, std::int64_t>> same_paths(path_index& index) {
    std::sort(index.paths.begin(), index.paths.end(), [](const path_record& a, const path_record& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.line < b.line;
    });
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    for (std::size_t i = 0, first = 0; i < index.paths.size(); ++i) {
        if (i == 0 || index.paths[i].hash != index.paths[i - 1].hash) {
            first = i;
            continue;
        }
        pairs.emplace_back(index.paths[first].line, index.paths[i].line);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return pairs;
}

std::int64_t folder_conflict(const path_index& index, std::string_view listing_path) {
    std::string key = folded_key(listing_path);
    // Each backslash in the key ends a folder prefix, so "mov\open.pss" tries "mov". lower_bound
    // lands on the earliest line with that hash, and 0 is returned when no prefix matches.
    for (std::size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1)) {
        std::uint64_t hash = key_hash(std::string_view(key).substr(0, cut));
        auto found = std::lower_bound(index.paths.begin(), index.paths.end(), hash,
                                      [](const path_record& r, std::uint64_t h) { return r.hash < h; });
        if (found != index.paths.end() && found->hash == hash) return found->line;
    }
    return 0;
}

}  // namespace drovenna
