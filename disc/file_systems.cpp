#include "file_systems.hpp"

#include <algorithm>
#include <cstring>

#include "byte_block.hpp"
#include "volume_start.hpp"

namespace drovenna {

namespace {

// The file systems' readers ask for one sector at a time. A tree's
// directories and entries often lie side by side, but as often one sector
// of a folder lies alone among files: a read that follows the one before
// brings twice as many sectors as it did (up to 32), a read elsewhere only
// the sector asked for (a lone sector costs no read of the files beside it),
// and what was read is kept until a sector outside it is asked for.
constexpr std::int64_t cache_sectors = 32, cache_start = 1;

struct sector_cache {
    const disc_image* image = nullptr;
    byte_block block = new_byte_block(cache_sectors * sector_size);
    std::int64_t first = 0, count = 0;
};

bool read_sector(void* context, std::int64_t sector, unsigned char* data) {
    sector_cache& cache = *static_cast<sector_cache*>(context);
    const disc_image& image = *cache.image;
    if (sector < 0 || sector >= image.sectors) return false;
    if (sector < cache.first || sector >= cache.first + cache.count) {
        const std::int64_t wanted = sector == cache.first + cache.count && cache.count > 0
                                        ? std::min(2 * cache.count, cache_sectors)
                                        : cache_start;
        cache.first = sector;
        cache.count = std::min(wanted, image.sectors - sector);
        // A raw block may hold a sector that is not data: then this one alone.
        if (!read_sectors(image, sector, cache.count, cache.block.get()).ok()) {
            cache.count = 0;
            return read_sectors(image, sector, 1, data).ok();
        }
    }
    std::memcpy(data, cache.block.get() + (sector - cache.first) * sector_size, sector_size);
    return true;
}

}  // namespace

iso_volume read_iso(const disc_image& image) {
    sector_cache cache;
    cache.image = &image;
    return read_iso_volume(read_sector, &cache, image.sectors);
}

udf_volume read_udf(const disc_image& image) {
    sector_cache cache;
    cache.image = &image;
    return read_udf_volume(read_sector, &cache, image.sectors);
}

bool udf_usable(const disc_file_systems& fs) { return fs.udf_present && fs.udf.usable; }

disc_file_systems walk_file_systems(const disc_image& image) {
    disc_file_systems fs;
    fs.iso = read_iso(image);
    fs.volume_sectors = fs.iso.descriptors.empty() ? 0 : fs.iso.descriptors[0].volume_sectors;
    fs.udf_present = fs.iso.udf;
    if (fs.udf_present) fs.udf = read_udf(image);
    return fs;
}

void report_file_system_problems(const disc_file_systems& fs, diagnostics& found, const std::string& image_name) {
    for (const std::string& problem : fs.iso.problems) diagnose(found, image_name, 0, false, problem);
    if (udf_usable(fs)) {
        for (const std::string& problem : fs.udf.problems) diagnose(found, image_name, 0, false, "UDF: " + problem);
    }
}

disc_file_systems read_file_systems(const disc_image& image, diagnostics& found, const std::string& image_name) {
    disc_file_systems fs = walk_file_systems(image);
    report_file_system_problems(fs, found, image_name);
    return fs;
}

std::vector<file_extent> file_extents(const disc_file_systems& fs) {
    std::vector<file_extent> files;
    files.reserve(fs.iso.records.size() + fs.udf.files.size());
    for (const fs_record& record : fs.iso.records) {
        if (!record.directory) files.push_back({record.extent, record.length});
    }
    if (udf_usable(fs)) {
        for (const udf_file& file : fs.udf.files) {
            if (file.first >= 0) files.push_back({file.first, file.length});
        }
    }
    std::sort(files.begin(), files.end(), [](const file_extent& a, const file_extent& b) {
        return a.first != b.first ? a.first < b.first : a.length < b.length;
    });
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

bool names_file(const disc_file_systems& fs, std::int64_t first, std::int64_t length) {
    for (const fs_record& record : fs.iso.records) {
        if (!record.directory && record.extent == first && record.length == length) return true;
    }
    if (udf_usable(fs)) {
        for (const udf_file& file : fs.udf.files) {
            if (file.first == first && file.length == length) return true;
        }
    }
    return false;
}

void add_file_system_uses(const disc_file_systems& fs, sector_uses& uses) {
    // The system area and the first descriptor, however damaged the set.
    add_fixed_use(uses, {0, std::max<std::int64_t>(fs.iso.descriptors_end, first_volume_descriptor_sector + 1)});
    for (const volume_descriptor& d : fs.iso.descriptors) {
        for (std::int64_t table : d.path_tables) {
            if (table > 0)
                add_fixed_use(uses, {table, table + std::max<std::int64_t>(1, sectors_of(d.path_table_size))});
        }
    }
    for (auto [first, end] : fs.iso.directory_extents) add_fixed_use(uses, {first, end});
    for (const fs_record& record : fs.iso.records) {
        if (!record.directory) add_file_use(uses, {record.extent, record.extent + sectors_of(record.length)});
    }
    if (udf_usable(fs)) {
        for (auto [first, end] : fs.udf.structures) add_fixed_use(uses, {first, end});
        for (const udf_file& file : fs.udf.files) {
            if (file.first >= 0) add_file_use(uses, {file.first, file.first + sectors_of(file.length)});
        }
    }
}

bool has_second_layer(const disc_file_systems& fs) { return fs.iso.second_layer; }

}  // namespace drovenna
