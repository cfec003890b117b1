#include "iso9660.hpp"

#include <cstring>
#include <deque>
#include <set>
#include <unordered_set>

#include "byte_fields.hpp"
#include "error.hpp"
#include "sectors.hpp"
#include "volume_start.hpp"

namespace drovenna {

namespace {

// A real disc has a handful of descriptors (primary, Joliet, a boot record,
// perhaps an enhanced one); a set that does not end within this many is
// damaged, and reading on would only walk through file data.
constexpr int max_descriptors = 64;
// The UDF recognition sequence sits right after the set terminator: BEA01,
// NSR02 or NSR03, TEA01, each in a sector of its own.
constexpr int max_recognition_sectors = 16;

constexpr int descriptor_primary = 1;
constexpr int descriptor_supplementary = 2;
constexpr int descriptor_terminator = 255;

// Fields of a primary or supplementary volume descriptor.
constexpr int volume_space_size_at = 80;
constexpr int escape_sequences_at = 88;
constexpr int logical_block_size_at = 128;
constexpr int path_table_size_at = 132;
constexpr int path_table_l_at = 140;
constexpr int path_table_optional_l_at = 144;
constexpr int path_table_m_at = 148;
constexpr int path_table_optional_m_at = 152;
constexpr int root_record_at = 156;

// Fields of a directory record.
enum record_field : int { extent_at = 2, data_length_at = 10, flags_at = 25, name_length_at = 32, name_at = 33 };
constexpr int record_min_length = 34;  // the fixed part and a one-byte name
constexpr unsigned char flag_directory = 0x02;

std::string sector_text(std::int64_t sector) { return "sector " + std::to_string(sector); }

std::int64_t both_endian_16(const unsigned char* field) {
    const std::int64_t little = get_le16(field);
    return little == get_be16(field + 2) ? little : -1;
}

bool has_identifier(const unsigned char* sector, const char* identifier) {
    return std::memcmp(sector + 1, identifier, 5) == 0;
}

bool is_joliet(const unsigned char* descriptor) {
    const unsigned char* escape = descriptor + escape_sequences_at;
    return escape[0] == '%' && escape[1] == '/' && (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

// The fields of a primary or supplementary descriptor; false (with the
// problem told) when they cannot be trusted, and the tree is not walked.
bool read_descriptor_fields(const unsigned char* data, volume_descriptor& descriptor,
                            std::vector<std::string>& problems) {
    std::string where = sector_text(descriptor.sector) + ": volume descriptor: ";
    descriptor.volume_sectors = both_endian_32(data + volume_space_size_at);
    std::int64_t block = both_endian_16(data + logical_block_size_at);
    descriptor.path_table_size = both_endian_32(data + path_table_size_at);
    const unsigned char* root = data + root_record_at;
    descriptor.root_extent = both_endian_32(root + extent_at);
    descriptor.root_length = both_endian_32(root + data_length_at);
    descriptor.path_tables[0] = get_le32(data + path_table_l_at);
    descriptor.path_tables[1] = get_le32(data + path_table_optional_l_at);
    descriptor.path_tables[2] = get_be32(data + path_table_m_at);
    descriptor.path_tables[3] = get_be32(data + path_table_optional_m_at);

    if (descriptor.volume_sectors < 0) {
        problems.push_back(where + "the two halves of the volume space size differ");
    } else if (block != sector_size) {
        problems.push_back(where + "the logical block size is " + std::to_string(block) + ", not 2048");
    } else if (root[0] != record_min_length || descriptor.root_extent < 0 || descriptor.root_length < 0 ||
               !(root[flags_at] & flag_directory)) {
        problems.push_back(where + "the root directory record is damaged");
    } else {
        return true;
    }
    return false;
}

struct directory_walk {
    sector_reader read;
    void* context;
    std::int64_t image_sectors;
    iso_volume& volume;
    std::unordered_set<std::int64_t> visited_sectors;
    std::set<std::pair<std::int64_t, std::int64_t>> known_extents;
    // Directories still to read: extent, data length, tree, and the record
    // that led there (its sector; the descriptor's for a root).
    struct pending {
        std::int64_t extent, length;
        int tree;
        std::int64_t from_sector;
        std::int64_t record;  // the directory's own record in volume.records; -1 for a root
    };
    std::deque<pending> queue;
};

// One directory record at `offset` of directory sector `sector`, known to
// lie inside the sector: recorded, and queued when it is a subdirectory.
// A name as a reader shows it: ISO 9660 identifiers lose their ";1"
// version, Joliet's UCS-2 (big-endian) becomes UTF-8.
std::string record_name(const unsigned char* name, int length, bool joliet) {
    std::string text;
    if (!joliet) {
        text.assign(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length));
    } else {
        for (int i = 0; i + 1 < length; i += 2) {
            const auto code = static_cast<unsigned>(get_be16(name + i));
            if (code < 0x80) {
                text += static_cast<char>(code);
            } else if (code < 0x800) {
                text += static_cast<char>(0xC0 | code >> 6);
                text += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | code >> 12);
                text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                text += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
    }
    const std::size_t version = text.rfind(';');
    if (version != std::string::npos) text.resize(version);
    // "NAME." is how ISO 9660 writes a name without an extension.
    if (!joliet && text.size() > 1 && text.back() == '.') text.pop_back();
    return text;
}

void take_record(directory_walk& walk, const unsigned char* record, std::int64_t sector, int offset, int tree,
                 std::int64_t parent) {
    // Named only when something is wrong: most records are sound.
    auto where = [&] { return sector_text(sector) + ", record at byte " + std::to_string(offset) + ": "; };
    int length = record[0];
    int name_length = record[name_length_at];
    if (name_at + name_length > length) {
        walk.volume.problems.push_back(where() + "its name runs past the record");
        return;
    }
    if (name_length == 1 && (record[name_at] == 0 || record[name_at] == 1)) return;  // "." and ".."

    std::int64_t extent = both_endian_32(record + extent_at);
    std::int64_t data_length = both_endian_32(record + data_length_at);
    if (extent < 0 || data_length < 0) {
        walk.volume.problems.push_back(where() + "the two halves of its extent or data length differ");
        return;
    }
    bool directory = record[flags_at] & flag_directory;
    const bool joliet = walk.volume.descriptors[static_cast<std::size_t>(tree)].joliet;
    walk.volume.records.push_back({sector, offset, extent, data_length, directory, tree, parent,
                                   record_name(record + name_at, name_length, joliet)});
    if (directory) {
        walk.queue.push_back(
            {extent, data_length, tree, sector, static_cast<std::int64_t>(walk.volume.records.size()) - 1});
    } else if (data_length > 0 && extent + sectors_of(data_length) > walk.image_sectors) {
        walk.volume.problems.push_back(where() + "the file's data, sectors " + std::to_string(extent) + "-" +
                                       std::to_string(extent + sectors_of(data_length) - 1) +
                                       ", runs past the end of the image");
    }
}

// The records of one directory sector. A record never crosses the sector's
// end; a zero length byte ends the records of the sector.
void take_directory_sector(directory_walk& walk, const unsigned char* data, std::int64_t sector, int tree,
                           std::int64_t parent) {
    for (int offset = 0; offset < sector_size;) {
        int length = data[offset];
        if (length == 0) return;
        if (length < record_min_length || offset + length > sector_size) {
            walk.volume.problems.push_back(sector_text(sector) + ", record at byte " + std::to_string(offset) +
                                           ": its length " + std::to_string(length) +
                                           " does not fit a record in the sector; the rest of the sector is skipped");
            return;
        }
        take_record(walk, data + offset, sector, offset, tree, parent);
        offset += length;
    }
}

// Reads one directory's sectors, each at most once in the whole walk.
void take_directory(directory_walk& walk, const directory_walk::pending& directory) {
    std::string where =
        sector_text(directory.from_sector) + ": the directory at sector " + std::to_string(directory.extent) + " ";
    std::int64_t count = sectors_of(directory.length);
    if (directory.extent >= walk.image_sectors || count > walk.image_sectors - directory.extent) {
        walk.volume.problems.push_back(where + "(" + std::to_string(count) +
                                       " sectors) runs past the end of the image; not read");
        return;
    }
    if (count == 0) {
        walk.volume.problems.push_back(where + "has a data length of 0; nothing to read");
        return;
    }
    if (!walk.known_extents.insert({directory.extent, directory.extent + count}).second) {
        walk.volume.problems.push_back(where + "was met before (a loop or a shared directory); not read again");
        return;
    }
    walk.volume.directory_extents.push_back({directory.extent, directory.extent + count});

    unsigned char data[sector_size];
    for (std::int64_t sector = directory.extent; sector < directory.extent + count; ++sector) {
        if (!walk.visited_sectors.insert(sector).second) {
            walk.volume.problems.push_back(sector_text(sector) + ": a directory sector met again (" + where +
                                           "overlaps another); not read again");
            continue;
        }
        if (!walk.read(walk.context, sector, data)) {
            walk.volume.problems.push_back(sector_text(sector) + ": the directory sector cannot be read");
            continue;
        }
        take_directory_sector(walk, data, sector, directory.tree, directory.record);
    }
}

// The descriptors from sector 16 up to the set terminator.
void read_descriptors(sector_reader read, void* context, std::int64_t image_sectors, iso_volume& volume) {
    unsigned char data[sector_size];
    std::int64_t sector = first_volume_descriptor_sector;
    for (int seen = 0;; ++seen, ++sector) {
        if (seen == max_descriptors) {
            volume.problems.push_back(sector_text(sector) + ": no set terminator after " +
                                      std::to_string(max_descriptors) + " volume descriptors");
            break;
        }
        if (sector >= image_sectors || !read(context, sector, data)) {
            if (seen > 0) volume.problems.push_back(sector_text(sector) + ": the volume descriptors end unterminated");
            break;
        }
        if (!has_identifier(data, "CD001")) {
            if (seen > 0)
                volume.problems.push_back(sector_text(sector) +
                                          ": not a volume descriptor, and no set terminator before it");
            break;
        }
        int type = data[0];
        if (type == descriptor_terminator) {
            ++sector;
            break;
        }
        if (type != descriptor_primary && type != descriptor_supplementary) continue;  // boot record, partition

        volume_descriptor descriptor;
        descriptor.sector = sector;
        descriptor.type = type;
        descriptor.joliet = type == descriptor_supplementary && is_joliet(data);
        if (!read_descriptor_fields(data, descriptor, volume.problems)) continue;
        if (type == descriptor_primary) volume.found = true;
        volume.descriptors.push_back(descriptor);
    }
    volume.descriptors_end = sector;
}

// A UDF bridge announces itself after the ISO 9660 descriptors: an extended
// area opened by BEA01 and closed by TEA01, holding NSR02 or NSR03. Only the
// NSR identifier says UDF; an extended area may hold other things.
bool find_udf(sector_reader read, void* context, std::int64_t image_sectors, std::int64_t from) {
    unsigned char data[sector_size];
    for (std::int64_t sector = from; sector < from + max_recognition_sectors && sector < image_sectors; ++sector) {
        if (!read(context, sector, data)) return false;
        if (has_identifier(data, "NSR02") || has_identifier(data, "NSR03")) return true;
        bool recognition = has_identifier(data, "BEA01") || has_identifier(data, "TEA01") ||
                           has_identifier(data, "BOOT2") || has_identifier(data, "CD001");
        if (!recognition) return false;
    }
    return false;
}

// The second layer of a dual-layer image starts where the first volume
// ends, and holds its own descriptors 16 sectors in.
bool find_second_layer(sector_reader read, void* context, std::int64_t image_sectors,
                       const volume_descriptor& primary) {
    std::int64_t sector = primary.volume_sectors + first_volume_descriptor_sector;
    if (primary.volume_sectors <= 0 || sector >= image_sectors) return false;
    unsigned char data[sector_size];
    return read(context, sector, data) && data[0] == descriptor_primary && has_identifier(data, "CD001");
}

// An enhanced descriptor (type 2, version 2) may give the primary's root
// again: that tree is walked once, under the first descriptor.
bool shares_an_earlier_tree(const std::vector<volume_descriptor>& descriptors, std::size_t tree) {
    for (std::size_t earlier = 0; earlier < tree; ++earlier) {
        if (descriptors[earlier].root_extent == descriptors[tree].root_extent) return true;
    }
    return false;
}

}  // namespace

iso_volume read_iso_volume(sector_reader read, void* context, std::int64_t image_sectors) {
    iso_volume volume;
    read_descriptors(read, context, image_sectors, volume);
    if (!volume.found) return volume;

    directory_walk walk{read, context, image_sectors, volume, {}, {}, {}};
    for (std::size_t tree = 0; tree < volume.descriptors.size(); ++tree) {
        const volume_descriptor& descriptor = volume.descriptors[tree];
        if (shares_an_earlier_tree(volume.descriptors, tree)) continue;
        walk.queue.push_back(
            {descriptor.root_extent, descriptor.root_length, static_cast<int>(tree), descriptor.sector, -1});
        while (!walk.queue.empty()) {
            directory_walk::pending directory = walk.queue.front();
            walk.queue.pop_front();
            take_directory(walk, directory);
        }
    }

    volume.udf = find_udf(read, context, image_sectors, volume.descriptors_end);
    for (const volume_descriptor& descriptor : volume.descriptors) {
        if (descriptor.type == descriptor_primary) {
            volume.second_layer = find_second_layer(read, context, image_sectors, descriptor);
            break;
        }
    }
    return volume;
}

std::string record_path(const iso_volume& volume, const fs_record& record) {
    // Parents come before their children in the records, so the chain ends;
    // the count bounds it all the same.
    std::string path = "/" + record.name;
    std::int64_t parent = record.parent;
    for (std::size_t steps = 0;
         parent >= 0 && static_cast<std::size_t>(parent) < volume.records.size() && steps < volume.records.size();
         ++steps) {
        const fs_record& directory = volume.records[static_cast<std::size_t>(parent)];
        path = "/" + directory.name + path;
        parent = directory.parent;
    }
    return path;
}

void set_record_extent(unsigned char* record, std::int64_t extent, std::int64_t length) {
    put_both_endian_32(record + extent_at, extent);
    put_both_endian_32(record + data_length_at, length);
}

void set_volume_sectors(unsigned char* descriptor, std::int64_t sectors) {
    put_both_endian_32(descriptor + volume_space_size_at, sectors);
}

file_extent_fields record_extent_fields(const unsigned char* record) {
    return {both_endian_32(record + extent_at), both_endian_32(record + data_length_at)};
}

std::int64_t volume_sectors_field(const unsigned char* descriptor) {
    return both_endian_32(descriptor + volume_space_size_at);
}

std::int64_t both_endian_32(const unsigned char* field) {
    const std::int64_t little = get_le32(field);
    return little == get_be32(field + 4) ? little : -1;
}

void put_both_endian_32(unsigned char* field, std::int64_t value) {
    if (value < 0 || value > 0xFFFFFFFF) {
        raise_invalid_argument("put_both_endian_32: " + std::to_string(value) + " does not fit 32 bits");
    }
    put_le32(field, value);
    put_be32(field + 4, value);
}

}  // namespace drovenna
