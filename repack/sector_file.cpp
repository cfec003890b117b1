#include "sector_file.hpp"

#include "error.hpp"
#include "files.hpp"
#include "image.hpp"

namespace drovenna {

void read_data_sector(const sector_file& image, std::int64_t sector, unsigned char* data, const std::string& what) {
    if (read_exactly(image.file, image.path, sector * sector_size, data, sector_size) != sector_size) {
        fail(image.path + ": " + what + " is missing");
    }
}

void write_data_sector(const sector_file& image, std::int64_t sector, const unsigned char* data) {
    write_bytes_at(image.file, image.path, sector * sector_size, data, sector_size);
}

}  // namespace drovenna
