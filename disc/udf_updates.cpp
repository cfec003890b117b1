// The updates the repacker makes to the UDF structures (see udf.hpp): a
// file's entry given its new extent, the partition's length and the
// integrity descriptor's size of it when the image grows, and the anchors
// at the new end.
#include <algorithm>
#include <cstring>
#include <string>

#include "error.hpp"
#include "udf.hpp"
#include "udf_entries.hpp"
#include "udf_tags.hpp"
#include "udf_volume.hpp"

namespace drovenna {

using namespace udf;

namespace {

// Every extent but the last is a whole number of blocks, so one extent holds
// at most this many bytes.
constexpr std::int64_t max_extent_bytes = (std::int64_t{1} << 30) - sector_size;

// Whether the updater may rewrite this entry: a good file entry or extended
// file entry whose descriptors are short or long ones inside its block.
bool updatable_entry(const unsigned char* block, entry_layout& layout) {
    std::int64_t identifier = get_le16(block);
    if (identifier != tag_file_entry && identifier != tag_extended_file_entry) return false;
    if (!tag_problem(block, sector_size, static_cast<int>(identifier), get_le32(block + tag_location_at)).empty()) {
        return false;
    }
    if (!read_entry_layout(block, layout).empty()) return false;
    return layout.form == form_short || layout.form == form_long;
}

}  // namespace

std::int64_t udf_descriptors_needed(std::int64_t size) {
    return size <= 0 ? 0 : (size + max_extent_bytes - 1) / max_extent_bytes;
}

bool udf_set_file_extent(unsigned char* block, std::int64_t partition_start, std::int64_t first, std::int64_t size) {
    entry_layout layout;
    if (size < 0 || size > max_information_length || !updatable_entry(block, layout)) return false;
    std::int64_t count = udf_descriptors_needed(size);
    std::int64_t each = descriptor_size(layout);
    std::int64_t at = descriptors_at(layout);
    if (at + count * each > sector_size) return false;
    // Extent positions are 32-bit blocks of the partition.
    std::int64_t first_block = first - partition_start;
    std::int64_t blocks = sectors_of(size);
    if (count > 0 && (first_block < 0 || first_block + blocks > 0x100000000)) return false;

    // The old descriptors are cleared, and so is the room of the new ones:
    // a long descriptor's partition reference (0, the one partition) and
    // implementation use are zero.
    std::memset(block + at, 0, static_cast<std::size_t>(std::max(layout.descriptors_length, count * each)));
    for (std::int64_t i = 0; i < count; ++i) {
        unsigned char* descriptor = block + at + i * each;
        std::int64_t offset = i * max_extent_bytes;
        put_le32(descriptor, std::min(max_extent_bytes, size - offset));
        put_le32(descriptor + 4, first_block + offset / sector_size);
    }
    put_le64(block + information_length_at, size);
    if (layout.extended) {
        put_le64(block + extended_object_size_at, size);
        put_le64(block + extended_blocks_recorded_at, blocks);
    } else {
        put_le64(block + entry_blocks_recorded_at, blocks);
    }
    int lengths_at = layout.extended ? extended_attributes_length_at : entry_attributes_length_at;
    put_le32(block + lengths_at + 4, count * each);
    udf_seal_tag(block, static_cast<int>(at + count * each - tag_size));
    return true;
}

void udf_set_partition_length(unsigned char* descriptor, std::int64_t blocks) {
    if (blocks < 0 || blocks > 0xFFFFFFFF) {
        raise_invalid_argument("udf_set_partition_length: " + std::to_string(blocks) + " does not fit 32 bits");
    }
    put_le32(descriptor + partition_length_at, blocks);
    udf_seal_tag(descriptor, static_cast<int>(get_le16(descriptor + tag_crc_length_at)));
}

std::int64_t udf_partition_length_field(const unsigned char* block, std::int64_t sector) {
    if (!udf_tag_ok(block, tag_partition, sector)) return -1;
    return get_le32(block + partition_length_at);
}

bool udf_set_integrity_size(unsigned char* descriptor, int index, std::int64_t blocks) {
    if (blocks < 0 || blocks > 0xFFFFFFFF) {
        raise_invalid_argument("udf_set_integrity_size: " + std::to_string(blocks) + " does not fit 32 bits");
    }
    std::int64_t partitions = get_le32(descriptor + integrity_partitions_at);
    std::int64_t crc_length = get_le16(descriptor + tag_crc_length_at);
    std::int64_t at = integrity_tables_at + 4 * partitions + 4 * std::int64_t{index};
    if (index < 0 || index >= partitions || at + 4 > tag_size + crc_length || tag_size + crc_length > sector_size) {
        return false;
    }
    put_le32(descriptor + at, blocks);
    udf_seal_tag(descriptor, static_cast<int>(crc_length));
    return true;
}

void udf_make_anchor(const unsigned char* model, std::int64_t sector, unsigned char* anchor) {
    if (sector < 0 || sector > 0xFFFFFFFF) {
        raise_invalid_argument("udf_make_anchor: sector " + std::to_string(sector) + " does not fit 32 bits");
    }
    std::memmove(anchor, model, sector_size);
    put_le32(anchor + tag_location_at, sector);
    anchor[tag_checksum_at] = tag_checksum(anchor);
}

bool udf_is_anchor(const unsigned char* block, std::int64_t sector) { return udf_tag_ok(block, tag_anchor, sector); }

}  // namespace drovenna
