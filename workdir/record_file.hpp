// The record files of a work folder (the stamps of its files, the last
// repack, the image it came from): small text files that a run reads whole
// and writes whole, each under its own header line and size cap.
//
// Read: a record that cannot be read, is longer than its cap or does not
// begin with its header (another kind, or another version of it) is no
// record at all; what that means is for its reader to say.
// Written: under a temporary name beside the record, then renamed over it,
// so that the record is whole under its name or not there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output_file.hpp"
#include "platform.hpp"

namespace drovenna {

// The record at `path` into `text`, when it is one (see above); an empty
// header accepts any first line.
bool read_record_file(const std::string& path, std::string_view header, std::int64_t max_bytes, std::string& text);

// Makes the record's temporary file, empty, beside `path`, and returns it
// open (the caller closes it): for a writer that needs the file before its
// text (the stamps take their time from it).
platform::file begin_record_file(temporary_file& temp, const std::string& path);

// Writes `text` (its header first) as the record at `path`, through `temp`,
// made now unless begin_record_file made it.
void write_record_file(temporary_file& temp, const std::string& path, std::string_view text);

}  // namespace drovenna
