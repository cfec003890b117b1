// Files as the image programs read and write them: opened for as long as a
// scope needs them, read and written at positions, compared with image sectors.
// Every failure of the system is raised as Sys_error("path: reason").
#pragma once

#include <cstdint>
#include <string>

#include "image.hpp"
#include "platform.hpp"

namespace drovenna {

// An open file, closed when its scope ends.
struct open_file {
    platform::file file;
    bool open = false;
    open_file() = default;
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file();
};

void open_reading(open_file& f, const std::string& path);
void open_updating(open_file& f, const std::string& path);
std::int64_t file_size(const std::string& path);

// Reads `count` bytes at `offset`; fewer only at the end of the file.
std::int64_t read_exactly(platform::file f, const std::string& path, std::int64_t offset, unsigned char* buffer,
                          std::int64_t count);
void write_bytes_at(platform::file f, const std::string& path, std::int64_t offset, const unsigned char* data,
                    std::int64_t count);
void write_zeros(platform::file f, const std::string& path, std::int64_t offset, std::int64_t count);
// Copies the first `size` bytes of the file `from` to `to` at `offset`,
// inside the kernel where it can.
void copy_file_to(platform::file to, const std::string& to_path, std::int64_t offset, const std::string& from,
                  std::int64_t size);

// Whether the file's `size` bytes equal the image's data from sector `first` on.
bool file_equals_sectors(const std::string& path, std::int64_t size, const disc_image& image, std::int64_t first);
// Whether the first `size` bytes of two files are the same.
bool same_file_bytes(const std::string& a, const std::string& b, std::int64_t size);

}  // namespace drovenna
