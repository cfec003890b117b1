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

// The submode among the subheader's four bytes.
constexpr int submode_in_subheader = raw_submode_offset - raw_subheader_offset;
constexpr unsigned char submode_marks = 0x81;  // end of file, end of record
constexpr unsigned char plain_data[raw_subheader_size] = {0, 0, 0x08, 0};
constexpr unsigned char plain_last_data[raw_subheader_size] = {0, 0, 0x89, 0};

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
        std::memcpy(subheader, last ? plain_last_data : plain_data, raw_subheader_size);
        return;
    }
    std::memcpy(subheader, old_raw + raw_subheader_offset, raw_subheader_size);
    if (marks == subheaders::file_marks) {
        subheader[submode_in_subheader] =
            static_cast<unsigned char>((subheader[submode_in_subheader] & ~submode_marks) | (last ? submode_marks : 0));
    }
}

// The mode of a sector being made: its old one, else the track's.
int mode_for(const sector_file& image, const unsigned char* old_raw) {
    return old_raw ? raw_sector_mode(old_raw) : image.mode;
}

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
        unsigned char subheader[raw_subheader_size];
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

// One block of a file's bytes into the image: `bytes` of them at `data`
// (room for whole sectors), from byte `done` of the file on.
using block_writer = void (*)(sector_file& image, const file_write& write, std::int64_t done, unsigned char* data,
                              std::int64_t bytes);

// The file read a block at a time rather than copied inside the kernel: the
// bytes pass through here once, and their digest is taken on the way.
std::uint64_t write_file_blocks(sector_file& image, const std::string& from, const file_write& write,
                                unsigned char* data, block_writer write_block) {
    open_file source;
    open_reading(source, from);
    std::uint64_t digest = 0;
    for (std::int64_t done = 0; done < write.size; done += digest_block) {
        const std::int64_t bytes = std::min(digest_block, write.size - done);
        if (read_exactly(source.file, from, done, data, bytes) != bytes) {
            fail(from + ": the file changed while it was being written");
        }
        digest = digest_next(digest, data, bytes);
        write_block(image, write, done, data, bytes);
    }
    return digest;
}

// Whole sectors made anew. The last sector's bytes after the file: zeros,
// or those it held.
void write_raw_file_block(sector_file& image, const file_write& write, std::int64_t done, unsigned char* data,
                          std::int64_t bytes) {
    raw_buffers& b = buffers(true);
    const std::int64_t first = write.first + done / sector_size, n = sectors_of(bytes);
    std::fill(data + bytes, data + n * sector_size, 0);
    if (!write.zero_tail && bytes < n * sector_size && first + n - 1 < image.old_sectors) {
        unsigned char old[sector_size];
        read_data_sector(image, first + n - 1, old, "a sector of the image");
        const std::int64_t in_sector = bytes - (n - 1) * sector_size;
        std::memcpy(data + bytes, old + in_sector, static_cast<std::size_t>(sector_size - in_sector));
    }
    const std::int64_t last = write.marks == subheaders::kept ? -1 : write.first + sectors_of(write.size) - 1;
    write_raw_block(image, first, n, data, write.marks, last, b.old_raw.get(), b.raw.get());
}

// The data bytes as they are; the file's last sector is filled up with
// zeros with `zero_tail`, else its bytes after the file stay.
void write_cooked_file_block(sector_file& image, const file_write& write, std::int64_t done, unsigned char* data,
                             std::int64_t bytes) {
    std::int64_t length = bytes;
    if (write.zero_tail && done + bytes == write.size && bytes % sector_size != 0) {
        const std::int64_t padding = sector_size - bytes % sector_size;
        std::fill(data + bytes, data + bytes + padding, 0);
        length += padding;
    }
    write_bytes_at(image.file, image.path, write.first * sector_size + done, data, length);
    note_written(image, write.first + done / sector_size, sectors_of(bytes));
}

}  // namespace

std::int64_t sector_bytes(const sector_file& image) { return layout_sector_bytes(image.layout); }

namespace {

template <typename Image>
auto held_at(Image& image, std::int64_t sector) -> decltype(&image.held[0]) {
    for (auto& h : image.held) {
        if (h.sector == sector) return &h;
    }
    return nullptr;
}

}  // namespace

void read_data_sector(const sector_file& image, std::int64_t sector, unsigned char* data, const std::string& what) {
    if (const held_sector* h = held_at(image, sector)) {
        std::memcpy(data, h->data.data(), sector_size);
        return;
    }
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
    if (held_sector* h = held_at(image, sector)) {
        std::memcpy(h->data.data(), data, sector_size);
        return;
    }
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
    raw_buffers& b = buffers(is_raw(image));
    return write_file_blocks(image, from, write, b.data.get(),
                             is_raw(image) ? write_raw_file_block : write_cooked_file_block);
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
