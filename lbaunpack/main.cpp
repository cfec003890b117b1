// The lbaunpack program: every game file out of a disc image, by the
// listing of the game's table.
//
// The long form takes the table and its listing; the short form finds the
// table on the disc and writes it, its listing and the game's files into a
// work folder that `lbarepack image workdir newimage` packs back.
#include "drop_forms.hpp"
#include "image_input.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "short_unpack.hpp"
#include "unpack.hpp"

namespace drovenna {
namespace {

void print_unpack_usage(const argument_list& args) {
    print_usage(args, {" 00file lbaname image outdir\n", "    or: lbaunpack image workdir\n",
                       "    or: lbaunpack image   (or drop the image onto lbaunpack: the work folder is made\n",
                       "                          beside it, named after it: game.iso gives game)\n\n",
                       "Where 00file is the table file of the game, lbaname the listing extracted from it,\n",
                       "image the disc image (.iso of 2048-byte sectors, raw .bin of 2352-byte sectors,\n",
                       "or the .cue sheet of a raw image) and outdir a new or empty folder that receives\n",
                       "every file of the listing. The short form finds the table on the disc and writes\n",
                       "workdir/00file, its listing workdir/game.lba and every file under workdir/files.\n\n"});
}

// Status 1 when the run was refused, and also when a file could not be
// written (a damaged sector): an error was found either way.
int end_run(unpack_job& job, const check_verdict& check, bool refused) {
    end_diagnostics(job.found);
    print_summary(job, check, refused);
    close_image(job.image);
    flush(standard_output());
    return check.errors + job.found.errors > 0 ? 1 : 0;
}

int unpack_long(const argument_list& args) {
    unpack_job job;
    job.table_name = argument(args, 1);
    job.listing_name = argument(args, 2);
    job.image_name = argument(args, 3);
    job.outdir = argument(args, 4);
    const check_verdict check = check_and_report(job.table_name, job.listing_name);
    job.base = check.base;
    image_input input;
    const bool opened = open_image_input(job.image_name, job.found, input);
    job.image = input.image;
    return end_run(job, check, unpack_checked(job, check, opened));
}

int unpack_short(const std::string& image, const std::string& folder) {
    unpack_job job;
    job.image_name = image;
    short_unpack work = start_short_unpack(job, folder);
    if (!work.table_found) return end_run(job, {}, true);
    check_verdict check;
    bool refused = false;
    try {
        check = check_and_report(job.table_name, job.listing_name);
        job.base = check.base;
        refused = unpack_checked(job, check, true);
        if (!refused) finish_short_unpack(work, job);
    } catch (...) {
        undo_short_unpack(work);  // a failed run leaves what a refused one leaves; the error goes on
        throw;
    }
    if (refused) undo_short_unpack(work);
    return end_run(job, check, refused);
}

int lbaunpack_main(const argument_list& args) {
    print_banner("Drovenna LBA Unpacker\n");
    if (args.size() == 5) return unpack_long(args);
    if (args.size() == 3) return unpack_short(argument(args, 1), argument(args, 2));
    if (args.size() == 2) {
        const dropped_image dropped = folder_for_dropped_image(argument(args, 1));
        if (dropped.problem.empty()) return unpack_short(argument(args, 1), dropped.folder);
        output_bytes(standard_error(), "Error: " + dropped.problem + "\n");
        flush(standard_error());
    }
    print_unpack_usage(args);
    return 2;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) {
    drovenna::platform::prepare_memory();
    return drovenna::run_program(argc, argv, drovenna::lbaunpack_main);
}
