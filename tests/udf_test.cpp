// The UDF bridge reader and its updates on volumes built in memory: a sound
// volume laid out as genisoimage lays one out (anchors, both descriptor
// sequences, the integrity sequence, a file set, file entries of every form
// the reader covers), then damaged and hostile copies of it. The tags here
// are sealed by a bit-by-bit CRC of the test's own, so that the reader's
// table-driven one is checked against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "error.hpp"
#include "udf.hpp"

using namespace drovenna;

namespace {

using byte_vector = std::vector<unsigned char>;

// Every sector and every logical block of these images is 2048 bytes, so partition block b is
// image sector partition + b.
constexpr std::int64_t sector_bytes = 2048;
// The largest extent one descriptor is given in these tests: below 2^30 and a whole number of
// blocks, 1073739776 bytes. So a size of max_extent needs one descriptor and max_extent + 1 needs
// two.
constexpr std::int64_t max_extent = (std::int64_t{1} << 30) - 2048;

// Writes the low `count` bytes of `value`, least significant first; higher bytes are dropped. For
// example, put(at, 0x1234, 2) stores 0x34 then 0x12.
void put(unsigned char* at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

// Call sites pass std::int64_t, so they land here. A negative value goes in as its two's
// complement, so -1 over 4 bytes is FF FF FF FF.
void put(unsigned char* at, std::int64_t value, int count) { put(at, static_cast<std::uint64_t>(value), count); }

// Reads `count` little-endian bytes, starting from the last one and shifting left. The value is
// not sign-extended, so four FF bytes read back as 4294967295.
std::int64_t get(const unsigned char* at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | at[i];
    return static_cast<std::int64_t>(value);
}

// CRC-ITU-T bit by bit: polynomial 0x1021, initial 0, most significant bit first.
std::uint16_t bitwise_crc(const unsigned char* data, std::int64_t count) {
    // The running value starts at 0. That is why a run of zero bytes, or no bytes at all, gives a
    // CRC of 0, as the CRC test checks.
    unsigned crc = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        // Each byte enters at the top of the 16-bit register, so the most significant bit is
        // handled first.
        crc ^= static_cast<unsigned>(data[i]) << 8;
        // A set top bit shifts out and the polynomial is XORed in. The mask keeps the register at
        // 16 bits, so the cast below loses nothing.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1 ^ 0x1021) & 0xFFFF : crc << 1 & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

// The tag checksum is the sum, modulo 256, of the 16 tag bytes, leaving out byte 4, where the
// checksum itself is stored.
unsigned char checksum(const unsigned char* tag) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += i == 4 ? 0 : tag[i];
    return static_cast<unsigned char>(sum);
}

// Fills a descriptor's tag: identifier, version 2, location, the CRC of
// `crc_length` bytes after the tag, then the checksum.
void seal(unsigned char* d, int identifier, std::int64_t location, std::int64_t crc_length) {
    // The tag layout used throughout: identifier at 0, version at 2, checksum at 4, CRC at 8, CRC
    // length at 10, location at 12. Callers write the body first, because the CRC is taken from
    // what is there now.
    put(d, std::int64_t{identifier}, 2);
    put(d + 2, std::int64_t{2}, 2);
    put(d + 12, location, 4);
    // The CRC covers only bytes from 16 on, so a later change to the tag alone needs just recheck,
    // not a new CRC.
    put(d + 8, std::int64_t{bitwise_crc(d + 16, crc_length)}, 2);
    put(d + 10, crc_length, 2);
    // The checksum goes last, because it covers the CRC, the CRC length and the location written
    // just above.
    d[4] = checksum(d);
}

// Redoes the checksum alone, after a tag field was changed on purpose.
void recheck(unsigned char* d) { d[4] = checksum(d); }

// An image in memory that counts the reads of each sector.
struct udf_image {
    // The whole image as one buffer, zero-filled at construction, so unwritten structures read as
    // blank sectors.
    byte_vector data;
    std::int64_t partition = 257;  // the partition's first sector, as genisoimage puts it
    // Counts per sector of this image's reads. read_volume clears it, so the counts hold only the
    // latest read of the volume.
    std::map<std::int64_t, int> reads;
    // Requests for a sector outside the image. read_memory refuses them and counts them here.
    std::int64_t outside_reads = 0;

    // An image of 0 sectors is allowed. It yields an empty buffer and sectors() == 0.
    explicit udf_image(std::int64_t sectors) : data(static_cast<std::size_t>(sectors * sector_bytes), 0) {}
    std::int64_t sectors() const { return static_cast<std::int64_t>(data.size()) / sector_bytes; }
    unsigned char* sector(std::int64_t n) { return data.data() + n * sector_bytes; }
    // Block numbers are partition-relative; with the default partition of 257, block 4 is sector
    // 261.
    unsigned char* block(std::int64_t b) { return sector(partition + b); }
};

// The sector callback the reader is given. It takes the image as the context pointer, fills 2048
// bytes and reports success.
bool read_memory(void* context, std::int64_t sector, unsigned char* data) {
    auto& image = *static_cast<udf_image*>(context);
    // An out-of-range sector, negative included, fails without touching `data` and is counted as
    // an outside read rather than a read.
    if (sector < 0 || sector >= image.sectors()) {
        ++image.outside_reads;
        return false;
    }
    ++image.reads[sector];
    std::memcpy(data, image.sector(sector), sector_bytes);
    return true;
}

// Passes the image's size in sectors, so the reader can know which sectors exist before asking for
// one.
udf_volume read_volume(udf_image& image) {
    // Cleared first, so the per-sector counts checked afterwards belong to this read alone.
    image.reads.clear();
    return read_udf_volume(read_memory, &image, image.sectors());
}

// Volume structures --------------------------------------------------------

void write_anchor(udf_image& image, std::int64_t sector, std::int64_t main = 32, std::int64_t reserve = 48) {
    // Main sequence extent: 32768 bytes (16 sectors) at `main`. Reserve extent: the same length at
    // `reserve`.
    unsigned char* d = image.sector(sector);
    put(d + 16, std::int64_t{32768}, 4);
    put(d + 20, main, 4);
    put(d + 24, std::int64_t{32768}, 4);
    put(d + 28, reserve, 4);
    // Tag identifier 2 with a 496-byte body, so the CRC spans the whole 512-byte descriptor.
    seal(d, 2, sector, 496);
}

// A partition descriptor, tag 5. It has `number` at 22 (what a type 1 map names), the contents
// marker at 25, and its start and length in sectors at 188 and 192.
void write_partition(udf_image& image, std::int64_t sector, std::int64_t start, std::int64_t length,
                     std::int64_t number = 0) {
    unsigned char* d = image.sector(sector);
    put(d + 16, std::int64_t{2}, 4);
    put(d + 20, std::int64_t{1}, 2);
    put(d + 22, number, 2);
    std::memcpy(d + 25, "+NSR02", 6);
    put(d + 184, std::int64_t{1}, 4);
    put(d + 188, start, 4);
    put(d + 192, length, 4);
    seal(d, 5, sector, 496);
}

// A type 1 partition map, 6 bytes long. Bytes 4-5 carry the partition number it refers to, 0 here;
// a map with 7 there makes the reader report "no partition descriptor numbered 7".
const byte_vector type_1_map{1, 6, 1, 0, 0, 0};

// `map_count` is kept apart from maps.size(), so a test can give a count that disagrees with the
// table, as the "two type 1 maps" case does.
void write_logical_volume(udf_image& image, std::int64_t sector, const byte_vector& maps = type_1_map,
                          std::int64_t map_count = 1, std::int64_t block_size = 2048) {
    unsigned char* d = image.sector(sector);
    put(d + 212, block_size, 4);
    // The location bytes at 252-257 stay zero, which puts the file set at block 0 of partition 0.
    put(d + 248, std::int64_t{4096}, 4);  // the file set: 4096 bytes at block 0, partition 0
    put(d + 264, static_cast<std::int64_t>(maps.size()), 4);
    put(d + 268, map_count, 4);
    put(d + 432, std::int64_t{4096}, 4);  // the integrity sequence at 64
    put(d + 436, std::int64_t{64}, 4);
    // The map table starts at 440.
    std::copy(maps.begin(), maps.end(), d + 440);
    // The CRC length is 440 + table bytes - 16, so the tag covers up to the last map byte; with
    // one map that is 430.
    seal(d, 6, sector, 440 + static_cast<std::int64_t>(maps.size()) - 16);
}

// A terminator is a tag 8 over a zero body of 496 bytes.
void write_terminator(unsigned char* d, std::int64_t location) { seal(d, 8, location, 496); }

// An integrity descriptor of `partitions` partitions, each of `size` blocks.
void write_integrity(udf_image& image, std::int64_t sector, std::int64_t partitions, std::int64_t size) {
    // Bytes 72 and 76 are the partition count and an implementation-use length of 46. The
    // free-space table comes at 80, then the size table.
    unsigned char* d = image.sector(sector);
    put(d + 28, std::int64_t{1}, 4);
    put(d + 72, partitions, 4);
    put(d + 76, std::int64_t{46}, 4);
    // Only the size table is filled: partition i's size sits at 80 + 4n + 4i. With n = 1 that is
    // byte 84; the free-space entries stay zero.
    for (std::int64_t i = 0; i < partitions; ++i) put(d + 80 + 4 * partitions + 4 * i, size, 4);
    // The CRC spans both tables and the 46 trailing bytes. One partition gives 80 + 8 + 46 - 16 =
    // 118, the same length the integrity test reuses.
    seal(d, 9, sector, 80 + 8 * partitions + 46 - 16);
}

// The file set descriptor sits in partition block `block`, and its tag location is that block
// number, not the sector.
void write_file_set(udf_image& image, std::int64_t block, std::int64_t root) {
    unsigned char* d = image.block(block);
    // The root's entry is named by a 2048-byte extent at block `root` of partition 0.
    put(d + 400, std::int64_t{2048}, 4);
    put(d + 404, root, 4);
    seal(d, 256, block, 496);
}

// File entries and identifiers -----------------------------------------------

struct extent_plan {
    // Extent length in bytes, at most 30 bits. The kind is put above it when written.
    std::int64_t length = 0;
    std::int64_t block = 0;
    // The two kind bits over the length: 1 makes an allocated but unrecorded extent and 3 a
    // pointer to more descriptors, as the reader's messages in the tests show.
    int kind = 0;       // 0 recorded
    // Written only for long descriptors (form 1); short ones name no partition.
    int partition = 0;  // of a long descriptor
};

// Tests fill this in field order: file_type, extended, form, length, extents, embedded,
// attributes, descriptors_length.
struct entry_plan {
    int file_type = 5;  // 5 file, 4 directory
    bool extended = false;
    int form = 0;  // ICB flags & 7: 0 short, 1 long, 2 extended, 3 embedded
    std::int64_t length = 0;
    std::vector<extent_plan> extents;
    // The bytes of a form 3 entry, stored where descriptors would go.
    byte_vector embedded;
    std::int64_t attributes = 0;           // L_EA
    // A negative value keeps the byte count written; anything else is stored as L_AD as given, so
    // tests can declare a length the bytes don't match.
    std::int64_t descriptors_length = -1;  // L_AD, when not the extents' own
};

// Bytes before the extended attributes. Descriptor room follows from it: (2048 - 176) / 8 = 234
// short, / 16 = 117 long, and (2048 - 216) / 8 = 229 for an extended entry.
std::int64_t fixed_part(bool extended) { return extended ? 216 : 176; }

void write_entry(udf_image& image, std::int64_t block, const entry_plan& plan) {
    unsigned char* d = image.block(block);
    // The block is cleared first, so fields of a previous entry written to the same block don't
    // linger past the new descriptors.
    std::memset(d, 0, sector_bytes);
    put(d + 20, std::int64_t{4}, 2);  // strategy 4
    put(d + 24, std::int64_t{1}, 2);
    d[27] = static_cast<unsigned char>(plan.file_type);
    // The low 3 bits of the ICB flags select the descriptor form; the 0x0230 bits are the same for
    // every entry written here.
    put(d + 34, std::int64_t{0x0230 | plan.form}, 2);
    put(d + 36, std::int64_t{0xFFFFFFFF}, 4);
    // Information length at 56. Then, for a plain entry, the blocks recorded at 64; for an
    // extended entry, the object size at 64 and the blocks recorded at 72.
    put(d + 56, plan.length, 8);
    // Rounded up to whole blocks: 5000 bytes gives 3, and 0 bytes gives 0.
    std::int64_t blocks = (plan.length + 2047) / 2048;
    if (plan.extended) {
        put(d + 64, plan.length, 8);
        put(d + 72, blocks, 8);
    } else {
        put(d + 64, blocks, 8);
    }
    // L_EA is stored here and L_AD right after it: at 168/172 for a plain entry, 208/212 for an
    // extended one.
    std::int64_t lengths_at = plan.extended ? 208 : 168;
    std::int64_t at = fixed_part(plan.extended) + plan.attributes;
    // The attribute area is filled with 0xEA. The tests only need its length, and the filler shows
    // if an update writes into it.
    std::memset(d + fixed_part(plan.extended), 0xEA, static_cast<std::size_t>(plan.attributes));
    std::int64_t descriptors = 0;
    if (plan.form == 3) {
        std::copy(plan.embedded.begin(), plan.embedded.end(), d + at);
        descriptors = static_cast<std::int64_t>(plan.embedded.size());
    } else {
        std::int64_t size = plan.form == 1 ? 16 : 8;
        for (const extent_plan& e : plan.extents) {
            // The kind sits in bits 30-31 over the length. For example, {5000, 40, 1} stores 5000
            // | 1 << 30.
            put(d + at + descriptors, e.length | std::int64_t{e.kind} << 30, 4);
            put(d + at + descriptors + 4, e.block, 4);
            // Only long descriptors get the partition number at +8. The remaining bytes of the 16
            // stay zero, which extents_of checks.
            if (plan.form == 1) put(d + at + descriptors + 8, std::int64_t{e.partition}, 2);
            descriptors += size;
        }
    }
    // Declaring a length apart from the bytes written lets tests build broken lists. An L_AD of 12
    // is not a multiple of 8, and 40 with form 2 declares extended descriptors that were never
    // written.
    if (plan.descriptors_length >= 0) descriptors = plan.descriptors_length;
    put(d + lengths_at, plan.attributes, 4);
    put(d + lengths_at + 4, descriptors, 4);
    // Tag 261 for a file entry, 266 for an extended one. The CRC covers the fixed part, the
    // attributes and the descriptors, so the bytes past them are left out.
    seal(d, plan.extended ? 266 : 261, block, at + descriptors - 16);
}

// A plain file entry with one recorded short extent of `length` bytes at `block`. For example,
// file_at(40, 5000) spans blocks 40-42.
entry_plan file_at(std::int64_t block, std::int64_t length) { return {5, false, 0, length, {{length, block}}, {}}; }

struct identifier_plan {
    std::string name;
    std::int64_t entry = 0;
    int characteristics = 0;  // 0x02 directory, 0x04 deleted, 0x08 parent
    int partition = 0;
};

// A directory's identifiers, its parent's first: each tagged with the
// block where it starts (`first` + its offset / 2048), or with `first`
// alone for identifiers embedded in their entry.
byte_vector identifiers(std::int64_t first, bool embedded, std::int64_t parent,
                        const std::vector<identifier_plan>& fids) {
    byte_vector data;
    // The parent's identifier comes first, with characteristics 0x0A (directory and parent bits),
    // no name, and the entry `parent`.
    std::vector<identifier_plan> all{{"", parent, 0x0A}};
    all.insert(all.end(), fids.begin(), fids.end());
    for (const identifier_plan& fid : all) {
        // A name is stored after a one-byte compression code (8), so its length is the name's plus
        // one. The parent's identifier has length 0.
        std::size_t name_length = fid.name.empty() ? 0 : fid.name.size() + 1;
        // 38 fixed bytes plus the name, padded to 4. "A.BIN" gives 44, the parent 40, and each
        // 31-character SUB name 72.
        std::size_t size = (38 + name_length + 3) / 4 * 4;
        std::size_t at = data.size();
        data.resize(at + size, 0);
        unsigned char* d = data.data() + at;
        put(d + 16, std::int64_t{1}, 2);
        d[18] = static_cast<unsigned char>(fid.characteristics);
        d[19] = static_cast<unsigned char>(name_length);
        // The named entry is an ICB long descriptor: length 2048 at 20, block at 24, partition at
        // 28. The implementation-use length at 36 stays 0.
        put(d + 20, std::int64_t{2048}, 4);
        put(d + 24, fid.entry, 4);
        put(d + 28, std::int64_t{fid.partition}, 2);
        if (name_length > 0) {
            d[38] = 8;
            std::memcpy(d + 39, fid.name.data(), fid.name.size());
        }
        // An identifier's tag holds the block it starts in. With SUB's 72-byte identifiers, the
        // one at data byte 40 + 27 * 72 = 1984 starts in block 10 and runs into 11; the next one,
        // at 2056, is tagged 11.
        std::int64_t location = embedded ? first : first + static_cast<std::int64_t>(at) / sector_bytes;
        // The CRC covers the identifier and its padding, and nothing past it.
        seal(d, 257, location, static_cast<std::int64_t>(size) - 16);
    }
    return data;
}

// A directory whose identifiers lie in blocks from `data_block` on,
// described by one short (or long) allocation descriptor.
void write_directory(udf_image& image, std::int64_t block, std::int64_t data_block, std::int64_t parent,
                     const std::vector<identifier_plan>& fids, int form = 0) {
    byte_vector data = identifiers(data_block, false, parent, fids);
    // The data may run across several consecutive blocks from `data_block`; SUB's 2920 bytes fill
    // block 10 and part of 11.
    std::copy(data.begin(), data.end(), image.block(data_block));
    auto length = static_cast<std::int64_t>(data.size());
    // One descriptor of exactly the data's length. `form` selects short (0) or long (1).
    write_entry(image, block, {4, false, form, length, {{length, data_block}}, {}});
}

void write_embedded_directory(udf_image& image, std::int64_t block, std::int64_t parent,
                              const std::vector<identifier_plan>& fids) {
    // Every embedded identifier is tagged with the entry's own block, as `identifiers` does when
    // `embedded` is set.
    byte_vector data = identifiers(block, true, parent, fids);
    write_entry(image, block, {4, false, 3, static_cast<std::int64_t>(data.size()), {}, data});
}

// The sound volume -----------------------------------------------------------

// 500 sectors; anchors at 256 and 499; the main sequence at 32 (partition,
// logical volume, terminator), the reserve at 48, the integrity sequence at
// 64; the partition from 257, 200 blocks:
//   0 file set, 1 terminator, 2 root's entry, 3 root's identifiers
//   4 A.BIN      file entry, short descriptor: 5000 bytes at block 40
//   5 L.BIN      file entry, long descriptors: 2048 at 50 and 100 at 51
//   6 X.BIN      extended file entry: 3000 bytes at 60
//   7 E.TXT      file entry with its 5 bytes embedded
//   8 EMPTY      file entry of no descriptor
//   9 SUB/       long descriptor: identifiers in blocks 10-11, one across them,
//                of 40 files whose entries are 100-139, data at 150-189
//  12 EMB/       identifiers embedded in the entry: IN (entry 13, 7 bytes at 70)
//   HARD         a second identifier of A.BIN's entry
//   DEL          a deleted identifier naming block 14 (left blank)
constexpr std::int64_t sub_files = 40;

// Each name is 31 characters, so each identifier takes 72 bytes: after the parent's 40, 28 fit in
// SUB's first block.
std::string sub_name(std::int64_t i) { return "FILE_" + std::to_string(100 + i) + "_WITH_A_LONGER_NAME.DAT"; }

udf_image sound_volume() {
    udf_image image(500);
    write_anchor(image, 256);
    write_anchor(image, 499);
    // Both sequences get identical descriptors, so a reader that compares the reserve with the
    // main one finds no difference.
    for (std::int64_t sequence : {32, 48}) {
        write_partition(image, sequence, 257, 200);
        write_logical_volume(image, sequence + 1);
        write_terminator(image.sector(sequence + 2), sequence + 2);
    }
    // One partition of 200 blocks, matching the partition descriptors.
    write_integrity(image, 64, 1, 200);
    write_terminator(image.sector(65), 65);
    write_file_set(image, 0, 2);
    write_terminator(image.block(1), 1);

    // The root is its own parent: its parent identifier names block 2.
    write_directory(image, 2, 3, 2,
                    {{"A.BIN", 4},
                     {"L.BIN", 5},
                     {"X.BIN", 6},
                     {"E.TXT", 7},
                     {"EMPTY", 8},
                     {"SUB", 9, 0x02},
                     {"EMB", 12, 0x02},
                     {"HARD", 4},
                     {"DEL", 14, 0x04}});
    write_entry(image, 4, file_at(40, 5000));
    write_entry(image, 5, {5, false, 1, 2148, {{2048, 50}, {100, 51}}, {}});
    write_entry(image, 6, {5, true, 0, 3000, {{3000, 60}}, {}});
    write_entry(image, 7, {5, false, 3, 5, {}, {'h', 'e', 'l', 'l', 'o'}});
    write_entry(image, 8, {5, false, 0, 0, {}, {}});
    // Sub file i has its entry at block 100 + i, its data at 150 + i, and a length of 10 + i, all
    // within one block.
    std::vector<identifier_plan> sub;
    for (std::int64_t i = 0; i < sub_files; ++i) {
        sub.push_back({sub_name(i), 100 + i});
        write_entry(image, 100 + i, file_at(150 + i, 10 + i));
    }
    // SUB uses form 1, so its directory data is found through a long descriptor.
    write_directory(image, 9, 10, 2, sub, 1);
    write_embedded_directory(image, 12, 2, {{"IN", 13}});
    write_entry(image, 13, file_at(70, 7));
    return image;
}

using file_key = std::tuple<std::int64_t, bool, std::int64_t, std::int64_t, std::int64_t>;

// Tuple order decides the sort: entry sector first, so lists from the reader and expected lists
// line up after sorting.
file_key key(const udf_file& f) { return {f.entry_sector, f.extended, f.length, f.first, f.descriptor_room}; }

// Sectors are 257 + block. For example, A.BIN's entry at block 4 is 261 and its data at block 40
// is 297. Descriptor room is 234 short, 117 long, or 229 for the extended entry.
std::vector<file_key> sound_files() {
    std::vector<file_key> files{
        {261, false, 5000, 297, 234},  // A.BIN, listed once for its two identifiers
        {262, false, 2148, 307, 117},  // L.BIN: long descriptors, 16 bytes each
        {263, true, 3000, 317, 229},   // X.BIN: (2048 - 216) / 8
        {264, false, 5, -1, 234},      // E.TXT: embedded
        {265, false, 0, -1, 234},      // EMPTY: no extent
        {270, false, 7, 327, 234},     // EMB/IN
    };
    // Sub file i: entry at 257 + 100 + i = 357 + i, data at 257 + 150 + i = 407 + i.
    for (std::int64_t i = 0; i < sub_files; ++i) files.push_back({357 + i, false, 10 + i, 407 + i, 234});
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<file_key> files_of(const udf_volume& volume) {
    std::vector<file_key> files;
    for (const udf_file& f : volume.files) files.push_back(key(f));
    std::sort(files.begin(), files.end());
    return files;
}

// Joins the stop reason and every problem into one text, used as a failure message.
std::string all_problems(const udf_volume& volume) {
    std::string text = volume.stopped.empty() ? "" : "stopped: " + volume.stopped + "\n";
    for (const std::string& problem : volume.problems) text += problem + "\n";
    return text;
}

// True when the words appear anywhere in the stop reason or in any problem. This is a substring
// match, so tests give fragments.
bool mentions(const udf_volume& volume, const std::string& words) {
    if (volume.stopped.find(words) != std::string::npos) return true;
    return std::any_of(volume.problems.begin(), volume.problems.end(),
                       [&](const std::string& p) { return p.find(words) != std::string::npos; });
}

// The reader's structures are half-open sector ranges [first, second).
bool covered(const udf_volume& volume, std::int64_t sector) {
    return std::any_of(volume.structures.begin(), volume.structures.end(),
                       [&](const auto& range) { return range.first <= sector && sector < range.second; });
}

// No read outside the image; no sector read more often than its roles
// allow (an anchor place, each sequence, the integrity sequence, the
// partition): a sector of the partition, beyond the sequences, once.
void expect_bounded_reads(const udf_image& image) {
    EXPECT_EQ(image.outside_reads, 0);
    for (auto [sector, times] : image.reads) {
        // A sector below the partition can be read up to four times, once for each role it may
        // have. A partition sector, the anchor at 499 included, must be read at most once.
        EXPECT_LE(times, sector >= image.partition ? 1 : 4) << "sector " << sector;
    }
}

// The reader ----------------------------------------------------------------

TEST(ReadUdfVolume, SoundVolume) {
    udf_image image = sound_volume();
    udf_volume volume = read_volume(image);
    ASSERT_TRUE(volume.usable) << all_problems(volume);
    EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
    EXPECT_EQ(volume.partition_start, 257);
    EXPECT_EQ(volume.partition_length, 200);
    // The sectors of the good partition descriptors: the main sequence's, then the reserve's.
    EXPECT_EQ(volume.partition_descriptors, (std::vector<std::int64_t>{32, 48}));
    EXPECT_EQ(volume.integrity_sector, 64);
    EXPECT_EQ(volume.partition_index, 0);
    EXPECT_EQ(volume.anchor_model, 256);
    EXPECT_EQ(volume.anchors, (std::vector<std::int64_t>{256, 499}));
    EXPECT_EQ(files_of(volume), sound_files());

    // Anchors, both sequences' extents (16 sectors each), the integrity
    // extent, the file set, every entry, every directory's data; not the
    // files' data, nor the blank or deleted entry's block.
    std::vector<std::int64_t> structures{256, 499, 32, 47, 48, 63, 64, 65};
    // Blocks 100 and 139 are the first and the last of SUB's file entries.
    for (std::int64_t block : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 100, 139}) structures.push_back(257 + block);
    for (std::int64_t sector : structures) EXPECT_TRUE(covered(volume, sector)) << "sector " << sector;
    // Block 14 is the deleted identifier's entry; the others are file data blocks, the first and
    // last of SUB's among them.
    for (std::int64_t block : {14, 40, 50, 51, 60, 70, 150, 189}) {
        EXPECT_FALSE(covered(volume, 257 + block)) << "block " << block;
    }
    // A strict less-than means the ranges are sorted with a gap between each two, so touching ones
    // must have been merged.
    for (std::size_t i = 1; i < volume.structures.size(); ++i) {
        EXPECT_LT(volume.structures[i - 1].second, volume.structures[i].first) << "sorted, touching ones merged";
    }

    // Every sector read once: no anchor place twice, no block twice.
    EXPECT_EQ(image.outside_reads, 0);
    // Stronger than expect_bounded_reads: on a sound volume every sector read at all is read
    // exactly once.
    for (auto [sector, times] : image.reads) EXPECT_EQ(times, 1) << "sector " << sector;
    EXPECT_EQ(image.reads.count(257 + 14), 0u) << "a deleted identifier's entry is not read";
}

// Each case damages or moves anchors on the sound volume. The volume must stay fully readable from
// whichever anchor is good.
TEST(ReadUdfVolume, AnchorPlaces) {
    // Which of 256, last - 256 and last hold a good anchor (500 sectors:
    // last is 499, last - 256 is 243), and which one is read on.
    struct anchor_case {
        const char* name;
        std::function<void(udf_image&)> change;
        std::vector<std::int64_t> anchors;
        std::int64_t model;
        const char* told;
    } cases[] = {
        {"256 and last", [](udf_image&) {}, {256, 499}, 256, ""},
        {"all three", [](udf_image& i) { write_anchor(i, 243); }, {243, 256, 499}, 256, ""},
        {"bad checksum at 256", [](udf_image& i) { i.sector(256)[4] ^= 1; }, {499}, 499, "checksum"},
        {"bad CRC at 256", [](udf_image& i) { i.sector(256)[100] = 1; }, {499}, 499, "CRC is wrong"},
        {"256 tagged for another sector",
         [](udf_image& i) {
             // The location now names sector 257. recheck repairs the checksum only, since the CRC
             // does not cover the tag, so the location alone is wrong.
             put(i.sector(256) + 12, std::int64_t{257}, 4);
             recheck(i.sector(256));
         },
         {499},
         499,
         "tag location is 257, not 256"},
        {"only last - 256",
         [](udf_image& i) {
             // Both usual anchor places are blanked, so only sector 243 (last - 256) can give an
             // anchor.
             std::memset(i.sector(256), 0, 2048);
             std::memset(i.sector(499), 0, 2048);
             write_anchor(i, 243);
         },
         {243},
         243,
         "sector 256"},
        {"a damaged end anchor",
         [](udf_image& i) {
             // A CRC length of 2040 would need bytes 16 to 2055, past the 2048-byte sector.
             put(i.sector(499) + 10, std::int64_t{2040}, 2);
             recheck(i.sector(499));
         },
         {256},
         256,
         "CRC length 2040 runs past"},
    };
    for (const anchor_case& c : cases) {
        SCOPED_TRACE(c.name);
        udf_image image = sound_volume();
        c.change(image);
        udf_volume volume = read_volume(image);
        EXPECT_TRUE(volume.usable) << all_problems(volume);
        EXPECT_EQ(volume.anchors, c.anchors);
        EXPECT_EQ(volume.anchor_model, c.model);
        // An empty `told` means no message is expected for this case.
        if (*c.told) {
            EXPECT_TRUE(mentions(volume, c.told)) << all_problems(volume);
        }
        EXPECT_EQ(files_of(volume), sound_files());
        expect_bounded_reads(image);
    }
}

TEST(ReadUdfVolume, NoAnchorStops) {
    udf_image image = sound_volume();
    // Blanking both anchors leaves none; sector 243 never held one.
    std::memset(image.sector(256), 0, 2048);
    std::memset(image.sector(499), 0, 2048);
    udf_volume volume = read_volume(image);
    EXPECT_FALSE(volume.usable);
    EXPECT_TRUE(mentions(volume, "no anchor")) << volume.stopped;
    EXPECT_TRUE(volume.anchors.empty());
    EXPECT_EQ(volume.anchor_model, -1);
    EXPECT_TRUE(volume.files.empty());

    // Too small an image to hold sector 256: nothing outside it is asked for.
    udf_image small(100);
    volume = read_volume(small);
    EXPECT_FALSE(volume.usable);
    EXPECT_EQ(small.outside_reads, 0);
    udf_image empty(0);
    volume = read_volume(empty);
    EXPECT_FALSE(volume.usable);
    EXPECT_EQ(empty.outside_reads, 0);
}

// The four ways a tag goes wrong, each applied to a descriptor in place.
struct tag_damage {
    const char* name;
    void (*apply)(unsigned char* descriptor);
    const char* told;
};

// Byte 17 is covered by the CRC but not by the checksum, so the CRC damage leaves the checksum
// right. The location and CRC length damages redo the checksum, so only the field itself is wrong;
// 16 + 2033 = 2049 runs one byte past the block.
const tag_damage tag_damages[] = {
    {"checksum", [](unsigned char* d) { d[4] ^= 0x40; }, "checksum is wrong"},
    {"CRC", [](unsigned char* d) { d[17] ^= 0x01; }, "CRC is wrong"},
    {"location",
     [](unsigned char* d) {
         put(d + 12, get(d + 12, 4) + 1, 4);
         recheck(d);
     },
     "tag location"},
    {"CRC length past the block",
     [](unsigned char* d) {
         put(d + 10, std::int64_t{2033}, 2);
         recheck(d);
     },
     "CRC length 2033 runs past"},
};

TEST(ReadUdfVolume, DamagedMainSequenceFallsBackOnTheReserve) {
    for (const tag_damage& damage : tag_damages) {
        // Sector 32 is the main partition descriptor and 33 its logical volume descriptor.
        for (std::int64_t sector : {32, 33}) {  // its partition descriptor, its logical volume descriptor
            SCOPED_TRACE(std::string(damage.name) + " at sector " + std::to_string(sector));
            udf_image image = sound_volume();
            damage.apply(image.sector(sector));
            udf_volume volume = read_volume(image);
            ASSERT_TRUE(volume.usable) << all_problems(volume);
            EXPECT_TRUE(mentions(volume, "the main volume descriptor sequence")) << all_problems(volume);
            EXPECT_TRUE(mentions(volume, damage.told)) << all_problems(volume);
            EXPECT_TRUE(mentions(volume, "the reserve one is used")) << all_problems(volume);
            // A good main partition descriptor before the damage is still given.
            std::vector<std::int64_t> descriptors{32, 48};
            // Damage at 32 leaves the main sequence with no partition descriptor; damage at 33
            // comes after a good one at 32, which is kept.
            if (sector == 32) descriptors = {48};
            EXPECT_EQ(volume.partition_descriptors, descriptors);
            EXPECT_EQ(files_of(volume), sound_files());
            expect_bounded_reads(image);
        }
    }
}

// Sectors 257 and 259 are blocks 0 and 2: the file set and the root's entry. Any damage there, or
// to both partition descriptors, must stop the read.
TEST(ReadUdfVolume, DamagedWayInStops) {
    // Each damage on a structure the whole tree hangs from.
    struct place {
        const char* name;
        std::vector<std::int64_t> sectors;
        const char* stopped;
    } places[] = {
        {"both partition descriptors", {32, 48}, "the reserve one"},
        {"the file set descriptor", {257}, "the file set descriptor"},
        {"the root's entry", {259}, "the file set descriptor's root"},
    };
    for (const place& p : places) {
        for (const tag_damage& damage : tag_damages) {
            SCOPED_TRACE(std::string(p.name) + ": " + damage.name);
            udf_image image = sound_volume();
            // Both partition descriptors are damaged, so no sequence can give one.
            for (std::int64_t sector : p.sectors) damage.apply(image.sector(sector));
            udf_volume volume = read_volume(image);
            EXPECT_FALSE(volume.usable);
            EXPECT_NE(volume.stopped.find(p.stopped), std::string::npos) << volume.stopped;
            EXPECT_NE(volume.stopped.find(damage.told), std::string::npos) << volume.stopped;
            EXPECT_TRUE(volume.files.empty());
            expect_bounded_reads(image);
        }
    }
}

TEST(ReadUdfVolume, DamagedEntriesAndIdentifiersAreToldAndLeft) {
    for (const tag_damage& damage : tag_damages) {
        SCOPED_TRACE(damage.name);
        // A.BIN's entry: the file is left out, its hard link too.
        udf_image image = sound_volume();
        damage.apply(image.block(4));
        udf_volume volume = read_volume(image);
        EXPECT_TRUE(volume.usable) << all_problems(volume);
        // The message names the block and its sector: 4 and 257 + 4 = 261.
        EXPECT_TRUE(mentions(volume, "the entry at block 4 (sector 261): ")) << all_problems(volume);
        EXPECT_TRUE(mentions(volume, damage.told)) << all_problems(volume);
        std::vector<file_key> expected = sound_files();
        // Only A.BIN's key goes. HARD names the same entry, and it was never listed apart.
        expected.erase(std::find(expected.begin(), expected.end(), file_key{261, false, 5000, 297, 234}));
        EXPECT_EQ(files_of(volume), expected);
        expect_bounded_reads(image);
    }
    // The first identifier of SUB's second block, whose tag location is 11:
    // the directory ends there, the files named before it stay.
    for (const tag_damage& damage : tag_damages) {
        SCOPED_TRACE(std::string("identifier: ") + damage.name);
        udf_image image = sound_volume();
        // Byte 2056 of SUB's data: the parent's 40 bytes and 28 identifiers of 72, putting it 8
        // bytes into block 11.
        std::int64_t at = 40 + 28 * 72;  // the parent's 40 bytes, then 72 a file
        unsigned char fid[80];
        std::memcpy(fid, image.block(10) + at, 80);
        damage.apply(fid);
        // The damaged copy goes back to the same data offset. Each damage changes only the first
        // 16 bytes, inside the identifier's 72.
        std::memcpy(image.block(10) + at, fid, 80);
        udf_volume volume = read_volume(image);
        EXPECT_TRUE(mentions(volume, "identifier at byte " + std::to_string(at))) << all_problems(volume);
        EXPECT_TRUE(mentions(volume, damage.told)) << all_problems(volume);
        // The 28 SUB files named before the damaged identifier stay; the 12 after it are lost.
        EXPECT_EQ(volume.files.size(), sound_files().size() - (sub_files - 28));
    }
}

TEST(ReadUdfVolume, IdentifierCrcLengthMustCoverItsPaddingOnly) {
    // The CRC length of an identifier is held to the identifier's own bytes,
    // not to the block's: one of 72 bytes with a CRC length of 60 (past its
    // 56) is refused even though the bytes are there.
    udf_image image = sound_volume();
    // SUB's first identifier: 72 bytes at byte 40 of block 10.
    unsigned char* fid = image.block(10) + 40;
    // A CRC length of 60 covers bytes 16-75, 4 past the identifier, yet still inside the block.
    seal(fid, 257, 10, 60);
    udf_volume volume = read_volume(image);
    EXPECT_TRUE(mentions(volume, "CRC length 60 runs past its 72 bytes")) << all_problems(volume);
    // The directory ends at its first identifier, so none of the 40 SUB files is listed.
    EXPECT_EQ(volume.files.size(), sound_files().size() - sub_files);
}

TEST(ReadUdfVolume, LoopsAndSharedBlocksAreReadOnce) {
    udf_image image = sound_volume();
    // SUB names the root, itself and EMB again; EMB's file names its own
    // directory's entry as a file's data block. A file's entry named by two
    // identifiers is listed once.
    std::vector<identifier_plan> sub{{"ROOT", 2, 0x02}, {"SELF", 9, 0x02}, {"EMB2", 12, 0x02}, {"A2", 4}};
    // Rewritten as a long-descriptor directory, so SUB's data is four identifiers in block 10.
    write_directory(image, 9, 10, 2, sub, 1);
    // A directory whose data is the root's identifiers block.
    write_entry(image, 14, {4, false, 0, 100, {{100, 3}}, {}});
    // The root is rewritten to name only A.BIN, SUB, EMB and the new SHARED. L.BIN, X.BIN, E.TXT
    // and EMPTY are no longer reachable.
    write_directory(image, 2, 3, 2, {{"A.BIN", 4}, {"SUB", 9, 0x02}, {"EMB", 12, 0x02}, {"SHARED", 14, 0x02}});
    udf_volume volume = read_volume(image);
    ASSERT_TRUE(volume.usable) << all_problems(volume);
    // Each entry or data block met a second time is reported and not walked again: the root
    // through ROOT, SUB through SELF, EMB through EMB2, and block 3 through SHARED.
    EXPECT_TRUE(mentions(volume, "its entry at block 2 (sector 259) was met before")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "its entry at block 9 (sector 266) was met before")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "its entry at block 12 (sector 269) was met before")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "its data at block 3 (sector 260) was met before")) << all_problems(volume);
    // Only A.BIN (261) and EMB's IN (270) remain, each once, though A.BIN is named three times.
    EXPECT_EQ(files_of(volume), (std::vector<file_key>{{261, false, 5000, 297, 234}, {270, false, 7, 327, 234}}));
    expect_bounded_reads(image);
}

TEST(ReadUdfVolume, DeepTreesStopAtTheDepthCap) {
    // A chain of 70 directories, each embedded in its entry and naming the
    // next one; the file at the bottom is out of reach.
    udf_image image = sound_volume();
    // The root now names only D at block 20.
    write_directory(image, 2, 3, 2, {{"D", 20, 0x02}});
    for (std::int64_t level = 0; level < 70; ++level) {
        // Level k's entry is at 20 + k, its parent is 2 for k = 0 and 19 + k otherwise, and it
        // names 21 + k. The 70th level (block 89) names block 90.
        write_embedded_directory(image, 20 + level, level == 0 ? 2 : 19 + level, {{"D", 21 + level, 0x02}});
    }
    // Block 90 holds a plain file entry, reached only below 70 directory levels.
    write_entry(image, 90, file_at(95, 1));
    udf_volume volume = read_volume(image);
    EXPECT_TRUE(volume.usable);
    EXPECT_TRUE(mentions(volume, "64 levels deep")) << all_problems(volume);
    EXPECT_TRUE(volume.files.empty());
    expect_bounded_reads(image);
}

TEST(ReadUdfVolume, WhatLiesOutsideIsToldAndNotFollowed) {
    struct outside_case {
        const char* name;
        std::function<void(udf_image&)> change;
        const char* told;
        std::size_t files;  // of the sound volume's
    } cases[] = {
        {"an identifier naming a block past the partition",
         [](udf_image& i) {
             // The root now names only A.BIN and two entries past the 200-block partition, one at
             // the largest 32-bit block.
             write_directory(i, 2, 3, 2, {{"A.BIN", 4}, {"FAR", 5000}, {"FARTHER", 0xFFFFFFFF}});
         },
         "block 5000 lies outside the partition", 1},
        {"an identifier naming another partition",
         [](udf_image& i) {
             // The fourth field is the identifier's partition reference, 1 here.
             write_directory(i, 2, 3, 2, {{"A.BIN", 4}, {"OTHER", 5, 0, 1}});
         },
         "partition reference 1", 1},
        {"a file's extent beyond the image", [](udf_image& i) { write_entry(i, 4, file_at(199, 5000)); },
         "its data, 3 blocks from block 199, runs outside", sound_files().size()},
        {"a directory's extent beyond the image",
         [](udf_image& i) {
             // A long descriptor of the directory at block 0x7FFFFFFF, far past both the partition
             // and the image.
             write_entry(i, 9, {4, false, 1, 4096, {{4096, 0x7FFFFFFF}}, {}});
         },
         "runs outside the partition or the image; not read", sound_files().size() - sub_files},
        {"a directory of unrecorded extents",
         [](udf_image& i) {
             // Kind 1: allocated, not recorded.
             write_entry(i, 9, {4, false, 1, 4096, {{4096, 10, 1}}, {}});
         },
         "(not recorded) is not followed", sound_files().size() - sub_files},
        {"a directory continued in another descriptor block",
         [](udf_image& i) {
             // Kind 3: the extent points at more allocation descriptors.
             write_entry(i, 9, {4, false, 1, 4096, {{2048, 10, 3}}, {}});
         },
         "(more allocation descriptors) is not followed", sound_files().size() - sub_files},
        {"a directory whose extents are shorter than its length",
         [](udf_image& i) {
             // One extent of 40 + 72 * 3 = 256 bytes against a stated length of 1000000, so the
             // parent and three SUB identifiers are read and three files kept.
             write_entry(i, 9, {4, false, 1, 1000000, {{40 + 72 * 3, 10}}, {}});
         },
         "fewer than its length 1000000", sound_files().size() - sub_files + 3},
        {"a directory of extended descriptors",
         [](udf_image& i) {
             // Form 2 with an L_AD of 40 and no descriptor bytes written.
             write_entry(i, 9, {4, false, 2, 4096, {}, {}, 0, 40});
         },
         "extended allocation descriptors are not covered", sound_files().size() - sub_files},
        {"descriptors running past the entry's block",
         [](udf_image& i) {
             write_entry(i, 4, file_at(40, 5000));
             // L_EA 1000 and L_AD 900: 176 + 1000 + 900 = 2076, past the 2048-byte block.
             put(i.block(4) + 168, std::int64_t{1000}, 4);
             put(i.block(4) + 172, std::int64_t{900}, 4);
             // Resealed over 160 bytes, the fixed part alone, so the tag is sound and only the
             // lengths are wrong.
             seal(i.block(4), 261, 4, 160);
         },
         "run past its block", sound_files().size() - 1},
        {"an embedded directory longer than its data",
         [](udf_image& i) {
             byte_vector data = identifiers(12, true, 2, {{"IN", 13}});
             // A stated length of 4000 against the few bytes of its one identifier.
             write_entry(i, 12, {4, false, 3, 4000, {}, data});
         },
         "embedded data is shorter than its length", sound_files().size() - 1},
        {"a partition past the end of the image",
         [](udf_image& i) {
             // Both sequences' partition descriptors claim 100000 blocks from sector 257, far past
             // the 500-sector image.
             write_partition(i, 32, 257, 100000);
             write_partition(i, 48, 257, 100000);
         },
         "runs past the end of the image; only its blocks inside the image are read", sound_files().size()},
    };
    for (const outside_case& c : cases) {
        SCOPED_TRACE(c.name);
        udf_image image = sound_volume();
        c.change(image);
        udf_volume volume = read_volume(image);
        EXPECT_TRUE(volume.usable) << all_problems(volume);
        EXPECT_TRUE(mentions(volume, c.told)) << all_problems(volume);
        EXPECT_EQ(volume.files.size(), c.files) << all_problems(volume);
        for (const udf_file& f : volume.files) {
            // Any first sector given must keep the file's whole blocks inside the image. The 5000
            // bytes at 199 end at 257 + 199 + 3 = 459.
            EXPECT_TRUE(f.first == -1 || f.first + (f.length + 2047) / 2048 <= image.sectors());
        }
        for (const auto& [first, end] : volume.structures) {
            // Every structure range is non-empty and lies inside the image.
            EXPECT_TRUE(0 <= first && first < end && end <= image.sectors()) << first << "-" << end;
        }
        expect_bounded_reads(image);
    }
}

TEST(ReadUdfVolume, PartitionStartingPastTheImageStops) {
    udf_image image = sound_volume();
    // Both partition descriptors move the start to 600, past the 500-sector image, so no block of
    // the tree can be read.
    write_partition(image, 32, 600, 10);
    write_partition(image, 48, 600, 10);
    udf_volume volume = read_volume(image);
    EXPECT_FALSE(volume.usable);
    EXPECT_TRUE(mentions(volume, "the partition starts at sector 600, past the end of the image")) << volume.stopped;
    expect_bounded_reads(image);
}

TEST(ReadUdfVolume, LogicalVolumesNotCoveredStop) {
    struct lvd_case {
        const char* name;
        byte_vector maps;
        std::int64_t count, block_size;
        const char* stopped;
    } cases[] = {
        {"512-byte blocks", type_1_map, 1, 512, "a logical block size of 512 bytes"},
        {"a metadata partition",
         {1, 6, 1, 0, 0, 0, 2, 64, 0, 0},
         2,
         2048,
         "a type 2 partition map (virtual, sparable or metadata partition)"},
        {"two type 1 maps", {1, 6, 1, 0, 0, 0, 1, 6, 1, 0, 1, 0}, 2, 2048, "2 partition maps"},
        {"no map", {}, 0, 2048, "0 partition maps"},
        {"a map of another type", {5, 6, 1, 0, 0, 0}, 1, 2048, "one of type 5"},
        {"a map naming no partition descriptor", {1, 6, 1, 0, 7, 0}, 1, 2048, "no partition descriptor numbered 7"},
    };
    for (const lvd_case& c : cases) {
        SCOPED_TRACE(c.name);
        udf_image image = sound_volume();
        // Both the main (33) and the reserve (49) logical volume descriptors are replaced. Each
        // sector is blanked first, so an old map byte can't outlive a shorter table.
        for (std::int64_t sector : {33, 49}) {
            std::memset(image.sector(sector), 0, 2048);
            write_logical_volume(image, sector, c.maps, c.count, c.block_size);
        }
        udf_volume volume = read_volume(image);
        EXPECT_FALSE(volume.usable);
        EXPECT_NE(volume.stopped.find(c.stopped), std::string::npos) << volume.stopped;
        EXPECT_TRUE(volume.files.empty());
    }
}

TEST(ReadUdfVolume, SequencesAndIntegrity) {
    // A second partition descriptor in the main sequence, numbered 1, is
    // not ours; the integrity sequence's last good descriptor is the one.
    udf_image image = sound_volume();
    // The main sequence becomes: partition number 1 at 32, partition number 0 at 33, the logical
    // volume at 34, the terminator at 35. The reserve stays as built.
    write_partition(image, 32, 300, 5, 1);
    write_partition(image, 33, 257, 200, 0);
    write_logical_volume(image, 34);
    write_terminator(image.sector(35), 35);
    // A second integrity descriptor of two partitions at 65, after the one at 64, then a
    // terminator at 66.
    write_integrity(image, 65, 2, 200);
    write_terminator(image.sector(66), 66);
    udf_volume volume = read_volume(image);
    ASSERT_TRUE(volume.usable) << all_problems(volume);
    // Sector 32's partition is numbered 1, which the map does not name, so 33 is the main one
    // listed.
    EXPECT_EQ(volume.partition_descriptors, (std::vector<std::int64_t>{33, 48}));
    EXPECT_EQ(volume.integrity_sector, 65);
    EXPECT_EQ(files_of(volume), sound_files());

    // Integrity descriptors whose tables do not fit are not used.
    image = sound_volume();
    // A partition count of 0.
    write_integrity(image, 64, 0, 200);
    volume = read_volume(image);
    EXPECT_EQ(volume.integrity_sector, -1);
    EXPECT_TRUE(mentions(volume, "do not fit")) << all_problems(volume);
    image = sound_volume();
    // 300 partitions need 80 + 8 * 300 bytes of tables, past the 2048-byte descriptor.
    write_integrity(image, 64, 300, 200);
    volume = read_volume(image);
    EXPECT_EQ(volume.integrity_sector, -1);

    // Reserve descriptors that differ from the main ones are told.
    image = sound_volume();
    // The reserve partition descriptor gets one block fewer than the main one's 200.
    write_partition(image, 48, 257, 199);
    volume = read_volume(image);
    EXPECT_TRUE(volume.usable);
    EXPECT_TRUE(mentions(volume, "sector 48: this partition descriptor differs")) << all_problems(volume);
}

// A first sector is given only when all descriptors form one recorded run of partition 0, each
// extent but the last of whole blocks, with extent lengths summing to the file length.
TEST(ReadUdfVolume, FirstSectorOnlyForOneRecordedRun) {
    // A.BIN's entry (block 4) with each list of allocation descriptors.
    struct run_case {
        const char* name;
        entry_plan entry;
        std::int64_t first;
    } cases[] = {
        {"one extent", file_at(40, 5000), 297},
        {"two following extents", {5, false, 0, 4096 + 5, {{4096, 40}, {5, 42}}, {}}, 297},
        {"long, in order", {5, false, 1, 2048 + 5, {{2048, 40}, {5, 41}}, {}}, 297},
        {"a gap between extents", {5, false, 0, 4096 + 5, {{4096, 40}, {5, 43}}, {}}, -1},
        {"extents out of order", {5, false, 0, 4096 + 5, {{4096, 42}, {5, 40}}, {}}, -1},
        {"a first extent not of whole blocks", {5, false, 0, 2000 + 5, {{2000, 40}, {5, 41}}, {}}, -1},
        {"allocated, not recorded", {5, false, 0, 5000, {{5000, 40, 1}}, {}}, -1},
        {"another partition", {5, false, 1, 5000, {{5000, 40, 0, 1}}, {}}, -1},
        {"extents shorter than the length", {5, false, 0, 5001, {{5000, 40}}, {}}, -1},
        {"extents longer than the length", {5, false, 0, 4999, {{5000, 40}}, {}}, -1},
        {"a descriptor list of a broken length", {5, false, 0, 5000, {{5000, 40}}, {}, 0, 12}, -1},
        {"extended descriptors", {5, false, 2, 5000, {}, {}, 0, 20}, -1},
        {"a length of 0 ends the list", {5, false, 0, 5000, {{5000, 40}, {0, 0}, {7, 99}}, {}}, 297},
        {"extended attributes before the descriptors", {5, false, 0, 5000, {{5000, 40}}, {}, 24}, 297},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        udf_image image = sound_volume();
        write_entry(image, 4, c.entry);
        udf_volume volume = read_volume(image);
        ASSERT_TRUE(volume.usable) << all_problems(volume);
        auto a = std::find_if(volume.files.begin(), volume.files.end(),
                              [](const udf_file& f) { return f.entry_sector == 261; });
        ASSERT_NE(a, volume.files.end());
        EXPECT_EQ(a->first, c.first);
        EXPECT_EQ(a->length, c.entry.length);
        // This expects the reader to give the room left after the fixed part and the attributes.
        // Every non-long form, embedded and extended included, is divided by 8.
        EXPECT_EQ(a->descriptor_room, (2048 - 176 - c.entry.attributes) / (c.entry.form == 1 ? 16 : 8));
    }
}

// The updates ---------------------------------------------------------------

TEST(UdfCrc, KnownValuesAndTheTagSeal) {
    const std::string check = "123456789";
    // "123456789" is the usual check string; 0x31C3 is its value for this CRC, polynomial 0x1021
    // with an initial value of 0.
    EXPECT_EQ(udf_crc(reinterpret_cast<const unsigned char*>(check.data()), 9), 0x31C3);
    byte_vector zeros(496, 0);
    EXPECT_EQ(udf_crc(zeros.data(), 496), 0);
    EXPECT_EQ(udf_crc(zeros.data(), 0), 0);
    byte_vector noise(2048);
    // An arbitrary, non-repeating byte pattern. 2032 is the most a tag's CRC can cover: 2048 - 16.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 131 + i / 7);
    EXPECT_EQ(udf_crc(noise.data(), 2032), bitwise_crc(noise.data(), 2032));

    // udf_seal_tag: CRC, CRC length, then the checksum over them.
    byte_vector d = noise;
    put(d.data(), std::int64_t{261}, 2);
    put(d.data() + 12, std::int64_t{77}, 4);
    // Seals over 500 bytes with the identifier (261) and location (77) already in place.
    udf_seal_tag(d.data(), 500);
    EXPECT_EQ(get(d.data() + 8, 2), bitwise_crc(d.data() + 16, 500));
    EXPECT_EQ(get(d.data() + 10, 2), 500);
    EXPECT_EQ(d[4], checksum(d.data()));
    EXPECT_TRUE(udf_tag_ok(d.data(), 261, 77));
    EXPECT_FALSE(udf_tag_ok(d.data(), 266, 77));
    EXPECT_FALSE(udf_tag_ok(d.data(), 261, 78));
    // 77 + 2^32 has the same low 32 bits as the stored 77, so refusing it shows the location is
    // compared in full, not truncated.
    EXPECT_FALSE(udf_tag_ok(d.data(), 261, 77 + (std::int64_t{1} << 32)));
    // 2032 ends the CRC exactly at the block's end, which is still accepted.
    udf_seal_tag(d.data(), 2032);
    EXPECT_TRUE(udf_tag_ok(d.data(), 261, 77));
    // 2033 reaches one byte past the block, and recheck keeps the checksum right.
    put(d.data() + 10, std::int64_t{2033}, 2);
    recheck(d.data());
    EXPECT_FALSE(udf_tag_ok(d.data(), 261, 77)) << "a CRC length past the block";
}

TEST(UdfDescriptorsNeeded, Cases) {
    for (auto [size, needed] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {1, 1}, {max_extent, 1}, {max_extent + 1, 2}, {3 * max_extent, 3}, {3 * max_extent + 1, 4}}) {
        EXPECT_EQ(udf_descriptors_needed(size), needed) << size;
    }
}

// An entry block as the updater gets it: of the given form, with its
// descriptors, then noise (which an update must leave alone) past them.
byte_vector entry_block(bool extended, int form, std::int64_t attributes = 0,
                        std::vector<extent_plan> extents = {{5000, 40}}, std::int64_t block = 4) {
    // A scratch image of 300 sectors, enough for block 4 at sector 261.
    udf_image image(300);
    std::int64_t length = 0;
    // The entry's length is the sum of its extents, so the extents cover it exactly.
    for (const extent_plan& e : extents) length += e.length;
    write_entry(image, block, {5, extended, form, length, extents, {}, attributes});
    byte_vector entry(image.block(block), image.block(block) + 2048);
    // Counts 16 bytes per descriptor whatever the form. With short descriptors, the 8n bytes after
    // them stay zero and the noise starts at 16n.
    std::int64_t end = fixed_part(extended) + attributes + static_cast<std::int64_t>(extents.size()) * 16;
    // Noise of i * 7. An update that touches bytes past its own fields changes one of them.
    for (std::int64_t i = end; i < 2048; ++i) entry[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7);
    // The CRC covers only the fixed part, the attributes and the descriptors, so the noise lies
    // outside it.
    seal(entry.data(), extended ? 266 : 261, block,
         fixed_part(extended) + attributes + static_cast<std::int64_t>(extents.size()) * (form == 1 ? 16 : 8) - 16);
    return entry;
}

// The extents the entry's descriptors give: (length, block) each.
std::vector<std::pair<std::int64_t, std::int64_t>> extents_of(const byte_vector& entry, bool extended, int form) {
    std::int64_t fixed = fixed_part(extended);
    std::int64_t lengths_at = extended ? 208 : 168;
    // Descriptors start after the fixed part and the L_AD stored in the entry.
    std::int64_t at = fixed + get(entry.data() + lengths_at, 4);
    std::int64_t size = form == 1 ? 16 : 8;
    std::vector<std::pair<std::int64_t, std::int64_t>> extents;
    // Walks L_AD bytes in steps of the descriptor size. A length that is not a multiple of it
    // still reads a last partial step.
    for (std::int64_t i = 0; i < get(entry.data() + lengths_at + 4, 4); i += size) {
        const unsigned char* d = entry.data() + at + i;
        // The length is the raw 4 bytes, kind bits included. For a recorded extent that equals the
        // length.
        extents.push_back({get(d, 4), get(d + 4, 4)});
        if (form == 1) {
            // A long descriptor written by the update must name partition 0 and leave its
            // implementation-use bytes zero.
            EXPECT_TRUE(std::all_of(d + 8, d + 16, [](unsigned char b) { return b == 0; }));
        }
    }
    return extents;
}

TEST(UdfSetFileExtent, EveryFormAndSize) {
    const std::int64_t start = 257;
    for (bool extended : {false, true}) {
        for (int form : {0, 1}) {
            for (std::int64_t attributes : {std::int64_t{0}, std::int64_t{40}}) {
                for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2048}, max_extent,
                                          max_extent + 5000, (std::int64_t{5} << 30) + 3}) {
                    SCOPED_TRACE(std::string(extended ? "extended, " : "") + (form == 1 ? "long, " : "short, ") +
                                 std::to_string(attributes) + " attribute bytes, size " + std::to_string(size));
                    // Three descriptors before the update, so that a smaller list leaves old bytes to clear.
                    byte_vector before = entry_block(extended, form, attributes, {{4096, 40}, {4096, 42}, {5, 44}});
                    byte_vector entry = before;
                    const std::int64_t first = 1000;
                    // Sector 1000 is block 743 of a partition starting at 257.
                    ASSERT_TRUE(udf_set_file_extent(entry.data(), start, first, size));
                    // The tag must still name block 4, which is what entry_block sealed.
                    EXPECT_TRUE(udf_tag_ok(entry.data(), extended ? 266 : 261, 4));

                    std::int64_t count = udf_descriptors_needed(size);
                    std::int64_t each = form == 1 ? 16 : 8;
                    std::int64_t lengths_at = extended ? 208 : 168;
                    std::int64_t at = fixed_part(extended) + attributes;
                    std::int64_t blocks = (size + 2047) / 2048;
                    EXPECT_EQ(get(entry.data() + 56, 8), size);
                    if (extended) {
                        EXPECT_EQ(get(entry.data() + 64, 8), size);
                    }
                    // Blocks recorded are the size rounded up to blocks; for 5 GiB + 3 that is
                    // 2621441.
                    EXPECT_EQ(get(entry.data() + (extended ? 72 : 64), 8), blocks);
                    EXPECT_EQ(get(entry.data() + lengths_at + 4, 4), count * each);
                    // The CRC length now ends at the new descriptors.
                    EXPECT_EQ(get(entry.data() + 10, 2), at + count * each - 16);

                    // In order, each following the previous, all but the last of whole blocks.
                    auto extents = extents_of(entry, extended, form);
                    ASSERT_EQ(static_cast<std::int64_t>(extents.size()), count);
                    // Block numbers in descriptors are partition-relative: 1000 - 257 = 743.
                    std::int64_t total = 0, next = first - start;
                    for (const auto& [length, block] : extents) {
                        EXPECT_EQ(block, next);
                        EXPECT_LE(length, max_extent);
                        // Dividing by 2048 gives the next block only when this extent is a whole
                        // number of blocks, which all but the last must be.
                        next = block + length / 2048;
                        total += length;
                    }
                    EXPECT_EQ(total, size);

                    // Nothing else changes; the old descriptors past the new ones are cleared.
                    std::int64_t old_end = at + 3 * each;
                    for (std::int64_t i = 0; i < 2048; ++i) {
                        // Bytes allowed to change: the checksum, the CRC and CRC length, the
                        // length and block-count fields (to 72, or to 80 for extended), L_AD, and
                        // the descriptor area up to the farther of the old and new ends.
                        bool field = i == 4 || (i >= 8 && i < 12) || (i >= 56 && i < (extended ? 80 : 72)) ||
                                     (i >= lengths_at + 4 && i < lengths_at + 8) ||
                                     (i >= at && i < std::max(old_end, at + count * each));
                        auto byte = static_cast<std::size_t>(i);
                        if (!field) {
                            EXPECT_EQ(entry[byte], before[byte]) << i;
                        }
                        // Between the new list's end and the old one's, bytes must be zero. With
                        // size 0, all three old descriptors are cleared.
                        if (i >= at + count * each && i < old_end) {
                            EXPECT_EQ(entry[byte], 0) << i;
                        }
                    }
                }
            }
        }
    }
}

TEST(UdfSetFileExtent, RefusedUpdatesLeaveTheBlockAlone) {
    const std::int64_t start = 257;
    struct refusal {
        const char* name;
        byte_vector entry;
        std::int64_t first, size;
    } cases[] = {
        // 234 short descriptors fit a file entry with no attributes, 117 long ones.
        {"235 short descriptors", entry_block(false, 0), 1000, 234 * max_extent + 1},
        {"118 long descriptors", entry_block(false, 1), 1000, 117 * max_extent + 1},
        {"attributes leave room for fewer", entry_block(true, 0, 1000), 1000, 104 * max_extent + 1},
        {"an embedded entry", entry_block(false, 3, 0, {}), 1000, 10},
        {"extended descriptors", entry_block(false, 2, 0, {}), 1000, 10},
        {"a data start before the partition", entry_block(false, 0), 256, 10},
        {"a data end past 32-bit blocks", entry_block(false, 0), 257 + std::int64_t{0xFFFFFFFF}, 4096},
        {"a negative size", entry_block(false, 0), 1000, -1},
        {"a bad checksum",
         [] {
             byte_vector e = entry_block(false, 0);
             e[4] ^= 1;
             return e;
         }(),
         1000, 10},
        {"a bad CRC",
         [] {
             byte_vector e = entry_block(false, 0);
             // Byte 40 is inside the CRC coverage but outside the tag.
             e[40] ^= 1;
             return e;
         }(),
         1000, 10},
        {"not an entry",
         [] {
             byte_vector e = entry_block(false, 0);
             // Tag 257 is a file identifier's. recheck keeps the checksum right, so only the kind
             // is wrong.
             put(e.data(), std::int64_t{257}, 2);
             recheck(e.data());
             return e;
         }(),
         1000, 10},
        {"descriptors past the block",
         [] {
             byte_vector e = entry_block(false, 0);
             // An L_AD of 1900 puts the descriptors past the block's end: 176 + 1900 > 2048.
             put(e.data() + 172, std::int64_t{1900}, 4);
             // Resealed over the fixed part alone, so the tag itself is sound.
             udf_seal_tag(e.data(), 160);
             return e;
         }(),
         1000, 10},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        byte_vector entry = c.entry;
        EXPECT_FALSE(udf_set_file_extent(entry.data(), start, c.first, c.size));
        // A refused update leaves every byte of the block as it was.
        EXPECT_EQ(entry, c.entry);
    }
    // The largest lists that fit are written.
    byte_vector entry = entry_block(false, 0);
    EXPECT_TRUE(udf_set_file_extent(entry.data(), start, 1000, 234 * max_extent));
    // 234 short descriptors fit exactly: L_AD 1872, ending at byte 2048.
    EXPECT_EQ(get(entry.data() + 172, 4), 234 * 8);
    entry = entry_block(false, 1);
    EXPECT_TRUE(udf_set_file_extent(entry.data(), start, 1000, 117 * max_extent));
    EXPECT_EQ(get(entry.data() + 172, 4), 117 * 16);
    entry = entry_block(false, 0);
    // A single block at 0xFFFFFFFF is the last block a 32-bit number can name.
    EXPECT_TRUE(udf_set_file_extent(entry.data(), start, 257 + std::int64_t{0xFFFFFFFF}, 2048))
        << "the last 32-bit block";
}

TEST(UdfSetFileExtent, TheReaderFindsTheUpdatedFile) {
    // A.BIN moved to block 190, 4 blocks long; EMPTY given data; X.BIN emptied.
    udf_image image = sound_volume();
    // 3 * 2048 + 1 bytes take 4 blocks, 190-193, inside the 200-block partition.
    ASSERT_TRUE(udf_set_file_extent(image.block(4), 257, 257 + 190, 3 * 2048 + 1));
    ASSERT_TRUE(udf_set_file_extent(image.block(8), 257, 257 + 80, 100));
    // Size 0 with a first sector of 0 is accepted, though a size-10 update at sector 256 is
    // refused in the test above.
    ASSERT_TRUE(udf_set_file_extent(image.block(6), 257, 0, 0));
    udf_volume volume = read_volume(image);
    ASSERT_TRUE(volume.usable) << all_problems(volume);
    EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> found;
    // Keyed by entry sector, so A.BIN is found once though HARD names it too.
    for (const udf_file& f : volume.files) found[f.entry_sector] = {f.first, f.length};
    EXPECT_EQ(found[261], std::make_pair(std::int64_t{257 + 190}, std::int64_t{3 * 2048 + 1}));
    EXPECT_EQ(found[265], std::make_pair(std::int64_t{257 + 80}, std::int64_t{100}));
    // An emptied file has no first sector and a length of 0.
    EXPECT_EQ(found[263], std::make_pair(std::int64_t{-1}, std::int64_t{0}));
}

// The verification reads back a moved file's entry alone: it must read it
// as the walk does, and refuse what the walk would not list as a file.
TEST(UdfReadFileEntry, AnEntryReadAloneIsWhatTheWalkLists) {
    udf_image image = sound_volume();
    ASSERT_TRUE(udf_set_file_extent(image.block(4), 257, 257 + 190, 3 * 2048 + 1));
    const udf_volume volume = read_volume(image);
    ASSERT_TRUE(volume.usable) << all_problems(volume);
    // The sound partition's block count.
    const std::int64_t blocks = 200;
    for (const udf_file& f : volume.files) {
        udf_file alone;
        // Each listed file's entry, read alone with the partition start, block count and expected
        // sector, must give the same key the walk gave.
        ASSERT_TRUE(udf_read_file_entry(image.sector(f.entry_sector), 257, blocks, f.entry_sector, alone))
            << f.entry_sector;
        EXPECT_EQ(key(alone), key(f));
    }
    udf_file alone;
    // Data past the partition's blocks inside the image: no first sector.
    ASSERT_TRUE(udf_read_file_entry(image.block(4), 257, 190, 261, alone));
    EXPECT_EQ(alone.first, -1);
    EXPECT_EQ(alone.length, 3 * 2048 + 1);
    // A directory's entry, an entry read for another sector, one outside
    // the partition, a damaged tag.
    EXPECT_FALSE(udf_read_file_entry(image.block(2), 257, blocks, 259, alone));
    // Read as if it were at sector 262, so its tag location (4) does not match.
    EXPECT_FALSE(udf_read_file_entry(image.block(4), 257, blocks, 262, alone));
    // A partition of 4 blocks does not hold block 4.
    EXPECT_FALSE(udf_read_file_entry(image.block(4), 257, 4, 261, alone));
    // Byte 20 lies inside the CRC coverage.
    image.block(4)[20] ^= 1;
    EXPECT_FALSE(udf_read_file_entry(image.block(4), 257, blocks, 261, alone));
}

TEST(UdfPartitionLengthField, WhatTheUpdateWroteOrNothing) {
    udf_image image = sound_volume();
    // A sound partition descriptor read for its own sector gives the length field, 200 here.
    EXPECT_EQ(udf_partition_length_field(image.sector(32), 32), 200);
    udf_set_partition_length(image.sector(32), 0x12345678);
    EXPECT_EQ(udf_partition_length_field(image.sector(32), 32), 0x12345678);
    // The length is read only for the sector the tag names; any refusal gives -1.
    EXPECT_EQ(udf_partition_length_field(image.sector(32), 48), -1) << "read for another sector";
    EXPECT_EQ(udf_partition_length_field(image.sector(33), 33), -1) << "another descriptor";
    // Byte 100 lies inside the CRC coverage, so the descriptor is now damaged.
    image.sector(32)[100] ^= 1;
    EXPECT_EQ(udf_partition_length_field(image.sector(32), 32), -1) << "a damaged descriptor";
}

// The bytes that differ between two blocks.
std::vector<int> changed_bytes(const unsigned char* a, const unsigned char* b) {
    std::vector<int> changed;
    for (int i = 0; i < 2048; ++i) {
        if (a[i] != b[i]) changed.push_back(i);
    }
    return changed;
}

// True when each changed offset lies in some half-open range of `fields`. An empty list of changes
// passes.
bool only_in(const std::vector<int>& changed, const std::vector<std::pair<int, int>>& fields) {
    return std::all_of(changed.begin(), changed.end(), [&](int i) {
        return std::any_of(fields.begin(), fields.end(), [&](auto f) { return f.first <= i && i < f.second; });
    });
}

TEST(UdfSetPartitionLength, ChangesTheLengthAndTheTagOnly) {
    udf_image image = sound_volume();
    byte_vector before(image.sector(32), image.sector(32) + 2048);
    unsigned char* pd = image.sector(32);
    udf_set_partition_length(pd, 0x12345678);
    EXPECT_EQ(get(pd + 192, 4), 0x12345678);
    EXPECT_TRUE(udf_tag_ok(pd, 5, 32));
    // The CRC length stays 496, so bytes 10-11 are left out of the allowed changes below.
    EXPECT_EQ(get(pd + 10, 2), 496);
    // Only the checksum, the CRC and the length field may change.
    EXPECT_TRUE(only_in(changed_bytes(before.data(), pd), {{4, 5}, {8, 10}, {192, 196}}));
    // 2^32 does not fit the 4-byte field.
    EXPECT_THROW(udf_set_partition_length(pd, std::int64_t{1} << 32), error);
}

TEST(UdfSetIntegritySize, TheEntryOfEachPartition) {
    for (auto [partitions, index, ok] : std::vector<std::tuple<std::int64_t, int, bool>>{
             {1, 0, true}, {1, 1, false}, {1, -1, false}, {3, 2, true}, {3, 3, false}}) {
        SCOPED_TRACE(std::to_string(partitions) + " partitions, index " + std::to_string(index));
        udf_image image = sound_volume();
        write_integrity(image, 64, partitions, 200);
        unsigned char* d = image.sector(64);
        byte_vector before(d, d + 2048);
        EXPECT_EQ(udf_set_integrity_size(d, index, 4321), ok);
        if (!ok) {
            // A refused index leaves the descriptor untouched.
            EXPECT_EQ(byte_vector(d, d + 2048), before);
            continue;
        }
        // Partition `index`'s entry in the size table, after the free-space table's 4 bytes per
        // partition.
        int at = 80 + 4 * static_cast<int>(partitions) + 4 * index;
        EXPECT_EQ(get(d + at, 4), 4321);
        EXPECT_TRUE(udf_tag_ok(d, 9, 64));
        EXPECT_TRUE(only_in(changed_bytes(before.data(), d), {{4, 5}, {8, 10}, {at, at + 4}}));
    }
    // A partition count whose tables run past the descriptor.
    udf_image image = sound_volume();
    unsigned char* d = image.sector(64);
    // A count of 1000 makes the tables run past the descriptor.
    put(d + 72, std::int64_t{1000}, 4);
    // Resealed over 118 bytes, the length of a one-partition descriptor, so the tag is sound and
    // only the count is out of range.
    udf_seal_tag(d, 118);
    byte_vector before(d, d + 2048);
    EXPECT_FALSE(udf_set_integrity_size(d, 999, 1));
    EXPECT_EQ(byte_vector(d, d + 2048), before);
}

TEST(UdfMakeAnchor, ACopyForAnotherSector) {
    udf_image image = sound_volume();
    // Filled with 0xCC, so any byte udf_make_anchor leaves unwritten would show as a difference.
    byte_vector anchor(2048, 0xCC);
    udf_make_anchor(image.sector(256), 1000, anchor.data());
    EXPECT_TRUE(udf_is_anchor(anchor.data(), 1000));
    EXPECT_FALSE(udf_is_anchor(anchor.data(), 256));
    // The copy differs only in the checksum and the location; the body, and so the CRC, are the
    // same.
    EXPECT_TRUE(only_in(changed_bytes(image.sector(256), anchor.data()), {{4, 5}, {12, 16}}));
    EXPECT_TRUE(udf_is_anchor(image.sector(256), 256));
    // Sector 33 holds a sound logical volume descriptor, which is not an anchor.
    EXPECT_FALSE(udf_is_anchor(image.sector(33), 33)) << "a logical volume descriptor";
    // The anchor at the last sector is such a copy.
    udf_make_anchor(image.sector(256), 499, anchor.data());
    // write_anchor wrote the same body at 499 over a zero-filled sector, so the copy must match it
    // byte for byte.
    EXPECT_EQ(anchor, byte_vector(image.sector(499), image.sector(499) + 2048));
}

}  // namespace
