// The lbacheck program: a listing against its table before tablebuild runs,
// and the new table after; with --map, also a picture of where the listing
// puts every file on the disc.
#include "channel.hpp"
#include "check.hpp"
#include "disc_map.hpp"
#include "error.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "rebuild.hpp"
#include "sectors.hpp"

namespace drovenna {
namespace {

// The map would be written over an input (also through a link or under
// another spelling): refused before anything is read or written.
void refuse_map_over_input(const std::string& map, const argument_list& operands) {
    const char* what[] = {"", "table file", "listing", "new table"};
    platform::file_identity map_file, input_file;
    if (!platform::identity_of_path(map, map_file)) return;
    for (std::size_t i = 1; i < operands.size(); ++i) {
        if (platform::identity_of_path(operands[i], input_file) && input_file == map_file) {
            fail(map + ": is the " + what[i] + " " + operands[i] + "; refusing to overwrite it with the map");
        }
    }
}

// The listing's lines as the check read them, each at the sector tablebuild
// writes for it (its data offset / 2048 + the base sector): the listing is
// read again, as far as the check could read it.
disc_map listing_map(const check_run& run, const std::string& table, const std::string& listing) {
    disc_map map;
    map.caption = "Disc map of the listing " + listing + " (table " + table + ", base sector " +
                  std::to_string(check_base(run)) + ")";
    const std::int64_t base = check_base(run), lines = check_lines_read(run);
    auto in = open_in(listing);
    path_text path;
    for (std::int64_t number = 1; number <= lines; ++number) {
        path = path_text();
        listing_entry entry = read_listing_entry(*in, &path);
        add_map_line(map, number, path.bytes, line_sector(entry.offset, base), entry.size);
    }
    close_in(*in);
    return map;
}

int lbacheck_main(const argument_list& args) {
    print_banner("Drovenna LBA Checker\n");
    const split_arguments split = split_options(args, {"--map"});
    const argument_list& operands = split.operands;
    if (!split.problem.empty() || (operands.size() != 3 && operands.size() != 4)) {
        // Status 2, not 0: a script must never take a mistyped check for a pass.
        if (!split.problem.empty()) {
            output_bytes(standard_error(), "Error: " + split.problem + "\n");
            flush(standard_error());
        }
        print_usage(operands, {" 00file lbaname [new00file] [--map FILE.svg]\n\n",
                               "Where 00file is the table file the listing was extracted from,\n",
                               "lbaname is the listing to check before tablebuild runs,\n",
                               "and new00file, if given, the new table that tablebuild wrote from them.\n",
                               "With --map, FILE.svg is a picture of where the listing puts every file on the disc.\n\n"});
        return 2;
    }
    const std::string* map_name = option(split, "--map");
    if (map_name) refuse_map_over_input(*map_name, operands);
    check_run run =
        check_listing(argument(operands, 1), argument(operands, 2), operands.size() == 4 ? &operands[3] : nullptr);
    print_check_findings(run);
    print("Summary: " + check_summary(run) + "\n");
    if (map_name) {
        // The findings come first: a map that cannot be written still leaves them.
        flush(standard_output());
        disc_map map = listing_map(run, operands[1], operands[2]);
        map_written written = write_disc_map_file(map, *map_name);
        print("map: " + *map_name + " (" + std::to_string(written.runs) + " runs, " +
              std::to_string((written.bytes + 1023) / 1024) + " KiB)\n");
    }
    // A report that cannot be written must not pass for a clean check.
    flush(standard_output());
    return check_errors(run) > 0 ? 1 : 0;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) {
    drovenna::platform::prepare_memory();
    return drovenna::run_program(argc, argv, drovenna::lbacheck_main);
}
