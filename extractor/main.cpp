// The extractor program: its main flow.
#include "extractor_walk.hpp"
#include "program.hpp"

namespace drovenna {
namespace {

int extractor_main(const argument_list& args) {
    print_banner("Drovenna I LBA Extractor\n");
    // The arguments are checked against a count of three as in the other extractor; when the usage
    // text is needed, the program ends with 0 before start_extraction.
    if (usage_needed(args, 3,
                     {" table output_lba\n\n", "Where 00file is the name of the compressed table of the game\n",
                      "and lbaname the name of the file in which you want to uncompress it.\n\n"})) {
        return 0;
    }
    extraction job = start_extraction(args);
    dir_list dirs;
    // Unlike walk_table, walk_table_1 takes no name buffer; finish_extraction runs only after it
    // returns.
    walk_table_1(*job.table, *job.listing, dirs, job.base);
    finish_extraction(job);
    return 0;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) { return drovenna::run_program(argc, argv, drovenna::extractor_main); }
