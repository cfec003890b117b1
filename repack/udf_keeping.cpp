/*
 * Rewrites the UDF records that describe moved or resized files, and lengthens the volume when the
 * image grows past its old data. Each file is paired with at most one move through move_of and
 * udf_file_matches. check_udf_moves reports entries too small for a new size as diagnostics, while
 * update_udf stops with a failure on such an entry. update_udf rewrites only the entries whose
 * bytes change, then the partition length, integrity size and end anchor. udf_difference reads
 * back just those sectors from the written image, one at a time.
 */
#include "udf_keeping.hpp"

#include <algorithm>

#include "error.hpp"
#include "hex.hpp"
#include "volume_start.hpp"

namespace drovenna {

namespace {

// Sector numbers as the other diagnostics of the repack write them.
std::string sector_text(std::int64_t sector) { return hex_text(sector, 6); }

// Returns the first move whose old extent equals the file's, or null. The scan is linear, so the
// callers' loops cost files times moves.
const extent_move* move_of(const udf_file& file, const std::vector<extent_move>& moves) {
    for (const extent_move& move : moves) {
        if (udf_file_matches(file, move)) return &move;
    }
    return nullptr;
}

// A partition that grows to hold the moved data ends at its last sector:
// the new anchor after it stays outside (an anchor inside the partition is
// an overlap to UDF readers).
void grow_partition(const udf_volume& udf, std::int64_t data_end, sector_file& image) {
    // For example, partition_start 257 and data_end 5000 give 4743 sectors. The partition only
    // ever grows here: a length that is not larger returns with nothing written.
    const std::int64_t length = data_end - udf.partition_start;
    if (length <= udf.partition_length) return;
    unsigned char block[sector_size];
    // Every sector listed as a partition descriptor gets the same new length, so no copy disagrees
    // with the others.
    for (std::int64_t sector : udf.partition_descriptors) {
        read_data_sector(image, sector, block, "a UDF partition descriptor");
        udf_set_partition_length(block, length);
        write_data_sector(image, sector, block);
    }
    // A negative integrity sector means none was recorded. The block is written only when
    // udf_set_integrity_size returns true.
    if (udf.integrity_sector >= 0) {
        read_data_sector(image, udf.integrity_sector, block, "the UDF integrity descriptor");
        if (udf_set_integrity_size(block, udf.partition_index, length)) {
            write_data_sector(image, udf.integrity_sector, block);
        }
    }
}

// Readers that look at the end of the image find an anchor at its new last
// sector. An old anchor left at the new last - 256 (padding that an image
// grown by a little over 100 sectors brings there) now lies inside the
// partition: it is cleared.
void place_end_anchor(const udf_volume& udf, std::int64_t data_end, std::int64_t new_end, sector_file& image) {
    unsigned char model[sector_size], anchor[sector_size];
    read_data_sector(image, udf.anchor_model, model, "the UDF anchor");
    // The new anchor is the model anchor's bytes, rebuilt for its new location at the last sector.
    udf_make_anchor(model, new_end - 1, anchor);
    write_data_sector(image, new_end - 1, anchor);
    // The sector udf_anchor_sector before the new last one. It is cleared only when it lies past
    // the first anchor and inside the old data, where the grown partition now reaches, and only if
    // it holds an anchor for that very sector.
    const std::int64_t third = new_end - 1 - udf_anchor_sector;
    if (third > udf_anchor_sector && third < data_end) {
        unsigned char block[sector_size];
        read_data_sector(image, third, block, "a sector of the old image");
        if (udf_is_anchor(block, third)) {
            static const unsigned char zeros[sector_size] = {};
            write_data_sector(image, third, zeros);
        }
    }
}

}  // namespace

bool udf_file_matches(const udf_file& file, const extent_move& move) {
    // Both the start and the length must equal the move's old values, so a file that shares only
    // the start is not touched. Negative starts and zero lengths never match.
    return move.udf && file.first >= 0 && file.length > 0 && file.first == move.old_first &&
           file.length == move.old_size;
}

void check_udf_moves(const udf_volume& udf, const std::vector<extent_move>& moves, diagnostics& found,
                     const std::string& image_name) {
    for (const udf_file& file : udf.files) {
        const extent_move* move = move_of(file, moves);
        if (!move) continue;
        // The number of extent descriptors the new size needs, compared with the room the entry's
        // block has for them.
        const std::int64_t needed = udf_descriptors_needed(move->new_size);
        if (needed > file.descriptor_room) {
            diagnose(found, image_name, 0, true,
                     "the UDF entry at sector " + sector_text(file.entry_sector) + " has room for " +
                         std::to_string(file.descriptor_room) + " extents, and " + std::to_string(move->new_size) +
                         " bytes need " + std::to_string(needed) + ": make the file of sector " +
                         sector_text(move->old_first) + " smaller");
        }
    }
}

std::int64_t update_udf(const udf_volume& udf, const std::vector<extent_move>& moves, std::int64_t data_end,
                        std::int64_t new_end, sector_file& image) {
    std::int64_t changed = 0;
    unsigned char block[sector_size], before[sector_size];
    for (const udf_file& file : udf.files) {
        const extent_move* move = move_of(file, moves);
        if (!move) continue;
        read_data_sector(image, file.entry_sector, block, "a UDF file entry");
        // The copy taken before the change lets an entry whose bytes come out the same skip the
        // write. Such an entry is also left out of the returned count.
        std::copy(block, block + sector_size, before);
        if (!udf_set_file_extent(block, udf.partition_start, move->new_first, move->new_size)) {
            fail(image.path + ": the UDF entry at sector " + sector_text(file.entry_sector) +
                 " cannot describe the new extent");
        }
        if (std::equal(block, block + sector_size, before)) continue;
        write_data_sector(image, file.entry_sector, block);
        ++changed;
    }
    // Growth is handled only when data_end is known (positive) and the new end lies past it.
    if (data_end > 0 && new_end > data_end) {
        grow_partition(udf, data_end, image);
        place_end_anchor(udf, data_end, new_end, image);
    }
    return changed;
}

std::string udf_difference(const udf_volume& old_udf, const disc_image& written, const std::vector<extent_move>& moves,
                           std::int64_t data_end, std::int64_t new_end) {
    unsigned char block[sector_size];
    auto read_back = [&](std::int64_t sector) {
        // Fills `block`. It is false for a sector outside the written image or for a failed read,
        // which the checks below treat as a difference.
        return sector >= 0 && sector < written.sectors && read_sectors(written, sector, 1, block).ok();
    };
    // The anchor the others copy (an update in place holds it unreadable
    // until its last write).
    const std::int64_t model = old_udf.anchor_model;
    // A negative anchor_model skips this check.
    if (model >= 0 && (!read_back(model) || !udf_is_anchor(block, model))) {
        return "the UDF anchor at sector " + sector_text(model);
    }
    const bool grown = data_end > 0 && new_end > data_end;
    std::int64_t length = old_udf.partition_length;
    // When the image grew, the expected length is at least what grow_partition set, measured from
    // the partition start to data_end.
    if (grown) length = std::max(length, data_end - old_udf.partition_start);
    // The partition is capped at the sectors the written image really has, so udf_read_file_entry
    // checks extents against sectors that exist.
    const std::int64_t blocks = std::min(length, written.sectors - old_udf.partition_start);
    for (const udf_file& file : old_udf.files) {
        const extent_move* move = move_of(file, moves);
        if (!move) continue;
        udf_file now;
        if (!read_back(file.entry_sector) ||
            !udf_read_file_entry(block, old_udf.partition_start, blocks, file.entry_sector, now) ||
            now.length != move->new_size || (move->new_size > 0 && now.first != move->new_first)) {
            return "the UDF entry at sector " + sector_text(file.entry_sector);
        }
    }
    if (!grown) return "";
    if (!read_back(new_end - 1) || !udf_is_anchor(block, new_end - 1)) return "the UDF anchor at its last sector";
    for (std::int64_t sector : old_udf.partition_descriptors) {
        // The partition is long enough when its start plus the recorded length reaches data_end.
        if (!read_back(sector) || old_udf.partition_start + udf_partition_length_field(block, sector) < data_end) {
            return "the UDF partition's length";
        }
    }
    return "";
}

}  // namespace drovenna
