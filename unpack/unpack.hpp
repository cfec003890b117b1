// Unpacking a disc image's game files by the listing of the game's table:
// every file written under the output folder, each checked before the
// first byte is written.
//
// Everything that could go wrong with the inputs is found before the first
// byte is written: the check of the listing against its table, names that
// cannot be files under the output folder, lines that name one file twice,
// data beyond the end of the image, an output folder that is not empty.
// Then nothing is written and the status is 1.
#pragma once

#include <cstdint>
#include <string>

#include "check.hpp"
#include "image.hpp"
#include "report.hpp"

namespace drovenna {

struct unpack_job {
    std::string table_name, listing_name, image_name, outdir;
    disc_image image;
    std::int64_t base = 0;
    diagnostics found;
    std::int64_t files = 0, bytes = 0;  // what the listing asks to write
    std::int64_t written = 0, written_bytes = 0;
    std::int64_t form2_files = 0, bad_files = 0;
    std::string last_folder;  // the folder the previous file went into, made already
};

// An image whose size is not a whole number of its sectors: a warning.
void check_image_size(unpack_job& job);
// Every line's own faults, and lines that name one file twice.
void check_lines(unpack_job& job);
// A folder the run fills is missing (it is made) or empty: nothing of the
// user's is ever overwritten. `what` names it: "output folder".
void check_new_folder(diagnostics& found, const std::string& folder, const std::string& what);
// The output folder is missing (it is made), or an empty folder.
void check_outdir(unpack_job& job);
// Every file of the listing into the output folder.
void write_files(unpack_job& job);
void print_summary(const unpack_job& job, const check_verdict& check, bool refused);

// After the check of the listing against its table: the image's size, the
// lines, the output folder checked, then, when nothing refuses the run,
// every file written. `opened`: the image could be opened (a cue sheet may
// refuse it). Returns whether the run was refused.
bool unpack_checked(unpack_job& job, const check_verdict& check, bool opened);

}  // namespace drovenna
