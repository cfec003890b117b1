// The data sectors of the image being written: every sector the repack
// changes in place (directory sectors, volume descriptors, UDF descriptors
// and entries) is read and written whole through here.
#pragma once

#include <cstdint>
#include <string>

#include "platform.hpp"

namespace drovenna {

struct sector_file {
    platform::file file;
    std::string path;
};

// The 2048 data bytes of a sector; Sys_error when the file cannot be read,
// an error naming `what` when the sector lies beyond its end.
void read_data_sector(const sector_file& image, std::int64_t sector, unsigned char* data, const std::string& what);
void write_data_sector(const sector_file& image, std::int64_t sector, const unsigned char* data);

}  // namespace drovenna
