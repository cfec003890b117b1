// Writing raw 2352-byte CD sectors, as a disc holds them and a drive returns
// them in raw reading (not scrambled: the drive undoes that).
//
// A written sector is whole: the sync bytes, the address, the mode byte, for
// Mode 2 the subheader twice, the 2048 data bytes, the EDC and the ECC, so
// that a drive, an emulator or a disc tool that checks the codes takes it as
// read without error. image.hpp gives the layout; here is what fills it:
//   - EDC: the CRC of raw_edc over the sector's covered bytes, stored
//     little-endian after them (Mode 1: bytes 0-2063 at 2064; Mode 2 Form 1:
//     bytes 16-2071 at 2072);
//   - ECC: two Reed-Solomon codes over GF(2^8) that together form a product
//     code, P over bytes 12-2075 (parity at 2076-2247) and Q over bytes
//     12-2247, P's parity included (parity at 2248-2351). Mode 2 Form 1
//     computes both with the header (12-15) taken as zero, so that a sector
//     copied to another address keeps its codes when only its header changes.
#pragma once

#include <cstdint>

namespace drovenna {

// Where each part of a raw sector lies:
//   0-11   the sync bytes;
//   12-14  the address: BCD minute, second and frame (raw_address);
//   15     the mode byte, 1 or 2;
//   Mode 1: the 2048 data bytes at 16;
//   Mode 2: the subheader (file, channel, submode, coding) at 16-19, its
//           copy at 20-23, the data at 24 (2048 bytes in Form 1, 2324 in
//           Form 2, as the submode's Form 2 bit says).
// The 12 sync bytes: 00, ten FF, 00. The drive finds sectors by them.
inline constexpr unsigned char raw_sync_bytes[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int raw_header_offset = 12;  // the address, then the mode byte
constexpr int raw_mode_offset = 15;
constexpr int raw_mode1_data_offset = 16;
constexpr int raw_subheader_offset = 16;
constexpr int raw_subheader_copy_offset = 20;
constexpr int raw_subheader_size = 4;
constexpr int raw_submode_offset = 18;
constexpr unsigned char raw_submode_form2 = 0x20;
constexpr int raw_mode2_data_offset = 24;

// The mode byte of a raw sector.
inline int raw_sector_mode(const unsigned char* raw) { return raw[raw_mode_offset]; }

// Bytes 2076-2351: P parity (172 bytes), then Q parity (104 bytes).
constexpr int raw_ecc_offset = 2076;
constexpr int raw_ecc_size = 276;

// Writes all 2352 bytes of raw sector `sector` (0 the first of the data
// track; its address is that of sector + 150, minutes wrapping past 99 as
// examine_raw_sector expects) holding the 2048 bytes at `data`:
//   - mode 1: data at 16, EDC over 0-2063 at 2064, eight zero bytes, ECC;
//     `subheader` is not read and may be null;
//   - mode 2 (Form 1): the four bytes at `subheader` (file, channel,
//     submode, coding) at 16 and again at 20, data at 24, EDC over 16-2071
//     at 2072, ECC made over a zero header.
// The sector must be 0 or more, the mode 1 or 2, and a Mode 2 submode must
// not have the Form 2 bit (a Form 2 sector has another layout and no ECC):
// anything else is a caller's bug, and fails.
void encode_raw_sector(unsigned char* raw, const unsigned char* data, std::int64_t sector, int mode,
                       const unsigned char* subheader);

// Whether a raw sector reads back as a drive checks it: sync, address,
// mode, the subheader copies, and the EDC over the bytes it covers (Mode 1
// or Mode 2 Form 1; any other kind is not whole).
bool raw_sector_whole(const unsigned char* raw, std::int64_t sector);

// Computes P, then Q (which covers P), from bytes 12-2075 of `raw` into its
// bytes 2076-2351; nothing else of the sector changes. With `zero_header`
// (Mode 2 Form 1) the codes are those of the sector with bytes 12-15 zero;
// the header itself stays as it is.
void raw_sector_ecc(unsigned char* raw, bool zero_header);

}  // namespace drovenna
