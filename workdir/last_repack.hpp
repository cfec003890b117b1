// The record of the last new image a work folder's short repack made
// (workdir/last-repack.txt), so that the next repack of the folder can
// bring that image up to date in place, writing only what changed, instead
// of copying the whole disc again.
//
// A new image is the old one with the writes of its plan laid over it:
// each changed file's bytes at its sectors, and the other writes (the
// table, the file systems' records, zeros). The record keeps both, and the
// identity of the two images:
//   drovenna last repack 1
//   status done                          ("updating" while an update runs)
//   image <stamp> <full path>            the old image's data file
//   new <stamp> <full path>              the new image's data file, as left
//   length <bytes>                       the new image's length
//   file <first> <count> <size> <marks> <zero tail> <digest> <path>
//   other <first> <end>                  sectors of other writes
//   base <bytes> <crc32> <md5> <sha1>    the old image's figures, once a
//                                        --patch took them (hexadecimal)
//   end
// The base line is kept while the image line's stamp holds, so that the
// patch of a later turn does not hash the old image again.
// A stamp is size, modification time, change time ("=" where it is the
// modification time), volume and index.
// Sectors are the image's; a file line's path is relative to
// workdir/files, its digest that of the bytes written (16 hex digits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_hashes.hpp"
#include "placement.hpp"
#include "platform.hpp"

namespace drovenna {

// A changed file's bytes written at `first` (`count` sectors) as the
// repack writes them: what decides each of their sectors' bytes.
struct file_write_record {
    std::int64_t first = 0, count = 0;
    std::int64_t size = 0;
    int marks = 0;  // the subheaders (sector_file.hpp), for raw images
    bool zero_tail = false;
    std::uint64_t digest = 0;
    std::string path;
    bool operator==(const file_write_record&) const = default;
};

struct image_record {
    std::string path;  // full
    platform::file_stamp stamp;
};

struct last_repack {
    bool done = false;
    image_record image, new_image;
    std::int64_t length = 0;
    std::vector<file_write_record> files;
    std::vector<sector_range> others;
    std::optional<image_hashes> base;  // the old image's figures, when known
};

// The record; false (and why, for the report) when there is none that can
// be used: missing, damaged, of another version.
bool read_last_repack(const std::string& record, last_repack& last, std::string& why);
// Written under a temporary name and renamed: a record is whole or absent.
void write_last_repack(const std::string& record, const last_repack& last);

}  // namespace drovenna
