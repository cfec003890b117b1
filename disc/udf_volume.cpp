// The way in: the anchors, the volume descriptor sequences with the
// partition and the logical volume, and the integrity sequence; then the
// reading of the whole volume, the tree walk (udf_tree.cpp) included (see
// udf.hpp).
#include "udf_volume.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "udf.hpp"
#include "udf_tags.hpp"
#include "udf_tree.hpp"
#include "volume_start.hpp"

namespace drovenna {

using namespace udf;

namespace {

// The anchor: the main and the reserve volume descriptor sequence's
// extents (length in bytes, first sector).
constexpr int anchor_main_at = 16;
constexpr int anchor_reserve_at = 24;

// The logical volume descriptor.
constexpr int logical_block_size_at = 212;
constexpr int file_set_at = 248;  // long allocation descriptor
constexpr int map_table_length_at = 264;
constexpr int map_count_at = 268;
constexpr int integrity_extent_at = 432;
constexpr int maps_at = 440;

// Bounds on what a damaged or hostile image makes the reader do. genisoimage
// reserves 16 sectors for each volume descriptor sequence and 2 for the
// integrity sequence.
constexpr std::int64_t max_sequence_sectors = 64;
constexpr std::int64_t max_integrity_sectors = 16;

bool all_zero(const unsigned char* bytes, std::int64_t count) {
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

std::string sector_text(std::int64_t sector) { return "sector " + std::to_string(sector); }

struct extent_ad {
    std::int64_t length = 0;  // bytes
    std::int64_t sector = 0;
};

extent_ad read_extent_ad(const unsigned char* field) { return {get_le32(field), get_le32(field + 4)}; }

bool read_sector(udf_read& r, std::int64_t sector, unsigned char* data) {
    return sector >= 0 && sector < r.image_sectors && r.read(r.context, sector, data);
}

// The sectors of an extent that a reader may read: inside the image (told
// when the extent runs past it), at most `cap` (a sequence ends well
// before: genisoimage's hold six descriptors in an extent of 16 sectors).
std::int64_t bounded_sectors(udf_read& r, const extent_ad& extent, std::int64_t cap, const std::string& what) {
    std::int64_t count = std::min(cap, sectors_of(extent.length));
    if (extent.sector >= r.image_sectors) {
        r.volume.problems.push_back(what + " at " + sector_text(extent.sector) + " lies past the end of the image");
        return 0;
    }
    if (count > r.image_sectors - extent.sector) {
        r.volume.problems.push_back(what + " at " + sector_text(extent.sector) + " runs past the end of the image");
        count = r.image_sectors - extent.sector;
    }
    if (count > 0) r.volume.structures.push_back({extent.sector, extent.sector + count});
    return count;
}

struct anchor_extents {
    extent_ad main, reserve;
};

// The anchors at 256, the last sector and last - 256: every good one is
// recorded; the first good one, in that order, is the one read on.
bool find_anchors(udf_read& r, anchor_extents& found) {
    std::int64_t last = r.image_sectors - 1;
    std::vector<std::int64_t> tried;
    std::string why;
    unsigned char data[sector_size];
    for (std::int64_t sector : {udf_anchor_sector, last, last - udf_anchor_sector}) {
        if (sector < 0 || sector >= r.image_sectors || std::find(tried.begin(), tried.end(), sector) != tried.end()) {
            continue;
        }
        tried.push_back(sector);
        if (!read_sector(r, sector, data)) {
            why += "; " + sector_text(sector) + " cannot be read";
            continue;
        }
        std::string problem = tag_problem(data, sector_size, tag_anchor, sector);
        if (!problem.empty()) {
            // Absent end anchors are common; a damaged one, or none at 256, is worth telling.
            if (sector == udf_anchor_sector || get_le16(data) == tag_anchor) {
                why += "; " + sector_text(sector) + ": " + problem;
            }
            continue;
        }
        r.volume.anchors.push_back(sector);
        r.volume.structures.push_back({sector, sector + 1});
        if (r.volume.anchor_model < 0) {
            r.volume.anchor_model = sector;
            found = {read_extent_ad(data + anchor_main_at), read_extent_ad(data + anchor_reserve_at)};
        }
    }
    std::sort(r.volume.anchors.begin(), r.volume.anchors.end());
    if (r.volume.anchor_model < 0) {
        r.volume.stopped = "no anchor at sector 256, at the last sector nor at last - 256" + why;
        return false;
    }
    if (!why.empty()) {
        r.volume.problems.push_back("the anchor at " + sector_text(r.volume.anchor_model) + " is used" + why);
    }
    return true;
}

struct partition_found {
    std::int64_t sector = 0;
    std::int64_t number = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// What one volume descriptor sequence holds that the reader needs.
struct sequence_found {
    std::vector<partition_found> partitions;
    std::int64_t logical_volume_sector = -1;
    std::array<unsigned char, sector_size> logical_volume_bytes{};
    std::string damage;  // why the sequence ended before its terminating descriptor, if it did
};

bool is_volume_descriptor(std::int64_t identifier) {
    return identifier == tag_primary || identifier == tag_pointer || identifier == tag_implementation_use ||
           identifier == tag_partition || identifier == tag_logical_volume || identifier == tag_unallocated_space ||
           identifier == tag_terminating;
}

// A sequence is read a sector at a time up to its terminating descriptor,
// an unrecorded (zero) sector or the end of its extent. A sector that holds
// no good descriptor ends it: what follows cannot be trusted to belong.
sequence_found read_sequence(udf_read& r, const extent_ad& extent, const std::string& name) {
    sequence_found found;
    std::int64_t count = bounded_sectors(r, extent, max_sequence_sectors, name);
    if (count == 0) found.damage = "its extent holds no sector of the image";
    unsigned char data[sector_size];
    for (std::int64_t sector = extent.sector; sector < extent.sector + count; ++sector) {
        if (!read_sector(r, sector, data)) {
            found.damage = sector_text(sector) + " cannot be read";
            return found;
        }
        std::int64_t identifier = get_le16(data);
        if (identifier == 0 && all_zero(data, sector_size)) return found;
        std::string problem = is_volume_descriptor(identifier)
                                  ? tag_problem(data, sector_size, static_cast<int>(identifier), sector)
                                  : "tag identifier " + std::to_string(identifier) + " is not a volume descriptor's";
        if (!problem.empty()) {
            found.damage = sector_text(sector) + ": " + problem;
            return found;
        }
        if (identifier == tag_terminating) return found;
        if (identifier == tag_pointer) {
            found.damage = sector_text(sector) + ": the sequence goes on elsewhere (a volume descriptor pointer), " +
                           "which is not followed";
            return found;
        }
        if (identifier == tag_partition) {
            found.partitions.push_back({sector, get_le16(data + partition_number_at),
                                        get_le32(data + partition_start_at), get_le32(data + partition_length_at)});
        } else if (identifier == tag_logical_volume && found.logical_volume_sector < 0) {
            found.logical_volume_sector = sector;
            std::memcpy(found.logical_volume_bytes.data(), data, sector_size);
        }
    }
    if (count == max_sequence_sectors) {
        found.damage = "no terminating descriptor in its first " + std::to_string(count) + " sectors";
    }
    return found;
}

// What the reader takes from the logical volume descriptor.
struct logical_volume {
    std::int64_t partition_number = 0;
    std::int64_t file_set_block = 0;
    extent_ad integrity;
};

// Why the partition maps are not the one type 1 map this reader covers;
// empty when they are. A type 2 map is named for what it stands for.
std::string partition_maps_problem(const unsigned char* lvd, std::int64_t& partition_number) {
    std::int64_t table_length = get_le32(lvd + map_table_length_at);
    std::int64_t count = get_le32(lvd + map_count_at);
    if (maps_at + table_length > sector_size) return "its partition map table runs past its sector";
    bool type_1 = false;
    std::int64_t at = maps_at;
    for (std::int64_t i = 0; i < count && at + 2 <= maps_at + table_length; ++i) {
        int type = lvd[at];
        int length = lvd[at + 1];
        if (type == 2) return "a type 2 partition map (virtual, sparable or metadata partition)";
        if (type == 1 && length == 6 && i == 0) {
            type_1 = true;
            partition_number = get_le16(lvd + at + 4);
        }
        if (length < 2) break;
        at += length;
    }
    if (count != 1) return std::to_string(count) + " partition maps (one type 1 map is covered)";
    if (!type_1) return "a damaged partition map, or one of type " + std::to_string(lvd[maps_at]);
    return {};
}

std::string logical_volume_problem(const unsigned char* lvd, logical_volume& volume) {
    std::int64_t block = get_le32(lvd + logical_block_size_at);
    if (block != sector_size) return "a logical block size of " + std::to_string(block) + " bytes (2048 is covered)";
    std::string maps = partition_maps_problem(lvd, volume.partition_number);
    if (!maps.empty()) return maps;
    std::int64_t reference = get_le16(lvd + file_set_at + 8);
    if (reference != 0) {
        return "the file set descriptor in partition reference " + std::to_string(reference) +
               ", not in the one partition";
    }
    volume.file_set_block = get_le32(lvd + file_set_at + 4);
    volume.integrity = read_extent_ad(lvd + integrity_extent_at);
    return {};
}

// Why a sequence lacks what the reader needs; empty when it has it all.
std::string sequence_problem(const sequence_found& sequence, logical_volume& volume, partition_found& partition) {
    std::string damage = sequence.damage.empty() ? "" : " (" + sequence.damage + ")";
    if (sequence.logical_volume_sector < 0) return "no logical volume descriptor" + damage;
    std::string problem = logical_volume_problem(sequence.logical_volume_bytes.data(), volume);
    if (!problem.empty()) return sector_text(sequence.logical_volume_sector) + ": " + problem;
    for (const partition_found& found : sequence.partitions) {
        if (found.number == volume.partition_number) {
            partition = found;
            return {};
        }
    }
    return "no partition descriptor numbered " + std::to_string(volume.partition_number) + damage;
}

const partition_found* partition_numbered(const sequence_found& sequence, std::int64_t number) {
    for (const partition_found& found : sequence.partitions) {
        if (found.number == number) return &found;
    }
    return nullptr;
}

// Both sequences are read: the main one is used when it holds what is
// needed, else the reserve; the partition descriptors of both are given so
// that an update keeps them alike.
bool read_sequences(udf_read& r, const anchor_extents& anchor, logical_volume& volume) {
    sequence_found main = read_sequence(r, anchor.main, "the main volume descriptor sequence");
    sequence_found reserve = read_sequence(r, anchor.reserve, "the reserve volume descriptor sequence");
    partition_found partition;
    std::string main_problem = sequence_problem(main, volume, partition);
    if (!main_problem.empty()) {
        std::string reserve_problem = sequence_problem(reserve, volume, partition);
        if (!reserve_problem.empty()) {
            r.volume.stopped =
                "the main volume descriptor sequence: " + main_problem + "; the reserve one: " + reserve_problem;
            return false;
        }
        r.volume.problems.push_back("the main volume descriptor sequence: " + main_problem +
                                    "; the reserve one is used");
    } else if (!main.damage.empty()) {
        r.volume.problems.push_back("the main volume descriptor sequence: " + main.damage);
    }
    if (!reserve.damage.empty()) {
        r.volume.problems.push_back("the reserve volume descriptor sequence: " + reserve.damage);
    }

    r.volume.partition_start = partition.start;
    r.volume.partition_length = partition.length;
    for (const sequence_found* sequence : {&main, &reserve}) {
        const partition_found* found = partition_numbered(*sequence, volume.partition_number);
        if (found == nullptr) continue;
        r.volume.partition_descriptors.push_back(found->sector);
        if (found->start != partition.start || found->length != partition.length) {
            r.volume.problems.push_back(sector_text(found->sector) +
                                        ": this partition descriptor differs from the one used");
        }
    }
    if (partition.start >= r.image_sectors) {
        r.volume.stopped = sector_text(partition.sector) + ": the partition starts at " + sector_text(partition.start) +
                           ", past the end of the image";
        return false;
    }
    if (partition.start + partition.length > r.image_sectors) {
        r.volume.problems.push_back(sector_text(partition.sector) + ": the partition, " +
                                    std::to_string(partition.length) + " blocks from " + sector_text(partition.start) +
                                    ", runs past the end of the image; only its blocks inside the image are read");
    }
    return true;
}

// The integrity sequence: its last integrity descriptor is the one in force.
void read_integrity(udf_read& r, const extent_ad& extent) {
    const std::string name = "the integrity sequence";
    if (extent.length == 0) {
        r.volume.problems.push_back("the logical volume has no integrity sequence");
        return;
    }
    std::int64_t count = bounded_sectors(r, extent, max_integrity_sectors, name);
    unsigned char data[sector_size];
    for (std::int64_t sector = extent.sector; sector < extent.sector + count; ++sector) {
        if (!read_sector(r, sector, data)) {
            r.volume.problems.push_back(name + ": " + sector_text(sector) + " cannot be read");
            return;
        }
        std::int64_t identifier = get_le16(data);
        if (identifier == 0 && all_zero(data, sector_size)) return;
        if (identifier == tag_terminating && udf_tag_ok(data, tag_terminating, sector)) return;
        std::string problem = tag_problem(data, sector_size, tag_integrity, sector);
        if (!problem.empty()) {
            r.volume.problems.push_back(name + ": " + sector_text(sector) + ": " + problem);
            return;
        }
        std::int64_t partitions = get_le32(data + integrity_partitions_at);
        std::int64_t described = tag_size + get_le16(data + tag_crc_length_at);
        if (partitions < 1 || integrity_tables_at + 8 * partitions > described) {
            r.volume.problems.push_back(sector_text(sector) + ": the integrity descriptor's tables (" +
                                        std::to_string(partitions) + " partitions) do not fit in it; not used");
            continue;
        }
        r.volume.integrity_sector = sector;
        if (get_le32(data + next_integrity_extent_at) != 0) {
            r.volume.problems.push_back(sector_text(sector) +
                                        ": the integrity sequence goes on in a next extent, which is not followed");
        }
    }
}

// The structures as few ranges as cover them: sorted, touching ones merged.
void merge_structures(std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    ranges = std::move(merged);
}

}  // namespace

udf_volume read_udf_volume(sector_reader read, void* context, std::int64_t image_sectors) {
    udf_volume volume;
    udf_read r{read, context, image_sectors, volume};
    anchor_extents anchor;
    logical_volume logical;
    if (find_anchors(r, anchor) && read_sequences(r, anchor, logical)) {
        read_integrity(r, logical.integrity);
        volume.usable = read_tree(r, logical.file_set_block);
    }
    if (!volume.usable) volume.files.clear();
    merge_structures(volume.structures);
    return volume;
}

}  // namespace drovenna
