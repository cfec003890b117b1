// The work folder's record of the image it was unpacked from
// (workdir/source.txt), so that the folder alone is enough to pack it back:
// the image's full path, one line, with no header line.
//
// The short unpack writes it first, as "unfinished" on a line of its own
// before the path, and again, in its one-line form, once every file is
// unpacked and stamped: a folder whose unpack was killed or failed part way
// never passes for finished, and the next unpack of the same image knows it
// for its own and replaces it (work_folder.hpp).
#pragma once

#include <string>

#include "work_folder.hpp"

namespace drovenna {

// The image of a finished unpack: the record's one line, or empty when it
// cannot be read, is no record of ours (empty, too long, a NUL or a second
// line in it), or is the record of an unfinished unpack.
std::string read_source_record(const work_folder& work);
// The image of an unfinished unpack, or empty when the record is not one.
std::string read_unfinished_source_record(const work_folder& work);

// Records in the work folder the image it was unpacked from: its full path
// (the bytes of the name as the programs hold it, then a line feed), after
// the line "unfinished" while the unpack is under way.
void write_source_record(const work_folder& work, const std::string& image, bool finished = true);

}  // namespace drovenna
