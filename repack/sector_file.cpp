#include "sector_file.hpp"

#include <algorithm>
#include <cstring>

#include "byte_block.hpp"
#include "channel.hpp"
#include "digest.hpp"
#include "error.hpp"
#include "files.hpp"
#include "raw_sector.hpp"

namespace drovenna {

namespace {

// Sectors written per write: 256 KiB of data, the digest's block.
constexpr std::int64_t block_sectors = digest_block / sector_size;

constexpr int subheader_at = 16;
constexpr int submode_at = 18;
constexpr unsigned char submode_marks = 0x81;  // end of file, end of record
constexpr unsigned char plain_data[4] = {0, 0, 0x08, 0};
constexpr unsigned char plain_last_data[4] = {0, 0, 0x89, 0};

bool is_raw(const sector_file& image) { return image.layout == image_layout::raw; }

void note_written(sector_file& image, std::int64_t first, std::int64_t count) {
    if (count <= 0) return;
    if (!image.written.empty() && image.written.back().end == first) {
        image.written.back().end = first + count;
    } else {
        image.written.push_back({first, first + count});
    }
}

// The sectors as they are in the image being written (`count` of them from
// `first`, all inside the copied image), each checked to be a data sector.
void read_raw_sectors(const sector_file& image, std::int64_t first, std::int64_t count, unsigned char* raw) {
    const std::int64_t bytes = count * raw_sector_size;
    if (read_exactly(image.file, image.path, first * raw_sector_size, raw, bytes) != bytes) {
        fail(image.path + ": sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
             " are missing");
    }
    for (std::int64_t i = 0; i < count; ++i) {
        raw_sector_kind kind = examine_raw_sector(raw + i * raw_sector_size, first + i);
        if (kind != raw_sector_kind::mode1 && kind != raw_sector_kind::mode2_form1) {
            fail(image.path + ": sector " + std::to_string(first + i) +
                 " cannot be written over: " + raw_sector_kind_text(kind));
        }
    }
}

// The subheader of the sector being made: from its old sector, or plain data.
void subheader_for(const unsigned char* old_raw, subheaders marks, bool last, unsigned char* subheader) {
    if (marks == subheaders::fresh || old_raw == nullptr) {
        std::memcpy(subheader, last ? plain_last_data : plain_data, 4);
        return;
    }
    std::memcpy(subheader, old_raw + subheader_at, 4);
    if (marks == subheaders::file_marks) {
        subheader[2] = static_cast<unsigned char>((subheader[2] & ~submode_marks) | (last ? submode_marks : 0));
    }
}

// The mode of a sector being made: its old one, else the track's.
int mode_for(const sector_file& image, const unsigned char* old_raw) { return old_raw ? old_raw[15] : image.mode; }

// Makes and writes `count` raw sectors from `first` on, whose data is in
// `data` (count * 2048 bytes). Sectors inside the copied image take their
// subheader from their old sector; `last` is the sector that ends a file
// (or -1).
void write_raw_block(sector_file& image, std::int64_t first, std::int64_t count, const unsigned char* data,
                     subheaders marks, std::int64_t last, unsigned char* old_raw, unsigned char* raw) {
    // Appended data takes nothing from the sectors it replaces.
    const std::int64_t inside =
        marks == subheaders::fresh ? 0 : std::clamp<std::int64_t>(image.old_sectors - first, 0, count);
    if (inside > 0) read_raw_sectors(image, first, inside, old_raw);
    for (std::int64_t i = 0; i < count; ++i) {
        const unsigned char* old = i < inside ? old_raw + i * raw_sector_size : nullptr;
        unsigned char subheader[4];
        subheader_for(old, marks, first + i == last, subheader);
        encode_raw_sector(raw + i * raw_sector_size, data + i * sector_size, first + i, mode_for(image, old),
                          subheader);
    }
    write_bytes_at(image.file, image.path, first * raw_sector_size, raw, count * raw_sector_size);
    note_written(image, first, count);
}

struct raw_buffers {
    byte_block data, old_raw, raw;
};

// Kept for the whole run; the raw sectors' buffers only where sectors are raw.
raw_buffers& buffers(bool raw) {
    static raw_buffers b{new_byte_block(block_sectors * sector_size), nullptr, nullptr};
    if (raw && !b.raw) {
        b.old_raw = new_byte_block(block_sectors * raw_sector_size);
        b.raw = new_byte_block(block_sectors * raw_sector_size);
    }
    return b;
}

std::uint64_t write_raw_file(sector_file& image, const std::string& from, const file_write& write) {
    raw_buffers& b = buffers(true);
    open_file source;
    open_reading(source, from);
    std::uint64_t digest = 0;
    const std::int64_t count = sectors_of(write.size);
    for (std::int64_t done = 0; done < count; done += block_sectors) {
        const std::int64_t n = std::min(block_sectors, count - done);
        const std::int64_t bytes = std::min(n * sector_size, write.size - done * sector_size);
        if (read_exactly(source.file, from, done * sector_size, b.data.get(), bytes) != bytes) {
            fail(from + ": the file changed while it was being written");
        }
        digest = digest_next(digest, b.data.get(), bytes);
        // The last sector's bytes after the file: zeros, or those it held.
        std::fill(b.data.get() + bytes, b.data.get() + n * sector_size, 0);
        if (!write.zero_tail && bytes < n * sector_size && write.first + done + n - 1 < image.old_sectors) {
            unsigned char old[sector_size];
            read_data_sector(image, write.first + done + n - 1, old, "a sector of the image");
            const std::int64_t in_sector = bytes - (n - 1) * sector_size;
            std::memcpy(b.data.get() + bytes, old + in_sector, static_cast<std::size_t>(sector_size - in_sector));
        }
        const std::int64_t last = write.marks == subheaders::kept ? -1 : write.first + count - 1;
        write_raw_block(image, write.first + done, n, b.data.get(), write.marks, last, b.old_raw.get(), b.raw.get());
    }
    return digest;
}

// Read and written a block at a time rather than copied inside the kernel:
// the bytes pass through here once, and their digest is taken on the way.
std::uint64_t write_cooked_file(sector_file& image, const std::string& from, const file_write& write) {
    raw_buffers& b = buffers(false);
    open_file source;
    open_reading(source, from);
    std::uint64_t digest = 0;
    const std::int64_t at = write.first * sector_size;
    for (std::int64_t done = 0; done < write.size; done += digest_block) {
        const std::int64_t bytes = std::min(digest_block, write.size - done);
        if (read_exactly(source.file, from, done, b.data.get(), bytes) != bytes) {
            fail(from + ": the file changed while it was being written");
        }
        digest = digest_next(digest, b.data.get(), bytes);
        std::int64_t length = bytes;
        if (write.zero_tail && done + bytes == write.size && bytes % sector_size != 0) {
            const std::int64_t padding = sector_size - bytes % sector_size;
            std::fill(b.data.get() + bytes, b.data.get() + bytes + padding, 0);
            length += padding;
        }
        write_bytes_at(image.file, image.path, at + done, b.data.get(), length);
    }
    note_written(image, write.first, sectors_of(write.size));
    return digest;
}

}  // namespace

std::int64_t sector_bytes(const sector_file& image) { return is_raw(image) ? raw_sector_size : sector_size; }

void read_data_sector(const sector_file& image, std::int64_t sector, unsigned char* data, const std::string& what) {
    if (!is_raw(image)) {
        if (read_exactly(image.file, image.path, sector * sector_size, data, sector_size) != sector_size) {
            fail(image.path + ": " + what + " is missing");
        }
        return;
    }
    unsigned char raw[raw_sector_size];
    if (read_exactly(image.file, image.path, sector * raw_sector_size, raw, raw_sector_size) != raw_sector_size) {
        fail(image.path + ": " + what + " is missing");
    }
    raw_sector_kind kind = examine_raw_sector(raw, sector);
    if (kind != raw_sector_kind::mode1 && kind != raw_sector_kind::mode2_form1) {
        fail(image.path + ": " + what + " (sector " + std::to_string(sector) +
             ") is not a data sector: " + raw_sector_kind_text(kind));
    }
    std::memcpy(data, raw + raw_data_offset(kind), sector_size);
}

void write_data_sector(sector_file& image, std::int64_t sector, const unsigned char* data) {
    if (!is_raw(image)) {
        write_bytes_at(image.file, image.path, sector * sector_size, data, sector_size);
        note_written(image, sector, 1);
        return;
    }
    raw_buffers& b = buffers(true);
    write_raw_block(image, sector, 1, data, subheaders::kept, -1, b.old_raw.get(), b.raw.get());
}

std::uint64_t write_file_sectors(sector_file& image, const std::string& from, const file_write& write) {
    if (write.size == 0) return 0;
    return is_raw(image) ? write_raw_file(image, from, write) : write_cooked_file(image, from, write);
}

void write_zero_sectors(sector_file& image, std::int64_t first, std::int64_t count) {
    if (count <= 0) return;
    if (!is_raw(image)) {
        write_zeros(image.file, image.path, first * sector_size, count * sector_size);
        note_written(image, first, count);
        return;
    }
    raw_buffers& b = buffers(true);
    std::fill(b.data.get(), b.data.get() + block_sectors * sector_size, 0);
    for (std::int64_t done = 0; done < count; done += block_sectors) {
        write_raw_block(image, first + done, std::min(block_sectors, count - done), b.data.get(), subheaders::kept, -1,
                        b.old_raw.get(), b.raw.get());
    }
}

}  // namespace drovenna
