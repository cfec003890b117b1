// The ISO 9660 file system of a disc image: its volume descriptors, its
// directory trees (primary and supplementary, such as Joliet), and the
// updates the repacker makes to them.
//
// Volume descriptors start at sector 16, one a sector: type (1 primary, 2
// supplementary, 255 set terminator), "CD001", version 1. Numbers are stored
// both-endian (little-endian then big-endian). A directory is a run of
// records that never cross a sector boundary; a record of length 0 means
// "go on at the next sector". Byte 2 of a record is its extent (first
// sector, both-endian 32), byte 10 its data length (both-endian 32), byte 25
// its flags (0x02 directory), byte 32 its name length, byte 33 its name.
//
// The reader takes the image as untrusted: every read is bounded by its
// record, its sector and the image, each directory sector is read once
// (loops end there), and what cannot be followed is reported, not trusted.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace drovenna {

// Reads the 2048 data bytes of one sector; false when the sector cannot be
// read (beyond the image, or not a data sector of a raw image).
using sector_reader = bool (*)(void* context, std::int64_t sector, unsigned char* data);

struct volume_descriptor {
    std::int64_t sector = 0;
    int type = 0;         // 1 primary, 2 supplementary
    bool joliet = false;  // a supplementary descriptor with a Joliet escape sequence
    std::int64_t volume_sectors = 0;
    std::int64_t root_extent = 0, root_length = 0;
    std::int64_t path_table_size = 0;
    std::int64_t path_tables[4] = {0, 0, 0, 0};  // L, optional L, M, optional M (0: none)
};

// A directory record of a file or a directory (not "." nor "..").
struct fs_record {
    std::int64_t record_sector = 0;  // the directory sector that holds the record
    int record_offset = 0;           // its first byte in that sector
    std::int64_t extent = 0;         // the first sector of its data
    std::int64_t length = 0;         // its data length in bytes
    bool directory = false;
    int tree = 0;              // index in iso_volume::descriptors of the tree it belongs to
    std::int64_t parent = -1;  // index in iso_volume::records of its directory's record; -1 in a root
    std::string name;          // its name: ISO 9660 bytes without ";1", Joliet's UCS-2 as UTF-8
};

struct iso_volume {
    bool found = false;                          // a primary volume descriptor was found
    std::vector<volume_descriptor> descriptors;  // primary and supplementary, in disc order
    std::int64_t descriptors_end = 0;            // the sector after the set terminator
    // Every file and directory of every tree: tens of thousands on a game
    // disc, kept in blocks that grow without moving what they hold.
    std::deque<fs_record> records;
    // Sectors of the directories, [first, end), the roots included.
    std::vector<std::pair<std::int64_t, std::int64_t>> directory_extents;
    bool udf = false;                   // a UDF volume recognition sequence follows the descriptors
    bool second_layer = false;          // descriptors at the end of the first volume + 16: a dual-layer image
    std::vector<std::string> problems;  // what could not be followed, in words
};

// Reads the volume descriptors and walks every tree. `image_sectors` bounds
// every extent. An image with no ISO 9660 volume gives found == false.
iso_volume read_iso_volume(sector_reader read, void* context, std::int64_t image_sectors);

// The record's path from its tree's root: "/DATA/00FILE.BIN".
std::string record_path(const iso_volume& volume, const fs_record& record);

// A directory record's extent and data length fields.
struct file_extent_fields {
    std::int64_t extent = -1, length = -1;
};

// Sets a directory record's extent and data length, both byte orders.
// `record` points at the record's first byte.
void set_record_extent(unsigned char* record, std::int64_t extent, std::int64_t length);
// Sets a volume descriptor's volume space size, both byte orders.
void set_volume_sectors(unsigned char* descriptor, std::int64_t sectors);
// What those say, read back: -1 where the two byte orders disagree.
file_extent_fields record_extent_fields(const unsigned char* record);
std::int64_t volume_sectors_field(const unsigned char* descriptor);

// Both-endian numbers: the little-endian half, when the big-endian half
// agrees with it; else -1.
std::int64_t both_endian_32(const unsigned char* field);
void put_both_endian_32(unsigned char* field, std::int64_t value);

}  // namespace drovenna
