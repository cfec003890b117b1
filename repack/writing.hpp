// Writing the three outputs under their temporary names: the new listing,
// the new table (what tablebuild makes from the old table and the new
// listing), and the new image with every file system kept true.
#pragma once

#include <string>
#include <vector>

#include "check.hpp"
#include "job.hpp"
#include "outputs.hpp"
#include "sector_file.hpp"
#include "two_threads.hpp"

namespace drovenna {

// How a unit's file is written: moved, its sectors are plain data with
// the last one's rest zeroed; in place, they keep their subheaders, and the
// last one's rest is zeroed when nothing else uses the old extent.
file_write unit_file_write(const repack_plan& plan, const unit& u);

// The old listing with the data offset and size of every changed line
// rewritten, every other byte kept; returns the digest of the bytes written.
std::uint64_t write_new_listing(const repack_request& request, const repack_source& source, const repack_plan& plan,
                                temporary_file& temp);
// The new table, by the same rebuild as tablebuild's.
void write_new_table(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     const check_verdict& check, const temporary_file& new_listing, temporary_file& temp);
// The new cue sheet, when the images are sheets: the old one naming the new
// data file.
void write_new_sheet(const repack_request& request, const repack_source& source, temporary_file& temp);
// The copy of the old image that becomes the new one, made on a second
// thread while the files are compared with the image: the copy of gigabytes
// needs nothing the comparison finds.
void start_image_copy(const repack_source& source, temporary_file& image, background_step& copying);
// Where the system copies the old image range by range, what goes past its
// end (the moved files and the zeros before them) is written while the copy
// runs: the copy never writes there, and so these bytes (most of a
// repack's, and for a raw image the encoding of their sectors) take no time
// after it. Elsewhere (a clone, the system's own copy) this writes nothing,
// and write_image writes it all.
void write_while_copying(const repack_source& source, const repack_plan& plan, repack_writes& writes,
                         temporary_file& image, background_step& copying);
// Every write of the plan that is not made yet: what goes past the old end
// (unless write_while_copying made it), the replacements in place, the new
// table, the file systems' updates. Units that are `kept` are not written.
// What it writes, and the digests of it, go into `writes`.
void write_plan(const repack_source& source, const repack_plan& plan, repack_writes& writes, sector_file& image,
                const temporary_file& new_table);
// The rest of the replacements and of the new table, and the file systems'
// updates, written into the copy once it is made.
void write_image(const repack_source& source, const repack_plan& plan, repack_writes& writes, temporary_file& image,
                 const temporary_file& new_table);

}  // namespace drovenna
