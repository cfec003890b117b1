// The tablebuild program: its main flow.
#include "program.hpp"
#include "rebuild.hpp"

namespace drovenna {
namespace {

int tablebuild_main(const argument_list& args) {
    print_banner("DrovennaI/Drovenna II/Drovenna III LBA Rebuilder\n");
    // When usage_needed says so, the program returns 0 before it opens any file.
    if (usage_needed(args, 4,
                     {" old00file newlbaname new00filename\n\n", "Where old00file is the old compressed table file,\n",
                      "newlbaname is the name of the uncompressed table built by the repacker\n",
                      "and new00filename is your new compressed table name\n\n"})) {
        return 0;
    }
    auto old_table = open_in(argument(args, 1));
    auto listing = open_in(argument(args, 2));
    // Both checks run before open_out, which truncates its file: naming an input as the new table
    // would otherwise empty it before it is read.
    refuse_same_file(*old_table, argument(args, 3), "the old table file");
    refuse_same_file(*listing, argument(args, 3), "the listing");
    out_channel& new_table = open_out(argument(args, 3));
    // rebuild needs the base sector to turn each listing offset back into a sector number.
    std::int64_t base = input_byte(*old_table);
    // The base sector byte is copied like every other byte: step back over it.
    advance_input(*old_table, -1);
    rebuild(*old_table, *listing, new_table, base);
    close_in(*old_table);
    close_in(*listing);
    close_out(new_table);
    return 0;
}

}  // namespace
}  // namespace drovenna

// run_program drives tablebuild_main with the command-line arguments.
int main(int argc, char** argv) { return drovenna::run_program(argc, argv, drovenna::tablebuild_main); }
