/*
 * Keeps the record of a work folder's file stamps: reading it back, writing a new one, and
 * answering whether one file's recorded stamp still holds. A record is read whole: the header, the
 * `taken` line, the three basis lines compared with the basis expected now, each file line, and
 * the order of paths; any fault gives an empty record. A new record is written in three steps:
 * begin_file_stamps makes the temporary file and reads the clock from it,
 * stamp_files_past_the_clock waits until that clock passes the files' newest time and then stamps
 * them, and finish_file_stamps sorts and writes. trusted_stamp binary-searches the files, so the
 * path order that reading checks and finishing makes is what lets it find them.
 */
#include "file_stamps.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "channel.hpp"
#include "error.hpp"
#include "record_file.hpp"
#include "record_line.hpp"

namespace drovenna {

namespace {

constexpr std::string_view header = "drovenna file stamps 1\n";
// 256 << 20 bytes, 256 MiB: a record file longer than this is not read.
constexpr std::int64_t max_record_bytes = std::int64_t{256} << 20;
// Folders deeper than this are skipped without an error, so their files have no stamp.
constexpr int max_folder_depth = 64;

// The one order used to sort, to check a record's order, and (as the same comparison) by the
// lower_bound of trusted_stamp.
bool path_before(const stamped_file& a, const stamped_file& b) { return a.path < b.path; }

// A line is "<stamp> <what> <path>". The path is the whole rest of the line, so it may hold
// spaces. A word other than "disc" or a well-formed "changed:" word, a bad digest or an empty path
// makes the line, and so the record, bad.
bool read_stamp_line(std::string_view line, stamped_file& file) {
    record_line in{line};
    file.stamp = in.stamp();
    const std::string_view what = in.word();
    file.path = std::string(in.rest);
    if (what == "disc") {
        file.disc_bytes = true;
    } else if (what.starts_with("changed:") && what.size() == 8 + 16) {
        record_line digest{what.substr(8)};
        file.digest = digest.number<std::uint64_t>(16);
        in.ok = in.ok && digest.ok;
    } else {
        in.ok = false;
    }
    return in.ok && !file.path.empty();
}

// The image, listing and table lines.
constexpr std::size_t basis_lines = 3;

file_stamps parse_file_stamps(std::string_view text, const std::string& basis) {
    std::vector<std::string_view> lines;
    // lines[0] is the `taken` line, lines[1] to lines[3] the basis and the rest one file each;
    // with 2 files, lines holds 6 and files is resized to 6 - 1 - 3 = 2, line i going to files[i -
    // 4].
    if (!record_lines(text, header, lines) || lines.size() < 1 + basis_lines || !lines[0].starts_with("taken ")) {
        return {};
    }
    file_stamps stamps;
    record_line taken{lines[0].substr(6)};
    stamps.taken = taken.number<std::int64_t>();
    if (!taken.ok || !taken.rest.empty()) return {};
    // Each line gets back its line feed, so that the basis compares byte for byte with the text
    // stamps_basis makes.
    for (std::size_t i = 1; i <= basis_lines; ++i) stamps.basis += std::string(lines[i]) + "\n";
    if (stamps.basis != basis) return {};
    stamps.files.resize(lines.size() - 1 - basis_lines);
    for (std::size_t i = 1 + basis_lines; i < lines.size(); ++i) {
        if (!read_stamp_line(lines[i], stamps.files[i - 1 - basis_lines])) return {};
    }
    // An unsorted record is refused rather than sorted: trusted_stamp's search would miss its
    // files.
    if (!std::is_sorted(stamps.files.begin(), stamps.files.end(), path_before)) return {};
    return stamps;
}

std::string record_text(const file_stamps& stamps) {
    std::string text(header);
    text += "taken " + std::to_string(stamps.taken) + "\n" + stamps.basis;
    for (const stamped_file& f : stamps.files) {
        // A name that a line cannot hold is left out: its file is then
        // compared, as one without a record is.
        if (f.path.find('\n') != std::string::npos) continue;
        text += record_stamp_text(f.stamp) + " " +
                (f.disc_bytes ? std::string("disc") : "changed:" + record_digest_text(f.digest)) + " " + f.path + "\n";
    }
    return text + "end\n";
}

// The path is joined with backslashes whatever the platform's separator, to match the listing's
// paths; entries neither regular files nor folders are skipped.
void stamp_folder(const std::string& folder, const std::string& path, int depth, std::vector<stamped_file>& files) {
    std::vector<std::string> names;
    if (int code = platform::list_directory(folder, names)) raise_file_error(folder, code);
    for (const std::string& name : names) {
        const std::string file = folder + platform::path_separator() + name;
        const std::string file_path = path.empty() ? name : path + "\\" + name;
        stamped_file stamped;
        switch (platform::stamp_of_path(file, stamped.stamp)) {
            case platform::entry_type::regular:
                stamped.path = file_path;
                files.push_back(std::move(stamped));
                break;
            case platform::entry_type::directory:
                if (depth < max_folder_depth) stamp_folder(file, file_path, depth + 1, files);
                break;
            default:
                break;
        }
    }
}

}  // namespace

// The image line carries the full path as well as the stamp, so a copy with the same stamp
// elsewhere is another basis.
std::string stamps_basis(const std::string& image, platform::file image_file, const std::string& listing,
                         const std::string& table) {
    std::string full;
    if (int code = platform::full_path(image, full)) raise_file_error(image, code);
    platform::file_stamp image_stamp;
    if (int code = platform::stamp_of_file(image_file, image_stamp)) raise_file_error(image, code);
    return "image " + record_stamp_text(image_stamp) + " " + full + "\n" + "listing " +
           record_stamp_text(stamp_of_named_file(listing)) + "\n" + "table " +
           record_stamp_text(stamp_of_named_file(table)) + "\n";
}

file_stamps read_file_stamps(const std::string& record, const std::string& basis) {
    std::string text;
    if (!read_record_file(record, header, max_record_bytes, text)) return {};
    return parse_file_stamps(text, basis);
}

// A stamp is trusted only for an exact path, an equal stamp, and both times strictly older than
// `taken`; with taken 1000, a file modified at 1000 is racy and gives null.
const stamped_file* trusted_stamp(const file_stamps& stamps, std::string_view path, const platform::file_stamp& now) {
    auto found = std::lower_bound(stamps.files.begin(), stamps.files.end(), path,
                                  [](const stamped_file& f, std::string_view p) { return f.path < p; });
    if (found == stamps.files.end() || found->path != path || !(found->stamp == now)) return nullptr;
    if (now.modified >= stamps.taken || now.changed >= stamps.taken) return nullptr;
    return &*found;
}

// The file is closed before any error is raised, so it is not left open on the failing path.
platform::file_stamp stamp_of_named_file(const std::string& path) {
    platform::file f;
    if (int code = platform::open_for_reading(path, f)) raise_file_error(path, code);
    platform::file_stamp stamp;
    const int code = platform::stamp_of_file(f, stamp);
    platform::close_file(f);
    if (code != 0) raise_file_error(path, code);
    return stamp;
}

// The temporary file was just made, so its modification time is the file system's clock now.
std::int64_t begin_file_stamps(temporary_file& temp, const std::string& record) {
    const platform::file f = begin_record_file(temp, record);
    platform::file_stamp stamp;
    const int code = platform::stamp_of_file(f, stamp);
    platform::close_file(f);
    if (code != 0) raise_file_error(temp.path, code);
    return stamp.modified;
}

std::int64_t wait_past(temporary_file& temp, std::int64_t time, std::int64_t now) {
    constexpr int tries = 300;
    const unsigned char tick = 't';
    // Each try rewrites one byte and reads the new time: at most 300 tries 10 ms apart, 3 seconds.
    // After the last try the time returned may still not be past `time`.
    for (int t = 0; now <= time && t < tries; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform::file f;
        if (int code = platform::open_for_update(temp.path, f)) raise_file_error(temp.path, code);
        platform::file_stamp stamp;
        int code = platform::write_at(f, 0, &tick, 1);
        if (code == 0) code = platform::stamp_of_file(f, stamp);
        platform::close_file(f);
        if (code != 0) raise_file_error(temp.path, code);
        now = stamp.modified;
    }
    return now;
}

std::int64_t stamp_files_past_the_clock(temporary_file& temp, const std::string& record, const std::string& folder,
                                        const std::vector<std::string>& written_before,
                                        std::vector<stamped_file>& files) {
    // The newest of both times, from the files written before and from a first walk of the folder.
    std::int64_t newest = 0;
    for (const std::string& path : written_before) {
        const platform::file_stamp stamp = stamp_of_named_file(path);
        newest = std::max({newest, stamp.modified, stamp.changed});
    }
    for (const stamped_file& file : stamp_files_under(folder)) {
        newest = std::max({newest, file.stamp.modified, file.stamp.changed});
    }
    const std::int64_t taken = wait_past(temp, newest, begin_file_stamps(temp, record));
    // A second walk, made after the clock passed `newest`: these are the stamps recorded.
    files = stamp_files_under(folder);
    return taken;
}

void finish_file_stamps(temporary_file& temp, file_stamps& stamps, const std::string& record) {
    // Sorted here so that parse_file_stamps accepts the record when it is read back.
    std::sort(stamps.files.begin(), stamps.files.end(), path_before);
    write_record_file(temp, record, record_text(stamps));
}

std::vector<stamped_file> stamp_files_under(const std::string& folder) {
    std::vector<stamped_file> files;
    // An empty path gives the folder's top-level files their bare names, with no leading
    // backslash.
    stamp_folder(folder, "", 0, files);
    return files;
}

}  // namespace drovenna
