// The notes that go with a patch, for the players who apply it: a text file
// beside the patch (the patch's name with ".txt" added) that names the
// image the patch applies to and the one it makes, by the figures that
// disc-preservation databases list a dump by (size, CRC-32, MD5, SHA-1),
// gives the command that applies it, and says what a checksum error while
// applying it means. The translator copies them into the release notes.
#pragma once

#include <string>

#include "image_hashes.hpp"

namespace drovenna {

// The notes' file for the patch `patch_name`.
std::string patch_notes_name(const std::string& patch_name);

// The notes: `base`, `patch` and `result` are the file names the player
// sees (without their folders); `sheet` when the images are cue sheets'
// data files.
std::string patch_notes_text(const std::string& base, const image_hashes& base_hashes, const std::string& patch,
                             const std::string& result, const image_hashes& result_hashes, bool sheet);

// "NAME, S bytes, CRC-32 c, MD5 m, SHA-1 s": an image's figures on one line
// of the report.
std::string image_figures_line(const std::string& name, const image_hashes& hashes);

}  // namespace drovenna
