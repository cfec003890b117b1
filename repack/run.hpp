// The steps of a repack that lbarepack's run calls without asking how the
// new image is made. It is made one of two ways, chosen here once the
// images are open:
//   - whole: a copy of the old image, begun at once on a second thread
//     while the plan is made, with the plan written into it and what goes
//     past the old end written while the copy runs;
//   - in the edit-and-test loop, the last new image made from the work
//     folder, updated in place (in_place.hpp).
// Either way the outputs take their names only once everything is written
// and read back.
#pragma once

#include <string>

#include "check.hpp"
#include "extras.hpp"
#include "in_place.hpp"
#include "job.hpp"
#include "outputs.hpp"
#include "two_threads.hpp"

namespace drovenna {

// The new image as it is made: the loop's state (in_place.hpp), and when it
// is written whole, the copy and the thread that makes it.
struct new_image {
    repack_loop loop;
    temporary_file copy;  // written whole: the copy, under its temporary name
    background_step copying;  // declared after the copy: waited for before it is removed
};

// The outputs besides the new image, under temporary names until they are
// all complete.
struct repack_outputs {
    temporary_file listing, table, sheet, patch, notes, map;
};

// Before the plan: the way the new image is made chosen (open_loop: the
// work folder's stamps are read into `source`), and when it is written
// whole, the copy of the old image begun (on a thread that reads the
// names in `source`, which must outlive `image`).
void open_new_image(const repack_request& request, repack_source& source, new_image& image);
// Once the plan is made: what the new image holds already and is not
// written again (in place: keep_last_writes).
void plan_new_image(const new_image& image, repack_plan& plan);
// The plan written into the new image, and the new table made (the image
// holds it): in place, or into the copy once it is made.
void write_new_image(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     const check_verdict& check, new_image& image, const temporary_file& new_listing,
                     temporary_file& new_table, repack_writes& writes);
// The file that holds the new image's bytes once it is written: the copy,
// or the image updated in place.
const std::string& new_image_written(const repack_source& source, const new_image& image);
// The old image's figures that the work folder's record keeps, when it
// vouches for them; else null.
const image_hashes* known_old_image(const new_image& image);
// Every output takes its name: the new image (when written whole), the
// sheet, the listing, the patch and its notes, the map.
void commit_outputs(const repack_request& request, const repack_source& source, new_image& image,
                    repack_outputs& outputs);
// Once every output has its name, in the short forms: the records of what
// was made, for the next turn of the loop (the old image's figures the
// patch took among them).
void record_new_image(const repack_request& request, const repack_source& source, const repack_plan& plan,
                      const repack_writes& writes, const extras_written& extras, new_image& image);
// The report of a run that made its outputs: a line for each replacement
// file, the problems found, the patch and the map, how the new image was
// made (in the short forms), and the summary.
void print_report(const repack_request& request, const repack_source& source, const repack_plan& plan,
                  const repack_writes& writes, const check_verdict& check, const diagnostics& found,
                  const extras_written& extras, const new_image& image);

}  // namespace drovenna
