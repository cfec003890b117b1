// The 2048-byte sector: the unit of a disc's data (an ISO 9660 or UDF
// logical block, the user data of a raw Mode 1 or Mode 2 Form 1 sector), of
// the sector numbers a game's table holds, and of a listing's data offsets.
// The table, the checker, the map and the disc layer all count in it, so it
// lives here, below all of them.
#pragma once

#include <cstdint>

namespace drovenna {

constexpr std::int64_t sector_size = 2048;

// The sectors that `bytes` bytes of data take (a partial last one counts);
// exact for every size, with no overflow near the top of the range.
constexpr std::int64_t sectors_of(std::int64_t bytes) { return bytes / sector_size + (bytes % sector_size != 0); }

// The disc sector where the game reads a listing line's data: the line's
// data offset in whole sectors, past the table's base sector. It is what
// tablebuild writes into the line's file record (an offset inside a sector
// is rounded down to it).
constexpr std::int64_t line_sector(std::int64_t data_offset, std::int64_t base) {
    return data_offset / sector_size + base;
}

}  // namespace drovenna
