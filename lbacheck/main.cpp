// The lbacheck program: a listing against its table before tablebuild runs,
// and the new table after.
#include "check.hpp"
#include "program.hpp"

namespace drovenna {
namespace {

int lbacheck_main(const argument_list& args) {
    print_banner("Drovenna LBA Checker\n");
    if (args.size() != 3 && args.size() != 4) {
        // Status 2, not 0: a script must never take a mistyped check for a pass.
        print_usage(args, {" 00file lbaname [new00file]\n\n",
                           "Where 00file is the table file the listing was extracted from,\n",
                           "lbaname is the listing to check before tablebuild runs,\n",
                           "and new00file, if given, the new table that tablebuild wrote from them.\n\n"});
        return 2;
    }
    check_run run = check_listing(argument(args, 1), argument(args, 2), args.size() == 4 ? &args[3] : nullptr);
    print_check_findings(run);
    print("Summary: " + check_summary(run) + "\n");
    // A report that cannot be written must not pass for a clean check.
    flush(standard_output());
    return check_errors(run) > 0 ? 1 : 0;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) { return drovenna::run_program(argc, argv, drovenna::lbacheck_main); }
