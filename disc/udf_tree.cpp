// The tree walk: from the file set descriptor to the root directory, and
// through each directory's file identifier descriptors to the entries they
// name, every block read once (see udf.hpp).
#include "udf_tree.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "udf_entries.hpp"
#include "udf_tags.hpp"

namespace drovenna {

using namespace udf;

namespace {

// The file set descriptor: the root directory's entry, a long allocation descriptor.
constexpr int root_icb_at = 400;

// A file identifier descriptor.
constexpr int characteristics_at = 18;
constexpr int identifier_length_at = 19;
constexpr int fid_icb_at = 20;
constexpr int fid_implementation_length_at = 36;
constexpr std::int64_t fid_fixed_size = 38;
constexpr unsigned char characteristic_deleted = 0x04;
constexpr unsigned char characteristic_parent = 0x08;

// Bounds on what a damaged or hostile image makes the reader do: real trees
// are a few levels deep.
constexpr int max_depth = 64;
constexpr std::int64_t max_entries = 1000000;
constexpr std::int64_t max_directory_bytes = std::int64_t{64} << 20;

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
    return piece->second + (offset - piece->first) / sector_size;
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
    unsigned char block[sector_size];
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t at = extent.block + i;
        if (walk.seen.count(at) != 0) {
            tell(walk, where + ": its data at " + block_text(walk, at) +
                           " was met before (a loop or shared blocks); not read again");
            return false;
        }
        if (!read_block(walk, at, block_role::directory_data, block, where)) return false;
        std::int64_t take = std::min(sector_size, wanted - i * sector_size);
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
            (fid_fixed_size + get_le16(fid + fid_implementation_length_at) + fid[identifier_length_at] + 3) / 4 * 4;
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
        std::int64_t reference = get_le16(fid + fid_icb_at + 8);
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
        walk.queue.push_back({get_le32(fid + fid_icb_at + 4), depth + 1, directory, at});
    }
}

// A file's entry as the volume gives it, its partition's blocks from disc
// sector `start` on, `blocks` of them inside the image; `first` only for one
// recorded run of blocks inside them. `outside` says of a run that is not.
udf_file entry_file(const unsigned char* entry, const entry_layout& layout, std::int64_t start, std::int64_t blocks,
                    std::int64_t block, std::string& outside) {
    udf_file file;
    file.entry_sector = start + block;
    file.extended = layout.extended;
    file.length = layout.information_length;
    file.descriptor_room = (sector_size - descriptors_at(layout)) / descriptor_size(layout);
    if (layout.form != form_short && layout.form != form_long) return file;
    bool whole = true;
    std::vector<extent_descriptor> extents = read_descriptors(entry, layout, whole);
    if (!whole || !one_recorded_run(extents, layout.information_length)) return file;
    std::int64_t first_block = extents.front().block;
    std::int64_t count = extents.back().block + sectors_of(extents.back().length) - first_block;
    if (first_block < 0 || count < 0 || first_block >= blocks || count > blocks - first_block) {
        outside = "its data, " + std::to_string(count) + " blocks from block " + std::to_string(first_block) +
                  ", runs outside the partition or the image";
        return file;
    }
    file.first = start + first_block;
    return file;
}

udf_file make_file(tree_walk& walk, const unsigned char* entry, const entry_layout& layout, std::int64_t block) {
    std::string outside;
    udf_file file = entry_file(entry, layout, walk.start, walk.blocks, block, outside);
    if (!outside.empty()) tell(walk, "the file at " + block_text(walk, block) + ": " + outside);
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
    unsigned char entry[sector_size];
    if (!read_block(walk, named.block, block_role::damaged, entry,
                    identifier_text(walk, named.directory, named.offset))) {
        return false;
    }
    bool extended = get_le16(entry) == tag_extended_file_entry;
    std::string problem =
        tag_problem(entry, sector_size, extended ? tag_extended_file_entry : tag_file_entry, named.block);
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
    unsigned char data[sector_size];
    if (!read_block(walk, block, block_role::file_set, data, "the file set descriptor")) {
        walk.r.volume.stopped = walk.r.volume.problems.back();
        walk.r.volume.problems.pop_back();
        return false;
    }
    std::string problem = tag_problem(data, sector_size, tag_file_set, block);
    if (!problem.empty()) {
        walk.r.volume.stopped = "the file set descriptor at " + block_text(walk, block) + ": " + problem;
        return false;
    }
    walk.r.volume.structures.push_back({walk.start + block, walk.start + block + 1});
    std::int64_t reference = get_le16(data + root_icb_at + 8);
    if (reference != 0) {
        walk.r.volume.stopped = "the file set descriptor names a root in partition reference " +
                                std::to_string(reference) + ", not in the one partition";
        return false;
    }
    root = get_le32(data + root_icb_at + 4);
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

}  // namespace

bool udf_read_file_entry(const unsigned char* block, std::int64_t partition_start, std::int64_t blocks,
                         std::int64_t entry_sector, udf_file& file) {
    const std::int64_t at = entry_sector - partition_start;
    const bool extended = get_le16(block) == tag_extended_file_entry;
    entry_layout layout;
    if (at < 0 || at >= blocks ||
        !tag_problem(block, sector_size, extended ? tag_extended_file_entry : tag_file_entry, at).empty() ||
        !read_entry_layout(block, layout).empty() || layout.file_type == file_type_directory) {
        return false;
    }
    std::string outside;
    file = entry_file(block, layout, partition_start, blocks, at, outside);
    return true;
}

bool udf::read_tree(udf_read& r, std::int64_t file_set_block) {
    // Blocks of a partition that runs past the image's end are read up to it.
    std::int64_t blocks = std::min(r.volume.partition_length, r.image_sectors - r.volume.partition_start);
    tree_walk walk{r, r.volume.partition_start, blocks, {}, {}, 0};
    return walk_tree(walk, file_set_block);
}

}  // namespace drovenna
