#include "work_folder.hpp"

#include "platform.hpp"

namespace drovenna {

work_folder work_folder_of(const std::string& folder) {
    const std::string in = folder + platform::path_separator();
    return {folder,
            in + "00file",
            in + "game.lba",
            in + "files",
            in + "source.txt",
            in + "file-stamps.txt",
            in + "last-repack.txt",
            in + "file-systems.txt"};
}

}  // namespace drovenna
