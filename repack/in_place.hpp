// The edit-and-test loop: a work folder repacked again and again into the
// same new image. The first short repack writes the new image whole and
// records how (last_repack.hpp); each later one, when that image is still
// the one it left, plans exactly as a whole repack would and then writes
// into the image only what differs from the last plan:
//   - the changed files whose bytes or place differ from last time (a file
//     whose stamp still holds, at the same place, is not even read);
//   - the sectors the last plan wrote and this one does not (a file
//     restored to the disc's bytes, an extent no longer zeroed), given back
//     their old image's bytes;
//   - the table, the file systems' records and the zeros, which are small;
//   - the image's length.
// The result is byte for byte what a whole repack makes.
//
// Nothing passes for right when it is not: before the first write the
// record says "updating", and the primary volume descriptor (and a UDF
// bridge's first anchor) is made unreadable, so that an emulator or a
// reader refuses the image until its last write, which gives them back.
// An interrupted or failed update leaves both so, and the next repack
// writes the image whole. So does anything the record cannot vouch for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files.hpp"
#include "image_hashes.hpp"
#include "job.hpp"
#include "last_repack.hpp"
#include "outputs.hpp"

namespace drovenna {

struct repack_loop {
    bool recorded = false;  // a short form: the records are read and written
    bool in_place = false;
    std::string why;  // why the image is written whole
    last_repack last;
    open_file target;  // the new image, opened alone, while it is updated in place
    std::int64_t sectors_written = 0;
    temporary_file stamps;  // the new record of the files' stamps
    std::int64_t stamps_taken = 0;
    std::string stamps_basis;
    // The old image's figures (size, CRC-32, MD5, SHA-1): those the record
    // keeps while the image's stamp holds, or those the patch took; kept in
    // the record for the next turn.
    std::optional<image_hashes> base_hashes;
};

// Before anything is written: a new image that another program holds open
// is refused (status 2); in the short forms, the work folder's records are
// read (the stamps of its files into `source`), the new stamps begun, and
// the way the image is made chosen.
void open_loop(const repack_request& request, repack_source& source, repack_loop& loop);

// Once the plan is made, when the image is updated in place: the units
// whose bytes the last plan wrote at the same place are `kept`, not written
// again.
void keep_last_writes(const repack_loop& loop, repack_plan& plan);

// Writes the plan into the new image in place (the new table is written).
void update_in_place(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     repack_writes& writes, repack_loop& loop, const temporary_file& new_table);

// The sectors of the new image that may differ from the old image's.
std::vector<sector_range> changed_sectors(const repack_plan& plan, const repack_writes& writes);

// "new image: updated in place: N sectors written", or "written whole: why".
void print_image_way(const repack_loop& loop);

// Once every output has its name: the records of what was made.
void record_loop(const repack_request& request, const repack_source& source, const repack_plan& plan,
                 const repack_writes& writes, repack_loop& loop);

}  // namespace drovenna
