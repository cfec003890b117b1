// The disc-image layer: raw sector recognition, sector reads and copies on
// both kinds of image, and the ISO 9660 reader on damaged and hostile
// volumes built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image.hpp"
#include "iso9660.hpp"
#include "test_files.hpp"

using namespace drovenna;
using testing_files::error_of;
using testing_files::read_file;
using testing_files::temp_file;

namespace {

using bytes = std::vector<unsigned char>;

// The 2048 data bytes of sector n in the test images: every byte tells its
// sector and place, so that a shifted or swapped sector shows.
bytes sector_data(std::int64_t n) {
    bytes data(2048);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(static_cast<std::size_t>(n) * 7 + i * 13 + i / 256);
    return data;
}

unsigned char bcd(std::int64_t v) { return static_cast<unsigned char>(v / 10 * 16 + v % 10); }

enum class raw_kind { mode1, form1, form2 };

// Raw sector n as a CD holds it: sync, BCD address of n + 150, mode,
// subheader twice (Mode 2), data. Error codes are left zero: no reader
// checks them.
bytes raw_sector(std::int64_t n, raw_kind kind, const bytes& data) {
    bytes raw(2352, 0);
    std::memset(raw.data() + 1, 0xFF, 10);
    raw[12] = bcd((n + 150) / 4500);
    raw[13] = bcd((n + 150) / 75 % 60);
    raw[14] = bcd((n + 150) % 75);
    raw[15] = kind == raw_kind::mode1 ? 1 : 2;
    if (kind == raw_kind::mode1) {
        std::memcpy(raw.data() + 16, data.data(), 2048);
    } else {
        const unsigned char submode = kind == raw_kind::form2 ? 0x24 : 0x08;
        raw[18] = raw[22] = submode;
        std::memcpy(raw.data() + 24, data.data(), 2048);
    }
    return raw;
}

std::string as_string(const bytes& b) { return {b.begin(), b.end()}; }

// A raw image of `count` sectors, each of `kind` unless listed in `odd`.
std::string raw_image(std::int64_t count, raw_kind kind, const std::map<std::int64_t, raw_kind>& odd = {}) {
    std::string image;
    for (std::int64_t n = 0; n < count; ++n) {
        auto it = odd.find(n);
        image += as_string(raw_sector(n, it == odd.end() ? kind : it->second, sector_data(n)));
    }
    return image;
}

std::string cooked_image(std::int64_t count) {
    std::string image;
    for (std::int64_t n = 0; n < count; ++n) image += as_string(sector_data(n));
    return image;
}

std::string data_of_sectors(std::int64_t first, std::int64_t count) {
    std::string data;
    for (std::int64_t n = first; n < first + count; ++n) data += as_string(sector_data(n));
    return data;
}

// Opens the image file and closes it at the end of the scope.
struct open_test_image {
    disc_image image;
    explicit open_test_image(const std::string& contents) : image(open_image(temp_file(contents).string())) {}
    ~open_test_image() { close_image(image); }
};

// ---------------------------------------------------------------------------
// Layout and raw sectors

TEST(DetectLayout, RawOnlyWithSyncAndWholeRawSectors) {
    const bytes sync = raw_sector(0, raw_kind::mode1, sector_data(0));
    struct layout_case {
        const char* what;
        std::int64_t length, size;
        image_layout expected;
    } cases[] = {
        {"sync, one raw sector", 2352, 2352, image_layout::raw},
        {"sync, 900 raw sectors", 2352, 900 * 2352, image_layout::raw},
        {"sync, size not a multiple of 2352", 2352, 2352 * 3 + 2048, image_layout::cooked},
        {"sync but only 11 bytes seen", 11, 2352, image_layout::cooked},
        {"empty image", 0, 0, image_layout::cooked},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_layout(sync.data(), c.length, c.size), c.expected) << c.what;

    bytes no_sync = sync;
    no_sync[11] = 0xFF;  // the sync's last byte
    EXPECT_EQ(detect_layout(no_sync.data(), 2352, 2352), image_layout::cooked);
    // A .iso whose size happens to be a multiple of 2352 stays cooked.
    EXPECT_EQ(detect_layout(sector_data(0).data(), 2048, 2352 * 8), image_layout::cooked);
}

TEST(ExamineRawSector, KindsAndFaults) {
    struct raw_case {
        const char* what;
        std::int64_t written_as, examined_as;
        raw_kind kind;
        int changed_byte;  // -1: none
        unsigned char value;
        raw_sector_kind expected;
    } cases[] = {
        {"Mode 1 at sector 0 (address 00:02:00)", 0, 0, raw_kind::mode1, -1, 0, raw_sector_kind::mode1},
        {"Mode 1 where second and frame carry", 4499 - 150, 4499 - 150, raw_kind::mode1, -1, 0,
         raw_sector_kind::mode1},
        {"Mode 2 Form 1", 16, 16, raw_kind::form1, -1, 0, raw_sector_kind::mode2_form1},
        {"Mode 2 Form 2", 17, 17, raw_kind::form2, -1, 0, raw_sector_kind::mode2_form2},
        {"sync's first byte", 0, 0, raw_kind::mode1, 0, 0xFF, raw_sector_kind::bad_sync},
        {"sync's sixth byte", 0, 0, raw_kind::form1, 5, 0x00, raw_sector_kind::bad_sync},
        {"address of the next sector", 11, 10, raw_kind::mode1, -1, 0, raw_sector_kind::bad_address},
        {"address of a sector one second on", 10 + 75, 10, raw_kind::mode1, -1, 0, raw_sector_kind::bad_address},
        {"address of a sector one minute on", 10 + 4500, 10, raw_kind::mode1, -1, 0, raw_sector_kind::bad_address},
        {"frame 10 in binary, not BCD", 10 - 150 + 75, 10 - 150 + 75, raw_kind::mode1, 14, 0x0A,
         raw_sector_kind::bad_address},
        {"mode 0 (an empty sector)", 0, 0, raw_kind::mode1, 15, 0, raw_sector_kind::bad_mode},
        {"mode 3", 0, 0, raw_kind::mode1, 15, 3, raw_sector_kind::bad_mode},
        {"Mode 2 whose subheader copies differ", 16, 16, raw_kind::form1, 22, 0x24, raw_sector_kind::bad_mode},
    };
    for (const auto& c : cases) {
        bytes raw = raw_sector(c.written_as, c.kind, sector_data(0));
        if (c.changed_byte >= 0) raw[static_cast<std::size_t>(c.changed_byte)] = c.value;
        EXPECT_EQ(examine_raw_sector(raw.data(), c.examined_as), c.expected) << c.what;
    }
    EXPECT_EQ(raw_data_offset(raw_sector_kind::mode1), 16);
    EXPECT_EQ(raw_data_offset(raw_sector_kind::mode2_form1), 24);
}

TEST(RawEdc, KnownValues) {
    // Values from a bit-by-bit CRC over the reflected polynomial 0xD8018001
    // (Python, independent of our table). "123456789" is the usual check
    // string: 0x6EC2EDC4 is the CD-ROM EDC's published check value.
    const std::string check = "123456789";
    EXPECT_EQ(raw_edc(reinterpret_cast<const unsigned char*>(check.data()), 9), 0x6EC2EDC4u);
    bytes sector = raw_sector(0, raw_kind::mode1, bytes(2048, 0));
    EXPECT_EQ(raw_edc(sector.data(), 2064), 0x2B6813C5u);
    bytes counting(2048);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<unsigned char>(i);
    sector = raw_sector(0, raw_kind::mode1, counting);
    EXPECT_EQ(raw_edc(sector.data(), 2064), 0xE6399727u);
    EXPECT_EQ(raw_edc(sector.data(), 0), 0u);
}

// ---------------------------------------------------------------------------
// Opening, reading and copying

TEST(OpenImage, FindsLayoutSectorsAndMode) {
    {
        open_test_image t(cooked_image(3) + "tail");
        EXPECT_EQ(t.image.layout, image_layout::cooked);
        EXPECT_EQ(t.image.sectors, 3);
        EXPECT_EQ(t.image.partial_bytes, 4);
        EXPECT_EQ(t.image.bytes, 3 * 2048 + 4);
        EXPECT_EQ(image_kind_text(t.image), "2048-byte sectors");
    }
    {
        // Sector 16 decides the mode: the system area before it may differ.
        open_test_image t(raw_image(20, raw_kind::form1, {{0, raw_kind::mode1}}));
        EXPECT_EQ(t.image.layout, image_layout::raw);
        EXPECT_EQ(t.image.sectors, 20);
        EXPECT_EQ(t.image.partial_bytes, 0);
        EXPECT_EQ(t.image.raw_mode, 2);
        EXPECT_EQ(image_kind_text(t.image), "raw 2352-byte sectors, Mode 2");
    }
    {
        open_test_image t(raw_image(2, raw_kind::mode1));  // no sector 16: sector 0 tells
        EXPECT_EQ(t.image.raw_mode, 1);
    }
    {
        open_test_image t("");
        EXPECT_EQ(t.image.layout, image_layout::cooked);
        EXPECT_EQ(t.image.sectors, 0);
    }
    auto e = error_of([] { open_image((temp_file().string() + "-missing")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, error_kind::sys_error);
    EXPECT_NE(e->text.find("-missing: "), std::string::npos) << e->text;
}

TEST(ReadSectors, CookedAndRawAcrossBlocks) {
    // 900 sectors: a raw read runs over several blocks of raw sectors.
    const std::int64_t count = 900;
    for (const std::string& contents : {cooked_image(count), raw_image(count, raw_kind::mode1),
                                        raw_image(count, raw_kind::form1)}) {
        open_test_image t(contents);
        bytes buffer(static_cast<std::size_t>((count - 3) * 2048));
        sector_outcome outcome = read_sectors(t.image, 3, count - 3, buffer.data());
        EXPECT_TRUE(outcome.ok()) << image_kind_text(t.image);
        EXPECT_TRUE(as_string(buffer) == data_of_sectors(3, count - 3)) << image_kind_text(t.image);
    }
}

TEST(ReadSectors, StopsAtTheFirstSectorWithoutData) {
    struct stop_case {
        std::int64_t bad;
        raw_kind kind;
        bool break_sync;
        raw_sector_kind expected;
    } cases[] = {
        {5, raw_kind::form2, false, raw_sector_kind::mode2_form2},
        {600, raw_kind::form2, false, raw_sector_kind::mode2_form2},  // in the second block
        {7, raw_kind::form1, true, raw_sector_kind::bad_sync},
    };
    for (const auto& c : cases) {
        std::string contents = raw_image(700, raw_kind::form1, {{c.bad, c.kind}});
        if (c.break_sync) contents[static_cast<std::size_t>(c.bad * 2352 + 3)] = 0;
        open_test_image t(contents);
        bytes buffer(700 * 2048);
        sector_outcome outcome = read_sectors(t.image, 1, 699, buffer.data());
        EXPECT_EQ(outcome.bad_sector, c.bad);
        EXPECT_EQ(outcome.kind, c.expected);
        // What comes before the bad sector was read.
        EXPECT_TRUE(as_string(bytes(buffer.begin(), buffer.begin() + (c.bad - 1) * 2048)) ==
                    data_of_sectors(1, c.bad - 1));
        // The sectors after it are fine on their own.
        EXPECT_TRUE(read_sectors(t.image, c.bad + 1, 2, buffer.data()).ok());
    }
}

TEST(ReadSectors, OutsideTheImageFails) {
    open_test_image cooked(cooked_image(5) + "xx");  // the partial sector is not a sector
    open_test_image raw(raw_image(5, raw_kind::mode1));
    bytes buffer(8 * 2048);
    for (const disc_image* image : {&cooked.image, &raw.image}) {
        for (auto [first, count] : {std::pair<std::int64_t, std::int64_t>{4, 2}, {5, 1}, {-1, 2}, {0, -1},
                                    {1, std::int64_t{1} << 62}}) {
            auto e = error_of([&] { read_sectors(*image, first, count, buffer.data()); });
            ASSERT_TRUE(e) << first << "+" << count;
            EXPECT_EQ(e->kind, error_kind::failure);
            EXPECT_NE(e->text.find("holds 5 sectors"), std::string::npos) << e->text;
        }
        EXPECT_TRUE(read_sectors(*image, 5, 0, buffer.data()).ok()) << "nothing at the end is inside";
    }
}

// Copies with copy_data into a fresh file at `to_offset` and gives the file's bytes.
std::string copied(const disc_image& image, std::int64_t first, std::int64_t count, std::int64_t to_offset,
                   sector_outcome& outcome) {
    auto path = temp_file();
    platform::file to;
    EXPECT_EQ(platform::open_for_writing(path.string(), to), 0);
    outcome = copy_data(image, first, count, to, to_offset);
    platform::close_file(to);
    return read_file(path);
}

TEST(CopyData, WholeSectorsAndALastPartOne) {
    for (const std::string& contents : {cooked_image(600), raw_image(600, raw_kind::mode1)}) {
        open_test_image t(contents);
        sector_outcome outcome;
        // 500 sectors and 100 bytes, past a raw block's end, written at byte 10.
        std::string out = copied(t.image, 2, 500 * 2048 + 100, 10, outcome);
        EXPECT_TRUE(outcome.ok());
        EXPECT_TRUE(out == std::string(10, '\0') + data_of_sectors(2, 501).substr(0, 500 * 2048 + 100))
            << image_kind_text(t.image);
        EXPECT_EQ(copied(t.image, 599, 2048, 0, outcome), data_of_sectors(599, 1));
        EXPECT_EQ(copied(t.image, 3, 0, 0, outcome), "");
        auto e = error_of([&] { copied(t.image, 599, 2049, 0, outcome); });
        ASSERT_TRUE(e) << "a copy that ends in the sector after the last";
        EXPECT_EQ(e->kind, error_kind::failure);
    }
}

TEST(CopyData, StopsAtAForm2SectorAfterWritingWhatCameBefore) {
    open_test_image t(raw_image(10, raw_kind::form1, {{6, raw_kind::form2}}));
    sector_outcome outcome;
    std::string out = copied(t.image, 2, 8 * 2048, 0, outcome);
    EXPECT_EQ(outcome.bad_sector, 6);
    EXPECT_EQ(outcome.kind, raw_sector_kind::mode2_form2);
    EXPECT_TRUE(out == data_of_sectors(2, 4));
}

// ---------------------------------------------------------------------------
// ISO 9660 volumes in memory

// An image in memory, and how often each sector was read.
struct memory_image {
    std::vector<unsigned char> data;
    std::map<std::int64_t, int> reads;
    std::int64_t unreadable_from = -1;  // sectors from here on fail, as non-data sectors would

    explicit memory_image(std::int64_t sectors) : data(static_cast<std::size_t>(sectors * 2048), 0) {}
    std::int64_t sectors() const { return static_cast<std::int64_t>(data.size() / 2048); }
    unsigned char* at(std::int64_t sector, int offset = 0) {
        return data.data() + static_cast<std::size_t>(sector * 2048 + offset);
    }
};

bool read_memory(void* context, std::int64_t sector, unsigned char* out) {
    auto& image = *static_cast<memory_image*>(context);
    if (sector < 0 || sector >= image.sectors()) return false;
    if (image.unreadable_from >= 0 && sector >= image.unreadable_from) return false;
    ++image.reads[sector];
    std::memcpy(out, image.at(sector), 2048);
    return true;
}

// Writes a directory record at `offset` of `sector` and gives its length.
int put_record(memory_image& image, std::int64_t sector, int offset, std::int64_t extent, std::int64_t length,
               bool directory, const std::string& name) {
    unsigned char* r = image.at(sector, offset);
    const int size = 33 + static_cast<int>(name.size()) + (name.size() % 2 == 0 ? 1 : 0);
    r[0] = static_cast<unsigned char>(size);
    set_record_extent(r, extent, length);
    r[25] = directory ? 0x02 : 0x00;
    r[28] = 1;  // volume sequence number 1, both byte orders
    r[31] = 1;
    r[32] = static_cast<unsigned char>(name.size());
    std::memcpy(r + 33, name.data(), name.size());
    return size;
}

// "." and ".." at the start of a directory sector; gives where the next record goes.
int put_dots(memory_image& image, std::int64_t sector, std::int64_t self, std::int64_t parent) {
    int at = put_record(image, sector, 0, self, 2048, true, std::string(1, '\0'));
    return at + put_record(image, sector, at, parent, 2048, true, std::string(1, '\1'));
}

void put_descriptor(memory_image& image, std::int64_t sector, int type, std::int64_t root, std::int64_t root_length,
                    std::int64_t volume_sectors, const char* escape = "") {
    unsigned char* d = image.at(sector);
    d[0] = static_cast<unsigned char>(type);
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    set_volume_sectors(d, volume_sectors);
    std::memcpy(d + 88, escape, std::strlen(escape));
    d[128] = 0x00, d[129] = 0x08, d[130] = 0x08, d[131] = 0x00;  // 2048, both byte orders
    put_record(image, sector, 156, root, root_length, true, std::string(1, '\0'));
}

void put_terminator(memory_image& image, std::int64_t sector) {
    image.at(sector)[0] = 255;
    std::memcpy(image.at(sector) + 1, "CD001", 5);
    image.at(sector)[6] = 1;
}

// A small sound volume: sectors 16 primary, 17 terminator, root at 20 holding
// file A (sector 30, 5000 bytes) and directory D (sector 21) holding file B
// (sector 33, 10 bytes).
memory_image sound_volume(std::int64_t sectors = 40) {
    memory_image image(sectors);
    put_descriptor(image, 16, 1, 20, 2048, sectors);
    put_terminator(image, 17);
    int at = put_dots(image, 20, 20, 20);
    at += put_record(image, 20, at, 30, 5000, false, "A;1");
    put_record(image, 20, at, 21, 2048, true, "D");
    at = put_dots(image, 21, 21, 20);
    put_record(image, 21, at, 33, 10, false, "B;1");
    return image;
}

bool mentions(const iso_volume& volume, const std::string& words) {
    return std::any_of(volume.problems.begin(), volume.problems.end(),
                       [&](const std::string& p) { return p.find(words) != std::string::npos; });
}

std::string all_problems(const iso_volume& volume) {
    std::string text;
    for (const auto& p : volume.problems) text += p + "\n";
    return text;
}

// What must hold for any volume: no sector was read more than once as a
// directory (the descriptor, recognition and second-layer looks add at most
// one read each), and every record lies whole inside its sector.
void expect_bounded(memory_image& image, const iso_volume& volume) {
    for (const auto& [sector, count] : image.reads) EXPECT_LE(count, 1 + (sector >= 16 ? 2 : 0)) << sector;
    for (const fs_record& r : volume.records) {
        ASSERT_GE(r.record_offset, 0);
        const unsigned char* record = image.at(r.record_sector, r.record_offset);
        EXPECT_GE(record[0], 34);
        EXPECT_LE(r.record_offset + record[0], 2048);
        EXPECT_LE(33 + record[32], record[0]);
    }
}

TEST(ReadIsoVolume, SmallVolume) {
    memory_image image = sound_volume();
    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
    ASSERT_TRUE(volume.found);
    EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
    ASSERT_EQ(volume.descriptors.size(), 1u);
    EXPECT_EQ(volume.descriptors[0].root_extent, 20);
    EXPECT_EQ(volume.descriptors[0].volume_sectors, 40);
    EXPECT_EQ(volume.descriptors_end, 18);
    ASSERT_EQ(volume.records.size(), 3u);
    EXPECT_EQ(volume.records[0].record_sector, 20);
    EXPECT_EQ(volume.records[0].record_offset, 68);
    EXPECT_EQ(volume.records[0].extent, 30);
    EXPECT_EQ(volume.records[0].length, 5000);
    EXPECT_FALSE(volume.records[0].directory);
    EXPECT_TRUE(volume.records[1].directory);
    EXPECT_EQ(volume.records[1].extent, 21);
    EXPECT_EQ(volume.records[2].record_sector, 21);
    EXPECT_EQ(volume.records[2].extent, 33);
    EXPECT_EQ(volume.records[2].length, 10);
    EXPECT_EQ(volume.directory_extents, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 21}, {21, 22}}));
    EXPECT_FALSE(volume.udf);
    EXPECT_FALSE(volume.second_layer);
    expect_bounded(image, volume);
}

TEST(ReadIsoVolume, JolietAndSecondLayer) {
    // A first layer of 50 sectors with a Joliet tree, and the second
    // layer's own primary descriptor at its sector 16.
    memory_image image = sound_volume(90);
    put_descriptor(image, 16, 1, 20, 2048, 50);
    put_descriptor(image, 17, 2, 24, 2048, 50, "%/E");
    put_terminator(image, 18);
    int at = put_dots(image, 24, 24, 24);
    put_record(image, 24, at, 30, 5000, false, std::string("\0A\0;\0" "1", 6));
    put_descriptor(image, 50 + 16, 1, 70, 2048, 40);

    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
    ASSERT_TRUE(volume.found);
    EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
    ASSERT_EQ(volume.descriptors.size(), 2u);
    EXPECT_FALSE(volume.descriptors[0].joliet);
    EXPECT_TRUE(volume.descriptors[1].joliet);
    EXPECT_EQ(volume.descriptors_end, 19);
    ASSERT_EQ(volume.records.size(), 4u);
    EXPECT_EQ(volume.records[3].tree, 1);
    EXPECT_EQ(volume.records[3].extent, 30);
    EXPECT_EQ(volume.records[3].record_sector, 24);
    EXPECT_TRUE(volume.second_layer);
    EXPECT_FALSE(volume.udf);

    // Without the second layer's descriptor the sectors after the volume
    // are only data appended to it.
    std::memset(image.at(66), 0, 2048);
    EXPECT_FALSE(read_iso_volume(read_memory, &image, image.sectors()).second_layer);
    // A volume too small to hold its own descriptors tells nothing of layers:
    // with a size of 0, "its end + 16" would be its own primary descriptor.
    set_volume_sectors(image.at(16), 0);
    EXPECT_FALSE(read_iso_volume(read_memory, &image, image.sectors()).second_layer);
}

TEST(ReadIsoVolume, UdfRecognitionSequence) {
    memory_image image = sound_volume();
    std::memcpy(image.at(18) + 1, "BEA01", 5);
    EXPECT_FALSE(read_iso_volume(read_memory, &image, image.sectors()).udf) << "BEA01 alone announces no UDF volume";
    std::memcpy(image.at(19) + 1, "TEA01", 5);
    // After the sequence's end, not part of it (on the root's "." record, which the walk passes over).
    std::memcpy(image.at(20) + 1, "NSR03", 5);
    EXPECT_FALSE(read_iso_volume(read_memory, &image, image.sectors()).udf);
    image = sound_volume();
    std::memcpy(image.at(18) + 1, "BEA01", 5);
    std::memcpy(image.at(19) + 1, "NSR03", 5);
    EXPECT_TRUE(read_iso_volume(read_memory, &image, image.sectors()).udf);
    std::memcpy(image.at(19) + 1, "NSR02", 5);
    EXPECT_TRUE(read_iso_volume(read_memory, &image, image.sectors()).udf);
    // An NSR identifier after a sector that belongs to no sequence is data.
    std::memset(image.at(18), 0, 2048);
    EXPECT_FALSE(read_iso_volume(read_memory, &image, image.sectors()).udf);
}

TEST(ReadIsoVolume, NoVolume) {
    memory_image blank(40);
    EXPECT_FALSE(read_iso_volume(read_memory, &blank, blank.sectors()).found);
    memory_image short_image(16);  // ends where the descriptors would start
    EXPECT_FALSE(read_iso_volume(read_memory, &short_image, short_image.sectors()).found);
    memory_image bad_size = sound_volume();
    bad_size.at(16)[129] = 0x04;  // logical block size 1024 in one byte order only
    iso_volume volume = read_iso_volume(read_memory, &bad_size, bad_size.sectors());
    EXPECT_FALSE(volume.found);
    EXPECT_TRUE(mentions(volume, "sector 16: the logical block size")) << all_problems(volume);
}

// The first free byte of directory D's sector 21 in the sound volume.
constexpr int free_at = 104;

// Damaged and hostile directories: each must end, read each directory
// sector once, and tell what it could not follow.
TEST(ReadIsoVolume, HostileDirectories) {
    struct hostile_case {
        const char* what;
        void (*damage)(memory_image&);
        const char* problem;      // words of the problem it must report
        std::size_t records;      // records it still finds
    } cases[] = {
        {"a directory that holds itself",
         [](memory_image& image) { put_record(image, 21, free_at, 21, 2048, true, "SELF"); },
         "sector 21, directory record at byte 104: the directory's sectors 21-21 were read before", 4},
        {"a directory that holds its parent, the root",
         [](memory_image& image) { put_record(image, 21, free_at, 20, 2048, true, "UP"); }, "were read before", 4},
        {"a directory that runs beyond the image",
         [](memory_image& image) { put_record(image, 21, free_at, 39, 4096, true, "FAR"); },
         "sectors 39-40 lie beyond the image's end", 4},
        {"a directory that half overlaps one read before",
         [](memory_image& image) { put_record(image, 21, free_at, 21, 4096, true, "WIDE"); },
         "share sectors with another directory", 4},
        {"a file beyond the image",
         [](memory_image& image) { put_record(image, 21, free_at, 45, 1, false, "F;1"); },
         "the file's sectors 45-45 lie beyond", 4},
        {"a record of length 0 ends the sector; the next sector is read",
         [](memory_image& image) {
             set_record_extent(image.at(20, 104), 21, 4096);  // D now spans sectors 21 and 22
             put_record(image, 21, free_at + 2, 31, 1, false, "HIDDEN;1");
             put_record(image, 22, 0, 32, 7, false, "NEXT;1");
         },
         "", 4},
        {"a record length below 34",
         [](memory_image& image) { image.at(21)[free_at] = 20; }, "byte 104: its length 20 is too small", 3},
        {"a record that runs past the sector",
         [](memory_image& image) {
             int at = free_at;
             for (; at + 254 <= 2048; at += 254) put_record(image, 21, at, 31, 1, false, "P;1"), image.at(21)[at] = 254;
             put_record(image, 21, at, 31, 1, false, "P;1"), image.at(21)[at] = 200;
         },
         "its length 200 runs past the sector", 10},
        {"a name that runs past its record",
         [](memory_image& image) {
             int at = free_at + put_record(image, 21, free_at, 31, 1, false, "LONG;1");
             image.at(21, free_at)[32] = 60;
             put_record(image, 21, at, 32, 2, false, "AFTER;1");
         },
         "byte 104: its name runs past the record", 4},
        {"an odd record length is followed",
         [](memory_image& image) {
             int at = free_at + put_record(image, 21, free_at, 31, 1, false, "ODD;1") + 1;
             image.at(21, free_at)[0] = static_cast<unsigned char>(at - free_at);
             put_record(image, 21, at, 32, 2, false, "AFTER;1");
         },
         "", 5},
        {"an extent whose byte orders differ",
         [](memory_image& image) {
             put_record(image, 21, free_at, 31, 1, false, "E;1");
             image.at(21, free_at)[5] = 0x01;  // the little-endian half's high byte
         },
         "its extent or data length differs", 3},
        {"a directory sector that cannot be read",
         [](memory_image& image) { image.unreadable_from = 21; }, "sector 21: a directory sector that cannot be read",
         2},
    };
    for (const auto& c : cases) {
        memory_image image = sound_volume();
        c.damage(image);
        iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(volume.found);
        if (*c.problem) EXPECT_TRUE(mentions(volume, c.problem)) << all_problems(volume);
        else EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
        EXPECT_EQ(volume.records.size(), c.records);
        expect_bounded(image, volume);
    }
}

TEST(ReadIsoVolume, ManyLoopsStillReadEachSectorOnce) {
    // Every directory sector holds records of every other directory: a
    // walk without its own memory would never end.
    memory_image image(70);
    put_descriptor(image, 16, 1, 20, 2048, 70);
    put_descriptor(image, 17, 2, 20, 2048 * 40, 70, "%/@");  // a second tree over the same sectors
    put_terminator(image, 18);
    for (std::int64_t s = 20; s < 60; ++s) {
        int at = put_dots(image, s, s, 20);
        for (std::int64_t t = 20; t < 60 && at < 2000; ++t) at += put_record(image, s, at, t, 2048, true, "L");
    }
    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
    for (std::int64_t s = 20; s < 60; ++s) EXPECT_EQ(image.reads[s], 1) << s;
    EXPECT_TRUE(mentions(volume, "sector 17: root directory: the directory's sectors 20-59 were read before"))
        << all_problems(volume);
    EXPECT_EQ(volume.directory_extents.size(), 40u);
    expect_bounded(image, volume);
}

TEST(ReadIsoVolume, DescriptorSetWithoutEnd) {
    memory_image image = sound_volume();
    std::memset(image.at(17), 0, 2048);  // no terminator: sector 17 holds no descriptor
    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
    EXPECT_TRUE(volume.found);
    EXPECT_TRUE(mentions(volume, "sector 17: no volume descriptor")) << all_problems(volume);
    EXPECT_EQ(volume.records.size(), 3u);

    memory_image run_on(100);  // 84 primaries one after the other
    for (std::int64_t s = 16; s < 100; ++s) put_descriptor(run_on, s, 1, 99, 2048, 100);
    volume = read_iso_volume(read_memory, &run_on, run_on.sectors());
    EXPECT_EQ(volume.descriptors.size(), 64u);
    EXPECT_TRUE(mentions(volume, "sector 80: the volume descriptors run on without a set terminator"));
}

// ---------------------------------------------------------------------------
// Both-endian fields and record updates

TEST(BothEndian, ReadWriteAndDisagreement) {
    unsigned char field[8];
    put_both_endian_32(field, 0x12345678);
    const unsigned char expected[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(field, expected, 8), 0);
    EXPECT_EQ(both_endian_32(field), 0x12345678);
    put_both_endian_32(field, 0xFFFFFFFF);
    EXPECT_EQ(both_endian_32(field), 0xFFFFFFFF);
    field[7] = 0xFE;
    EXPECT_EQ(both_endian_32(field), -1);
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{1} << 32}) {
        auto e = error_of([&] { put_both_endian_32(field, bad); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, error_kind::failure);
    }
}

TEST(SetRecordExtent, ChangesOnlyExtentAndLength) {
    memory_image image = sound_volume();
    bytes before(image.at(20), image.at(21));
    set_record_extent(image.at(20, 68), 0x00ABCDEF, 123456789);
    for (int i = 0; i < 2048; ++i) {
        if (i < 68 + 2 || i >= 68 + 18) {
            EXPECT_EQ(image.at(20)[i], before[static_cast<std::size_t>(i)]) << i;
        }
    }
    iso_volume volume = read_iso_volume(read_memory, &image, image.sectors());
    EXPECT_EQ(volume.records[0].extent, 0x00ABCDEF);
    EXPECT_EQ(volume.records[0].length, 123456789);

    set_volume_sectors(image.at(16), 77);
    EXPECT_EQ(both_endian_32(image.at(16) + 80), 77);
}

}  // namespace
