/*
 * Wraps the platform's file calls so that each failure raises an error naming the path. Files are
 * opened into an open_file, which closes them when its scope ends. The two comparisons read both
 * sides in 256 KiB blocks into a pair of buffers kept per thread.
 */
#include "files.hpp"

#include <algorithm>
#include <vector>

#include "byte_block.hpp"
#include "channel.hpp"
#include "error.hpp"

namespace drovenna {

namespace {

// 256 KiB: the unit of every comparison (larger buffers cost more in first
// touches than they save in reads).
constexpr std::int64_t block_bytes = 128 * sector_size;

// Two comparison buffers for the whole run (one pair a thread), not two a file.
unsigned char* buffer(int which) {
    // Built on a thread's first call and kept for its whole run. Both comparison functions share
    // these two buffers on a thread.
    thread_local byte_block buffers[2] = {new_byte_block(block_bytes), new_byte_block(block_bytes)};
    return buffers[which].get();
}

}  // namespace

// Only a file whose open succeeded is closed. The close's result is not looked at.
open_file::~open_file() {
    if (open) platform::close_file(file);
}

void open_reading(open_file& f, const std::string& path) {
    if (int code = platform::open_for_reading(path, f.file)) raise_file_error(path, code);
    // The flag is set only after a successful open, so a failed open leaves the destructor nothing
    // to close.
    f.open = true;
}

void open_updating(open_file& f, const std::string& path) {
    if (int code = platform::open_for_update(path, f.file)) raise_file_error(path, code);
    f.open = true;
}

std::int64_t file_size(const std::string& path) {
    open_file f;
    open_reading(f, path);
    std::int64_t size = 0;
    // The file is opened only to measure it. f closes it on return or on a raise.
    if (int code = platform::size_of_file(f.file, size)) raise_file_error(path, code);
    return size;
}

std::int64_t read_exactly(platform::file f, const std::string& path, std::int64_t offset, unsigned char* buffer,
                          std::int64_t count) {
    std::int64_t got = 0;
    // This is one read_at call. The count it got is returned for the caller to compare with what
    // it asked for.
    if (int code = platform::read_at(f, offset, buffer, count, got)) raise_file_error(path, code);
    return got;
}

void write_bytes_at(platform::file f, const std::string& path, std::int64_t offset, const unsigned char* data,
                    std::int64_t count) {
    if (int code = platform::write_at(f, offset, data, count)) raise_file_error(path, code);
}

void write_zeros(platform::file f, const std::string& path, std::int64_t offset, std::int64_t count) {
    // One shared block of zeros is written in block-sized pieces. 300 KiB is written as 256 KiB,
    // then 44 KiB. A count of 0 writes nothing.
    static const std::vector<unsigned char> zeros(block_bytes);
    for (std::int64_t done = 0; done < count; done += block_bytes) {
        write_bytes_at(f, path, offset + done, zeros.data(), std::min(block_bytes, count - done));
    }
}

void copy_file_to(platform::file to, const std::string& to_path, std::int64_t offset, const std::string& from,
                  std::int64_t size) {
    open_file source;
    open_reading(source, from);
    std::int64_t copied = 0;
    if (int code = platform::copy_range(source.file, 0, to, offset, size, copied)) raise_file_error(to_path, code);
    // Fewer bytes copied than asked means the source ended before `size`.
    if (copied != size) fail(from + ": the file changed while it was being copied");
}

bool file_equals_sectors(const std::string& path, std::int64_t size, const disc_image& image, std::int64_t first) {
    // sectors_of rounds up, so a partial last sector still counts. An extent past the image's end
    // is reported as unequal rather than left for read_sectors to refuse.
    if (first < 0 || first + sectors_of(size) > image.sectors) return false;
    open_file f;
    open_reading(f, path);
    unsigned char* wanted = buffer(0);
    unsigned char* found = buffer(1);
    for (std::int64_t done = 0; done < size; done += block_bytes) {
        std::int64_t n = std::min(block_bytes, size - done);
        if (read_exactly(f.file, path, done, wanted, n) != n) return false;
        // done is a multiple of block_bytes, so done / sector_size is an exact sector. A final
        // 1000 bytes reads one sector and compares only its first 1000 bytes.
        if (!read_sectors(image, first + done / sector_size, sectors_of(n), found).ok()) return false;
        if (!std::equal(wanted, wanted + n, found)) return false;
    }
    return true;
}


bool same_file_bytes(const std::string& a, const std::string& b, std::int64_t size) {
    open_file fa, fb;
    open_reading(fa, a);
    open_reading(fb, b);
    unsigned char* ba = buffer(0);
    unsigned char* bb = buffer(1);
    for (std::int64_t done = 0; done < size; done += block_bytes) {
        std::int64_t n = std::min(block_bytes, size - done);
        // A file shorter than `size` makes the comparison false rather than an error.
        if (read_exactly(fa.file, a, done, ba, n) != n || read_exactly(fb.file, b, done, bb, n) != n) {
            return false;
        }
        if (!std::equal(ba, ba + n, bb)) return false;
    }
    return true;
}

}  // namespace drovenna
