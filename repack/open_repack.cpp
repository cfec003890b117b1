#include "open_repack.hpp"

#include <string>

#include "cue_sheet_writing.hpp"
#include "error.hpp"
#include "files.hpp"
#include "image_input.hpp"
#include "outputs.hpp"
#include "patch_notes.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "source_record.hpp"
#include "work_folder.hpp"

namespace drovenna {

namespace {

// The new sheet's text, made before anything is written: a name that a
// sheet cannot hold refuses the run.
void make_new_sheet(repack_job& job) {
    try {
        job.new_sheet_text = rewrite_cue_sheet(job.cue, job.new_image_name, std::string(paths::file_name(job.new_image_file)));
    } catch (const error& e) {
        if (e.kind == error_kind::sys_error) throw;
        diagnose(job.found, job.new_image_name, 0, true, e.text);
    }
}

// The image, or the data file of its sheet; a new image named as the old
// one is: a sheet for a sheet (its data file beside it), a data file for a
// data file.
bool open_images(repack_job& job) {
    image_input input;
    if (!open_image_input(job.image_name, job.found, input)) return false;
    job.image = input.image;
    job.sheet = input.sheet;
    job.cue = std::move(input.cue);
    job.image_file = job.sheet ? job.cue.data_file : job.image_name;
    job.new_image_file = job.new_image_name;
    if (job.sheet && !is_cue_sheet_name(job.new_image_name)) {
        diagnose(job.found, job.new_image_name, 0, true,
                 "the image is a cue sheet: name the new image's sheet (.cue); its data file is written beside it");
    } else if (!job.sheet && is_cue_sheet_name(job.new_image_name)) {
        diagnose(job.found, job.new_image_name, 0, true,
                 "a new cue sheet is written only for an image given by its sheet: give the old .cue as the image");
    } else if (job.sheet) {
        job.new_image_file = data_file_for_sheet(job.new_image_name);
        make_new_sheet(job);
    }
    return job.found.errors == 0;
}

std::vector<std::string> outputs(const repack_job& job) {
    std::vector<std::string> names = {job.new_image_file, job.new_listing_name};
    if (job.sheet) names.push_back(job.new_image_name);
    if (!job.patch_name.empty()) {
        names.push_back(job.patch_name);
        names.push_back(patch_notes_name(job.patch_name));
    }
    if (!job.map_name.empty()) names.push_back(job.map_name);
    return names;
}

std::vector<std::string> inputs(const repack_job& job) {
    std::vector<std::string> names = {job.table_name, job.listing_name, job.image_name};
    if (job.sheet) {
        for (const cue_file_line& file : job.cue.files) names.push_back(sheet_file_path(job.cue, file));
    }
    return names;
}

// An output among the replacement files would be taken for one by the next
// repack of the folder (and named no line).
void check_outputs_outside_files(repack_job& job) {
    std::string files;
    if (platform::full_path(job.files_dir, files) != 0) return;  // no folder: an error of its own later
    for (const std::string& output : outputs(job)) {
        const std::string folder(paths::folder_prefix(output));
        std::string full;
        if (platform::full_path(folder.empty() ? "." : folder, full) != 0) continue;
        if (paths::inside_folder(full, files)) {
            diagnose(job.found, output, 0, true,
                     "this output lies in the folder of replacement files " + job.files_dir +
                         ": the next repack of the folder would take it for one; choose another folder");
        }
    }
}

// A work folder whose unpack did not finish holds files cut short: packed,
// they would be taken for edits.
void check_unpack_finished(repack_job& job) {
    if (job.work_folder_name.empty()) return;
    const work_folder work = work_folder_of(job.work_folder_name);
    const std::string image = read_unfinished_source_record(work);
    if (image.empty()) return;
    diagnose(job.found, work.source, 0, true,
             "the unpack into this work folder did not finish: unpack " + image +
                 " again (lbaunpack replaces the unfinished folder)");
}

}  // namespace

bool open_repack(repack_job& job, const check_verdict& check) {
    check_unpack_finished(job);
    if (!open_images(job)) return false;
    check_outputs(job.found, inputs(job), outputs(job));
    check_outputs_outside_files(job);
    return check.errors == 0 && job.found.errors == 0;
}

}  // namespace drovenna
