#include "short_unpack.hpp"

#include "channel.hpp"
#include "drop_forms.hpp"
#include "error.hpp"
#include "file_stamps.hpp"
#include "file_systems.hpp"
#include "file_systems_record.hpp"
#include "hex.hpp"
#include "image_input.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "record_walk.hpp"
#include "source_record.hpp"
#include "table_and_listing.hpp"
#include "table_search.hpp"

namespace drovenna {

namespace {

std::string place_text(const table_candidate& c) { return c.path + " (sector " + hex_text(c.first, 6) + ")"; }

// The report names what was found, and the best other candidate.
void report_table(const table_search& search) {
    const table_candidate& table = search.best[0];
    print("The table on the disc: " + place_text(table) + ", " + std::to_string(table.length) + " bytes, " +
          layout_name(table.layout) + " layout: " + score_text(table) + "\n");
    if (search.runner_up.layout >= 0) {
        print("The best other candidate: " + place_text(search.runner_up) + ", " +
              layout_name(search.runner_up.layout) + " layout: " + score_text(search.runner_up) + "\n");
    } else {
        print("No other of the " + std::to_string(search.candidates) + " files looked at reads as a table\n");
    }
}

// Exactly one best candidate; none, or several that score the same, refuse the run.
bool take_table(unpack_job& job, const table_search& search) {
    const std::string long_form = "give the table and its listing: lbaunpack 00file lbaname image outdir";
    if (search.best.empty()) {
        diagnose(job.found, job.image_name, 0, true,
                 "no file of the disc reads as a game table: " + std::to_string(search.candidates) +
                     " files of at most 64 MiB were read with the walks of extract and extractor, and none has a "
                     "file record that lines up with the disc; " +
                     long_form);
        return false;
    }
    if (search.best.size() > 1) {
        std::string places;
        for (const table_candidate& c : search.best) places += (places.empty() ? "" : ", ") + place_text(c);
        diagnose(job.found, job.image_name, 0, true,
                 std::to_string(search.best.size()) + " files read equally well as the game's table (" +
                     score_text(search.best[0]) + "): " + places + "; the sectors the game reads cannot be told; " +
                     long_form);
        return false;
    }
    report_table(search);
    return true;
}

}  // namespace

short_unpack start_short_unpack(unpack_job& job, const std::string& folder) {
    short_unpack run;
    run.work = work_folder_of(folder);
    image_input input;
    const bool opened = open_image_input(job.image_name, job.found, input);
    job.image = input.image;
    // An unpack of this very image that did not finish is the run's own, to
    // be replaced once the table is found; any other folder must be new or empty.
    const bool unfinished = opened && holds_unfinished_unpack_of(run.work, job.image_name);
    if (!unfinished) check_new_folder(job.found, run.work.folder, "work folder");
    if (!opened || job.found.errors > 0) return run;
    run.file_systems = read_file_systems(job.image, job.found, job.image_name);
    // A raw image's candidates are decoded beside the work folder.
    const table_search search =
        search_table(job.image, run.file_systems, std::string(paths::without_trailing_separators(folder)));
    if (!take_table(job, search)) return run;
    if (unfinished) clear_unfinished_unpack(run.work);
    if (platform::type_of_path(run.work.folder) == platform::entry_type::missing) {
        if (int code = platform::make_directory(run.work.folder)) raise_file_error(run.work.folder, code);
        run.made_folder = true;
    }
    try {
        // First: from here on the folder never passes for finished until
        // finish_short_unpack says so.
        write_source_record(run.work, job.image_name, false);
        write_table_and_listing(job.image, search.best[0], run.work);
    } catch (...) {
        undo_short_unpack(run);  // a failed run leaves what a refused one leaves
        throw;
    }
    job.table_name = run.work.table;
    job.listing_name = run.work.listing;
    job.outdir = run.work.files;
    run.table_found = true;
    return run;
}

namespace {

void record_unpacked_stamps(const short_unpack& run, const disc_image& image) {
    temporary_file temp;
    file_stamps stamps;
    // Taken once the clock has passed the last file written (the listing
    // and table first): files the run wrote itself are then not racy (else
    // the first repack would compare the last megabytes of the unpack, on a
    // clock of milliseconds), and an edit after their stamps are read is.
    stamps.taken = stamp_files_past_the_clock(temp, run.work.stamps, run.work.files, {run.work.listing, run.work.table},
                                              stamps.files);
    stamps.basis = stamps_basis(image.path, image.file, run.work.listing, run.work.table);
    for (stamped_file& file : stamps.files) file.disc_bytes = true;
    finish_file_stamps(temp, stamps, run.work.stamps);
    write_file_systems_record(run.work.file_systems, record_of_image(image.path, image.file), image, run.file_systems);
}

}  // namespace

void finish_short_unpack(const short_unpack& run, const unpack_job& job) {
    record_unpacked_stamps(run, job.image);
    write_source_record(run.work, job.image_name);
}

void undo_short_unpack(const short_unpack& run) {
    // What cannot be removed stays as an unfinished unpack (its source
    // record goes last), which the next run on the image replaces.
    try {
        clear_unfinished_unpack(run.work);
        if (run.made_folder) platform::remove_directory(run.work.folder);
    } catch (const error&) {
    }
}

}  // namespace drovenna
