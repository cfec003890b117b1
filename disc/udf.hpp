// The UDF bridge of a DVD image: the second file system that PCs read
// (7-Zip, Windows when it mounts an image) beside the ISO 9660 one that the
// console reads, and the updates the repacker makes to it.
//
// Every structure is a descriptor that starts with a 16-byte tag:
// identifier (2), version (2), checksum (1: bytes 0-3 and 5-15 summed),
// reserved (1), serial (2), CRC (2: CRC-ITU-T, polynomial 0x1021, initial 0,
// over the CRC-length bytes after the tag), CRC length (2), and the tag
// location (4: the descriptor's own sector for volume structures, its block
// in the partition for file structures). Numbers are little-endian.
//
// The way in: an anchor (tag 2) at sector 256, else at the last sector,
// else at last - 256, points at the main volume descriptor sequence (and a
// reserve copy); in it, the partition descriptor (tag 5) gives the
// partition's first sector and length, the logical volume descriptor (tag
// 6) the block size, the partition maps and the file set descriptor's
// place, and the integrity sequence (tag 9). From the file set descriptor
// (tag 256) the root's file entry; a directory's data is a run of file
// identifier descriptors (tag 257), each naming a file entry (tag 261) or
// an extended file entry (tag 266). A file entry gives the file's length
// and its extents through allocation descriptors (short: length, block;
// long: length, block, partition reference).
//
// The reader takes the image as untrusted: every tag is checked
// (identifier, checksum, CRC, location) before its descriptor is trusted;
// every read is bounded by the image; each block is read at most once, so
// loops end; depth and counts are capped; what cannot be followed is
// reported in words and not followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iso9660.hpp"

namespace drovenna {

// A file's (not a directory's) entry.
struct udf_file {
    std::int64_t entry_sector = 0;  // the disc sector of the block holding its entry
    bool extended = false;          // an extended file entry (tag 266)
    std::int64_t length = 0;        // its information length
    // The disc sector where its data begins when its allocation descriptors
    // (short or long) describe recorded extents that follow one another
    // without a gap, from one sector on; -1 otherwise (embedded data, no
    // extent, gaps, extents not recorded or in another partition).
    std::int64_t first = -1;
    // How many short (or long, for an entry that uses long ones) allocation
    // descriptors the entry's block has room for: 2048 - the entry's fixed
    // part - its extended attributes, divided by 8 (16).
    std::int64_t descriptor_room = 0;
};

struct udf_volume {
    // UDF structures were looked for and read whole: the entries below are
    // every file of the tree, and the updates below may be made. When false,
    // `stopped` says in words what stopped the reading.
    bool usable = false;
    std::string stopped;
    std::int64_t partition_start = 0;   // the disc sector of block 0
    std::int64_t partition_length = 0;  // in blocks (sectors)
    std::vector<std::int64_t> partition_descriptors;  // sectors: the main sequence's, then the reserve's
    std::int64_t integrity_sector = -1;               // the logical volume integrity descriptor, if any
    int partition_index = 0;                          // our partition's index in the integrity tables
    std::int64_t anchor_model = -1;                   // the anchor the others are copies of (256 when good)
    std::vector<std::int64_t> anchors;                // sectors holding a good anchor among 256, last - 256, last
    std::vector<udf_file> files;                      // every file entry of the tree (directories left out)
    // Sectors, [first, end), that UDF structures occupy: anchors, both
    // descriptor sequences, the integrity sequence, the file set
    // descriptor, every entry, every directory's data.
    std::vector<std::pair<std::int64_t, std::int64_t>> structures;
    std::vector<std::string> problems;  // what could not be followed, in words
};

// Reads the UDF file system of an image of `image_sectors` sectors. An
// image without an anchor gives usable == false with `stopped` saying so.
// UDF that this reader does not cover (logical blocks other than 2048,
// partition maps other than one type 1 map, a metadata partition) gives
// usable == false too, naming it.
udf_volume read_udf_volume(sector_reader read, void* context, std::int64_t image_sectors);

// A file's entry read back alone, as the walk reads it: `block` holds the
// 2048 bytes of disc sector `entry_sector`, in the partition that starts at
// sector `partition_start` and has `blocks` blocks inside the image. False
// when they hold no file entry whose tag and layout can be trusted (a
// directory's entry included); else `file` as the walk would list it.
bool udf_read_file_entry(const unsigned char* block, std::int64_t partition_start, std::int64_t blocks,
                         std::int64_t entry_sector, udf_file& file);

// A partition descriptor's partition length (blocks), read back from
// `block`, the 2048 bytes of disc sector `sector`; -1 when they hold no good
// partition descriptor of that sector.
std::int64_t udf_partition_length_field(const unsigned char* block, std::int64_t sector);

// The CRC of a descriptor tag (CRC-ITU-T, see above).
std::uint16_t udf_crc(const unsigned char* bytes, std::int64_t count);

// Whether the 2048 bytes at `block` hold a descriptor with this tag
// identifier and tag location whose checksum and CRC are right and whose
// CRC length stays inside the block.
bool udf_tag_ok(const unsigned char* block, int identifier, std::int64_t location);

// Recomputes a descriptor's CRC (over `crc_length` bytes after the tag),
// stores it and the CRC length, then the checksum.
void udf_seal_tag(unsigned char* descriptor, int crc_length);

// The allocation descriptors a file of `size` bytes needs: one extent holds
// at most 2^30 - 2048 bytes; an empty file needs none.
std::int64_t udf_descriptors_needed(std::int64_t size);

// Makes the file entry in `block` (2048 bytes, read from sector
// `entry_sector`; a udf_file of the volume) describe `size` bytes from disc
// sector `first` on: information length (and an extended entry's object
// size), logical blocks recorded, the allocation descriptors (of the form
// the entry uses, as many as udf_descriptors_needed says) and their length,
// then the tag. Nothing else changes. False, with the block unchanged, when
// they do not fit the block or the entry is not one this reader gave.
bool udf_set_file_extent(unsigned char* block, std::int64_t partition_start, std::int64_t first, std::int64_t size);

// Sets a partition descriptor's partition length (blocks) and reseals it.
void udf_set_partition_length(unsigned char* descriptor, std::int64_t blocks);
// Sets the integrity descriptor's size table entry for partition `index`
// and reseals it; false when the descriptor has no such entry.
bool udf_set_integrity_size(unsigned char* descriptor, int index, std::int64_t blocks);

// An anchor for sector `sector`: a copy of `model` (a good anchor) with its
// tag location and checksum for that sector.
void udf_make_anchor(const unsigned char* model, std::int64_t sector, unsigned char* anchor);
// Whether `block` holds a good anchor whose tag location is `sector`.
bool udf_is_anchor(const unsigned char* block, std::int64_t sector);

}  // namespace drovenna
