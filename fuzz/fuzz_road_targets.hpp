// The fuzz targets of what the image programs read besides the disc's file
// systems: the search for the table on a disc, and the read-back check of a
// patch. Apart from the fuzzers so that the test suite replays their corpus
// (corpus_replay). A thrown drovenna::error is an expected outcome; a crash,
// a sanitizer report, a hang, a leaked descriptor or a broken promise aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The search for the table. The input is a disc image (2048-byte sectors,
// or raw 2352-byte ones when its size says so), read from a memory file:
// its file systems are read, then every candidate is scored on two threads
// (a raw image's decoded into scratch files in a folder of the run's own).
// The search reports diagnostics on standard output. Aborts when a best
// candidate does not read as a table (no walk, no record lining up, more
// lined up than there are), lies outside the image or is no candidate's
// size, when the best do not share one score or the runner-up beats them,
// and when a scratch file stays behind.
void search_target(const std::uint8_t* data, std::size_t size);

// The read-back check of a patch. The input is the old image's size (4
// bytes, little-endian), the new image's size n (2 bytes, little-endian),
// n bytes of the new image (fewer when the input ends first), then the
// patch.
void patch_check_target(const std::uint8_t* data, std::size_t size);

// The work folder's record of the file systems, read back for an image of
// 2048 sectors of zeros. The input is the record's lines after its image
// and layout lines: the target puts before them the lines that name that
// image (as the record's writer does) and after them their check and
// "end", so that the reader looks at every line. Aborts when a record it
// trusts, written again, is not trusted again or not written back the same.
void records_target(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
