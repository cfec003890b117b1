// The ISO 9660 file system of a disc image (see iso9660.hpp).
#include "iso9660.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>

#include "error.hpp"

namespace drovenna {

namespace {

constexpr int data_bytes = 2048;
constexpr std::int64_t first_descriptor_sector = 16;
// A volume has a primary descriptor, a few supplementary ones and a boot
// record at most; a run longer than this is no descriptor set but damage.
constexpr int max_descriptors = 64;
// The UDF volume recognition sequence directly follows the set terminator
// and is a few sectors long; it is looked for this far.
constexpr int udf_search_sectors = 16;

constexpr int type_primary = 1;
constexpr int type_supplementary = 2;
constexpr int type_terminator = 255;

// Descriptor fields.
constexpr int volume_space_size_at = 80;
constexpr int escape_sequences_at = 88;
constexpr int logical_block_size_at = 128;
constexpr int path_table_size_at = 132;
constexpr int path_tables_at = 140;
constexpr int root_record_at = 156;

// Directory record fields.
constexpr int record_head_size = 33;  // the fixed part, before the name
constexpr int min_record_size = 34;   // with a name of one byte, as "." and ".." have
constexpr int extent_at = 2;
constexpr int data_length_at = 10;
constexpr int flags_at = 25;
constexpr int name_length_at = 32;
constexpr unsigned char flag_directory = 0x02;

bool has_identifier(const unsigned char* data, const char* identifier) {
    return std::memcmp(data + 1, identifier, 5) == 0;
}

std::int64_t little_endian_32(const unsigned char* field) {
    return std::int64_t{field[0]} | std::int64_t{field[1]} << 8 | std::int64_t{field[2]} << 16 |
           std::int64_t{field[3]} << 24;
}

std::int64_t big_endian_32(const unsigned char* field) {
    return std::int64_t{field[3]} | std::int64_t{field[2]} << 8 | std::int64_t{field[1]} << 16 |
           std::int64_t{field[0]} << 24;
}

std::int64_t both_endian_16(const unsigned char* field) {
    const int little = field[0] | field[1] << 8;
    const int big = field[2] << 8 | field[3];
    return little == big ? little : -1;
}

std::int64_t sectors_of(std::int64_t length) { return length / data_bytes + (length % data_bytes != 0); }

std::string at_sector(std::int64_t sector) { return "sector " + std::to_string(sector) + ": "; }

std::string at_record(std::int64_t sector, int offset) {
    return "sector " + std::to_string(sector) + ", directory record at byte " + std::to_string(offset) + ": ";
}

std::string sector_span(std::int64_t first, std::int64_t count) {
    return "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

bool is_joliet(const unsigned char* descriptor) {
    const unsigned char* escape = descriptor + escape_sequences_at;
    return escape[0] == '%' && escape[1] == '/' && (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

// The descriptor's fields, or a problem and false when they cannot be trusted
// (then its tree is not walked).
bool read_descriptor(const unsigned char* data, std::int64_t sector, volume_descriptor& result,
                     std::vector<std::string>& problems) {
    result.sector = sector;
    result.type = data[0];
    result.joliet = result.type == type_supplementary && is_joliet(data);
    result.volume_sectors = both_endian_32(data + volume_space_size_at);
    if (result.volume_sectors < 0) {
        problems.push_back(at_sector(sector) + "the volume space size differs between its two byte orders");
        return false;
    }
    const std::int64_t block_size = both_endian_16(data + logical_block_size_at);
    if (block_size != data_bytes) {
        problems.push_back(at_sector(sector) + "the logical block size is " +
                           (block_size < 0 ? "different in its two byte orders" : std::to_string(block_size)) +
                           ", not 2048");
        return false;
    }
    const unsigned char* root = data + root_record_at;
    result.root_extent = both_endian_32(root + extent_at);
    result.root_length = both_endian_32(root + data_length_at);
    if (root[0] < min_record_size || result.root_extent < 0 || result.root_length < 0) {
        problems.push_back(at_sector(sector) + "the root directory record is damaged");
        return false;
    }
    // The path tables are where the console's driver looks them up; they are
    // only told here, for the repacker to leave in place.
    result.path_table_size = std::max<std::int64_t>(both_endian_32(data + path_table_size_at), 0);
    result.path_tables[0] = little_endian_32(data + path_tables_at);
    result.path_tables[1] = little_endian_32(data + path_tables_at + 4);
    result.path_tables[2] = big_endian_32(data + path_tables_at + 8);
    result.path_tables[3] = big_endian_32(data + path_tables_at + 12);
    return true;
}

// The descriptor set from sector 16 to its terminator.
void read_descriptors(sector_reader read, void* context, std::int64_t image_sectors, iso_volume& volume) {
    unsigned char data[data_bytes];
    std::int64_t sector = first_descriptor_sector;
    for (int count = 0;; ++count, ++sector) {
        if (count == max_descriptors || sector >= image_sectors) {
            if (volume.found) {
                volume.problems.push_back(at_sector(sector) + "the volume descriptors run on without a set terminator");
            }
            break;
        }
        if (!read(context, sector, data)) {
            if (sector > first_descriptor_sector) volume.problems.push_back(at_sector(sector) + "cannot be read");
            break;
        }
        if (!has_identifier(data, "CD001")) {
            if (sector > first_descriptor_sector) {
                volume.problems.push_back(at_sector(sector) + "no volume descriptor where the set goes on");
            }
            break;
        }
        if (data[0] == type_terminator) {
            ++sector;
            break;
        }
        if (data[0] != type_primary && data[0] != type_supplementary) continue;  // a boot record, a partition
        volume_descriptor descriptor;
        if (!read_descriptor(data, sector, descriptor, volume.problems)) continue;
        if (descriptor.type == type_primary) volume.found = true;
        volume.descriptors.push_back(descriptor);
    }
    volume.descriptors_end = sector;
}

// The sectors of the directories read so far, as disjoint ranges
// [first, end) keyed by first; adjacent ranges are merged.
using sector_ranges = std::map<std::int64_t, std::int64_t>;

// Marks [first, end) as read and gives the parts of it that were not yet.
std::vector<std::pair<std::int64_t, std::int64_t>> claim_sectors(sector_ranges& claimed, std::int64_t first,
                                                                 std::int64_t end) {
    std::vector<std::pair<std::int64_t, std::int64_t>> fresh;
    auto it = claimed.upper_bound(first);
    if (it != claimed.begin() && std::prev(it)->second >= first) --it;
    std::int64_t merged_first = first, merged_end = end, at = first;
    while (it != claimed.end() && it->first <= end) {
        if (it->first > at) fresh.emplace_back(at, it->first);
        at = std::max(at, it->second);
        merged_first = std::min(merged_first, it->first);
        merged_end = std::max(merged_end, it->second);
        it = claimed.erase(it);
    }
    if (at < end) fresh.emplace_back(at, end);
    claimed[merged_first] = merged_end;
    return fresh;
}

struct pending_directory {
    std::vector<std::pair<std::int64_t, std::int64_t>> sectors;  // the parts not read before
    int tree = 0;
};

struct tree_walk {
    sector_reader read;
    void* context;
    std::int64_t image_sectors;
    iso_volume& volume;
    sector_ranges claimed;
    std::deque<pending_directory> pending;
};

// Queues a directory's extent to be read, bounded by the image and by what
// was read before. `where` names the record that points at it.
void queue_directory(tree_walk& walk, std::int64_t extent, std::int64_t length, int tree, const std::string& where) {
    const std::int64_t count = sectors_of(length);
    if (count == 0) {
        walk.volume.problems.push_back(where + "a directory of length 0");
        return;
    }
    if (extent >= walk.image_sectors || count > walk.image_sectors - extent) {
        walk.volume.problems.push_back(where + "the directory's " + sector_span(extent, count) +
                                       " lie beyond the image's end; not followed");
        return;
    }
    auto fresh = claim_sectors(walk.claimed, extent, extent + count);
    if (fresh.empty()) {
        walk.volume.problems.push_back(where + "the directory's " + sector_span(extent, count) +
                                       " were read before (a loop or a shared directory); not followed again");
        return;
    }
    if (fresh.size() != 1 || fresh[0] != std::pair{extent, extent + count}) {
        walk.volume.problems.push_back(where + "the directory's " + sector_span(extent, count) +
                                       " share sectors with another directory; those are read once");
    }
    walk.volume.directory_extents.emplace_back(extent, extent + count);
    walk.pending.push_back({std::move(fresh), tree});
}

// One directory record at `offset` of `sector`, whose length the caller
// has bounded by the sector.
void take_record(tree_walk& walk, const unsigned char* record, std::int64_t sector, int offset, int tree) {
    const int name_length = record[name_length_at];
    if (record_head_size + name_length > record[0]) {
        walk.volume.problems.push_back(at_record(sector, offset) + "its name runs past the record; skipped");
        return;
    }
    // "." and "..": the directory itself and its parent.
    if (name_length == 1 && record[record_head_size] <= 1) return;
    const std::int64_t extent = both_endian_32(record + extent_at);
    const std::int64_t length = both_endian_32(record + data_length_at);
    if (extent < 0 || length < 0) {
        walk.volume.problems.push_back(at_record(sector, offset) +
                                       "its extent or data length differs between its two byte orders; skipped");
        return;
    }
    fs_record found{sector, offset, extent, length, (record[flags_at] & flag_directory) != 0, tree};
    walk.volume.records.push_back(found);
    if (found.directory) {
        queue_directory(walk, extent, length, tree, at_record(sector, offset));
        return;
    }
    const std::int64_t count = sectors_of(length);
    if (count > 0 && (extent >= walk.image_sectors || count > walk.image_sectors - extent)) {
        walk.volume.problems.push_back(at_record(sector, offset) + "the file's " + sector_span(extent, count) +
                                       " lie beyond the image's end");
    }
}

// The records of one directory sector. A record never crosses the sector's
// end; a length byte of 0 means that the sector holds no more records.
void read_directory_sector(tree_walk& walk, std::int64_t sector, int tree) {
    unsigned char data[data_bytes];
    if (!walk.read(walk.context, sector, data)) {
        walk.volume.problems.push_back(at_sector(sector) + "a directory sector that cannot be read");
        return;
    }
    for (int offset = 0; offset < data_bytes && data[offset] != 0;) {
        const int length = data[offset];
        if (length < min_record_size || length > data_bytes - offset) {
            walk.volume.problems.push_back(at_record(sector, offset) + "its length " + std::to_string(length) +
                                           (length < min_record_size ? " is too small" : " runs past the sector") +
                                           "; the rest of the sector is skipped");
            return;
        }
        take_record(walk, data + offset, sector, offset, tree);
        offset += length;
    }
}

void walk_trees(tree_walk& walk) {
    for (int tree = 0; tree < static_cast<int>(walk.volume.descriptors.size()); ++tree) {
        const volume_descriptor& descriptor = walk.volume.descriptors[static_cast<std::size_t>(tree)];
        queue_directory(walk, descriptor.root_extent, descriptor.root_length, tree,
                        at_sector(descriptor.sector) + "root directory: ");
        // Breadth first: the queue holds each directory once, and each
        // directory sector is claimed once, so the walk ends on any image.
        while (!walk.pending.empty()) {
            pending_directory directory = std::move(walk.pending.front());
            walk.pending.pop_front();
            for (const auto& [first, end] : directory.sectors) {
                for (std::int64_t sector = first; sector < end; ++sector) read_directory_sector(walk, sector, tree);
            }
        }
    }
}

// UDF announces itself with a volume recognition sequence right after the
// ISO 9660 descriptors: "BEA01", then "NSR02" or "NSR03" (the UDF volume),
// then "TEA01". The NSR descriptor is what tells that a UDF volume is there
// ("BEA01" alone opens an extended area of any kind). The sequence ends at
// "TEA01" or at the first sector that holds none of its descriptors: an
// identifier after that is file data.
bool find_udf(sector_reader read, void* context, std::int64_t image_sectors, std::int64_t from) {
    unsigned char data[data_bytes];
    const std::int64_t end = std::min(image_sectors, from + udf_search_sectors);
    for (std::int64_t sector = from; sector < end; ++sector) {
        if (!read(context, sector, data)) return false;
        if (has_identifier(data, "NSR02") || has_identifier(data, "NSR03")) return true;
        if (!has_identifier(data, "BEA01") && !has_identifier(data, "CD001") && !has_identifier(data, "BOOT2") &&
            !has_identifier(data, "CDW02")) {
            return false;
        }
    }
    return false;
}

// A dual-layer image: the first volume counts the first layer's sectors
// only, and the second layer starts right after it with its own descriptors
// at its sector 16.
bool find_second_layer(sector_reader read, void* context, std::int64_t image_sectors, const iso_volume& volume) {
    auto primary = std::find_if(volume.descriptors.begin(), volume.descriptors.end(),
                                [](const volume_descriptor& d) { return d.type == type_primary; });
    // The volume holds its own descriptors; a smaller size is damage, not a layer's end.
    if (primary == volume.descriptors.end() || primary->volume_sectors < volume.descriptors_end ||
        primary->volume_sectors >= image_sectors) {
        return false;
    }
    const std::int64_t sector = primary->volume_sectors + first_descriptor_sector;
    unsigned char data[data_bytes];
    return sector < image_sectors && read(context, sector, data) && data[0] == type_primary &&
           has_identifier(data, "CD001");
}

}  // namespace

iso_volume read_iso_volume(sector_reader read, void* context, std::int64_t image_sectors) {
    iso_volume volume;
    read_descriptors(read, context, image_sectors, volume);
    if (!volume.found) return volume;
    tree_walk walk{read, context, image_sectors, volume, {}, {}};
    walk_trees(walk);
    volume.udf = find_udf(read, context, image_sectors, volume.descriptors_end);
    volume.second_layer = find_second_layer(read, context, image_sectors, volume);
    return volume;
}

void set_record_extent(unsigned char* record, std::int64_t extent, std::int64_t length) {
    put_both_endian_32(record + extent_at, extent);
    put_both_endian_32(record + data_length_at, length);
}

void set_volume_sectors(unsigned char* descriptor, std::int64_t sectors) {
    put_both_endian_32(descriptor + volume_space_size_at, sectors);
}

std::int64_t both_endian_32(const unsigned char* field) {
    const std::int64_t little = little_endian_32(field);
    return little == big_endian_32(field + 4) ? little : -1;
}

void put_both_endian_32(unsigned char* field, std::int64_t value) {
    if (value < 0 || value > 0xFFFFFFFF) fail("the number " + std::to_string(value) + " does not fit in 32 bits");
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
        field[i] = byte;
        field[7 - i] = byte;
    }
}

}  // namespace drovenna
