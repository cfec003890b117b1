#include "fuzz_disc_targets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "file_names.hpp"
#include "fuzz_files.hpp"
#include "image.hpp"
#include "iso9660.hpp"
#include "platform.hpp"

namespace fuzz {

using namespace drovenna;

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "disc fuzz target: %s\n", what);
    std::abort();
}

std::vector<unsigned char> contents_of(const memory_file& file) {
    std::string bytes = contents(file);
    return {bytes.begin(), bytes.end()};
}

// Reads and copies the whole image; both stop at the same sector and agree
// on every byte before it.
void read_and_copy(const memory_file& image_file, const memory_file& copy_file) {
    disc_image image = open_image(image_file.path);
    try {
        std::vector<unsigned char> data(static_cast<std::size_t>(image.sectors * sector_size));
        sector_outcome read = read_sectors(image, 0, image.sectors, data.data());
        fill(copy_file, nullptr, 0);
        sector_outcome copied = copy_data(image, 0, image.sectors * sector_size - 1 + (image.sectors == 0),
                                          platform::file{copy_file.descriptor}, 0);
        if (image.sectors == 0) {
            close_image(image);
            return;
        }
        if (read.bad_sector != copied.bad_sector || read.kind != copied.kind) broken("read and copy disagree");
        std::int64_t good = read.ok() ? image.sectors * sector_size - 1 : read.bad_sector * sector_size;
        std::vector<unsigned char> copy = contents_of(copy_file);
        if (static_cast<std::int64_t>(copy.size()) != good || !std::equal(copy.begin(), copy.end(), data.begin())) {
            broken("the copy is not the data read");
        }
    } catch (...) {
        close_image(image);
        throw;
    }
    close_image(image);
}

struct memory_image {
    std::vector<unsigned char> bytes;
    std::int64_t sectors = 0;
    std::map<std::int64_t, int> reads;
    std::int64_t total_reads = 0;
};

bool read_memory(void* context, std::int64_t sector, unsigned char* data) {
    auto& image = *static_cast<memory_image*>(context);
    if (sector < 0 || sector >= image.sectors) broken("a read outside the image");
    ++image.reads[sector];
    ++image.total_reads;
    std::memcpy(data, image.bytes.data() + sector * sector_size, sector_size);
    return true;
}

void check_record(const memory_image& image, const iso_volume& volume, const fs_record& record) {
    if (record.record_sector < 0 || record.record_sector >= image.sectors || record.record_offset < 0 ||
        record.record_offset >= sector_size) {
        broken("a record outside the image");
    }
    if (record.tree < 0 || static_cast<std::size_t>(record.tree) >= volume.descriptors.size()) {
        broken("a record of no tree");
    }
    const unsigned char* sector = image.bytes.data() + record.record_sector * sector_size;
    const unsigned char* at = sector + record.record_offset;
    int length = at[0];
    if (length < 34 || record.record_offset + length > sector_size || 33 + at[32] > length) {
        broken("a record that does not lie inside its sector");
    }
    if (both_endian_32(at + 2) != record.extent || both_endian_32(at + 10) != record.length ||
        ((at[25] & 0x02) != 0) != record.directory) {
        broken("a record whose fields are not those given");
    }

    std::vector<unsigned char> copy(sector, sector + sector_size);
    std::int64_t extent = (record.extent ^ 0x5A5A5A5A) & 0xFFFFFFFF;
    std::int64_t data_length = (record.length + 2049) & 0xFFFFFFFF;
    set_record_extent(copy.data() + record.record_offset, extent, data_length);
    for (int i = 0; i < sector_size; ++i) {
        bool field = i >= record.record_offset + 2 && i < record.record_offset + 18;
        if (!field && copy[static_cast<std::size_t>(i)] != sector[i]) broken("set_record_extent changed another byte");
    }
    if (both_endian_32(copy.data() + record.record_offset + 2) != extent ||
        both_endian_32(copy.data() + record.record_offset + 10) != data_length) {
        broken("set_record_extent did not set the fields");
    }
}

}  // namespace

void image_target(const std::uint8_t* data, std::size_t size) {
    static const memory_file image_file = make_memory_file("image");
    static const memory_file copy_file = make_memory_file("copy");
    if (size >= 8) {
        std::uint64_t declared = 0;
        for (int i = 7; i >= 0; --i) declared = declared << 8 | data[i];
        auto declared_size = static_cast<std::int64_t>(declared);
        detect_layout(data + 8, static_cast<std::int64_t>(size - 8), declared_size);
        for (std::size_t at = 0; at + raw_sector_size <= size; at += raw_sector_size) {
            auto n = static_cast<std::int64_t>(at / raw_sector_size);
            raw_sector_kind_text(examine_raw_sector(data + at, n));
            examine_raw_sector(data + at, declared_size);
        }
    }

    fill(image_file, data, size);
    int free_before = lowest_free_descriptor();
    try {
        read_and_copy(image_file, copy_file);
    } catch (const error&) {
    }
    check_descriptors(free_before);
}

void iso9660_target(const std::uint8_t* data, std::size_t size) {
    constexpr std::int64_t max_sectors = 64;
    memory_image image;
    image.sectors =
        std::min<std::int64_t>(max_sectors, (static_cast<std::int64_t>(size) + sector_size - 1) / sector_size);
    image.bytes.assign(static_cast<std::size_t>(image.sectors * sector_size), 0);
    if (!image.bytes.empty()) std::memcpy(image.bytes.data(), data, std::min(size, image.bytes.size()));

    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors);

    // Descriptors (at most 64), directory sectors (each once), the UDF
    // probe (at most 16) and the second layer's descriptor (one).
    for (const auto& [sector, times] : image.reads) {
        if (times > 3) broken("a sector read more often than its roles allow");
    }
    if (image.total_reads > image.sectors + 64 + 16 + 1) broken("more reads than sectors to read");

    for (const fs_record& record : volume.records) check_record(image, volume, record);
    std::set<std::pair<std::int64_t, std::int64_t>> extents;
    for (const auto& extent : volume.directory_extents) {
        if (extent.first < 0 || extent.first > extent.second || extent.second > image.sectors) {
            broken("a directory extent outside the image");
        }
        if (!extents.insert(extent).second) broken("a directory extent given twice");
    }
    for (const volume_descriptor& descriptor : volume.descriptors) {
        if (descriptor.sector < 16 || descriptor.sector >= volume.descriptors_end) broken("a descriptor out of place");
    }
    if (!volume.found && !volume.records.empty()) broken("records without a volume");
}

void names_target(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (!drovenna::unsafe_path_reason(path).empty()) return;
    const std::string folder = "out";
    const char separator = drovenna::platform::path_separator();
    const std::string file = drovenna::path_in_folder(folder, path);
    if (file.compare(0, folder.size() + 1, folder + separator) != 0) broken("an accepted name leaves its folder");
    std::size_t start = folder.size() + 1;
    for (;;) {
        std::size_t end = file.find(separator, start);
        std::string_view part = std::string_view(file).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") broken("an accepted name has an empty, . or .. part");
        for (char c : part) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || c == '/' || c == '\\' || c == ':') broken("an accepted part holds a separator");
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace fuzz
