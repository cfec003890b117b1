// The short form of lbaunpack, `lbaunpack image workdir`: the table found on
// the disc, written with its listing into the work folder, and the long
// form's unpack run on them with workdir/files as its output folder.
#pragma once

#include <string>

#include "file_systems.hpp"
#include "unpack.hpp"
#include "work_folder.hpp"

namespace drovenna {

struct short_unpack {
    work_folder work;
    bool table_found = false;        // the table was found and written with its listing
    bool made_folder = false;        // the work folder was made by the run
    disc_file_systems file_systems;  // as the table search walked them, for their record
};

// Opens the image, finds the table on it and reports what was found; the
// work folder must be missing or empty. When all is well, writes the table
// and its listing into it and points the job at them (table, listing, and
// workdir/files as the output folder). What refuses the run is in
// job.found, and then nothing is written.
short_unpack start_short_unpack(unpack_job& job, const std::string& folder);

// Once every file is written: their stamps, each file holding the disc's
// bytes, so that the first repack reads none that was not edited, and the
// record of the image's file systems, so that it walks none of their trees;
// then the source record says the unpack is finished.
void finish_short_unpack(const short_unpack& run, const unpack_job& job);

// A refused run, or one that failed on a system error, leaves nothing of
// its own in the work folder: the files unpacked, the table, the listing
// and the records are removed, and the folder too when the run made it.
// A run that is killed leaves the folder as an unfinished unpack
// (source_record.hpp), which the next run on the same image replaces.
void undo_short_unpack(const short_unpack& run);

}  // namespace drovenna
