/*
 * Matches replacement files with listing lines in three steps, called in this order. index_lines
 * reads the listing into `source.lines` and `source.paths` and hashes each path twice, as written
 * and case folded. match_files sorts both hashes, walks the folder in name order, and looks up
 * each file's relative path, by exact hash first and folded hash second. confirm_paths then
 * compares the kept path text itself, since a hash alone can match by chance.
 */
#include "matching.hpp"

#include <algorithm>
#include <string_view>

#include "file_names.hpp"
#include "files.hpp"
#include "listing.hpp"
#include "platform.hpp"
#include "rebuild.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t max_replacement = std::int64_t{1} << 32;  // the listing's size field holds less
// A folder found at this depth is reported and not entered, which bounds walk_files' recursion at
// 64 levels below the folder of replacements.
constexpr int max_folder_depth = 64;

path_hashes lookup(const path_hashes& index, std::uint64_t hash) {
    auto from = std::lower_bound(index.begin(), index.end(), path_hash{hash, 0});
    auto to = std::upper_bound(index.begin(), index.end(), path_hash{hash, UINT32_MAX});
    return path_hashes(from, to);
}

// What a walk of the folder reads, and what it finds.
struct file_walk {
    const std::string& listing_name;
    const line_hashes& hashes;
    // Filled in the order the walk meets the files; match_files sorts them by line afterwards.
    std::vector<replacement>& replaced;
    diagnostics& found;
};

void match_file(file_walk& walk, const std::string& file, const std::string& path, const platform::file_stamp& stamp) {
    const std::int64_t size = stamp.size;
    // The exact hashes were taken with any leading backslash dropped (index_lines), to meet the
    // relative path that walk_files passes without its first backslash.
    path_hashes candidates = lookup(walk.hashes.exact, key_hash(path));
    if (candidates.empty()) candidates = lookup(walk.hashes.folded, folded_key_hash(path));
    // Exactly one candidate is needed; with none or several, the file is diagnosed and left out of
    // the replacements.
    if (candidates.size() != 1) {
        diagnose(walk.found, file, 0, true,
                 candidates.empty() ? "this file names no line of the listing " + walk.listing_name
                                    : "this file names " + std::to_string(candidates.size()) +
                                          " lines of the listing, whose paths differ only in letter case");
        return;
    }
    // For example, a file of exactly 4 294 967 296 bytes is refused.
    if (size >= max_replacement) {
        diagnose(walk.found, file, 0, true, "this file is 4 GiB or more: a listing line's size cannot hold it");
        return;
    }
    // `path` is filled later by confirm_paths; the placement and unit fields are filled by later
    // steps.
    replacement r;
    r.line = candidates[0].line;
    r.file = file;
    r.relative = path;
    r.stamp = stamp;
    r.size = size;
    walk.replaced.push_back(std::move(r));
}

// Every regular file under the folder of replacements, by its path relative to it.
void walk_files(file_walk& walk, const std::string& folder, const std::string& path, int depth) {
    // Sorting makes the order the files are met in independent of the order the platform lists
    // them in.
    std::vector<std::string> names;
    if (int code = platform::list_directory(folder, names)) raise_file_error(folder, code);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string file = folder + platform::path_separator() + name;
        // The root's path is empty, so file_path always begins with a backslash: root, then DATA,
        // then A.BIN gives \DATA\A.BIN. The substr(1) below drops that backslash.
        std::string file_path = path + "\\" + name;
        platform::file_stamp stamp;
        switch (platform::stamp_of_path(file, stamp)) {
            case platform::entry_type::regular:
                match_file(walk, file, file_path.substr(1), stamp);
                break;
            case platform::entry_type::directory: {
                // A folder whose path, case folded, is a line's path stands where the listing has
                // a file, so it is reported and its contents are not matched.
                if (!lookup(walk.hashes.folded, folded_key_hash(file_path)).empty()) {
                    diagnose(walk.found, file, 0, true, "this is a folder where the listing names a file");
                } else if (depth >= max_folder_depth) {
                    diagnose(walk.found, file, 0, true, "folders nested this deep name no file of the listing");
                } else {
                    walk_files(walk, file, file_path, depth + 1);
                }
                break;
            }
            default:
                // Any other entry type is reported and skipped.
                diagnose(walk.found, file, 0, true, "this is neither a file nor a folder");
        }
    }
}

}  // namespace

line_hashes index_lines(const std::string& listing_name, std::int64_t lines, repack_source& source) {
    // Made at their full size at once: grown by doubling, the three would
    // touch twice the memory they end with.
    line_hashes hashes;
    source.lines.reserve(static_cast<std::size_t>(lines));
    hashes.exact.reserve(static_cast<std::size_t>(lines));
    hashes.folded.reserve(static_cast<std::size_t>(lines));
    auto listing = open_in(listing_name);
    for (std::int64_t number = 1;; ++number) {
        // Taken before the entry is read, so it is the offset where this line begins.
        std::int64_t start = input_offset(*listing);
        path_text path;
        listing_entry entry = read_listing_entry(*listing, &path);
        if (entry.end) break;
        // The line's position in `source.lines`, shared by both hash vectors and later stored as
        // replacement::line.
        const auto index = static_cast<std::uint32_t>(source.lines.size());
        hashes.exact.push_back(
            {key_hash(std::string_view(path.bytes).substr(path.bytes.starts_with('\\') ? 1 : 0)), index});
        hashes.folded.push_back({folded_key_hash(path.bytes), index});
        line_info line;
        line.start = start;
        line.position = entry.position;
        line.first = line_sector(entry.offset, source.base);
        line.size = entry.size;
        // Every path goes into one string, found again by offset and size, rather than one string
        // per line.
        line.path_at = static_cast<std::int64_t>(source.paths.size());
        line.path_size = static_cast<std::int64_t>(path.bytes.size());
        source.paths += path.bytes;
        source.lines.push_back(line);
    }
    close_in(*listing);
    return hashes;
}

std::vector<replacement> match_files(const repack_request& request, line_hashes hashes, diagnostics& found) {
    std::vector<replacement> replaced;
    // Sorted here because lookup's binary search needs it; index_lines pushed them in line order.
    std::sort(hashes.exact.begin(), hashes.exact.end());
    std::sort(hashes.folded.begin(), hashes.folded.end());
    // A missing path, or one that is not a folder, gives one diagnostic and no replacements.
    if (platform::type_of_path(request.files_dir) != platform::entry_type::directory) {
        diagnose(found, request.files_dir, 0, true, "this is not a folder of replacement files");
        return replaced;
    }
    file_walk walk{request.listing_name, hashes, replaced, found};
    walk_files(walk, request.files_dir, "", 0);
    // The hashes are not needed any more: their memory goes back before the placement.
    path_hashes().swap(hashes.exact);
    path_hashes().swap(hashes.folded);
    std::sort(replaced.begin(), replaced.end(),
              [](const replacement& a, const replacement& b) { return a.line < b.line; });
    // Each neighbouring pair that names one line is reported and none is removed, so three files
    // on one line give two diagnostics.
    for (std::size_t i = 1; i < replaced.size(); ++i) {
        if (replaced[i].line == replaced[i - 1].line) {
            diagnose(
                found, replaced[i].file, 0, true,
                "this file and " + replaced[i - 1].file + " both name line " + std::to_string(replaced[i].line + 1));
        }
    }
    return replaced;
}

void confirm_paths(const repack_request& request, const repack_source& source, std::vector<replacement>& replaced,
                   diagnostics& found) {
    for (replacement& r : replaced) {
        // `r.line` came from a hash, so the listing's own path for that line is fetched and
        // compared as text.
        const line_info& line = source.lines[r.line];
        r.path = source.paths.substr(static_cast<std::size_t>(line.path_at), static_cast<std::size_t>(line.path_size));
        // Drops the folder's name and its separator, since walk_files built each file as files_dir
        // + separator + name.
        std::string relative = r.file.substr(request.files_dir.size() + 1);
        std::replace(relative.begin(), relative.end(), platform::path_separator(), '\\');
        // Both sides are case folded, so a file matched through the folded index passes; a
        // mismatch is diagnosed, and the replacement stays in the vector.
        if (folded_key(relative) != folded_key(r.path)) {
            diagnose(found, r.file, 0, true, "this file names no line of the listing " + request.listing_name);
        }
    }
}

}  // namespace drovenna
