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
void make_new_sheet(const repack_request& request, repack_source& source, diagnostics& found) {
    try {
        source.new_sheet_text =
            rewrite_cue_sheet(source.cue, request.new_image_name, std::string(paths::file_name(source.new_image_file)));
    } catch (const error& e) {
        if (e.kind == error_kind::sys_error) throw;
        diagnose(found, request.new_image_name, 0, true, e.text);
    }
}

// The image, or the data file of its sheet; a new image named as the old
// one is: a sheet for a sheet (its data file beside it), a data file for a
// data file.
bool open_images(const repack_request& request, repack_source& source, diagnostics& found) {
    image_input input;
    if (!open_image_input(request.image_name, found, input)) return false;
    source.image = input.image;
    source.sheet = input.sheet;
    source.cue = std::move(input.cue);
    source.image_file = source.sheet ? source.cue.data_file : request.image_name;
    source.new_image_file = request.new_image_name;
    if (source.sheet && !is_cue_sheet_name(request.new_image_name)) {
        diagnose(found, request.new_image_name, 0, true,
                 "the image is a cue sheet: name the new image's sheet (.cue); its data file is written beside it");
    } else if (!source.sheet && is_cue_sheet_name(request.new_image_name)) {
        diagnose(found, request.new_image_name, 0, true,
                 "a new cue sheet is written only for an image given by its sheet: give the old .cue as the image");
    } else if (source.sheet) {
        source.new_image_file = data_file_for_sheet(request.new_image_name);
        make_new_sheet(request, source, found);
    }
    return found.errors == 0;
}

std::vector<std::string> outputs(const repack_request& request, const repack_source& source) {
    std::vector<std::string> names = {source.new_image_file, request.new_listing_name};
    if (source.sheet) names.push_back(request.new_image_name);
    if (!request.patch_name.empty()) {
        names.push_back(request.patch_name);
        names.push_back(patch_notes_name(request.patch_name));
    }
    if (!request.map_name.empty()) names.push_back(request.map_name);
    return names;
}

std::vector<std::string> inputs(const repack_request& request, const repack_source& source) {
    std::vector<std::string> names = {request.table_name, request.listing_name, request.image_name};
    if (source.sheet) {
        for (const cue_file_line& file : source.cue.files) names.push_back(sheet_file_path(source.cue, file));
    }
    return names;
}

// An output among the replacement files would be taken for one by the next
// repack of the folder (and named no line).
void check_outputs_outside_files(const repack_request& request, const repack_source& source, diagnostics& found) {
    std::string files;
    if (platform::full_path(request.files_dir, files) != 0) return;  // no folder: an error of its own later
    for (const std::string& output : outputs(request, source)) {
        const std::string folder(paths::folder_prefix(output));
        std::string full;
        if (platform::full_path(folder.empty() ? "." : folder, full) != 0) continue;
        if (paths::inside_folder(full, files)) {
            diagnose(found, output, 0, true,
                     "this output lies in the folder of replacement files " + request.files_dir +
                         ": the next repack of the folder would take it for one; choose another folder");
        }
    }
}

}  // namespace

bool open_repack(const repack_request& request, const check_verdict& check, repack_source& source, diagnostics& found) {
    if (!open_images(request, source, found)) return false;
    check_outputs(found, inputs(request, source), outputs(request, source));
    check_outputs_outside_files(request, source, found);
    return check.errors == 0 && found.errors == 0;
}

bool unpack_finished(const repack_request& request, diagnostics& found) {
    if (request.work_folder_name.empty()) return true;
    const work_folder work = work_folder_of(request.work_folder_name);
    const std::string image = read_unfinished_source_record(work);
    if (image.empty()) return true;
    diagnose(found, work.source, 0, true,
             "the unpack into this work folder did not finish: unpack " + image +
                 " again (lbaunpack replaces the unfinished folder)");
    return false;
}

}  // namespace drovenna
