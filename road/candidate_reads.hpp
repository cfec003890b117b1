// Reading the candidates of the table search: the first sectors of
// neighbouring candidates with one read into a window, a candidate's first
// bytes handed to a walk's channel from there, and more of it when a walk
// wants more (for a raw image, decoded into a scratch file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_block.hpp"
#include "channel.hpp"
#include "files.hpp"
#include "image.hpp"
#include "output_file.hpp"
#include "table_search.hpp"

namespace drovenna {

// The most sectors one read brings for the first bytes of several
// candidates, and the most sectors between two of them that it reads
// through rather than making two reads (a read costs the system about as
// much as copying 16 KiB).
constexpr std::int64_t window_sectors = 32;
constexpr std::int64_t window_gap = 8;

// Where a candidate's bytes are read from. Its first two sectors are read
// into the walk's channel with one positioned read (most walks end within
// them), while the channel's file, the image, is parked at its end: a walk
// that wants more meets the end of its input and is walked again over more.
// That pass reads the image itself (2048-byte sectors, in place), or a
// scratch file holding the candidate decoded.
struct candidate_reader {
    const disc_image* image = nullptr;
    platform::file source;  // read sequentially by the channel; parked at its end between passes
    open_file scratch;
    std::string scratch_path;
    std::int64_t decoded = 0;  // bytes of the current candidate in the scratch file
    // The first sector of the candidate whose first bytes the channel's
    // buffer was loaded with (-1: none, or a later pass has read more).
    std::int64_t started = -1;
    std::int64_t first_read = 0;  // how many bytes from that sector on it holds
    // The first sectors of candidates that lie close together (most game
    // files are a sector or two), read with one positioned read: sectors
    // window_first on, of which window_good were read whole.
    byte_block window = new_byte_block(window_sectors * sector_size);
    std::int64_t window_first = 0, window_good = 0;
};

// Parks the image's channel file at its end, so that a walk reading past
// the first bytes it was given meets the end of its input.
void park_at_end(candidate_reader& reader);

// The candidate's first bytes in the channel's buffer, read with the first
// sectors of the candidates after it in the run [at, run_end) that lie close
// (sorted by first sector); returns how many of them are the candidate's.
// The second layout's walk finds them still there.
std::int64_t load_first_bytes(candidate_reader& reader, in_channel& channel,
                              const std::vector<table_candidate>& candidates, std::size_t at, std::size_t run_end);

// The candidate's bytes, ready for a walk of up to `wanted` bytes; returns
// how many can be read.
std::int64_t load_more(candidate_reader& reader, in_channel& channel, const table_candidate& c, std::int64_t wanted);

// The scratch file that a raw image's candidates are decoded into: made new
// under a free temporary name beside `beside` (one left by a killed run, or
// the other thread's, is let be), watched from before it is made, removed
// with `decoded`.
void make_scratch(temporary_file& decoded, candidate_reader& reader, const std::string& beside);

}  // namespace drovenna
