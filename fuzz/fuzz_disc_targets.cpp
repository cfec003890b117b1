/*
 * Runs the disc code on fuzz input and checks what it returns, failing through broken at the first
 * rule that does not hold. image_target writes the input to a file and checks that read_sectors
 * and copy_data stop at the same sector. iso9660_target and udf_target lay the input out as a
 * memory_image and read it through read_memory, which counts the reads so each target can bound
 * them. The UDF and ISO updaters are then run on copies of sectors, and only the fields they name
 * may change. names_target checks that path_in_folder keeps accepted names inside their folder,
 * and cue_target parses a cue sheet from its file and from its text, then writes it again from
 * other folders.
 */
#include "fuzz_disc_targets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cue_sheet.hpp"
#include "cue_sheet_writing.hpp"
#include "error.hpp"
#include "file_names.hpp"
#include "fuzz_files.hpp"
#include "image.hpp"
#include "iso9660.hpp"
#include "platform.hpp"
#include "udf.hpp"

namespace fuzz {

using namespace drovenna;

namespace {

// Reports under the "disc" group and never returns, so each check below ends the run at its first
// broken rule.
[[noreturn]] void broken(const char* what) { fuzz::broken("disc", what); }

// The copy file's bytes as a vector, compared with the buffer that read_sectors filled.
std::vector<unsigned char> contents_of(const memory_file& file) {
    std::string bytes = contents(file);
    return {bytes.begin(), bytes.end()};
}

// Reads and copies the whole image; both stop at the same sector and agree
// on every byte before it.
void read_and_copy(const memory_file& image_file, const memory_file& copy_file) {
    // The image is closed on every path: after the early return for an empty image, in the catch
    // that rethrows, and at the normal end.
    disc_image image = open_image(image_file.path);
    try {
        std::vector<unsigned char> data(static_cast<std::size_t>(image.sectors * sector_size));
        sector_outcome read = read_sectors(image, 0, image.sectors, data.data());
        // Empties the copy file first, so its size afterwards shows only what copy_data wrote.
        fill(copy_file, nullptr, 0);
        // The end byte given is sectors * sector_size - 1; for an empty image, 0 - 1 + 1 makes it
        // 0 rather than -1.
        sector_outcome copied = copy_data(image, 0, image.sectors * sector_size - 1 + (image.sectors == 0),
                                          platform::file{copy_file.descriptor}, copy_file.path, 0);
        if (image.sectors == 0) {
            close_image(image);
            return;
        }
        // Both must stop at the same bad sector with the same kind of outcome.
        if (read.bad_sector != copied.bad_sector || read.kind != copied.kind) broken("read and copy disagree");
        // With no bad sector, the expected copy length is the end given to copy_data; with a bad
        // sector, it is the bytes before that sector, so bad sector 3 gives 3 * sector_size.
        std::int64_t good = read.ok() ? image.sectors * sector_size - 1 : read.bad_sector * sector_size;
        std::vector<unsigned char> copy = contents_of(copy_file);
        // The copy must have exactly that length and match the start of the read buffer byte for
        // byte.
        if (static_cast<std::int64_t>(copy.size()) != good || !std::equal(copy.begin(), copy.end(), data.begin())) {
            broken("the copy is not the data read");
        }
    } catch (...) {
        close_image(image);
        throw;
    }
    close_image(image);
}

// An image held in memory for read_memory, counting reads per sector and in total, so a target can
// bound how often a reader goes back to a sector.
struct memory_image {
    std::vector<unsigned char> bytes;
    std::int64_t sectors = 0;
    std::map<std::int64_t, int> reads;
    std::int64_t total_reads = 0;
};

// Sector reader handed to the volume readers with the image as its context; it counts each read,
// treats a sector outside the image as a failed check, and never reports a failed read.
bool read_memory(void* context, std::int64_t sector, unsigned char* data) {
    auto& image = *static_cast<memory_image*>(context);
    if (sector < 0 || sector >= image.sectors) broken("a read outside the image");
    ++image.reads[sector];
    ++image.total_reads;
    std::memcpy(data, image.bytes.data() + sector * sector_size, sector_size);
    return true;
}

// Checks one directory record from the ISO reader against the bytes it points at, then tries
// set_record_extent on a copy of its sector.
void check_record(const memory_image& image, const iso_volume& volume, const fs_record& record) {
    if (record.record_sector < 0 || record.record_sector >= image.sectors || record.record_offset < 0 ||
        record.record_offset >= sector_size) {
        broken("a record outside the image");
    }
    if (record.tree < 0 || static_cast<std::size_t>(record.tree) >= volume.descriptors.size()) {
        broken("a record of no tree");
    }
    const unsigned char* sector = image.bytes.data() + record.record_sector * sector_size;
    const unsigned char* at = sector + record.record_offset;
    int length = at[0];
    // A record is at least 34 bytes, ends inside its sector, and holds its name, whose length is
    // the byte at 32 and which starts at 33.
    if (length < 34 || record.record_offset + length > sector_size || 33 + at[32] > length) {
        broken("a record that does not lie inside its sector");
    }
    // The extent at offset 2 and the length at 10 are both-endian 32-bit fields; bit 1 of the
    // flags byte at 25 marks a directory.
    if (both_endian_32(at + 2) != record.extent || both_endian_32(at + 10) != record.length ||
        ((at[25] & 0x02) != 0) != record.directory) {
        broken("a record whose fields are not those given");
    }

    std::vector<unsigned char> copy(sector, sector + sector_size);
    // The XOR with a nonzero mask and the added 2049 always give values other than the record's
    // own, so the write shows; the mask keeps both in 32 bits.
    std::int64_t extent = (record.extent ^ 0x5A5A5A5A) & 0xFFFFFFFF;
    std::int64_t data_length = (record.length + 2049) & 0xFFFFFFFF;
    set_record_extent(copy.data() + record.record_offset, extent, data_length);
    // Only record bytes 2 to 17, the two both-endian fields, may change.
    for (int i = 0; i < sector_size; ++i) {
        bool field = i >= record.record_offset + 2 && i < record.record_offset + 18;
        if (!field && copy[static_cast<std::size_t>(i)] != sector[i]) broken("set_record_extent changed another byte");
    }
    if (both_endian_32(copy.data() + record.record_offset + 2) != extent ||
        both_endian_32(copy.data() + record.record_offset + 10) != data_length) {
        broken("set_record_extent did not set the fields");
    }
}

// UDF -------------------------------------------------------------------------

constexpr std::int64_t udf_max_sectors = 1024;
// The largest extent length that check_file_update accepts: 2^30 less 2048.
constexpr std::int64_t udf_max_extent = (std::int64_t{1} << 30) - 2048;

// Takes count bytes as little-endian, filling from the last byte down; for example, bytes 0x34
// 0x12 give 0x1234.
std::int64_t little_endian(const unsigned char* at, int count) {
    std::int64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

bool known_udf_tag(std::int64_t identifier) {
    return (identifier >= 1 && identifier <= 9) || identifier == 256 || identifier == 257 || identifier == 261 ||
           identifier == 266;
}

// The fuzzer's descriptors made right where they start a sector: the CRC
// over their CRC length (when it stays in the sector) and the checksum; a
// run of file identifiers each over its own padded size.
void seal_sector(unsigned char* sector) {
    std::int64_t identifier = little_endian(sector, 2);
    if (!known_udf_tag(identifier)) return;
    // Tag 257 is sealed as a run of entries, one seal each; any other known tag is sealed over the
    // CRC length at offset 10, and left as it is if that length runs past the sector.
    if (identifier != 257) {
        std::int64_t crc_length = little_endian(sector + 10, 2);
        if (16 + crc_length <= sector_size) udf_seal_tag(sector, static_cast<int>(crc_length));
        return;
    }
    for (std::int64_t at = 0; at + 38 <= sector_size && little_endian(sector + at, 2) == 257;) {
        unsigned char* fid = sector + at;
        // The padded size is 38 bytes plus the length at 36 and the byte at 19, rounded up to 4;
        // for example, 38 + 0 + 8 = 46 becomes 48, and the seal then covers all of it but the
        // 16-byte tag.
        std::int64_t size = (38 + little_endian(fid + 36, 2) + fid[19] + 3) / 4 * 4;
        if (at + size > sector_size) break;
        udf_seal_tag(fid, static_cast<int>(size - 16));
        at += size;
    }
}

// The image the input lays out (see udf_target).
memory_image udf_image_of(const std::uint8_t* data, std::size_t size) {
    // Input layout: the low bit of byte 0 asks for sealing, bytes 1 to 2 give the sector count
    // (capped at udf_max_sectors), then come records of a 2-byte sector, a 2-byte count and that
    // many bytes.
    memory_image image;
    // Under 3 bytes, the result is an image of no sectors.
    if (size < 3) return image;
    bool seal = (data[0] & 1) != 0;
    image.sectors = std::min(udf_max_sectors, little_endian(data + 1, 2));
    image.bytes.assign(static_cast<std::size_t>(image.sectors * sector_size), 0);
    std::set<std::int64_t> written;
    for (std::size_t at = 3; at + 4 <= size;) {
        std::int64_t sector = little_endian(data + at, 2);
        // The count is capped at one sector and then at the input left, so a record neither spills
        // into the next sector nor reads past the input.
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(little_endian(data + at + 2, 2), sector_size));
        at += 4;
        count = std::min(count, size - at);
        // A record for a sector past the image is skipped, but its bytes are still consumed.
        if (sector < image.sectors) {
            std::memcpy(image.bytes.data() + sector * sector_size, data + at, count);
            written.insert(sector);
        }
        at += count;
    }
    // Sealing runs after every record is copied, so a sector overwritten by a later record is
    // sealed as it finally stands, and only once since written is a set.
    if (seal) {
        for (std::int64_t sector : written) seal_sector(image.bytes.data() + sector * sector_size);
    }
    return image;
}

// A sector the reader reported as lying outside the image is a failure here, not a read.
const unsigned char* udf_sector(const memory_image& image, std::int64_t sector) {
    if (sector < 0 || sector >= image.sectors) broken("a UDF sector given outside the image");
    return image.bytes.data() + sector * sector_size;
}

// Bytes of a copy that differ from the original, outside [from, to) ranges.
bool changed_outside(const unsigned char* before, const unsigned char* after,
                     const std::vector<std::pair<std::int64_t, std::int64_t>>& fields) {
    // Returns true at the first differing byte that lies in none of the half-open ranges; with
    // {{4, 5}}, a change at byte 4 passes and one at byte 5 does not.
    for (std::int64_t i = 0; i < sector_size; ++i) {
        if (before[i] == after[i]) continue;
        bool inside = std::any_of(fields.begin(), fields.end(), [i](auto f) { return f.first <= i && i < f.second; });
        if (!inside) return true;
    }
    return false;
}

// udf_set_file_extent on a copy of the file's entry, with a few sizes: an
// update either is refused and leaves the block alone, or writes what it
// says and nothing else.
void check_file_update(const memory_image& image, const udf_volume& volume, const udf_file& file) {
    // The entry must carry tag 261 or 266 to match file.extended, and its tag must check at its
    // block number counted from the partition start.
    const unsigned char* original = udf_sector(image, file.entry_sector);
    const std::int64_t identifier = little_endian(original, 2);
    const std::int64_t location = file.entry_sector - volume.partition_start;
    if ((identifier != 261 && identifier != 266) || (identifier == 266) != file.extended ||
        !udf_tag_ok(original, static_cast<int>(identifier), location)) {
        broken("a UDF file whose entry is not a good file entry");
    }
    const bool extended = identifier == 266;
    // The extended attribute length lies at 168 (208 in the extended entry), followed by the
    // descriptors' length; the descriptors start after the fixed part (176 or 216) and the
    // extended attributes.
    const std::int64_t lengths_at = extended ? 208 : 168;
    const std::int64_t at = (extended ? 216 : 176) + little_endian(original + lengths_at, 4);
    const std::int64_t old_length = little_endian(original + lengths_at + 4, 4);
    // The low three bits of byte 34 give the form; form 1 means 16-byte descriptors and any other
    // form means 8-byte ones.
    const int form = original[34] & 7;
    const std::int64_t each = form == 1 ? 16 : 8;
    // descriptor_room must be how many descriptors fit from at to the end of the sector, so at 176
    // with 8-byte descriptors it is (sector_size - 176) / 8.
    if (file.length < 0 || at + old_length > sector_size || file.descriptor_room != (sector_size - at) / each) {
        broken("a UDF file whose length or descriptor room is not its entry's");
    }
    // With no data sector given, the update is aimed at the block just after the partition start.
    const std::int64_t first = file.first >= 0 ? file.first : volume.partition_start + 1;
    // The sizes tried are zero, one byte more than now, just over 2^31, and one descriptor's worth
    // more than the entry has room for.
    for (std::int64_t size :
         {std::int64_t{0}, file.length + 1, (std::int64_t{1} << 31) + 5, (file.descriptor_room + 1) * udf_max_extent}) {
        std::vector<unsigned char> copy(original, original + sector_size);
        if (!udf_set_file_extent(copy.data(), volume.partition_start, first, size)) {
            if (!std::equal(copy.begin(), copy.end(), original)) broken("a refused UDF update changed the entry");
            continue;
        }
        // An accepted update must be of form 0 or 1, fit its room, keep a good tag, and hold the
        // new size, block count and descriptor length.
        const std::int64_t count = udf_descriptors_needed(size);
        const std::int64_t blocks = sectors_of(size);
        if ((form != 0 && form != 1) || count > file.descriptor_room) broken("a UDF update that cannot fit was made");
        if (!udf_tag_ok(copy.data(), static_cast<int>(identifier), location)) broken("a UDF update left a bad tag");
        const unsigned char* entry = copy.data();
        // The information length lies at 56 and the recorded blocks at 64, or at 72 in the
        // extended entry, whose object size at 64 must also equal the size.
        if (little_endian(entry + 56, 8) != size || little_endian(entry + (extended ? 72 : 64), 8) != blocks ||
            (extended && little_endian(entry + 64, 8) != size) ||
            little_endian(entry + lengths_at + 4, 4) != count * each) {
            broken("a UDF update wrote wrong lengths");
        }
        // next counts blocks from the partition start, and each extent must begin where the one
        // before ended; a first extent of 3 * sector_size bytes moves next on by 3.
        std::int64_t total = 0, next = first - volume.partition_start;
        for (std::int64_t i = 0; i < count; ++i) {
            const unsigned char* descriptor = entry + at + i * each;
            std::int64_t length = little_endian(descriptor, 4);
            // Every extent but the last is made of whole sectors, none is empty or longer than
            // udf_max_extent, and 16-byte descriptors hold zeros after the position.
            if (little_endian(descriptor + 4, 4) != next || length > udf_max_extent || length == 0 ||
                (i + 1 < count && length % sector_size != 0) ||
                (each == 16 && !std::all_of(descriptor + 8, descriptor + 16, [](unsigned char b) { return b == 0; }))) {
                broken("a UDF update wrote wrong extents");
            }
            next += length / sector_size;
            total += length;
        }
        if (total != size) broken("a UDF update's extents do not add up to the size");
        // When the new descriptors take less room than the old, the bytes they no longer cover
        // must be zero.
        for (std::int64_t i = at + count * each; i < at + old_length; ++i) {
            if (entry[i] != 0) broken("a UDF update left old descriptor bytes");
        }
        // Bytes allowed to change: byte 4 and bytes 8 to 11 of the tag, the length fields, the
        // descriptor length, and the descriptor area up to the larger of the old and new sizes.
        if (changed_outside(original, entry,
                            {{4, 5},
                             {8, 12},
                             {56, extended ? 80 : 72},
                             {lengths_at + 4, lengths_at + 8},
                             {at, at + std::max(old_length, count * each)}})) {
            broken("a UDF update changed a byte outside its fields");
        }
    }
}

// The partition descriptors, the integrity descriptor and the anchors the
// volume gives, and their updates.
void check_udf_descriptors(const memory_image& image, const udf_volume& volume) {
    std::vector<unsigned char> copy(static_cast<std::size_t>(sector_size));
    for (std::int64_t sector : volume.partition_descriptors) {
        const unsigned char* original = udf_sector(image, sector);
        if (!udf_tag_ok(original, 5, sector)) broken("a UDF partition descriptor that is not one");
        std::copy(original, original + sector_size, copy.begin());
        // The result differs from the current length whenever that length fits in 32 bits, so the
        // write shows.
        const std::int64_t length = (volume.partition_length ^ 0x5A5A) & 0xFFFFFFFF;
        udf_set_partition_length(copy.data(), length);
        // The tag must still check, and only tag byte 4, tag bytes 8 to 9 and the length at 192
        // may change.
        if (!udf_tag_ok(copy.data(), 5, sector) || little_endian(copy.data() + 192, 4) != length ||
            changed_outside(original, copy.data(), {{4, 5}, {8, 10}, {192, 196}})) {
            broken("udf_set_partition_length did not set the length alone");
        }
    }
    if (volume.integrity_sector >= 0) {
        const unsigned char* original = udf_sector(image, volume.integrity_sector);
        if (!udf_tag_ok(original, 9, volume.integrity_sector)) broken("a UDF integrity descriptor that is not one");
        std::copy(original, original + sector_size, copy.begin());
        // The size table follows the free space table, so for 2 partitions and index 1 the field
        // is at 80 + 8 + 4 = 92.
        const std::int64_t field = 80 + 4 * little_endian(original + 72, 4) + 4 * volume.partition_index;
        if (!udf_set_integrity_size(copy.data(), volume.partition_index, 12345) ||
            !udf_tag_ok(copy.data(), 9, volume.integrity_sector) || little_endian(copy.data() + field, 4) != 12345 ||
            changed_outside(original, copy.data(), {{4, 5}, {8, 10}, {field, field + 4}})) {
            broken("udf_set_integrity_size did not set the size alone");
        }
    }
    for (std::int64_t sector : volume.anchors) {
        if (!udf_is_anchor(udf_sector(image, sector), sector)) broken("a UDF anchor that is not one");
    }
    // An anchor made from the model for a sector past the end of the image must check there, and
    // only tag byte 4 and the location bytes 12 to 15 may differ.
    if (volume.anchor_model >= 0) {
        if (std::find(volume.anchors.begin(), volume.anchors.end(), volume.anchor_model) == volume.anchors.end()) {
            broken("a UDF anchor model that is not among the anchors");
        }
        const unsigned char* model = udf_sector(image, volume.anchor_model);
        udf_make_anchor(model, image.sectors + 7, copy.data());
        if (!udf_is_anchor(copy.data(), image.sectors + 7) || changed_outside(model, copy.data(), {{4, 5}, {12, 16}})) {
            broken("udf_make_anchor did not make an anchor of the model");
        }
    }
}

}  // namespace

// The first 8 bytes, read little-endian, are a declared size for detect_layout over the rest, and
// each whole raw sector is examined twice, once with its index and once with that size.
void image_target(const std::uint8_t* data, std::size_t size) {
    // Both memory files are made once and reused by every run.
    static const memory_file image_file = make_memory_file("image");
    static const memory_file copy_file = make_memory_file("copy");
    if (size >= 8) {
        std::uint64_t declared = 0;
        for (int i = 7; i >= 0; --i) declared = declared << 8 | data[i];
        auto declared_size = static_cast<std::int64_t>(declared);
        detect_layout(data + 8, static_cast<std::int64_t>(size - 8), declared_size);
        for (std::size_t at = 0; at + raw_sector_size <= size; at += raw_sector_size) {
            auto n = static_cast<std::int64_t>(at / raw_sector_size);
            raw_sector_kind_text(examine_raw_sector(data + at, n));
            examine_raw_sector(data + at, declared_size);
        }
    }

    fill(image_file, data, size);
    // check_descriptors compares the lowest free descriptor with this one after the read and copy,
    // whether or not they threw.
    int free_before = lowest_free_descriptor();
    try {
        // An error thrown for a bad image does not count as a failure here.
        read_and_copy(image_file, copy_file);
    } catch (const error&) {
    }
    check_descriptors(free_before);
}

void iso9660_target(const std::uint8_t* data, std::size_t size) {
    constexpr std::int64_t max_sectors = 64;
    memory_image image;
    // The input, cut to at most 64 sectors and padded with zeros to whole sectors, becomes the
    // image.
    image.sectors =
        std::min<std::int64_t>(max_sectors, sectors_of(static_cast<std::int64_t>(size)));
    image.bytes.assign(static_cast<std::size_t>(image.sectors * sector_size), 0);
    if (!image.bytes.empty()) std::memcpy(image.bytes.data(), data, std::min(size, image.bytes.size()));

    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors);

    // Descriptors (at most 64), directory sectors (each once), the UDF
    // probe (at most 16) and the second layer's descriptor (one).
    for (const auto& [sector, times] : image.reads) {
        if (times > 3) broken("a sector read more often than its roles allow");
    }
    // An 8-sector image allows 8 + 64 + 16 + 1 = 89 reads.
    if (image.total_reads > image.sectors + 64 + 16 + 1) broken("more reads than sectors to read");

    for (const fs_record& record : volume.records) check_record(image, volume, record);
    std::set<std::pair<std::int64_t, std::int64_t>> extents;
    for (const auto& extent : volume.directory_extents) {
        // Each extent must satisfy 0 <= first <= second <= sectors, and no extent may be given
        // twice.
        if (extent.first < 0 || extent.first > extent.second || extent.second > image.sectors) {
            broken("a directory extent outside the image");
        }
        if (!extents.insert(extent).second) broken("a directory extent given twice");
    }
    for (const volume_descriptor& descriptor : volume.descriptors) {
        // Descriptors lie from sector 16 up to, but not including, descriptors_end.
        if (descriptor.sector < 16 || descriptor.sector >= volume.descriptors_end) broken("a descriptor out of place");
    }
    if (!volume.found && !volume.records.empty()) broken("records without a volume");
}

void udf_target(const std::uint8_t* data, std::size_t size) {
    memory_image image = udf_image_of(data, size);
    udf_volume volume = read_udf_volume(read_memory, &image, image.sectors);

    // An anchor place each (three), each descriptor sequence (64 sectors
    // at most each), the integrity sequence (16) and the partition's
    // blocks (once each).
    for (const auto& [sector, times] : image.reads) {
        if (times > 5) broken("a UDF sector read more often than its roles allow");
    }
    // A 100-sector image allows 3 + 64 + 64 + 16 + 100 = 247 reads.
    if (image.total_reads > 3 + 64 + 64 + 16 + image.sectors) broken("more UDF reads than sectors to read");

    // The volume is usable exactly when no stop reason is given.
    if (volume.usable != volume.stopped.empty()) broken("a UDF volume usable with a stop, or stopped without one");
    if (!volume.usable && !volume.files.empty()) broken("files of an unusable UDF volume");
    std::int64_t end = 0;
    // Structures must be sorted, non-empty and non-overlapping ranges [first, last) inside the
    // image; end carries the last value of the range before.
    for (const auto& [first, last] : volume.structures) {
        if (first < end || first >= last || last > image.sectors)
            broken("UDF structures outside the image or unsorted");
        end = last;
    }
    std::set<std::int64_t> entries;
    for (const udf_file& file : volume.files) {
        if (!entries.insert(file.entry_sector).second) broken("a UDF file listed twice");
        if (file.entry_sector < volume.partition_start ||
            file.entry_sector >= volume.partition_start + volume.partition_length) {
            broken("a UDF file entry outside the partition");
        }
        // A first of -1 means no data; otherwise the data starts in the partition, is non-empty,
        // and ends inside the image.
        if (file.first != -1 && (file.first < volume.partition_start || file.length <= 0 ||
                                 file.first + sectors_of(file.length) > image.sectors)) {
            broken("a UDF file's data outside the image");
        }
        check_file_update(image, volume, file);
    }
    check_udf_descriptors(image, volume);
}

void names_target(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    // Names that unsafe_path_reason refuses are skipped, so only accepted names are checked.
    if (!drovenna::unsafe_path_reason(path).empty()) return;
    const std::string folder = "out";
    const char separator = drovenna::platform::path_separator();
    const std::string file = drovenna::path_in_folder(folder, path);
    if (file.compare(0, folder.size() + 1, folder + separator) != 0) broken("an accepted name leaves its folder");
    std::size_t start = folder.size() + 1;
    for (;;) {
        std::size_t end = file.find(separator, start);
        // For the last part, the npos length takes the rest of the string.
        std::string_view part = std::string_view(file).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") broken("an accepted name has an empty, . or .. part");
        for (char c : part) {
            auto byte = static_cast<unsigned char>(c);
            // A part may hold no control byte, slash, backslash or colon.
            if (byte < 0x20 || c == '/' || c == '\\' || c == ':') broken("an accepted part holds a separator");
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Cue sheets ------------------------------------------------------------------

namespace {

// The file that `name` (from a sheet) names from `folder` (a full path) as
// the system goes when no link is in the way: "." and empty parts dropped,
// ".." taking one part away (and none at the root).
std::string reached_from(const std::string& folder, const std::string& name) {
    // An absolute name ignores the folder; folder /usr/share with the name ../a/./b gives
    // /usr/a/b, and a .. at the root stays at /.
    std::string path = name.starts_with('/') ? name : folder + "/" + name;
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The <= reads a trailing empty part, which is then dropped, and the loop stops once at passes
    // the end.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    std::string reached;
    for (const std::string& part : parts) reached += "/" + part;
    return reached.empty() ? "/" : reached;
}

// Compares the data track facts, the FILE count and the line count but not the names, so a sheet
// written again with new names can still match.
bool same_data_track(const cue_sheet& a, const cue_sheet& b) {
    return a.data_mode == b.data_mode && a.data_sector_bytes == b.data_sector_bytes &&
           a.tracks_after_data_in_file == b.tracks_after_data_in_file && a.data_track_end == b.data_track_end &&
           a.data_file_line == b.data_file_line && a.files.size() == b.files.size() && a.lines == b.lines;
}

std::string full_folder_of(const std::string& path) {
    std::string full;
    // Resolves the folder part, up to and including the last slash, to a full path, and that
    // folder must exist.
    if (platform::full_path(path.substr(0, path.rfind('/') + 1), full) != 0)
        broken("a folder of the cue target is missing");
    return full;
}

// The sheet written again for a sheet at `new_path`.
void check_rewrite(const cue_sheet& sheet, const std::string& old_folder, const std::string& new_path) {
    std::string text;
    try {
        // Any error from writing an accepted sheet again counts as a failure.
        text = rewrite_cue_sheet(sheet, new_path, "new data.bin");
    } catch (const error&) {
        broken("an accepted sheet could not be written again");
    }
    cue_sheet again = parse_cue_sheet(new_path, text);
    if (!again.problems.empty()) broken("the new sheet is not accepted");
    if (!same_data_track(sheet, again)) broken("the new sheet has other data track facts");
    const std::string new_folder = full_folder_of(new_path);
    // The data file must be new data.bin, beside the new sheet.
    if (again.data_file != new_path.substr(0, new_path.rfind('/') + 1) + "new data.bin") {
        broken("the new sheet names another data file");
    }
    std::int64_t old_at = 0, new_at = 0;
    for (std::size_t i = 0; i < sheet.files.size(); ++i) {
        const cue_file_line& before = sheet.files[i];
        const cue_file_line& after = again.files[i];
        // The text from the end of one FILE name to the start of the next must be the same in both
        // sheets.
        if (sheet.text.compare(static_cast<std::size_t>(old_at), static_cast<std::size_t>(before.name_begin - old_at),
                               text, static_cast<std::size_t>(new_at),
                               static_cast<std::size_t>(after.name_begin - new_at)) != 0) {
            broken("the new sheet changed a byte outside the FILE names");
        }
        old_at = before.name_end;
        new_at = after.name_end;
        // Each FILE other than the data one must reach, from the new folder, the same file it
        // reached from the old one.
        if (static_cast<int>(i) != sheet.data_file_line &&
            reached_from(new_folder, after.name) != reached_from(old_folder, before.name)) {
            broken("a FILE line of the new sheet names another file");
        }
    }
    if (sheet.text.compare(static_cast<std::size_t>(old_at), std::string::npos, text, static_cast<std::size_t>(new_at),
                           std::string::npos) != 0) {
        broken("the new sheet changed a byte after the FILE names");
    }
}

}  // namespace

void cue_target(const std::uint8_t* data, std::size_t size) {
    static const memory_file sheet_file = make_memory_file("sheet");
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The sheet is read from its file, and check_descriptors then checks whether the read closed
    // what it opened.
    fill(sheet_file, data, size);
    int free_before = lowest_free_descriptor();
    cue_sheet read = read_cue_sheet(sheet_file.path);
    check_descriptors(free_before);

    // Folders that every Linux system has.
    const std::string old_path = "/usr/share/old.cue";
    cue_sheet sheet = parse_cue_sheet(old_path, text);
    // Reading the file and parsing the text must agree on the problem count and the data track.
    if (read.problems.size() != sheet.problems.size() || !same_data_track(read, sheet)) {
        broken("reading the sheet's file and parsing its text disagree");
    }

    // A last line without a newline still counts, so "a\nb" has 2 lines.
    std::int64_t lines = std::count(text.begin(), text.end(), '\n') + (!text.empty() && text.back() != '\n');
    if (sheet.lines != lines) broken("a sheet with another count of lines");
    for (const cue_problem& problem : sheet.problems) {
        if (problem.line < 0 || problem.line > lines) broken("a problem outside the sheet's lines");
        if (problem.text.empty()) broken("a problem without words");
    }
    for (const cue_file_line& file : sheet.files) {
        if (file.line < 1 || file.line > lines || file.name_begin < 0 || file.name_begin > file.name_end ||
            file.name_end > static_cast<std::int64_t>(text.size())) {
            broken("a FILE name outside the sheet");
        }
        std::string field = text.substr(static_cast<std::size_t>(file.name_begin),
                                        static_cast<std::size_t>(file.name_end - file.name_begin));
        // The span must hold the name exactly, with its quotes when it is quoted.
        if (field != (file.quoted ? "\"" + file.name + "\"" : file.name))
            broken("a FILE name not where it is said to be");
    }

    // The input as a sheet's path: its new data file keeps its folder and stem.
    std::string data_path = data_file_for_sheet(text);
    // For example, when the result is x.bin, the text must begin with x.
    if (!data_path.ends_with(".bin") || !text.starts_with(data_path.substr(0, data_path.size() - 4))) {
        broken("a new data file that is not beside its sheet");
    }

    if (!sheet.problems.empty()) {
        // A refused sheet must report no data FILE line, mode 0 and no tracks after the data.
        if (sheet.data_file_line >= 0 || sheet.data_mode != 0 || sheet.tracks_after_data_in_file) {
            broken("a refused sheet with data track facts");
        }
        return;
    }
    if (sheet.data_file_line < 0 || static_cast<std::size_t>(sheet.data_file_line) >= sheet.files.size()) {
        broken("an accepted sheet without its data FILE line");
    }
    const cue_file_line& data_line = sheet.files[static_cast<std::size_t>(sheet.data_file_line)];
    if (data_line.type != "BINARY") broken("a data track outside a BINARY file");
    // Accepted modes are mode 1 with 2352-byte or 2048-byte sectors, and mode 2 with 2352-byte
    // sectors.
    if (!((sheet.data_mode == 1 && (sheet.data_sector_bytes == 2352 || sheet.data_sector_bytes == 2048)) ||
          (sheet.data_mode == 2 && sheet.data_sector_bytes == 2352))) {
        broken("a data track of a mode we do not read");
    }
    // data_track_end is positive exactly when tracks follow the data in its file, and is -1
    // otherwise.
    if (sheet.tracks_after_data_in_file != (sheet.data_track_end > 0) ||
        (!sheet.tracks_after_data_in_file && sheet.data_track_end != -1)) {
        broken("a data track end that does not agree with the tracks after it");
    }
    // A relative data file name resolves against /usr/share/, the old sheet's folder.
    if (sheet.data_file != (data_line.name.starts_with('/') ? data_line.name : "/usr/share/" + data_line.name)) {
        broken("a data file not resolved from the sheet's folder");
    }

    static const std::string old_folder = full_folder_of(old_path);
    // The new sheet is checked at four places, from a neighbour in the same folder up to the root.
    for (const char* new_path : {"/usr/share/new.cue", "/usr/new.cue", "/proc/self/new.cue", "/new.cue"}) {
        check_rewrite(sheet, old_folder, new_path);
    }
}

}  // namespace fuzz
