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
constexpr int max_folder_depth = 64;

path_hashes lookup(const path_hashes& index, std::uint64_t hash) {
    auto from = std::lower_bound(index.begin(), index.end(), path_hash{hash, 0});
    auto to = std::upper_bound(index.begin(), index.end(), path_hash{hash, UINT32_MAX});
    return path_hashes(from, to);
}

void match_file(repack_job& job, const std::string& file, const std::string& path, const platform::file_stamp& stamp) {
    const std::int64_t size = stamp.size;
    path_hashes candidates = lookup(job.exact, key_hash(path));
    if (candidates.empty()) candidates = lookup(job.folded, folded_key_hash(path));
    if (candidates.size() != 1) {
        diagnose(job.found, file, 0, true,
                 candidates.empty() ? "this file names no line of the listing " + job.listing_name
                                    : "this file names " + std::to_string(candidates.size()) +
                                          " lines of the listing, whose paths differ only in letter case");
        return;
    }
    if (size >= max_replacement) {
        diagnose(job.found, file, 0, true, "this file is 4 GiB or more: a listing line's size cannot hold it");
        return;
    }
    replacement r;
    r.line = candidates[0].line;
    r.file = file;
    r.relative = path;
    r.stamp = stamp;
    r.size = size;
    job.replaced.push_back(std::move(r));
}

// Every regular file under the folder of replacements, by its path relative to it.
void walk_files(repack_job& job, const std::string& folder, const std::string& path, int depth) {
    std::vector<std::string> names;
    if (int code = platform::list_directory(folder, names)) raise_file_error(folder, code);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string file = folder + platform::path_separator() + name;
        std::string file_path = path + "\\" + name;
        platform::file_stamp stamp;
        switch (platform::stamp_of_path(file, stamp)) {
            case platform::entry_type::regular:
                match_file(job, file, file_path.substr(1), stamp);
                break;
            case platform::entry_type::directory: {
                if (!lookup(job.folded, folded_key_hash(file_path)).empty()) {
                    diagnose(job.found, file, 0, true, "this is a folder where the listing names a file");
                } else if (depth >= max_folder_depth) {
                    diagnose(job.found, file, 0, true, "folders nested this deep name no file of the listing");
                } else {
                    walk_files(job, file, file_path, depth + 1);
                }
                break;
            }
            default:
                diagnose(job.found, file, 0, true, "this is neither a file nor a folder");
        }
    }
}

}  // namespace

void index_lines(repack_job& job, std::int64_t lines) {
    // Made at their full size at once: grown by doubling, the three would
    // touch twice the memory they end with.
    job.lines.reserve(static_cast<std::size_t>(lines));
    job.exact.reserve(static_cast<std::size_t>(lines));
    job.folded.reserve(static_cast<std::size_t>(lines));
    auto listing = open_in(job.listing_name);
    for (std::int64_t number = 1;; ++number) {
        std::int64_t start = input_offset(*listing);
        path_text path;
        listing_entry entry = read_listing_entry(*listing, &path);
        if (entry.end) break;
        const auto index = static_cast<std::uint32_t>(job.lines.size());
        job.exact.push_back(
            {key_hash(std::string_view(path.bytes).substr(path.bytes.starts_with('\\') ? 1 : 0)), index});
        job.folded.push_back({folded_key_hash(path.bytes), index});
        line_info line;
        line.start = start;
        line.position = entry.position;
        line.first = line_sector(entry.offset, job.base);
        line.size = entry.size;
        line.path_at = static_cast<std::int64_t>(job.paths.size());
        line.path_size = static_cast<std::int64_t>(path.bytes.size());
        job.paths += path.bytes;
        job.lines.push_back(line);
    }
    close_in(*listing);
}

void match_files(repack_job& job) {
    std::sort(job.exact.begin(), job.exact.end());
    std::sort(job.folded.begin(), job.folded.end());
    if (platform::type_of_path(job.files_dir) != platform::entry_type::directory) {
        diagnose(job.found, job.files_dir, 0, true, "this is not a folder of replacement files");
        return;
    }
    walk_files(job, job.files_dir, "", 0);
    // The hashes are not needed any more: their memory goes back before the placement.
    path_hashes().swap(job.exact);
    path_hashes().swap(job.folded);
    std::sort(job.replaced.begin(), job.replaced.end(),
              [](const replacement& a, const replacement& b) { return a.line < b.line; });
    for (std::size_t i = 1; i < job.replaced.size(); ++i) {
        if (job.replaced[i].line == job.replaced[i - 1].line) {
            diagnose(job.found, job.replaced[i].file, 0, true,
                     "this file and " + job.replaced[i - 1].file + " both name line " +
                         std::to_string(job.replaced[i].line + 1));
        }
    }
}

void confirm_paths(repack_job& job) {
    for (replacement& r : job.replaced) {
        const line_info& line = job.lines[r.line];
        r.path = job.paths.substr(static_cast<std::size_t>(line.path_at), static_cast<std::size_t>(line.path_size));
        std::string relative = r.file.substr(job.files_dir.size() + 1);
        std::replace(relative.begin(), relative.end(), platform::path_separator(), '\\');
        if (folded_key(relative) != folded_key(r.path)) {
            diagnose(job.found, r.file, 0, true, "this file names no line of the listing " + job.listing_name);
        }
    }
}

}  // namespace drovenna
