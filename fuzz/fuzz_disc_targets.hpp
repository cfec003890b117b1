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

// The names of game files in a folder. The input is a listing path. When
// it is accepted, the file it names must lie strictly inside the folder:
// its path is the folder, a separator, then parts none of which is empty,
// "." or "..", or holds a separator of either system, a drive colon or a
// control byte.
void names_target(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
