#include "unpack.hpp"

#include <memory>
#include <string>

#include "check.hpp"
#include "error.hpp"
#include "file_names.hpp"
#include "hex.hpp"
#include "image.hpp"
#include "image_input.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "rebuild.hpp"
#include "report.hpp"

namespace drovenna {

namespace {

// Data is copied in pieces of this size, so that the progress line moves
// inside a large file too.
constexpr std::int64_t copy_piece = std::int64_t{64} << 20;

std::int64_t first_sector(const unpack_job& job, const listing_entry& entry) {
    return line_sector(entry.offset, job.base);
}

// Before anything is written ---------------------------------------------------

}  // namespace

// An image whose size is not a whole number of its sectors.
void check_image_size(unpack_job& job) {
    if (job.image.partial_bytes == 0) return;
    diagnose(job.found, job.image_name, 0, false,
             "the image's size, " + std::to_string(job.image.bytes) + " bytes, is not a whole number of " +
                 (job.image.layout == image_layout::raw ? std::string("2352") : std::string("2048")) +
                 "-byte sectors: its last " + std::to_string(job.image.partial_bytes) + " bytes hold no file");
}

namespace {

// A line's own faults: a name that cannot be a file under the folder, data
// beyond the end of the image.
void check_line(unpack_job& job, std::int64_t number, const listing_entry& entry, const path_text& path) {
    std::string reason = path.length != static_cast<std::int64_t>(path.bytes.size())
                             ? std::string("it is longer than 64 KiB")
                             : unsafe_path_reason(path.bytes);
    if (!reason.empty()) {
        diagnose(job.found, job.listing_name, number, true,
                 "the path cannot be a file under the output folder on both Windows and Linux: " + reason);
    }
    if (entry.size > 0) {
        std::int64_t first = first_sector(job, entry);
        std::int64_t end = first + sectors_of(entry.size);
        if (end > job.image.sectors) {
            diagnose(job.found, job.listing_name, number, true,
                     "the data (sectors " + hex_text(first, 6) + "-" + hex_text(end - 1, 6) +
                         ") lies beyond the end of the image, which holds " + std::to_string(job.image.sectors) +
                         " sectors (" + std::to_string(job.image.bytes) +
                         " bytes): is the image this table's disc, and whole?");
        }
    }
    ++job.files;
    job.bytes += entry.size;
}

// Two lines that name one file (also when the names differ only in letter
// case: one file on Windows), or a file that is a folder in another line's
// path: both lines are named.
void check_paths(unpack_job& job, path_index& index) {
    for (auto [earlier, later] : same_paths(index)) {
        diagnose(job.found, job.listing_name, earlier, true,
                 "this path names the same file as line " + std::to_string(later) +
                     " (names that differ only in letter case are one file on Windows)");
        diagnose(job.found, job.listing_name, later, true,
                 "this path names the same file as line " + std::to_string(earlier) +
                     " (names that differ only in letter case are one file on Windows)");
    }
    for_each_listing_line(job.listing_name, [&](std::int64_t number, const listing_entry&, const path_text& path) {
        std::int64_t file_line = folder_conflict(index, path.bytes);
        if (file_line == 0) return;
        diagnose(job.found, job.listing_name, number, true,
                 "a folder of this path is the file of line " + std::to_string(file_line));
        diagnose(job.found, job.listing_name, file_line, true,
                 "this file is a folder in the path of line " + std::to_string(number));
    });
}

}  // namespace

// The output folder is made by the run, or exists and is empty: nothing of
// the user's is ever overwritten.
void check_new_folder(diagnostics& found, const std::string& folder, const std::string& what) {
    switch (platform::type_of_path(folder)) {
        case platform::entry_type::missing:
            return;
        case platform::entry_type::directory: {
            std::vector<std::string> names;
            if (int code = platform::list_directory(folder, names)) raise_file_error(folder, code);
            if (!names.empty()) {
                diagnose(found, folder, 0, true,
                         "the " + what +
                             " is not empty: choose a new or empty folder, so that nothing in it is overwritten");
            }
            return;
        }
        default:
            diagnose(found, folder, 0, true, "the " + what + "'s name is taken by something else");
    }
}

void check_outdir(unpack_job& job) { check_new_folder(job.found, job.outdir, "output folder"); }

void check_lines(unpack_job& job) {
    path_index index;
    for_each_listing_line(job.listing_name,
                          [&](std::int64_t number, const listing_entry& entry, const path_text& path) {
                              check_line(job, number, entry, path);
                              note_path(index, path.bytes, number);
                          });
    check_paths(job, index);
}

// Writing ---------------------------------------------------------------------

namespace {

// A file being written: removed again unless it is kept, so that a
// failure, an interrupt or a sector that holds no data never leaves a file
// half written. Its name is in the folder the run made or found empty, so
// it is watched from before it is made.
struct file_in_progress {
    std::string path;
    platform::file file;
    bool open = false;
    int slot = platform::take_interrupt_slot();

    file_in_progress() = default;
    file_in_progress(const file_in_progress&) = delete;
    file_in_progress& operator=(const file_in_progress&) = delete;
    ~file_in_progress() {
        if (open) {
            platform::close_file(file);
            platform::remove_file(path);
        }
        platform::give_back_interrupt_slot(slot);
    }
    void keep() {
        open = false;
        platform::remove_on_interrupt(slot, "");
        if (int code = platform::close_file(file)) {
            platform::remove_file(path);
            raise_file_error(path, code);
        }
    }
    void discard() {
        open = false;
        platform::close_file(file);
        platform::remove_file(path);
        platform::remove_on_interrupt(slot, "");
    }
};

void make_folder(const std::string& path) {
    int code = platform::make_directory(path);
    if (code == 0) return;
    if (code == platform::file_exists_code() && platform::type_of_path(path) == platform::entry_type::directory) return;
    raise_file_error(path, code);
}

// The folders of the path, outermost first, made when missing.
void make_folders(unpack_job& job, std::string_view listing_path) {
    std::string_view folder = listing_path.substr(0, listing_path.rfind('\\') + 1);
    if (folder == job.last_folder) return;
    std::string so_far;
    std::vector<std::string_view> parts = path_parts(listing_path);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        so_far += "\\";
        so_far += parts[i];
        make_folder(path_in_folder(job.outdir, so_far));
    }
    job.last_folder = folder;
}

// Why a file was not written, as its diagnostic says.
void not_written(unpack_job& job, std::int64_t number, sector_outcome outcome) {
    if (outcome.kind == raw_sector_kind::mode2_form2) {
        ++job.form2_files;
        diagnose(job.found, job.listing_name, number, false,
                 "not written: sector " + hex_text(outcome.bad_sector, 6) +
                     " holds Mode 2 Form 2 data (audio or video, 2324 bytes a sector), not a file of 2048-byte "
                     "sectors");
        return;
    }
    ++job.bad_files;
    diagnose(job.found, job.listing_name, number, true,
             "not written: sector " + hex_text(outcome.bad_sector, 6) +
                 " of the image is damaged: " + raw_sector_kind_text(outcome.kind));
}

void write_file(unpack_job& job, std::int64_t number, const listing_entry& entry, std::string_view listing_path,
                progress& shown) {
    make_folders(job, listing_path);
    file_in_progress out;
    out.path = path_in_folder(job.outdir, listing_path);
    platform::remove_on_interrupt(out.slot, out.path);
    if (int code = platform::create_new_file(out.path, out.file)) {
        platform::remove_on_interrupt(out.slot, "");
        raise_file_error(out.path, code);
    }
    out.open = true;
    const std::int64_t first = first_sector(job, entry);
    for (std::int64_t done = 0; done < entry.size;) {
        std::int64_t piece = std::min(copy_piece, entry.size - done);
        sector_outcome outcome = copy_data(job.image, first + done / sector_size, piece, out.file, out.path, done);
        if (!outcome.ok()) {
            out.discard();
            not_written(job, number, outcome);
            return;
        }
        done += piece;
        advance_progress(shown, 0, piece);
    }
    out.keep();
    ++job.written;
    job.written_bytes += entry.size;
    advance_progress(shown, 1, 0);
}

}  // namespace

void write_files(unpack_job& job) {
    make_folder(job.outdir);
    progress shown = start_progress("unpacked", job.files, job.bytes);
    for_each_listing_line(job.listing_name,
                          [&](std::int64_t number, const listing_entry& entry, const path_text& path) {
                              write_file(job, number, entry, path.bytes, shown);
                          });
    end_progress(shown);
}

// The report -------------------------------------------------------------------

void print_summary(const unpack_job& job, const check_verdict& check, bool refused) {
    // An image that was never opened (a sheet refused) has no kind of sectors to tell.
    const bool opened = !job.image.path.empty();
    std::string summary = "Summary: " + (opened ? image_kind_text(job.image) + "; " : std::string());
    if (refused) {
        summary += "refused, nothing written; ";
    } else {
        summary += std::to_string(job.written) + " of " + std::to_string(job.files) + " files written (" +
                   mib_text(job.written_bytes) + ")";
        std::int64_t left = job.form2_files + job.bad_files;
        if (left > 0) {
            summary += "; " + std::to_string(left) + " not written (" + std::to_string(job.form2_files) +
                       " of Mode 2 Form 2 data, " + std::to_string(job.bad_files) + " on damaged sectors)";
        }
        summary += "; ";
    }
    summary += error_count_text(check.errors + job.found.errors, check.warnings + job.found.warnings);
    print(summary + "\n");
}

bool unpack_checked(unpack_job& job, const check_verdict& check, bool opened) {
    if (opened) check_image_size(job);
    // The lines are read again only when the check found them readable.
    if (check.errors == 0 && opened) check_lines(job);
    check_outdir(job);
    const bool refused = check.errors + job.found.errors > 0;
    if (!refused) write_files(job);
    return refused;
}

}  // namespace drovenna
