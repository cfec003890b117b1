/*
 * Applies a repack's extent moves to the image's file systems and checks them afterwards.
 * update_file_systems rewrites each affected ISO 9660 directory record and, when the image grows,
 * every volume descriptor's size, then passes UDF to its own keeper when it is usable.
 * verify_file_systems reads back only those sectors from the written image. Both look up moves by
 * sorting a copy by old extent and searching it for each record, and a record's index in
 * iso_volume::records chooses among moves that share an extent.
 */
#include "file_system_updates.hpp"

#include <algorithm>

#include "error.hpp"
#include "udf_keeping.hpp"

namespace drovenna {

namespace {

// Orders moves by old sector, then old size, so every move of one extent sits in one contiguous
// run that lower_bound can find.
bool old_before(const extent_move& a, const extent_move& b) {
    return a.old_first != b.old_first ? a.old_first < b.old_first : a.old_size < b.old_size;
}

// The move of an ISO 9660 record's file (`index` in the volume's records),
// in moves sorted by old_before: one for its extent that is for every
// record, or for this one.
const extent_move* move_of(const std::vector<extent_move>& sorted, const fs_record& record, std::size_t index) {
    // Only file records take moves; directory records never match.
    if (record.directory) return nullptr;
    // old_before looks only at the old extent, so the new fields of the search key stay zero.
    extent_move key{record.extent, record.length, 0, 0};
    // Walks the run of moves with exactly this extent and takes the first that covers this record.
    // every_record matches any index, and a record number matches only itself. no_record never
    // matches, since index is never negative. E.g. with moves (100, 4096, iso_record 3) and (100,
    // 4096, iso_record 7), record 7 gets the second move and record 5 gets neither.
    for (auto found = std::lower_bound(sorted.begin(), sorted.end(), key, old_before);
         found != sorted.end() && found->old_first == record.extent && found->old_size == record.length; ++found) {
        if (found->iso_record == extent_move::every_record || found->iso_record == static_cast<std::int64_t>(index)) {
            return &*found;
        }
    }
    return nullptr;
}

std::vector<extent_move> sorted_moves(const std::vector<extent_move>& moves) {
    // Sorts a copy, so the caller's order is kept.
    std::vector<extent_move> sorted = moves;
    std::sort(sorted.begin(), sorted.end(), old_before);
    return sorted;
}

bool changes_anything(const std::vector<extent_move>& moves) {
    // A move that keeps both its sector and its size changes nothing, so a list of only such moves
    // counts as no change.
    return std::any_of(moves.begin(), moves.end(),
                       [](const extent_move& m) { return m.new_first != m.old_first || m.new_size != m.old_size; });
}

void update_iso_records(const iso_volume& iso, const std::vector<extent_move>& moves, sector_file& image) {
    const std::vector<extent_move> sorted = sorted_moves(moves);
    unsigned char sector[sector_size];
    for (std::size_t i = 0; i < iso.records.size(); ++i) {
        const fs_record& record = iso.records[i];
        // Each record is read, patched and written back before the next one is read, so two
        // records that share one directory sector both keep their update.
        const extent_move* move = move_of(sorted, record, i);
        if (!move) continue;
        read_data_sector(image, record.record_sector, sector, "a directory sector");
        set_record_extent(sector + record.record_offset, move->new_first, move->new_size);
        write_data_sector(image, record.record_sector, sector);
    }
}

void update_volume_size(const iso_volume& iso, std::int64_t new_end, sector_file& image) {
    unsigned char sector[sector_size];
    // Every descriptor carries the volume size, so each one is rewritten with the same new end.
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

void check_moves(const disc_file_systems& fs, const std::vector<extent_move>& moves, diagnostics& found,
                 const std::string& image_name) {
    if (udf_usable(fs)) {
        check_udf_moves(fs.udf, moves, found, image_name);
    } else if (fs.udf_present && changes_anything(moves)) {
        diagnose(found, image_name, 0, false,
                 "the image also carries a UDF file system that lbarepack cannot keep true (" + fs.udf.stopped +
                     "): its entries for moved or resized files keep their old values (the console reads ISO 9660)");
    }
}

std::int64_t image_end_after_growth(const disc_file_systems& fs, std::int64_t data_end) {
    // One sector past the data is reserved for the UDF anchor. E.g. data ending at 2000 gives 2001
    // with UDF kept, and 2000 without.
    return data_end + (udf_usable(fs) ? 1 : 0);
}

std::int64_t update_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves,
                                 std::int64_t data_end, std::int64_t new_end, sector_file& image) {
    update_iso_records(fs.iso, moves, image);
    // Descriptors are rewritten only when the image grows past its recorded size, so with new_end
    // 0 (no growth) this step is skipped.
    if (new_end > fs.volume_sectors) update_volume_size(fs.iso, new_end, image);
    // Returns the UDF keeper's count, or 0 when UDF is not kept.
    return udf_usable(fs) ? update_udf(fs.udf, moves, data_end, new_end, image) : 0;
}

namespace {

// Each moved record read back where it lies, its directory sector alone,
// and the volume descriptors' size when the image grew: the other records'
// bytes are the old image's (copied, or the last repack's, verified then),
// so walking the trees again would read megabytes of folders to check
// what was not written.
void verify_iso_records(const disc_file_systems& fs, const std::vector<extent_move>& moves, std::int64_t new_end,
                         const disc_image& written) {
    const std::vector<extent_move> sorted = sorted_moves(moves);
    unsigned char sector[sector_size];
    for (std::size_t i = 0; i < fs.iso.records.size(); ++i) {
        const fs_record& record = fs.iso.records[i];
        const extent_move* move = move_of(sorted, record, i);
        if (!move) continue;
        // A failed read counts as a mismatch, as does an extent or length that differs from the
        // move's new values.
        if (!read_sectors(written, record.record_sector, 1, sector).ok() ||
            record_extent_fields(sector + record.record_offset).extent != move->new_first ||
            record_extent_fields(sector + record.record_offset).length != move->new_size) {
            not_verified("the directory record of a replaced file");
        }
    }
    // The descriptors were rewritten only on growth, so they are checked only then.
    if (new_end <= fs.volume_sectors) return;
    for (const volume_descriptor& d : fs.iso.descriptors) {
        if (!read_sectors(written, d.sector, 1, sector).ok() ||
            volume_sectors_field(sector) != new_end) {
            not_verified("the volume's size in its descriptor at sector " + std::to_string(d.sector));
        }
    }
}

}  // namespace

void verify_file_systems(const disc_file_systems& fs, const std::vector<extent_move>& moves, std::int64_t data_end,
                         std::int64_t new_end, const disc_image& written) {
    verify_iso_records(fs, moves, new_end, written);
    // ISO 9660 is checked first, and a failure there stops before UDF is compared.
    if (!udf_usable(fs)) return;
    std::string difference = udf_difference(fs.udf, written, moves, data_end, new_end);
    // udf_difference returns empty when the written UDF matches; any text it returns becomes the
    // error.
    if (!difference.empty()) not_verified(difference);
}

}  // namespace drovenna
