/*
 * Writes the text that goes beside a patch and the report's one-line summary of an image.
 * patch_notes_text builds the notes in a fixed order: the base image's name and figures, the
 * result's name and figures, a cue-sheet paragraph when `sheet` is set, the xdelta3 command, and
 * the meaning of a checksum error. Both the notes and image_figures_line show size, CRC-32, MD5
 * and SHA-1 through the same crc32_text and digest_text helpers.
 */
#include "patch_notes.hpp"

namespace drovenna {

namespace {

// A name as a command line takes it: quoted when it holds a space or a
// character that a shell or cmd.exe reads otherwise.
std::string command_word(const std::string& name) {
    // A plain name stays bare and any other is wrapped in double quotes: "game.bin" stays as it
    // is, while "Disc 1.bin" becomes "\"Disc 1.bin\"". An empty name becomes "", so the command
    // still has that word.
    if (name.find_first_of(" \t&()[]{}^=;!'+,`~$|<>*?\"") == std::string::npos && !name.empty()) return name;
    return "\"" + name + "\"";
}

// Four indented lines, each ending in a newline; the caller adds one more newline to leave a blank
// line before the next paragraph.
std::string figures(const image_hashes& hashes) {
    return "    size:   " + std::to_string(hashes.bytes) + " bytes\n" +
           "    CRC-32: " + crc32_text(hashes.crc32) + "\n" +
           "    MD5:    " + digest_text(hashes.md5.data(), hashes.md5.size()) + "\n" +
           "    SHA-1:  " + digest_text(hashes.sha1.data(), hashes.sha1.size()) + "\n";
}

}  // namespace

std::string patch_notes_name(const std::string& patch_name) { return patch_name + ".txt"; }

std::string patch_notes_text(const std::string& base, const image_hashes& base_hashes, const std::string& patch,
                             const std::string& result, const image_hashes& result_hashes, bool sheet) {
    std::string text = "The patch " + patch + " applies to this disc image, and to no other:\n\n";
    text += "  " + base + "\n" + figures(base_hashes) + "\n";
    text += "It makes this image:\n\n";
    text += "  " + result + "\n" + figures(result_hashes) + "\n";
    if (sheet) {
        text += "Both are the data files (.bin) of cue sheets: after applying the patch, make the\n"
                "FILE line of the cue sheet name the new data file.\n\n";
    }
    text += "To apply it, with xdelta3 (or any patcher that takes xdelta3 patches):\n\n";
    // The words go in xdelta3's decode order: the source after -s, then the patch, then the output
    // that is written.
    text += "  xdelta3 -d -s " + command_word(base) + " " + command_word(patch) + " " + command_word(result) +
            "\n\n";
    text += "If applying it fails with a checksum error, your image is another dump than the\n"
            "one named above (another region or version, a bad dump, or an image already\n"
            "patched): compare its size and hashes with those above. The patch does not\n"
            "change the image it is applied to.\n";
    return text;
}

std::string image_figures_line(const std::string& name, const image_hashes& hashes) {
    return name + ", " + std::to_string(hashes.bytes) + " bytes, CRC-32 " + crc32_text(hashes.crc32) + ", MD5 " +
           digest_text(hashes.md5.data(), hashes.md5.size()) + ", SHA-1 " +
           digest_text(hashes.sha1.data(), hashes.sha1.size());
}

}  // namespace drovenna
