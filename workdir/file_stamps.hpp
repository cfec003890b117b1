// The stamps of a work folder's files (workdir/file-stamps.txt): what tells
// a later repack, without reading a file, that it was not written since the
// record was taken, and what its bytes were then: the disc's own bytes
// (as lbaunpack wrote them, or as a repack found them by comparison), or
// other bytes of a known digest (a file a repack wrote into the image).
//
// The record, in text, one file a line:
//   drovenna file stamps 1
//   taken <nanoseconds>
//   image <stamp> <full path>
//   listing <stamp>
//   table <stamp>
//   <size> <modified> <changed> <volume> <index> <what> <path>
//   ...
//   end
// The change time is "=" where it is the modification time (most files).
// `what` is "disc" or "changed:<16 hex digits of the digest>"; the path is
// relative to workdir/files, with backslashes, as the listing writes paths.
// "The disc's bytes" are those of one image by one listing: the image (its
// data file), the work folder's listing and table, each with its stamp
// (size, times, identity), are the record's basis, and a record of another
// basis vouches for nothing.
// `taken` is the file system's clock when the stamps were looked at (the
// time of a file made there just before). A file whose time is not older
// than that is "racy": an edit made in the same tick of the clock as the
// look would leave the same stamp, so such a file is compared byte for byte.
// A record that is missing, of another version or damaged in any way is
// taken as no record at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.hpp"
#include "platform.hpp"

namespace drovenna {

struct stamped_file {
    std::string path;
    platform::file_stamp stamp;
    bool disc_bytes = false;   // the file holds its line's bytes on the disc
    std::uint64_t digest = 0;  // else the digest of its bytes
};

struct file_stamps {
    std::int64_t taken = 0;
    std::string basis;  // the image, listing and table lines
    std::vector<stamped_file> files;  // sorted by path
};

// The stamp of the file at `path`, opened for it: with its change time and
// identity on every system.
platform::file_stamp stamp_of_named_file(const std::string& path);

// The basis of a record made now: the image (`image`, open as `image_file`),
// the listing and the table.
std::string stamps_basis(const std::string& image, platform::file image_file, const std::string& listing,
                         const std::string& table);

// The record, or an empty one when it is missing, damaged, of another
// version or of another basis than `basis`.
file_stamps read_file_stamps(const std::string& record, const std::string& basis);

// The recorded stamp of the file at `path` when it still holds, and the
// file is not racy; else null.
const stamped_file* trusted_stamp(const file_stamps& stamps, std::string_view path, const platform::file_stamp& now);

// A new record is begun before its files are looked at: its temporary file
// is made beside `record`, and its time is the clock the files are judged
// by. Returns that time.
std::int64_t begin_file_stamps(temporary_file& temp, const std::string& record);
// The clock of begin_file_stamps, waited for (3 seconds at the most) until
// it has passed `time` (the newest time of the files to stamp, whose stamps
// are read after it): files a run wrote itself are then not racy, and an
// edit made after their stamps are read is racy. Returns the time reached.
std::int64_t wait_past(temporary_file& temp, std::int64_t time, std::int64_t now);
// The stamps of every file under `folder` (stamp_files_under), read once
// the clock of begin_file_stamps has passed the newest of them and of the
// files `written_before` (wait_past). Read before, a stamp could be of a
// file still in the tick of its last write: an edit of the same size in
// that tick (two seconds on FAT) would leave the stamp as recorded, older
// than the record, and go unseen. Read after, any later edit is at least
// as new as the record, so racy and compared. Returns the record's time.
std::int64_t stamp_files_past_the_clock(temporary_file& temp, const std::string& record, const std::string& folder,
                                        const std::vector<std::string>& written_before,
                                        std::vector<stamped_file>& files);
// Writes the stamps (sorted here) into the temporary file and gives it the
// record's name.
void finish_file_stamps(temporary_file& temp, file_stamps& stamps, const std::string& record);

// Every regular file under `folder` (not deeper than 64 folders), stamped
// and named as the record names them.
std::vector<stamped_file> stamp_files_under(const std::string& folder);

}  // namespace drovenna
