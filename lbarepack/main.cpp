// The lbarepack program: changed game files into a new disc image, every
// other file kept at its sector, the game's table and the disc's file
// systems updated together.
//
// The new listing, table and image (and the patch and the map when asked
// for) are written under temporary names, the image is read back and
// verified, and only then do the outputs take their names. The copy of the
// old image starts as soon as the images are open, while the replacement
// files are matched and placed: a refusal found meanwhile stops it and
// removes it, and nothing is ever written under an output's name. Whether
// the new image is written whole or, in the edit-and-test loop, the last one
// is updated in place is the library's choice (run.hpp): the run below is
// the same either way.
//
// The long form names the table, its listing and the folder of changed
// files; the short form takes the work folder that `lbaunpack image
// workdir` filled, and writes the new listing beside the new image.
#include "channel.hpp"
#include "check.hpp"
#include "drop_forms.hpp"
#include "extras.hpp"
#include "job.hpp"
#include "options.hpp"
#include "plan.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "run.hpp"
#include "summary.hpp"
#include "table_and_listing.hpp"
#include "verify.hpp"
#include "work_folder.hpp"
#include "writing.hpp"

namespace drovenna {
namespace {

void print_repack_usage(const argument_list& args) {
    print_usage(args,
                {" 00file lbaname image filesdir newimage newlbaname\n", "    or: lbarepack image workdir newimage\n",
                 "    or: lbarepack workdir   (or drop the work folder onto lbarepack: the new image is\n",
                 "                            made beside it: game gives game-new.iso and game-new.lba)\n",
                 "    options, anywhere: --patch FILE (an xdelta3 patch from image to newimage),\n",
                 "                       --map FILE.svg (a picture of the new disc),\n",
                 "                       --whole (the short forms: write the new image whole, even\n",
                 "                       where the last one made from the work folder could be updated)\n\n",
                 "Where 00file is the table file of the game, lbaname the listing extracted from it,\n",
                 "image the disc image (.iso of 2048-byte sectors, raw .bin of 2352-byte sectors, or\n",
                 "the .cue sheet of a raw image), filesdir a folder of replacement files laid out as\n",
                 "lbaunpack writes them, newimage the new disc image (a .cue for a .cue: its .bin is\n",
                 "written beside it) and newlbaname the new listing. The short form takes workdir/00file,\n",
                 "workdir/game.lba and workdir/files as lbaunpack's short form wrote them, and writes\n",
                 "the new listing beside newimage (new.iso gives new.lba).\n\n"});
}

int refuse(const check_verdict& check, const diagnostics& found) {
    end_diagnostics(found);
    print_refusal(check, found);
    return 1;
}

int repack(const repack_request& request) {
    diagnostics found;
    if (!unpack_finished(request, found)) return refuse({}, found);
    const check_verdict check = check_and_report(request.table_name, request.listing_name);
    if (request.new_listing_name.empty()) {
        diagnose(found, request.new_image_name, 0, true,
                 "the new image's name ends in .lba, as the new listing's would: name the image .iso, .bin or .cue");
        return refuse(check, found);
    }
    repack_source source;
    source.base = check.base;
    if (!open_repack(request, check, source, found)) return refuse(check, found);
    new_image image;
    open_new_image(request, source, image);
    repack_plan plan;
    if (!prepare_repack(request, check, source, plan, found) || !plan_changes(request, source, plan, found)) {
        return refuse(check, found);
    }
    plan_new_image(image, plan);
    repack_outputs outputs;
    patch_checksums sums;
    repack_writes writes;
    writes.new_listing_digest = write_new_listing(request, source, plan, outputs.listing);
    start_patch(request, source, sums);
    write_new_image(request, source, plan, check, image, outputs.listing, outputs.table, writes);
    write_new_sheet(request, source, outputs.sheet);
    const std::string& written = new_image_written(source, image);
    verify(request, source, plan, writes, check, written, outputs.table, outputs.listing);
    discard(outputs.table);
    const extras_written extras = write_extras(request, source, plan, writes, sums, known_old_image(image), written,
                                               outputs.patch, outputs.notes, outputs.map);
    commit_outputs(request, source, image, outputs);
    record_new_image(request, source, plan, writes, extras, image);
    print_report(request, source, plan, writes, check, found, extras, image);
    close_image(source.image);
    flush(standard_output());
    return 0;
}

// The short forms: the work folder's table, listing and files, the new
// listing beside the new image, and only the changed files reported.
void take_work_folder(repack_request& request, const std::string& image, const std::string& folder,
                      const std::string& new_image) {
    const work_folder work = work_folder_of(folder);
    request.table_name = work.table;
    request.listing_name = work.listing;
    request.image_name = image;
    request.files_dir = work.files;
    request.new_image_name = new_image;
    request.new_listing_name = listing_beside(request.new_image_name);
    request.only_changes_shown = true;
    request.stamps_name = work.stamps;
    request.last_repack_name = work.last_repack;
    request.work_folder_name = folder;
    request.file_systems_name = work.file_systems;
}

// The operands of each form, and the options anywhere among them.
bool take_arguments(const argument_list& args, repack_request& request) {
    const split_arguments split = split_options(args, {"--patch", "--map"}, {"--whole"});
    const argument_list& operands = split.operands;
    if (!split.problem.empty()) {
        output_bytes(standard_error(), "Error: " + split.problem + "\n");
        flush(standard_error());
        print_repack_usage(operands);
        return false;
    }
    if (const std::string* patch = option(split, "--patch")) request.patch_name = *patch;
    if (const std::string* map = option(split, "--map")) request.map_name = *map;
    request.whole_asked = option(split, "--whole") != nullptr;
    if (operands.size() == 7) {
        request.table_name = argument(operands, 1);
        request.listing_name = argument(operands, 2);
        request.image_name = argument(operands, 3);
        request.files_dir = argument(operands, 4);
        request.new_image_name = argument(operands, 5);
        request.new_listing_name = argument(operands, 6);
        return true;
    }
    if (operands.size() == 4) {
        take_work_folder(request, argument(operands, 1), argument(operands, 2), argument(operands, 3));
        return true;
    }
    if (operands.size() == 2) {
        const dropped_folder dropped = repack_of_dropped_folder(argument(operands, 1));
        if (dropped.problem.empty()) {
            take_work_folder(request, dropped.image, argument(operands, 1), dropped.new_image);
            return true;
        }
        output_bytes(standard_error(), "Error: " + dropped.problem + "\n");
        flush(standard_error());
    }
    print_repack_usage(operands);
    return false;
}

int lbarepack_main(const argument_list& args) {
    print_banner("Drovenna LBA Repacker\n");
    repack_request request;
    if (!take_arguments(args, request)) return 2;
    return repack(request);
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) {
    drovenna::platform::prepare_memory();
    return drovenna::run_program(argc, argv, drovenna::lbarepack_main);
}
