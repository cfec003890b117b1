// The disc layer's fuzz targets, apart from the fuzzers so that the test
// suite replays their corpus (corpus_replay). A thrown drovenna::error is an
// expected outcome; a crash, a sanitizer report, a hang, a leaked descriptor
// or a broken promise of the layer aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Raw sectors and image files. The input's first 8 bytes are a size
// (little-endian, any value) that detect_layout gets with the bytes after
// them; examine_raw_sector looks at every 2352-byte slice of the input, as
// the sector of its position and of that size taken as a sector number.
// Then the whole input is an image file: opened, read whole with
// read_sectors and copied whole with copy_data, which must agree on every
// byte and on the first sector without data.
void image_target(const std::uint8_t* data, std::size_t size);

// The ISO 9660 reader. The input is an image of up to 64 sectors (a last
// partial sector padded with zeros) read from memory. Aborts when the
// reader asks for a sector outside the image, reads a sector more often
// than its roles allow (a descriptor, a directory sector, a probe for UDF
// or the second layer) or reads more sectors than those roles hold; when a
// record it gives does not lie inside its sector with the extent and length
// it gives; and when set_record_extent changes more than bytes 2-17 of a
// copy of the record.
void iso9660_target(const std::uint8_t* data, std::size_t size);

// The UDF reader and its updates. The input lays out an image sparsely,
// so that a small input reaches the anchor at sector 256: a flag byte (bit
// 0: seal the tags, see below), the image's size in sectors (2 bytes,
// little-endian, at most 1024), then chunks of a sector number (2 bytes),
// a byte count (2 bytes, at most 2048) and that many bytes, copied to the
// start of that sector of an image of zeros (a chunk past the image is
// left out). With bit 0, every sector that starts with a known descriptor
// tag, and the run of file identifiers at the start of a sector, get their
// CRC and checksum made right, so that the fuzzer's changes reach past the
// tag checks. Aborts when the reader asks for a sector outside the image
// or one more often than its roles allow (an anchor place, each descriptor
// sequence, the integrity sequence, the partition), or reads more sectors
// than those roles hold; when a file, an anchor, a descriptor or a
// structure it gives lies outside the image or is not what it says; when
// a file is listed twice; and when an update (udf_set_file_extent with a
// few sizes, the partition length, the integrity size, an anchor copy) on
// a copy of its sector, returning true, leaves a bad tag, sets wrong values
// or changes a byte outside its fields, or returning false changes a byte.
void udf_target(const std::uint8_t* data, std::size_t size);

// The names of game files in a folder. The input is a listing path. When
// it is accepted, the file it names must lie strictly inside the folder:
// its path is the folder, a separator, then parts none of which is empty,
// "." or "..", or holds a separator of either system, a drive colon or a
// control byte.
void names_target(const std::uint8_t* data, std::size_t size);

// Cue sheets. The input is a sheet, read from a memory file and parsed as
// the text of a sheet in /usr/share: both must give the same verdict and
// facts. Aborts on a problem named by a line the sheet does not have, on a
// FILE name that is not at the place given in the text, and, for an accepted
// sheet, when its data track facts are not sound or when the sheet written
// again for new sheets in the same folder, its parent, a folder elsewhere
// and the root is not accepted with the same data track facts, changes a
// byte outside its FILE names, or names another file than the old one did.
void cue_target(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
