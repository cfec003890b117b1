/*
 * Chooses where a dropped image unpacks to, and which image a dropped work folder repacks. For an
 * image, the bare stem is tried first, then numbered names, and a name is taken unless it is
 * missing, an empty folder, or an unfinished unpack of that same image. For a folder, the source
 * record names the image; a missing recorded path falls back to a file of that name beside the
 * folder, and the new image's name is built from the folder's name.
 */
#include "drop_forms.hpp"

#include <vector>

#include "paths.hpp"
#include "platform.hpp"
#include "source_record.hpp"
#include "work_folder.hpp"

namespace drovenna {

namespace {

// The highest "stem (N)" tried before giving up on a free name.
constexpr int max_folder_number = 999;

// Only a missing path or an empty folder counts as free. A regular file, or a folder that holds
// anything or cannot be listed, is taken.
bool is_free_for_a_folder(const std::string& path) {
    const platform::entry_type type = platform::type_of_path(path);
    if (type == platform::entry_type::missing) return true;
    if (type != platform::entry_type::directory) return false;
    std::vector<std::string> names;
    return platform::list_directory(path, names) == 0 && names.empty();
}

// The recorded image, or, when it has moved together with its folder, the
// image of that name beside the folder.
std::string recorded_image(const std::string& folder, const std::string& recorded) {
    // Anything at the recorded path, of any type, is returned as is. Otherwise the recorded file
    // name is joined to the folder's parent. That path is used only if it is a regular file; else
    // the missing recorded path is returned.
    if (platform::type_of_path(recorded) != platform::entry_type::missing) return recorded;
    const std::string beside =
        std::string(paths::folder_prefix(paths::without_trailing_separators(folder))) +
        std::string(paths::file_name(recorded));
    if (platform::type_of_path(beside) == platform::entry_type::regular) return beside;
    return recorded;
}

}  // namespace

dropped_image folder_for_dropped_image(const std::string& image) {
    dropped_image result;
    if (platform::type_of_path(image) == platform::entry_type::directory) {
        result.problem = image + " is a folder, not a disc image: give lbaunpack the disc image (.iso, .bin or .cue)";
        return result;
    }
    // The stem is the image path without its extension: game.iso gives game.
    const std::string first = std::string(paths::without_extension(image, paths::leading_dot::belongs_to_stem));
    // An unpack of this image that did not finish is taken again, and replaced.
    if (is_free_for_a_folder(first) || holds_unfinished_unpack_of(work_folder_of(first), image)) {
        result.folder = first;
        return result;
    }
    // Numbering starts at 2, so after the bare stem there are 998 more tries: "game (2)" to "game
    // (999)".
    for (int number = 2; number <= max_folder_number; ++number) {
        const std::string next = first + " (" + std::to_string(number) + ")";
        if (is_free_for_a_folder(next) || holds_unfinished_unpack_of(work_folder_of(next), image)) {
            result.folder = next;
            return result;
        }
    }
    result.problem = "no free folder name beside the image: " + first + " to " + first + " (" +
                     std::to_string(max_folder_number) + ") are all taken";
    return result;
}

dropped_folder repack_of_dropped_folder(const std::string& folder) {
    dropped_folder result;
    const platform::entry_type type = platform::type_of_path(folder);
    if (type != platform::entry_type::directory) {
        result.problem = folder + (type == platform::entry_type::missing ? " does not exist" : " is not a folder") +
                         ": give lbarepack alone the work folder that lbaunpack made from the image";
        return result;
    }
    const work_folder work = work_folder_of(folder);
    const std::string recorded = read_source_record(work);
    // A finished record wins. The unfinished record is only consulted when no finished one is
    // readable.
    if (recorded.empty() && !read_unfinished_source_record(work).empty()) {
        result.problem = folder + " holds an unpack that did not finish: unpack " + read_unfinished_source_record(work) +
                         " again (lbaunpack replaces the unfinished folder)";
        return result;
    }
    if (recorded.empty()) {
        result.problem = folder + " is not a folder that lbaunpack made: it holds no readable source.txt naming the "
                                  "image it came from";
        return result;
    }
    result.image = recorded_image(folder, recorded);
    // "game" and "game.iso" give "game-new.iso".
    const std::string_view image_name = paths::file_name(result.image);
    // The extension keeps its dot, so ".iso" or ".bin" is kept. An image name without an extension
    // gives an empty one and a new image with none.
    const std::string_view extension =
        image_name.substr(paths::without_extension(image_name, paths::leading_dot::belongs_to_stem).size());
    // Trailing separators go first, so "game/" gives "game-new.iso" rather than "game/-new.iso".
    result.new_image = std::string(paths::without_trailing_separators(folder)) + "-new" + std::string(extension);
    return result;
}

}  // namespace drovenna
