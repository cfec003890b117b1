/*
 * Reads a disc image's ISO 9660 file system, and its UDF one when ISO reading flags it, through a
 * small read-ahead cache. It answers the repack's questions about them: which file extents exist,
 * which sectors they occupy, and whether an extent names a file. It also writes extent moves into
 * ISO 9660 directory records and volume descriptors, leaves UDF to its own keeper, and verifies
 * the result by reading the written image's trees again. UDF takes part in these answers only when
 * it is both present and usable (keeps_udf).
 */
#include "file_systems.hpp"

#include <algorithm>
#include <cstring>

#include "byte_block.hpp"
#include "error.hpp"
#include "udf_keeping.hpp"

namespace drovenna {

namespace {

// The file systems' readers ask for one sector at a time. A tree's
// directories and entries often lie side by side, but as often one sector
// of a folder lies alone among files: a read that follows the one before
// brings twice as many sectors as it did (up to 32), a read elsewhere four
// (most folders are that short), and what was read is kept until a sector
// outside it is asked for.
constexpr std::int64_t cache_sectors = 32, cache_start = 4;

// The read window holds sectors [first, first + count) of image in block, and a count of 0 means
// nothing is held.
struct sector_cache {
    const disc_image* image = nullptr;
    byte_block block = new_byte_block(cache_sectors * sector_size);
    std::int64_t first = 0, count = 0;
};

// The per-sector reader given to the file system readers, with context pointing to a sector_cache.
// It returns false for a sector outside the image or one that cannot be read.
bool read_sector(void* context, std::int64_t sector, unsigned char* data) {
    sector_cache& cache = *static_cast<sector_cache*>(context);
    const disc_image& image = *cache.image;
    if (sector < 0 || sector >= image.sectors) return false;
    if (sector < cache.first || sector >= cache.first + cache.count) {
        // A read just past the window doubles it, up to 32 sectors, and any other miss starts
        // again at 4. E.g. reads of sectors 100, 104, 112 and 128 load 4, 8, 16 and 32 sectors,
        // and a later jump to 500 loads 4.
        const std::int64_t wanted = sector == cache.first + cache.count && cache.count > 0
                                        ? std::min(2 * cache.count, cache_sectors)
                                        : cache_start;
        cache.first = sector;
        // The window is clamped to the image's end, so at sector 998 of 1000 only 2 sectors are
        // loaded.
        cache.count = std::min(wanted, image.sectors - sector);
        // A raw block may hold a sector that is not data: then this one alone.
        if (!read_sectors(image, sector, cache.count, cache.block.get()).ok()) {
            // The window is emptied so that a failed block is never served later, and the sector
            // is then read alone into the caller's buffer.
            cache.count = 0;
            return read_sectors(image, sector, 1, data).ok();
        }
    }
    // At this point sector lies inside the window, so the offset stays within the block.
    std::memcpy(data, cache.block.get() + (sector - cache.first) * sector_size, sector_size);
    return true;
}

iso_volume read_iso(const disc_image& image) {
    // Each tree read gets its own cache, which lives only for that read.
    sector_cache cache;
    cache.image = &image;
    return read_iso_volume(read_sector, &cache, image.sectors);
}

udf_volume read_udf(const disc_image& image) {
    sector_cache cache;
    cache.image = &image;
    return read_udf_volume(read_sector, &cache, image.sectors);
}

bool old_before(const extent_move& a, const extent_move& b) {
    return a.old_first != b.old_first ? a.old_first < b.old_first : a.old_size < b.old_size;
}

// The move of an ISO 9660 record's file, in moves sorted by old_before.
const extent_move* move_of(const std::vector<extent_move>& sorted, const fs_record& record) {
    if (record.directory) return nullptr;
    extent_move key{record.extent, record.length, 0, 0};
    // Takes only the first move with exactly this old extent, matching by extent alone, whatever
    // record the move came from.
    auto found = std::lower_bound(sorted.begin(), sorted.end(), key, old_before);
    if (found == sorted.end() || found->old_first != record.extent || found->old_size != record.length) {
        return nullptr;
    }
    return &*found;
}

std::vector<extent_move> sorted_moves(const std::vector<extent_move>& moves) {
    std::vector<extent_move> sorted = moves;
    std::sort(sorted.begin(), sorted.end(), old_before);
    return sorted;
}

// UDF counts only when it was found and its reader could follow it.
bool keeps_udf(const disc_file_systems& fs) { return fs.udf_present && fs.udf.usable; }

bool changes_anything(const std::vector<extent_move>& moves) {
    return std::any_of(moves.begin(), moves.end(),
                       [](const extent_move& m) { return m.new_first != m.old_first || m.new_size != m.old_size; });
}

void update_iso_records(const iso_volume& iso, const std::vector<extent_move>& moves, sector_file& image) {
    const std::vector<extent_move> sorted = sorted_moves(moves);
    unsigned char sector[sector_size];
    // Each record is read, patched and written back before the next one is read, so records
    // sharing one directory sector keep every update.
    for (const fs_record& record : iso.records) {
        const extent_move* move = move_of(sorted, record);
        if (!move) continue;
        read_data_sector(image, record.record_sector, sector, "a directory sector");
        set_record_extent(sector + record.record_offset, move->new_first, move->new_size);
        write_data_sector(image, record.record_sector, sector);
    }
}

void update_volume_size(const iso_volume& iso, std::int64_t new_end, sector_file& image) {
    unsigned char sector[sector_size];
    for (const volume_descriptor& d : iso.descriptors) {
        read_data_sector(image, d.sector, sector, "a volume descriptor");
        set_volume_sectors(sector, new_end);
        write_data_sector(image, d.sector, sector);
    }
}

[[noreturn]] void not_verified(const std::string& what) {
    fail("the new image does not read back as written: " + what);
}

}  // namespace

disc_file_systems read_file_systems(const disc_image& image, diagnostics& found, const std::string& image_name) {
    disc_file_systems fs;
    fs.iso = read_iso(image);
    // ISO 9660 problems are reported as warnings, not errors.
    for (const std::string& problem : fs.iso.problems) diagnose(found, image_name, 0, false, problem);
    // The volume size comes from the first descriptor, or is 0 when there are no descriptors.
    fs.volume_sectors = fs.iso.descriptors.empty() ? 0 : fs.iso.descriptors[0].volume_sectors;
    fs.udf_present = fs.iso.udf;
    if (fs.udf_present) {
        fs.udf = read_udf(image);
        // UDF problems are reported only for a usable UDF. For an unusable one, check_moves names
        // the reason (udf.stopped) once the moves are known.
        if (fs.udf.usable) {
            for (const std::string& problem : fs.udf.problems) diagnose(found, image_name, 0, false, "UDF: " + problem);
        }
    }
    return fs;
}

std::vector<file_extent> file_extents(const disc_file_systems& fs) {
    std::vector<file_extent> files;
    files.reserve(fs.iso.records.size() + fs.udf.files.size());
    for (const fs_record& record : fs.iso.records) {
        // Directories are left out, so only file extents are listed.
        if (!record.directory) files.push_back({record.extent, record.length});
    }
    if (keeps_udf(fs)) {
        for (const udf_file& file : fs.udf.files) {
            // UDF files with a negative first sector are left out.
            if (file.first >= 0) files.push_back({file.first, file.length});
        }
    }
    std::sort(files.begin(), files.end(), [](const file_extent& a, const file_extent& b) {
        return a.first != b.first ? a.first < b.first : a.length < b.length;
    });
    // Sorting by first sector, then length, puts equal extents side by side so unique keeps one of
    // each. A file named by both ISO 9660 and UDF therefore appears once.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// Scans both trees in order; ISO 9660 directories never match.
bool names_file(const disc_file_systems& fs, std::int64_t first, std::int64_t length) {
    for (const fs_record& record : fs.iso.records) {
        if (!record.directory && record.extent == first && record.length == length) return true;
    }
    if (keeps_udf(fs)) {
        for (const udf_file& file : fs.udf.files) {
            if (file.first == first && file.length == length) return true;
        }
    }
    return false;
}

void add_file_system_uses(const disc_file_systems& fs, sector_uses& uses) {
    // Marks sectors from 0 to the end of the descriptors as fixed, never fewer than the first 17,
    // so sectors 0 to 16 stay reserved even when descriptors_end is smaller.
    add_fixed_use(uses, {0, std::max<std::int64_t>(fs.iso.descriptors_end, 17)});
    for (const volume_descriptor& d : fs.iso.descriptors) {
        for (std::int64_t table : d.path_tables) {
            // A path table location of 0 is skipped, and each present table takes at least one
            // sector even when its size rounds to none.
            if (table > 0)
                add_fixed_use(uses, {table, table + std::max<std::int64_t>(1, sectors_of(d.path_table_size))});
        }
    }
    // Directory extents are fixed uses, while the file records below are added as file uses.
    for (auto [first, end] : fs.iso.directory_extents) add_fixed_use(uses, {first, end});
    for (const fs_record& record : fs.iso.records) {
        if (!record.directory) add_file_use(uses, {record.extent, record.extent + sectors_of(record.length)});
    }
    if (keeps_udf(fs)) {
        // UDF structures and files are counted only when UDF is kept.
        for (auto [first, end] : fs.udf.structures) add_fixed_use(uses, {first, end});
        for (const udf_file& file : fs.udf.files) {
            if (file.first >= 0) add_file_use(uses, {file.first, file.first + sectors_of(file.length)});
        }
    }
}

bool has_second_layer(const disc_file_systems& fs) { return fs.iso.second_layer; }

void check_moves(const disc_file_systems& fs, const std::vector<extent_move>& moves, diagnostics& found,
                 const std::string& image_name) {
    if (keeps_udf(fs)) {
        check_udf_moves(fs.udf, moves, found, image_name);
    } else if (fs.udf_present && changes_anything(moves)) {
        diagnose(found, image_name, 0, false,
                 "the image also carries a UDF file system that lbarepack cannot keep true (" + fs.udf.stopped +
                     "): its entries for moved or resized files keep their old values (the console reads ISO 9660)");
    }
}

std::int64_t image_end_after_growth(const disc_file_systems& fs, std::int64_t data_end) {
    // One sector after the data is reserved for the UDF anchor when UDF is kept.
    return data_end + (keeps_udf(fs) ? 1 : 0);
}

std::int64_t update_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves,
                                 std::int64_t data_end, std::int64_t new_end, sector_file& image) {
    update_iso_records(fs.iso, moves, image);
    // Volume descriptors change only when new_end exceeds the recorded size, which never happens
    // with new_end 0.
    if (new_end > fs.volume_sectors) update_volume_size(fs.iso, new_end, image);
    return keeps_udf(fs) ? update_udf(fs.udf, moves, data_end, new_end, image) : 0;
}

void verify_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves, std::int64_t data_end,
                         std::int64_t new_end, const disc_image& written) {
    // Reads the written image's whole ISO 9660 tree again, with a fresh cache.
    iso_volume iso = read_iso(written);
    const std::vector<extent_move> sorted = sorted_moves(moves);
    // Old and reread records are paired by position, up to the shorter of the two lists. Each
    // paired file record that has a move must now show the move's new sector and size.
    for (std::size_t i = 0; i < fs.iso.records.size() && i < iso.records.size(); ++i) {
        const extent_move* move = move_of(sorted, fs.iso.records[i]);
        if (move && (iso.records[i].extent != move->new_first || iso.records[i].length != move->new_size)) {
            not_verified("the directory record of a replaced file");
        }
    }
    if (!keeps_udf(fs)) return;
    // UDF is reread and compared only when kept, and udf_difference returns empty text when it
    // matches.
    udf_volume udf = read_udf(written);
    std::string difference = udf_difference(fs.udf, udf, moves, data_end, new_end);
    if (!difference.empty()) not_verified(difference);
}

}  // namespace drovenna
