#include "udf.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "error.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t block_size = 2048;
constexpr std::int64_t tag_size = 16;

constexpr int tag_primary = 1;
constexpr int tag_anchor = 2;
constexpr int tag_pointer = 3;
constexpr int tag_implementation_use = 4;
constexpr int tag_partition = 5;
constexpr int tag_logical_volume = 6;
constexpr int tag_unallocated_space = 7;
constexpr int tag_terminating = 8;
constexpr int tag_integrity = 9;
constexpr int tag_file_set = 256;
constexpr int tag_file_identifier = 257;
constexpr int tag_file_entry = 261;
constexpr int tag_extended_file_entry = 266;

// Fields of the tag.
constexpr int tag_checksum_at = 4;
constexpr int tag_crc_at = 8;
constexpr int tag_crc_length_at = 10;
constexpr int tag_location_at = 12;

// The anchor: the main and the reserve volume descriptor sequence's
// extents (length in bytes, first sector).
constexpr std::int64_t first_anchor_sector = 256;
constexpr int anchor_main_at = 16;
constexpr int anchor_reserve_at = 24;

// The partition descriptor.
constexpr int partition_number_at = 22;
constexpr int partition_start_at = 188;
constexpr int partition_length_at = 192;

// The logical volume descriptor.
constexpr int logical_block_size_at = 212;
constexpr int file_set_at = 248;  // long allocation descriptor
constexpr int map_table_length_at = 264;
constexpr int map_count_at = 268;
constexpr int integrity_extent_at = 432;
constexpr int maps_at = 440;

// The logical volume integrity descriptor: N partitions, then the free
// space table (N numbers), then the size table (N numbers).
constexpr int next_integrity_extent_at = 32;
constexpr int integrity_partitions_at = 72;
constexpr int integrity_tables_at = 80;

// The file set descriptor: the root directory's entry, a long allocation descriptor.
constexpr int root_icb_at = 400;

// A file entry, and where an extended one has the same fields.
constexpr int file_type_at = 27;
constexpr int icb_flags_at = 34;
constexpr int information_length_at = 56;
constexpr int entry_blocks_recorded_at = 64;
constexpr int entry_attributes_length_at = 168;
constexpr std::int64_t entry_fixed_size = 176;
constexpr int extended_object_size_at = 64;
constexpr int extended_blocks_recorded_at = 72;
constexpr int extended_attributes_length_at = 208;
constexpr std::int64_t extended_fixed_size = 216;

constexpr int file_type_directory = 4;
// ICB flags bits 0-2: how the entry holds its allocation descriptors.
constexpr int form_short = 0;
constexpr int form_long = 1;
constexpr int form_extended = 2;
constexpr int form_embedded = 3;
constexpr std::int64_t short_descriptor_size = 8;
constexpr std::int64_t long_descriptor_size = 16;

// A file identifier descriptor.
constexpr int characteristics_at = 18;
constexpr int identifier_length_at = 19;
constexpr int fid_icb_at = 20;
constexpr int fid_implementation_length_at = 36;
constexpr std::int64_t fid_fixed_size = 38;
constexpr unsigned char characteristic_deleted = 0x04;
constexpr unsigned char characteristic_parent = 0x08;

// An extent length's top two bits say what the extent is; 0: recorded.
constexpr std::int64_t extent_length_mask = 0x3FFFFFFF;
constexpr int extent_kind_shift = 30;
// Every extent but the last is a whole number of blocks, so one extent holds
// at most this many bytes.
constexpr std::int64_t max_extent_bytes = (std::int64_t{1} << 30) - block_size;

// Bounds on what a damaged or hostile image makes the reader do. genisoimage
// reserves 16 sectors for each volume descriptor sequence and 2 for the
// integrity sequence; real trees are a few levels deep.
constexpr std::int64_t max_sequence_sectors = 64;
constexpr std::int64_t max_integrity_sectors = 16;
constexpr int max_depth = 64;
constexpr std::int64_t max_entries = 1000000;
constexpr std::int64_t max_directory_bytes = std::int64_t{64} << 20;
// An information length beyond this is damage, not a file.
constexpr std::int64_t max_information_length = std::int64_t{1} << 50;

// -- Numbers and tags -------------------------------------------------------

std::int64_t get16(const unsigned char* field) { return static_cast<std::int64_t>(field[0] | field[1] << 8); }

std::int64_t get32(const unsigned char* field) {
    return static_cast<std::int64_t>(field[0]) | static_cast<std::int64_t>(field[1]) << 8 |
           static_cast<std::int64_t>(field[2]) << 16 | static_cast<std::int64_t>(field[3]) << 24;
}

std::uint64_t get64(const unsigned char* field) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | field[i];
    return value;
}

void put_le(unsigned char* field, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

void put16(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 2); }
void put32(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 4); }
void put64(unsigned char* field, std::int64_t value) { put_le(field, static_cast<std::uint64_t>(value), 8); }

std::int64_t sectors_of(std::int64_t bytes) { return bytes / block_size + (bytes % block_size != 0); }

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        table[byte] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();

// The sum of the tag's bytes but the checksum itself.
unsigned char tag_checksum(const unsigned char* tag) {
    unsigned sum = 0;
    for (int i = 0; i < tag_size; ++i) {
        if (i != tag_checksum_at) sum += tag[i];
    }
    return static_cast<unsigned char>(sum & 0xFF);
}

// Why the descriptor at `descriptor`, of which `available` bytes may be
// read, is not a good one of this identifier and location; empty when it is.
// The CRC length comes from the image, so it is held to the bytes there are
// before the CRC is computed.
std::string tag_problem(const unsigned char* descriptor, std::int64_t available, int identifier,
                        std::int64_t location) {
    if (available < tag_size) return "too short for a descriptor tag";
    std::int64_t found = get16(descriptor);
    if (found != identifier) {
        return "its tag identifier is " + std::to_string(found) + ", not " + std::to_string(identifier);
    }
    if (tag_checksum(descriptor) != descriptor[tag_checksum_at]) return "its tag checksum is wrong";
    std::int64_t stored_location = get32(descriptor + tag_location_at);
    if (stored_location != location) {
        return "its tag location is " + std::to_string(stored_location) + ", not " + std::to_string(location);
    }
    std::int64_t crc_length = get16(descriptor + tag_crc_length_at);
    if (tag_size + crc_length > available) {
        return "its CRC length " + std::to_string(crc_length) + " runs past its " + std::to_string(available) +
               " bytes";
    }
    if (udf_crc(descriptor + tag_size, crc_length) != get16(descriptor + tag_crc_at)) return "its CRC is wrong";
    return {};
}

bool all_zero(const unsigned char* bytes, std::int64_t count) {
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

std::string sector_text(std::int64_t sector) { return "sector " + std::to_string(sector); }

// -- File entries -------------------------------------------------------------

// The fields of a file entry (tag 261) or an extended one (tag 266) that
// the reader and the updater use; the two differ only in where they are.
struct entry_layout {
    bool extended = false;
    int file_type = 0;
    int form = 0;  // ICB flags & 7
    std::int64_t information_length = 0;
    std::int64_t fixed_size = 0;  // where the extended attributes begin
    std::int64_t attributes_length = 0;
    std::int64_t descriptors_length = 0;
};

std::int64_t descriptors_at(const entry_layout& layout) { return layout.fixed_size + layout.attributes_length; }
std::int64_t descriptor_size(const entry_layout& layout) {
    return layout.form == form_long ? long_descriptor_size : short_descriptor_size;
}

// Reads the layout of an entry whose tag is already known good; why it
// cannot be trusted, or empty. The entry, its extended attributes and its
// allocation descriptors must fill no more than its block.
std::string read_entry_layout(const unsigned char* block, entry_layout& layout) {
    layout.extended = get16(block) == tag_extended_file_entry;
    layout.file_type = block[file_type_at];
    layout.form = static_cast<int>(get16(block + icb_flags_at) & 7);
    layout.fixed_size = layout.extended ? extended_fixed_size : entry_fixed_size;
    int lengths_at = layout.extended ? extended_attributes_length_at : entry_attributes_length_at;
    layout.attributes_length = get32(block + lengths_at);
    layout.descriptors_length = get32(block + lengths_at + 4);
    std::uint64_t information_length = get64(block + information_length_at);
    if (layout.fixed_size + layout.attributes_length + layout.descriptors_length > block_size) {
        return "its extended attributes (" + std::to_string(layout.attributes_length) +
               " bytes) and allocation descriptors (" + std::to_string(layout.descriptors_length) +
               " bytes) run past its block";
    }
    if (information_length > static_cast<std::uint64_t>(max_information_length)) {
        return "its information length " + std::to_string(information_length) + " is not that of a file on a disc";
    }
    layout.information_length = static_cast<std::int64_t>(information_length);
    return {};
}

// One allocation descriptor, short or long.
struct extent_descriptor {
    int kind = 0;  // 0 recorded, 1 allocated only, 2 neither, 3 more descriptors
    std::int64_t length = 0;
    std::int64_t block = 0;
    std::int64_t partition = 0;  // the partition reference of a long one; 0 for a short one
};

// The allocation descriptors of an entry of short or long form, up to the
// first of length 0 or the end of L_AD. `whole` is false when L_AD is not
// a whole number of descriptors.
std::vector<extent_descriptor> read_descriptors(const unsigned char* block, const entry_layout& layout, bool& whole) {
    std::vector<extent_descriptor> extents;
    std::int64_t size = descriptor_size(layout);
    std::int64_t at = descriptors_at(layout);
    std::int64_t end = at + layout.descriptors_length;
    whole = layout.descriptors_length % size == 0;
    for (; at + size <= end; at += size) {
        std::int64_t raw = get32(block + at);
        if (raw == 0) break;
        extent_descriptor extent;
        extent.kind = static_cast<int>(raw >> extent_kind_shift);
        extent.length = raw & extent_length_mask;
        extent.block = get32(block + at + 4);
        if (layout.form == form_long) extent.partition = get16(block + at + 8);
        extents.push_back(extent);
    }
    return extents;
}

// Whether the extents are recorded, in our partition, one run of blocks in
// order without a gap, of `length` bytes in all.
bool one_recorded_run(const std::vector<extent_descriptor>& extents, std::int64_t length) {
    if (extents.empty()) return false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const extent_descriptor& extent = extents[i];
        if (extent.kind != 0 || extent.partition != 0) return false;
        bool last = i + 1 == extents.size();
        if (!last &&
            (extent.length % block_size != 0 || extent.block + sectors_of(extent.length) != extents[i + 1].block)) {
            return false;
        }
        total += extent.length;
    }
    return total == length;
}

// -- The way in: anchors, sequences, integrity ---------------------------------

struct extent_ad {
    std::int64_t length = 0;  // bytes
    std::int64_t sector = 0;
};

extent_ad read_extent_ad(const unsigned char* field) { return {get32(field), get32(field + 4)}; }

struct udf_read {
    sector_reader read;
    void* context;
    std::int64_t image_sectors;
    udf_volume& volume;
};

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
    unsigned char data[block_size];
    for (std::int64_t sector : {first_anchor_sector, last, last - first_anchor_sector}) {
        if (sector < 0 || sector >= r.image_sectors || std::find(tried.begin(), tried.end(), sector) != tried.end()) {
            continue;
        }
        tried.push_back(sector);
        if (!read_sector(r, sector, data)) {
            why += "; " + sector_text(sector) + " cannot be read";
            continue;
        }
        std::string problem = tag_problem(data, block_size, tag_anchor, sector);
        if (!problem.empty()) {
            // Absent end anchors are common; a damaged one, or none at 256, is worth telling.
            if (sector == first_anchor_sector || get16(data) == tag_anchor) {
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
    std::array<unsigned char, block_size> logical_volume_bytes{};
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
    unsigned char data[block_size];
    for (std::int64_t sector = extent.sector; sector < extent.sector + count; ++sector) {
        if (!read_sector(r, sector, data)) {
            found.damage = sector_text(sector) + " cannot be read";
            return found;
        }
        std::int64_t identifier = get16(data);
        if (identifier == 0 && all_zero(data, block_size)) return found;
        std::string problem = is_volume_descriptor(identifier)
                                  ? tag_problem(data, block_size, static_cast<int>(identifier), sector)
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
            found.partitions.push_back({sector, get16(data + partition_number_at), get32(data + partition_start_at),
                                        get32(data + partition_length_at)});
        } else if (identifier == tag_logical_volume && found.logical_volume_sector < 0) {
            found.logical_volume_sector = sector;
            std::memcpy(found.logical_volume_bytes.data(), data, block_size);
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
    std::int64_t table_length = get32(lvd + map_table_length_at);
    std::int64_t count = get32(lvd + map_count_at);
    if (maps_at + table_length > block_size) return "its partition map table runs past its sector";
    bool type_1 = false;
    std::int64_t at = maps_at;
    for (std::int64_t i = 0; i < count && at + 2 <= maps_at + table_length; ++i) {
        int type = lvd[at];
        int length = lvd[at + 1];
        if (type == 2) return "a type 2 partition map (virtual, sparable or metadata partition)";
        if (type == 1 && length == 6 && i == 0) {
            type_1 = true;
            partition_number = get16(lvd + at + 4);
        }
        if (length < 2) break;
        at += length;
    }
    if (count != 1) return std::to_string(count) + " partition maps (one type 1 map is covered)";
    if (!type_1) return "a damaged partition map, or one of type " + std::to_string(lvd[maps_at]);
    return {};
}

std::string logical_volume_problem(const unsigned char* lvd, logical_volume& volume) {
    std::int64_t block = get32(lvd + logical_block_size_at);
    if (block != block_size) return "a logical block size of " + std::to_string(block) + " bytes (2048 is covered)";
    std::string maps = partition_maps_problem(lvd, volume.partition_number);
    if (!maps.empty()) return maps;
    std::int64_t reference = get16(lvd + file_set_at + 8);
    if (reference != 0) {
        return "the file set descriptor in partition reference " + std::to_string(reference) +
               ", not in the one partition";
    }
    volume.file_set_block = get32(lvd + file_set_at + 4);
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
    unsigned char data[block_size];
    for (std::int64_t sector = extent.sector; sector < extent.sector + count; ++sector) {
        if (!read_sector(r, sector, data)) {
            r.volume.problems.push_back(name + ": " + sector_text(sector) + " cannot be read");
            return;
        }
        std::int64_t identifier = get16(data);
        if (identifier == 0 && all_zero(data, block_size)) return;
        if (identifier == tag_terminating && udf_tag_ok(data, tag_terminating, sector)) return;
        std::string problem = tag_problem(data, block_size, tag_integrity, sector);
        if (!problem.empty()) {
            r.volume.problems.push_back(name + ": " + sector_text(sector) + ": " + problem);
            return;
        }
        std::int64_t partitions = get32(data + integrity_partitions_at);
        std::int64_t described = tag_size + get16(data + tag_crc_length_at);
        if (partitions < 1 || integrity_tables_at + 8 * partitions > described) {
            r.volume.problems.push_back(sector_text(sector) + ": the integrity descriptor's tables (" +
                                        std::to_string(partitions) + " partitions) do not fit in it; not used");
            continue;
        }
        r.volume.integrity_sector = sector;
        if (get32(data + next_integrity_extent_at) != 0) {
            r.volume.problems.push_back(sector_text(sector) +
                                        ": the integrity sequence goes on in a next extent, which is not followed");
        }
    }
}

// -- The tree -----------------------------------------------------------------

// What a block of the partition was read as; each is read once.
enum class block_role { file_set, file_entry, directory_entry, directory_data, damaged };

// An entry to read, and what named it: a file identifier at `offset` of
// the data of the directory whose entry is at `directory` (-1: the file set
// descriptor, which names the root).
struct pending_entry {
    std::int64_t block = 0;
    int depth = 0;
    std::int64_t directory = -1;
    std::int64_t offset = 0;
};

struct tree_walk {
    udf_read& r;
    std::int64_t start;   // the partition's first sector
    std::int64_t blocks;  // its blocks that lie inside the image
    std::unordered_map<std::int64_t, block_role> seen;
    std::deque<pending_entry> queue;
    std::int64_t named = 0;  // entries queued, the root's included
};

std::string block_text(const tree_walk& walk, std::int64_t block) {
    return "block " + std::to_string(block) + " (sector " + std::to_string(walk.start + block) + ")";
}

std::string directory_text(const tree_walk& walk, std::int64_t block) {
    return "the directory at " + block_text(walk, block);
}

std::string identifier_text(const tree_walk& walk, std::int64_t directory, std::int64_t offset) {
    if (directory < 0) return "the file set descriptor's root";
    return directory_text(walk, directory) + ", identifier at byte " + std::to_string(offset) + " of its data";
}

bool block_inside(const tree_walk& walk, std::int64_t block, std::int64_t count = 1) {
    return block >= 0 && count >= 0 && block < walk.blocks && count <= walk.blocks - block;
}

void tell(tree_walk& walk, std::string problem) { walk.r.volume.problems.push_back(std::move(problem)); }

// Reads a block of the partition for the first time; false with the
// problem told when it lies outside or cannot be read.
bool read_block(tree_walk& walk, std::int64_t block, block_role role, unsigned char* data, const std::string& what) {
    if (!block_inside(walk, block)) {
        tell(walk,
             what + ": block " + std::to_string(block) + " lies outside the partition or the image; not followed");
        return false;
    }
    walk.seen[block] = role;
    if (!walk.r.read(walk.r.context, walk.start + block, data)) {
        tell(walk, what + ": " + block_text(walk, block) + " cannot be read");
        return false;
    }
    return true;
}

// A directory's data, and where each part of it lies (for the tag location
// of a file identifier descriptor: the block in which it starts).
struct directory_data {
    std::vector<unsigned char> bytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // offset in bytes, block
};

std::int64_t block_at(const directory_data& data, std::int64_t offset) {
    auto piece = std::upper_bound(data.pieces.begin(), data.pieces.end(), std::make_pair(offset, INT64_MAX));
    --piece;
    return piece->second + (offset - piece->first) / block_size;
}

// Reads the first `wanted` bytes of one extent of a directory's data, each
// block once.
bool read_directory_extent(tree_walk& walk, const extent_descriptor& extent, std::int64_t wanted, directory_data& data,
                           const std::string& where) {
    if (extent.kind != 0) {
        tell(walk, where + ": an extent of kind " + std::to_string(extent.kind) +
                       (extent.kind == 3 ? " (more allocation descriptors)" : " (not recorded)") + " is not followed");
        return false;
    }
    if (extent.partition != 0) {
        tell(walk,
             where + ": an extent in partition reference " + std::to_string(extent.partition) + " is not followed");
        return false;
    }
    std::int64_t count = sectors_of(wanted);
    if (!block_inside(walk, extent.block, count)) {
        tell(walk, where + ": its data, " + std::to_string(count) + " blocks from block " +
                       std::to_string(extent.block) + ", runs outside the partition or the image; not read");
        return false;
    }
    data.pieces.push_back({static_cast<std::int64_t>(data.bytes.size()), extent.block});
    unsigned char block[block_size];
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t at = extent.block + i;
        if (walk.seen.count(at) != 0) {
            tell(walk, where + ": its data at " + block_text(walk, at) +
                           " was met before (a loop or shared blocks); not read again");
            return false;
        }
        if (!read_block(walk, at, block_role::directory_data, block, where)) return false;
        std::int64_t take = std::min(block_size, wanted - i * block_size);
        data.bytes.insert(data.bytes.end(), block, block + take);
    }
    walk.r.volume.structures.push_back({walk.start + extent.block, walk.start + extent.block + count});
    return true;
}

// A directory's data: embedded in its entry, or in the extents its
// allocation descriptors give. False, with the problem told, when it cannot
// be read.
bool read_directory_data(tree_walk& walk, const unsigned char* entry, const entry_layout& layout,
                         std::int64_t entry_block, directory_data& data) {
    std::string where = directory_text(walk, entry_block);
    if (layout.information_length > max_directory_bytes) {
        tell(walk, where + ": its " + std::to_string(layout.information_length) +
                       " bytes of identifiers are more than a disc's directory holds; not read");
        return false;
    }
    if (layout.form == form_embedded) {
        if (layout.information_length > layout.descriptors_length) {
            tell(walk, where + ": its embedded data is shorter than its length; not read");
            return false;
        }
        const unsigned char* at = entry + descriptors_at(layout);
        data.bytes.assign(at, at + layout.information_length);
        data.pieces.push_back({0, entry_block});
        return true;
    }
    if (layout.form != form_short && layout.form != form_long) {
        tell(walk, where +
                       (layout.form == form_extended ? ": extended allocation descriptors are not covered"
                                                     : ": an unknown allocation descriptor form") +
                       "; not read");
        return false;
    }
    bool whole = true;
    for (const extent_descriptor& extent : read_descriptors(entry, layout, whole)) {
        std::int64_t wanted =
            std::min(extent.length, layout.information_length - static_cast<std::int64_t>(data.bytes.size()));
        if (wanted <= 0) break;
        if (!read_directory_extent(walk, extent, wanted, data, where)) return false;
    }
    if (static_cast<std::int64_t>(data.bytes.size()) < layout.information_length) {
        tell(walk, where + ": its extents hold " + std::to_string(data.bytes.size()) +
                       " bytes, fewer than its length " + std::to_string(layout.information_length) +
                       "; the rest is not read");
    }
    return true;
}

// The file identifier descriptors of a directory's data, back to back,
// each padded to 4 bytes, any of them possibly across a block boundary.
// Every one that is neither deleted nor the parent names an entry to read.
// A damaged one ends the directory: where the next one starts is unknown.
void take_identifiers(tree_walk& walk, const directory_data& data, std::int64_t directory, int depth) {
    const auto size = static_cast<std::int64_t>(data.bytes.size());
    for (std::int64_t offset = 0; offset < size;) {
        const unsigned char* fid = data.bytes.data() + offset;
        if (size - offset < fid_fixed_size) {
            tell(walk, identifier_text(walk, directory, offset) + ": " + std::to_string(size - offset) +
                           " bytes, too few for a file identifier descriptor");
            return;
        }
        std::int64_t fid_size =
            (fid_fixed_size + get16(fid + fid_implementation_length_at) + fid[identifier_length_at] + 3) / 4 * 4;
        if (fid_size > size - offset) {
            tell(walk, identifier_text(walk, directory, offset) +
                           ": it runs past the directory's data; the rest is not read");
            return;
        }
        std::string problem = tag_problem(fid, fid_size, tag_file_identifier, block_at(data, offset));
        if (!problem.empty()) {
            tell(walk,
                 identifier_text(walk, directory, offset) + ": " + problem + "; the rest of the directory is not read");
            return;
        }
        std::int64_t at = offset;
        offset += fid_size;
        if ((fid[characteristics_at] & (characteristic_deleted | characteristic_parent)) != 0) continue;
        std::int64_t reference = get16(fid + fid_icb_at + 8);
        if (reference != 0) {
            tell(walk, identifier_text(walk, directory, at) + ": its entry is in partition reference " +
                           std::to_string(reference) + "; not followed");
            continue;
        }
        if (walk.named >= max_entries) {
            tell(walk, "more than " + std::to_string(max_entries) + " entries; the rest of the tree is not read");
            walk.queue.clear();
            return;
        }
        ++walk.named;
        walk.queue.push_back({get32(fid + fid_icb_at + 4), depth + 1, directory, at});
    }
}

// A file's entry as the volume gives it; `first` only for one recorded run
// of blocks inside the partition and the image.
udf_file make_file(tree_walk& walk, const unsigned char* entry, const entry_layout& layout, std::int64_t block) {
    udf_file file;
    file.entry_sector = walk.start + block;
    file.extended = layout.extended;
    file.length = layout.information_length;
    file.descriptor_room = (block_size - descriptors_at(layout)) / descriptor_size(layout);
    if (layout.form != form_short && layout.form != form_long) return file;
    bool whole = true;
    std::vector<extent_descriptor> extents = read_descriptors(entry, layout, whole);
    if (!whole || !one_recorded_run(extents, layout.information_length)) return file;
    std::int64_t first_block = extents.front().block;
    std::int64_t count = extents.back().block + sectors_of(extents.back().length) - first_block;
    if (!block_inside(walk, first_block, count)) {
        tell(walk, "the file at " + block_text(walk, block) + ": its data, " + std::to_string(count) +
                       " blocks from block " + std::to_string(first_block) +
                       ", runs outside the partition or the image");
        return file;
    }
    file.first = walk.start + first_block;
    return file;
}

// Reads an entry named by a file identifier (or the file set, for the
// root): a file is listed, a directory's identifiers are taken. False when
// the entry could not be read or trusted (the problem told).
bool take_entry(tree_walk& walk, const pending_entry& named) {
    auto seen = walk.seen.find(named.block);
    if (seen != walk.seen.end()) {
        // A file reached again is a hard link: it is listed once.
        if (seen->second == block_role::file_entry) return true;
        tell(walk, identifier_text(walk, named.directory, named.offset) + ": its entry at " +
                       block_text(walk, named.block) +
                       " was met before (a loop, or a directory linked twice); not read again");
        return false;
    }
    unsigned char entry[block_size];
    if (!read_block(walk, named.block, block_role::damaged, entry,
                    identifier_text(walk, named.directory, named.offset))) {
        return false;
    }
    bool extended = get16(entry) == tag_extended_file_entry;
    std::string problem =
        tag_problem(entry, block_size, extended ? tag_extended_file_entry : tag_file_entry, named.block);
    entry_layout layout;
    if (problem.empty()) problem = read_entry_layout(entry, layout);
    if (!problem.empty()) {
        tell(walk, identifier_text(walk, named.directory, named.offset) + ": the entry at " +
                       block_text(walk, named.block) + ": " + problem);
        return false;
    }
    walk.r.volume.structures.push_back({walk.start + named.block, walk.start + named.block + 1});
    if (layout.file_type != file_type_directory) {
        walk.seen[named.block] = block_role::file_entry;
        walk.r.volume.files.push_back(make_file(walk, entry, layout, named.block));
        return true;
    }
    walk.seen[named.block] = block_role::directory_entry;
    if (named.depth >= max_depth) {
        tell(walk, directory_text(walk, named.block) + ": " + std::to_string(named.depth) +
                       " levels deep; its contents are not read");
        return false;
    }
    directory_data data;
    if (!read_directory_data(walk, entry, layout, named.block, data)) return false;
    take_identifiers(walk, data, named.block, named.depth);
    return true;
}

// The file set descriptor, at the block the logical volume descriptor
// gives, names the root directory's entry.
bool read_file_set(tree_walk& walk, std::int64_t block, std::int64_t& root) {
    unsigned char data[block_size];
    if (!read_block(walk, block, block_role::file_set, data, "the file set descriptor")) {
        walk.r.volume.stopped = walk.r.volume.problems.back();
        walk.r.volume.problems.pop_back();
        return false;
    }
    std::string problem = tag_problem(data, block_size, tag_file_set, block);
    if (!problem.empty()) {
        walk.r.volume.stopped = "the file set descriptor at " + block_text(walk, block) + ": " + problem;
        return false;
    }
    walk.r.volume.structures.push_back({walk.start + block, walk.start + block + 1});
    std::int64_t reference = get16(data + root_icb_at + 8);
    if (reference != 0) {
        walk.r.volume.stopped = "the file set descriptor names a root in partition reference " +
                                std::to_string(reference) + ", not in the one partition";
        return false;
    }
    root = get32(data + root_icb_at + 4);
    return true;
}

// The root must be a directory read whole for the volume to be usable;
// below it, what cannot be followed is told and left.
bool walk_tree(tree_walk& walk, std::int64_t file_set_block) {
    std::int64_t root = 0;
    if (!read_file_set(walk, file_set_block, root)) return false;
    std::size_t problems = walk.r.volume.problems.size();
    walk.named = 1;
    if (!take_entry(walk, {root, 0, -1, 0}) || !walk.r.volume.files.empty()) {
        walk.r.volume.stopped =
            walk.r.volume.problems.size() > problems
                ? walk.r.volume.problems[problems]
                : "the file set descriptor's root, at " + block_text(walk, root) + ", is not a directory";
        return false;
    }
    while (!walk.queue.empty()) {
        pending_entry named = walk.queue.front();
        walk.queue.pop_front();
        take_entry(walk, named);
    }
    return true;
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

// Whether the updater may rewrite this entry: a good file entry or extended
// file entry whose descriptors are short or long ones inside its block.
bool updatable_entry(const unsigned char* block, entry_layout& layout) {
    std::int64_t identifier = get16(block);
    if (identifier != tag_file_entry && identifier != tag_extended_file_entry) return false;
    if (!tag_problem(block, block_size, static_cast<int>(identifier), get32(block + tag_location_at)).empty()) {
        return false;
    }
    if (!read_entry_layout(block, layout).empty()) return false;
    return layout.form == form_short || layout.form == form_long;
}

}  // namespace

udf_volume read_udf_volume(sector_reader read, void* context, std::int64_t image_sectors) {
    udf_volume volume;
    udf_read r{read, context, image_sectors, volume};
    anchor_extents anchor;
    logical_volume logical;
    if (find_anchors(r, anchor) && read_sequences(r, anchor, logical)) {
        read_integrity(r, logical.integrity);
        // Blocks of a partition that runs past the image's end are read up to it.
        std::int64_t blocks = std::min(volume.partition_length, image_sectors - volume.partition_start);
        tree_walk walk{r, volume.partition_start, blocks, {}, {}, 0};
        volume.usable = walk_tree(walk, logical.file_set_block);
    }
    if (!volume.usable) volume.files.clear();
    merge_structures(volume.structures);
    return volume;
}

std::uint16_t udf_crc(const unsigned char* bytes, std::int64_t count) {
    unsigned crc = 0;
    for (std::int64_t i = 0; i < count; ++i) crc = (crc << 8 & 0xFFFF) ^ crc_table[(crc >> 8 ^ bytes[i]) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

bool udf_tag_ok(const unsigned char* block, int identifier, std::int64_t location) {
    return tag_problem(block, block_size, identifier, location).empty();
}

void udf_seal_tag(unsigned char* descriptor, int crc_length) {
    if (crc_length < 0 || crc_length > block_size - tag_size) {
        raise_invalid_argument("udf_seal_tag: a CRC length of " + std::to_string(crc_length) +
                               " does not fit a sector");
    }
    put16(descriptor + tag_crc_at, udf_crc(descriptor + tag_size, crc_length));
    put16(descriptor + tag_crc_length_at, crc_length);
    descriptor[tag_checksum_at] = tag_checksum(descriptor);
}

std::int64_t udf_descriptors_needed(std::int64_t size) {
    return size <= 0 ? 0 : (size + max_extent_bytes - 1) / max_extent_bytes;
}

bool udf_set_file_extent(unsigned char* block, std::int64_t partition_start, std::int64_t first, std::int64_t size) {
    entry_layout layout;
    if (size < 0 || size > max_information_length || !updatable_entry(block, layout)) return false;
    std::int64_t count = udf_descriptors_needed(size);
    std::int64_t each = descriptor_size(layout);
    std::int64_t at = descriptors_at(layout);
    if (at + count * each > block_size) return false;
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
        put32(descriptor, std::min(max_extent_bytes, size - offset));
        put32(descriptor + 4, first_block + offset / block_size);
    }
    put64(block + information_length_at, size);
    if (layout.extended) {
        put64(block + extended_object_size_at, size);
        put64(block + extended_blocks_recorded_at, blocks);
    } else {
        put64(block + entry_blocks_recorded_at, blocks);
    }
    int lengths_at = layout.extended ? extended_attributes_length_at : entry_attributes_length_at;
    put32(block + lengths_at + 4, count * each);
    udf_seal_tag(block, static_cast<int>(at + count * each - tag_size));
    return true;
}

void udf_set_partition_length(unsigned char* descriptor, std::int64_t blocks) {
    if (blocks < 0 || blocks > 0xFFFFFFFF) {
        raise_invalid_argument("udf_set_partition_length: " + std::to_string(blocks) + " does not fit 32 bits");
    }
    put32(descriptor + partition_length_at, blocks);
    udf_seal_tag(descriptor, static_cast<int>(get16(descriptor + tag_crc_length_at)));
}

bool udf_set_integrity_size(unsigned char* descriptor, int index, std::int64_t blocks) {
    if (blocks < 0 || blocks > 0xFFFFFFFF) {
        raise_invalid_argument("udf_set_integrity_size: " + std::to_string(blocks) + " does not fit 32 bits");
    }
    std::int64_t partitions = get32(descriptor + integrity_partitions_at);
    std::int64_t crc_length = get16(descriptor + tag_crc_length_at);
    std::int64_t at = integrity_tables_at + 4 * partitions + 4 * std::int64_t{index};
    if (index < 0 || index >= partitions || at + 4 > tag_size + crc_length || tag_size + crc_length > block_size) {
        return false;
    }
    put32(descriptor + at, blocks);
    udf_seal_tag(descriptor, static_cast<int>(crc_length));
    return true;
}

void udf_make_anchor(const unsigned char* model, std::int64_t sector, unsigned char* anchor) {
    if (sector < 0 || sector > 0xFFFFFFFF) {
        raise_invalid_argument("udf_make_anchor: sector " + std::to_string(sector) + " does not fit 32 bits");
    }
    std::memmove(anchor, model, block_size);
    put32(anchor + tag_location_at, sector);
    anchor[tag_checksum_at] = tag_checksum(anchor);
}

bool udf_is_anchor(const unsigned char* block, std::int64_t sector) { return udf_tag_ok(block, tag_anchor, sector); }

}  // namespace drovenna
