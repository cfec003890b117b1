/*
 * Names the entries of a work folder and clears away an unpack that stopped part way.
 * holds_unfinished_unpack_of accepts a folder only if it is a directory, its source record is
 * marked unfinished for the same image, and it holds only entries an unpack makes.
 * clear_unfinished_unpack then removes the files tree first, then each record file, with the
 * source record last.
 */
#include "work_folder.hpp"

#include <vector>

#include "channel.hpp"
#include "error.hpp"
#include "platform.hpp"
#include "source_record.hpp"

namespace drovenna {

work_folder work_folder_of(const std::string& folder) {
    const std::string in = folder + platform::path_separator();
    // The values follow the field order of work_folder: folder, table, listing, files, source,
    // stamps, last_repack, file_systems.
    return {folder,
            in + "00file",
            in + "game.lba",
            in + "files",
            in + "source.txt",
            in + "file-stamps.txt",
            in + "last-repack.txt",
            in + "file-systems.txt"};
}

namespace {

// The entries an unpack makes in the work folder, and what each is.
bool made_by_unpack(const work_folder& work, const std::string& path) {
    if (path == work.files) return platform::type_of_entry(path) == platform::entry_type::directory;
    // last-repack.txt is not among these, so a folder holding one is never taken for an unfinished
    // unpack.
    for (const std::string* file : {&work.table, &work.listing, &work.source, &work.stamps, &work.file_systems}) {
        if (path == *file) return platform::type_of_entry(path) == platform::entry_type::regular;
    }
    return false;
}

void remove_or_raise(const std::string& path, int code) {
    if (code != 0) raise_file_error(path, code);
}

// Removes the folder and everything in it: files and folders only, never
// through a link.
void remove_unpacked_tree(const std::string& folder) {
    std::vector<std::string> names;
    remove_or_raise(folder, platform::list_directory(folder, names));
    for (const std::string& name : names) {
        const std::string path = folder + platform::path_separator() + name;
        // Children are removed before their folder, which goes only after the loop. An entry gone
        // since the listing is skipped, and any other kind stops the removal through fail, leaving
        // the rest in place.
        switch (platform::type_of_entry(path)) {
            case platform::entry_type::directory:
                remove_unpacked_tree(path);
                break;
            case platform::entry_type::regular:
                remove_or_raise(path, platform::remove_file(path));
                break;
            case platform::entry_type::missing:
                break;
            case platform::entry_type::other:
                fail(path + ": not a file that lbaunpack makes: the unfinished unpack is left as it is");
        }
    }
    remove_or_raise(folder, platform::remove_directory(folder));
}

void remove_if_there(const std::string& path) {
    if (platform::type_of_entry(path) != platform::entry_type::missing) {
        remove_or_raise(path, platform::remove_file(path));
    }
}

}  // namespace

bool holds_unfinished_unpack_of(const work_folder& work, const std::string& image) {
    if (platform::type_of_entry(work.folder) != platform::entry_type::directory) return false;
    const std::string recorded = read_unfinished_source_record(work);
    std::string full;
    // Both sides are full paths, so a relative and an absolute name of the same image match; a
    // path that cannot be made full counts as no match.
    if (recorded.empty() || platform::full_path(image, full) != 0 || full != recorded) return false;
    std::vector<std::string> names;
    if (platform::list_directory(work.folder, names) != 0) return false;
    for (const std::string& name : names) {
        if (!made_by_unpack(work, work.folder + platform::path_separator() + name)) return false;
    }
    return true;
}

void clear_unfinished_unpack(const work_folder& work) {
    if (platform::type_of_entry(work.files) == platform::entry_type::directory) remove_unpacked_tree(work.files);
    // The source record goes last: if an earlier removal fails, the unfinished record stays, and a
    // later unpack of the same image still recognizes the folder.
    for (const std::string* file : {&work.stamps, &work.file_systems, &work.listing, &work.table, &work.source}) {
        remove_if_there(*file);
    }
}

}  // namespace drovenna
