// The slots of the files an interrupt removes (platform::remove_on_interrupt),
// one for each kind of output that can be half made at a time. Every output
// of every program has a slot of its own, so that no two outputs that one
// run may have under way at once ever share one, whichever program runs
// them: lbaunpack's short form runs the table search, lbarepack writes a
// map, and neither can clear the other's file from the watch.
#pragma once

#include "platform.hpp"

namespace drovenna::interrupt_slot {

enum : int {
    // lbarepack's outputs, under temporary names until they are complete.
    new_listing,
    new_table,
    new_image,
    changed_lines,  // the lines that change the table, a listing of their own
    new_sheet,
    patch,
    patch_notes,  // the patch's notes for players
    repack_map,
    // lbacheck's map.
    check_map,
    // The table search's scratch files, one for each of its two threads.
    search_scratch,
    search_scratch_second,
    // lbaunpack's game file being written.
    unpacked_file,
    // The work folder's records: the stamps of its files (lbaunpack,
    // lbarepack), the state of the last new image (lbarepack), the image
    // the folder came from (lbaunpack) and its file systems' trees (both).
    file_stamps,
    last_repack,
    source_record,
    file_systems_record,
    // lbaunpack's short form: the work folder's table, listing and source
    // record, removed by an interrupt until the unpack is complete (a
    // folder the run made, or found empty: these names are the run's own).
    work_table,
    work_listing,
    work_source,
    count
};

static_assert(count <= platform::interrupt_slots, "every named slot must be one the platform layer keeps");

}  // namespace drovenna::interrupt_slot
