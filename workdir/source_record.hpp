// The work folder's record of the image it was unpacked from
// (workdir/source.txt), so that the folder alone is enough to pack it back:
// the image's full path, one line, with no header line.
#pragma once

#include <string>

#include "work_folder.hpp"

namespace drovenna {

// The record's one line, or empty when it cannot be read or is no record
// of ours (empty, too long, a NUL or a second line in it).
std::string read_source_record(const work_folder& work);

// Records in the work folder the image it was unpacked from: its full path,
// one line (the bytes of the name as the programs hold it, then a line feed).
void write_source_record(const work_folder& work, const std::string& image);

}  // namespace drovenna
