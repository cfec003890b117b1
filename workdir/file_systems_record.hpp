// The record of the image's file systems (workdir/file-systems.txt): what
// the repack needs of the old image's ISO 9660, Joliet and UDF trees, kept
// in the work folder so that a turn of the edit-and-test loop does not walk
// thousands of folders of an image that has not changed. The short unpack
// writes it from the walks it makes to find the table; a short repack that
// had to walk the trees (no record, or one it could not trust) writes it.
//
// The record, in text, one structure a line (numbers in decimal):
//   drovenna file systems 1
//   image <stamp> <full path>          the old image's data file (last_repack.hpp)
//   layout <cooked|raw> <mode> <sectors> <bytes>   how it was read
//   iso <found> <descriptors end> <udf> <second layer> <udf present> <volume sectors>
//   v <sector> <type> <joliet> <volume sectors> <root extent> <root length>
//     <path table size> <L> <optional L> <M> <optional M>        a volume descriptor
//   r <sector> <offset> <extent> <length> <directory> <tree> <parent> <name>
//                                      a directory record, in the walk's order
//   d <first> <end>                    the sectors of a directory
//   p <text>                           what the ISO 9660 walk could not follow
//   udf <usable> <partition start> <partition length> <integrity sector>
//       <partition index> <anchor model>
//   stopped <text>                     what stopped the UDF walk
//   pd <sector>                        a partition descriptor
//   a <sector>                         a good anchor
//   f <entry sector> <extended> <length> <first> <descriptor room>   a file entry
//   s <first> <end>                    sectors of UDF structures
//   up <text>                          what the UDF walk could not follow
//   check <8 hex digits>               CRC-32 of every byte before this line
//   end
// Flags are 0 or 1. Names and texts are the walks' bytes, with "%" and the
// control bytes written as "%" and two hexadecimal digits.
//
// The record vouches for the trees of one image as its stamp left it: one
// whose image line, layout or check does not match, or that is damaged,
// missing, of another version or names sectors outside the image, is not
// trusted, and the trees are read from the image again.
#pragma once

#include <optional>
#include <string>

#include "file_systems.hpp"
#include "image.hpp"
#include "last_repack.hpp"

namespace drovenna {

// The image's full path and its stamp, as the records name it; `f` is the
// file open at `path`.
image_record record_of_image(const std::string& path, platform::file f);

// The record's text for the trees `fs` of `image`, read through its data
// file (`identity`), and the trees back from such a text; nullopt when the
// text does not vouch for this image (see above).
std::string file_systems_text(const image_record& identity, const disc_image& image, const disc_file_systems& fs);
std::optional<disc_file_systems> file_systems_from_text(std::string_view text, const image_record& identity,
                                                        const disc_image& image);

// The record at `record`, when it vouches for `image` (`identity`).
std::optional<disc_file_systems> read_file_systems_record(const std::string& record, const image_record& identity,
                                                          const disc_image& image);
// Written under a temporary name and renamed: a record is whole or absent.
void write_file_systems_record(const std::string& record, const image_record& identity, const disc_image& image,
                               const disc_file_systems& fs);

}  // namespace drovenna
