// The extract program: its main flow.
#include "extract_walk.hpp"
#include "program.hpp"

namespace drovenna {
namespace {

int extract_main(const argument_list& args) {
    print_banner("Drovenna II/Drovenna III LBA Extractor\n");
    // When usage_needed finds that the usage text is needed, the program ends with 0 before
    // start_extraction opens anything.
    if (usage_needed(args, 3,
                     {" 00file lbaname\n", "Where 00file is the name of the compressed table of the game\n",
                      "and lbaname the name of the file in which you want to uncompress it.\n\n"})) {
        return 0;
    }
    extraction job = start_extraction(args);
    std::string file_name(file_name_buffer_size, 'a');
    dir_list dirs;
    // The walk gets the name buffer above, which is file_name_buffer_size characters long, and the
    // dir list; finish_extraction runs only after the walk returns.
    walk_table(*job.table, *job.listing, file_name, dirs, job.base);
    finish_extraction(job);
    return 0;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) { return drovenna::run_program(argc, argv, drovenna::extract_main); }
