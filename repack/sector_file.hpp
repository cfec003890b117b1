// The image being written, as sectors. Every write of the repack goes
// through here, and each is a whole sector of the image's kind:
//   - an .iso takes the 2048 data bytes;
//   - a raw image of 2352-byte sectors takes the whole sector, made anew:
//     sync, address, mode, for Mode 2 the subheader twice, the data, the
//     EDC and the ECC, so that drives and strict emulators read it without
//     error.
// In a raw Mode 2 image the subheader of a sector written in place is the
// one it had (a file's data sectors change only their end-of-record and
// end-of-file bits); a sector appended past the old end gets that of plain
// data (file 0, channel 0, coding 0, submode 0x08; 0x89 on a file's last).
//
// The sectors written are remembered, so that the verification reads back
// each of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image.hpp"
#include "placement.hpp"
#include "platform.hpp"

namespace drovenna {

// A sector whose data is kept here while an image is updated in place
// (in_place.hpp): its single-sector reads and writes (read_data_sector,
// write_data_sector) come here, and the image's own sector is written once,
// at the end.
struct held_sector {
    std::int64_t sector = 0;
    std::array<unsigned char, sector_size> data{};
};

struct sector_file {
    platform::file file;
    std::string path;
    image_layout layout = image_layout::cooked;
    int mode = 0;                       // raw images: the data track's mode, 1 or 2
    std::int64_t old_sectors = 0;       // the sectors of the image that was copied
    std::vector<sector_range> written;  // every write, in the order made
    std::vector<held_sector> held;
};

// What the subheaders of a raw Mode 2 image's written sectors say.
enum class subheaders {
    kept,        // as they were: structures, the table, zero-filled rests of extents
    file_marks,  // as they were but for the end-of-record and end-of-file bits: a file's data written in place
    fresh,       // plain data: a file's data appended
};

// A file's bytes written from sector `first` on. The last sector's bytes
// after the file are zeros with `zero_tail`, else those it held.
struct file_write {
    std::int64_t first = 0;
    std::int64_t size = 0;
    subheaders marks = subheaders::kept;
    bool zero_tail = true;
};

// The 2048 data bytes of a sector; an error naming `what` when the sector
// lies beyond the image's end or is not a data sector.
void read_data_sector(const sector_file& image, std::int64_t sector, unsigned char* data, const std::string& what);
void write_data_sector(sector_file& image, std::int64_t sector, const unsigned char* data);
// The first `write.size` bytes of the file `from`, read once; returns their
// digest (digest.hpp).
std::uint64_t write_file_sectors(sector_file& image, const std::string& from, const file_write& write);
// Sectors of zeros whose subheaders are kept.
void write_zero_sectors(sector_file& image, std::int64_t first, std::int64_t count);
// The bytes a sector takes in the image's file.
std::int64_t sector_bytes(const sector_file& image);

}  // namespace drovenna
