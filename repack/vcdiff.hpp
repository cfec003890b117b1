// VCDIFF (RFC 3284) windows as the patch writer makes them (patch.hpp).
//
// A VCDIFF file is a header, then windows, each the instructions that make
// the next stretch of the new file (the target window) from added bytes and
// copies. Every integer of the format is a variable-length one: 7 bits a
// byte, the most significant first, the high bit set on all bytes but the
// last. A window is:
//   Win_Indicator           1 byte: VCD_SOURCE (1) when it copies from the
//                           old file, VCD_ADLER32 (4) always
//   source segment length   } with VCD_SOURCE: the old file's bytes that the
//   source segment position } copies may read, addressed from 0
//   delta encoding length   the bytes of everything below
//   target window length
//   Delta_Indicator         1 byte: 0, no section is compressed
//   data, instructions, addresses section lengths
//   Adler-32 of the target window, 4 bytes, most significant first: the
//                           extension of xdelta3 (VCD_ADLER32), which its
//                           decoder checks against the window it made
//   the data section        the added bytes, and the byte of each run
//   the instructions section
//   the addresses section   where each copy reads
// The instructions are coded by the default code table: RUN (code 0, its
// length next in the instructions), ADD (code 1 with its length, 2 to 18 for
// 1 to 17 bytes), and COPY in address mode m (code 19 + 16m with its length,
// or 19 + 16m + 1 to 15 for 4 to 18 bytes).
//
// Most copies here read the old file at the place they write in the new
// one, so a window's source segment is the stretch from its first such
// copy's start to its last one's end, and a copy's address is its offset in
// that stretch, coded in the mode that takes fewest bytes: VCD_SELF (the
// address) or a "near" mode (the distance from one of the last four
// addresses, a cache that starts empty in each window, as a decoder keeps
// it). The other copies repeat the window's own bytes from a fixed distance
// back (the sync, header, EDC and ECC bytes that a raw sector shares with
// the sector before it): their address, in the target after the source
// segment, is coded in mode VCD_HERE as that distance. The "same" modes are
// not used: they pay only for an address used before, which copies at their
// own place never repeat.
#pragma once

#include <cstdint>
#include <vector>

namespace drovenna {

// The file's header: "VCD" with the high bits set, version 0, and a
// Hdr_Indicator of 0: no secondary compressor, the default code table, no
// application data.
constexpr unsigned char vcdiff_header[] = {0xD6, 0xC3, 0xC4, 0x00, 0x00};

enum class vcdiff_op { none, add, run, copy, copy_back };

constexpr int vcdiff_near_slots = 4;

// A window being described, its target bytes one stretch after the other.
struct vcdiff_window {
    std::int64_t start = 0;   // its target window's first byte in the new file
    std::int64_t length = 0;  // the target bytes described so far
    // The old file's bytes its copies read: from the first copy's start to
    // the last one's end; source_end 0 while there is none.
    std::int64_t source_first = 0, source_end = 0;
    // The last instruction, not yet coded while the next stretch may lengthen
    // it: the bytes of an ADD are in the data already.
    vcdiff_op pending = vcdiff_op::none;
    std::int64_t pending_length = 0;
    unsigned char pending_byte = 0;     // of a RUN
    std::int64_t pending_distance = 0;  // of a copy of the window's own bytes
    std::vector<unsigned char> data, instructions, addresses;
    // The decoder's "near" cache. A copy of the window's own bytes puts an
    // address there that depends on the source segment's final length: its
    // slot is not known until the next copy replaces it.
    std::int64_t near[vcdiff_near_slots] = {};
    bool near_known[vcdiff_near_slots] = {};
    int next_near = 0;
};

// Empties the window for the target bytes from `start` on; its buffers keep
// their memory for the next window.
void start_window(vcdiff_window& window, std::int64_t start);
// The next target bytes: added as they are, `count` times one byte, the old
// file's bytes at the same place, or the window's own bytes from `distance`
// back (at most the bytes described so far; less than `count` repeats them).
void add_bytes(vcdiff_window& window, const unsigned char* bytes, std::int64_t count);
void add_run(vcdiff_window& window, unsigned char byte, std::int64_t count);
void add_copy(vcdiff_window& window, std::int64_t count);
void add_copy_back(vcdiff_window& window, std::int64_t count, std::int64_t distance);
// Codes the last instruction and returns the window's bytes before its data
// section, `adler` being the Adler-32 of its target bytes; the window's
// data, instructions and addresses follow them in the file.
std::vector<unsigned char> finish_window(vcdiff_window& window, std::uint32_t adler);

}  // namespace drovenna
