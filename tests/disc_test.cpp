// The disc-image layer on images built in memory: raw sectors and their
// checks, reading and copying data sectors from both kinds of image, and the
// ISO 9660 reader on sound and hostile volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "image.hpp"
#include "iso9660.hpp"
#include "test_files.hpp"

using namespace drovenna;
using testing_files::error_of;
using testing_files::read_file;
using testing_files::temp_file;

namespace {

using byte_vector = std::vector<unsigned char>;

// Raw sectors ---------------------------------------------------------------

unsigned char bcd(std::int64_t value) { return static_cast<unsigned char>(value / 10 * 16 + value % 10); }

// The data bytes the tests put in sector n: different in every sector.
byte_vector sector_data(std::int64_t n) {
    // Each sector gets 2048 data bytes, the user data a cooked image holds per sector and the
    // amount every raw kind here carries.
    byte_vector data(2048);
    // Byte i of sector n is (i*7 + n*13 + i/256) mod 256. For example, n = 1 and i = 300 gives
    // 2100 + 13 + 1 = 2114, which is 66. The n*13 term shifts the pattern from sector to sector,
    // so a read of the wrong sector shows up as a mismatch.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>((i * 7 + static_cast<std::size_t>(n) * 13 + i / 256) % 256);
    return data;
}

// A raw sector as a disc holds it; the EDC and ECC are left zero, since
// nothing that reads sectors checks them.
byte_vector raw_sector(std::int64_t n, raw_sector_kind kind) {
    // Byte 0 and byte 11 stay zero while bytes 1-10 become 0xFF, giving the 12-byte sync of 00,
    // ten FF, then 00. The EDC and ECC areas also stay zero.
    byte_vector raw(2352, 0);
    std::memset(raw.data() + 1, 0xFF, 10);
    // The address counts from the 150-sector lead-in (two seconds at 75 sectors a second), so
    // sector 0 sits at 00:02:00.
    std::int64_t position = n + 150;
    // Minutes are position/4500, where 4500 = 60*75. For sector 56456 the position is 56606,
    // giving minute 12. Then 56606 - 54000 = 2606, and 2606/75 gives second 34 with 56 left over
    // as the frame.
    raw[12] = bcd(position / 4500);
    raw[13] = bcd(position / 75 % 60);
    raw[14] = bcd(position % 75);
    // Byte 15 is the mode byte: 1 for Mode 1 and 2 for both Mode 2 forms.
    raw[15] = kind == raw_sector_kind::mode1 ? 1 : 2;
    if (kind != raw_sector_kind::mode1) {
        // The submode for Form 2 has the 0x20 bit set, the bit the CD-ROM XA subheader uses to
        // mark Form 2. Form 1 gets 0x08 instead.
        unsigned char submode = kind == raw_sector_kind::mode2_form2 ? 0x24 : 0x08;
        // The subheader is written twice, once at bytes 16-19 and again at 20-23. The submode sits
        // at 18 and 22, and the "subheader copies differ" case breaks exactly this pairing.
        raw[18] = raw[22] = submode;
    }
    byte_vector data = sector_data(n);
    // The data offset depends on the kind, so Mode 1 and Mode 2 sectors carry the same data bytes
    // at different places.
    std::memcpy(raw.data() + raw_data_offset(kind), data.data(), data.size());
    return raw;
}

// The bytes are copied unchanged into a std::string, which is the form temp_file and the image
// comparisons use.
std::string as_string(const byte_vector& b) { return {b.begin(), b.end()}; }

// A raw image of `count` sectors of one kind, some of them of another.
std::string raw_image(std::int64_t count, raw_sector_kind kind,
                      const std::map<std::int64_t, raw_sector_kind>& others = {}) {
    std::string image;
    for (std::int64_t n = 0; n < count; ++n) {
        // A sector listed in `others` takes that kind, and every other sector takes `kind`.
        auto other = others.find(n);
        image += as_string(raw_sector(n, other == others.end() ? kind : other->second));
    }
    return image;
}

// The image is `count` whole data sectors followed by `partial_bytes` bytes of 'p', a tail shorter
// than a sector that holds no sector data.
std::string cooked_image(std::int64_t count, std::int64_t partial_bytes = 0) {
    std::string image;
    for (std::int64_t n = 0; n < count; ++n) image += as_string(sector_data(n));
    return image + std::string(static_cast<std::size_t>(partial_bytes), 'p');
}

std::string expected_data(std::int64_t first, std::int64_t count) {
    // The helper builds the first first+count sectors and drops the leading first*2048 bytes. For
    // example, first 1 and count 4 gives bytes 2048 up to 10240, which are sectors 1-4.
    return cooked_image(first + count).substr(static_cast<std::size_t>(first * 2048));
}

// Each case pairs a raw sector with the sector number it is checked against. The checker must
// report the first thing wrong: the sync, then the address, then the mode.
TEST(ExamineRawSector, Cases) {
    struct sector_case {
        const char* name;
        std::int64_t n;
        byte_vector raw;
        raw_sector_kind expected;
    };
    // The lambda takes the vector by value, so each call returns a changed copy and the sector it
    // was given stays untouched.
    auto with = [](byte_vector raw, std::size_t at, unsigned char value) {
        raw[at] = value;
        return raw;
    };
    // Sector 56456 is at 12:34:56 (56456 + 150 = (12 * 60 + 34) * 75 + 56):
    // its address bytes read 12 34 56 in BCD, not 0C 22 38.
    const std::int64_t far = 56456;
    // "last sync byte wrong" sets byte 11, which must be 00, to FF. "address in binary" writes 12,
    // 34 and 56 as plain numbers (0C 22 38), not BCD. "minute wrong" writes BCD 13 where 12
    // belongs. "subheader copies differ" gives 0x28 at byte 22 against 0x08 at byte 18.
    std::vector<sector_case> cases{
        {"Mode 1", 0, raw_sector(0, raw_sector_kind::mode1), raw_sector_kind::mode1},
        {"Mode 1 at 12:34:56", far, raw_sector(far, raw_sector_kind::mode1), raw_sector_kind::mode1},
        {"Mode 2 Form 1", 16, raw_sector(16, raw_sector_kind::mode2_form1), raw_sector_kind::mode2_form1},
        {"Mode 2 Form 2", 17, raw_sector(17, raw_sector_kind::mode2_form2), raw_sector_kind::mode2_form2},
        {"a sync byte wrong", 0, with(raw_sector(0, raw_sector_kind::mode1), 5, 0xFE), raw_sector_kind::bad_sync},
        {"last sync byte wrong", 0, with(raw_sector(0, raw_sector_kind::mode1), 11, 0xFF), raw_sector_kind::bad_sync},
        {"the next sector's address", 4, raw_sector(5, raw_sector_kind::mode1), raw_sector_kind::bad_address},
        {"address without the lead-in", 150, raw_sector(0, raw_sector_kind::mode1), raw_sector_kind::bad_address},
        {"address in binary", far, with(with(with(raw_sector(far, raw_sector_kind::mode1), 12, 12), 13, 34), 14, 56),
         raw_sector_kind::bad_address},
        {"a sector number no disc has", INT64_MAX, raw_sector(0, raw_sector_kind::mode1), raw_sector_kind::bad_address},
        {"a negative sector number", -150, raw_sector(-150, raw_sector_kind::mode1), raw_sector_kind::bad_address},
        {"minute wrong", far, with(raw_sector(far, raw_sector_kind::mode1), 12, 0x13), raw_sector_kind::bad_address},
        {"mode 0", 3, with(raw_sector(3, raw_sector_kind::mode1), 15, 0), raw_sector_kind::bad_mode},
        {"mode 3", 3, with(raw_sector(3, raw_sector_kind::mode1), 15, 3), raw_sector_kind::bad_mode},
        {"subheader copies differ", 3, with(raw_sector(3, raw_sector_kind::mode2_form1), 22, 0x28),
         raw_sector_kind::bad_mode},
    };
    // The case name goes into the failure message, so one failing case does not hide the others.
    for (const sector_case& c : cases) {
        EXPECT_EQ(examine_raw_sector(c.raw.data(), c.n), c.expected) << c.name;
    }
}

// `length` is how many bytes were read from the image's start, and `size` is the whole image size.
// Raw is expected only when the sync is present in the bytes read and the size divides evenly by
// 2352.
TEST(DetectLayout, Cases) {
    byte_vector sync = raw_sector(0, raw_sector_kind::mode1);
    byte_vector zeros(2352, 0);
    struct layout_case {
        const char* name;
        const byte_vector* first;
        std::int64_t length, size;
        image_layout expected;
    };
    // 2048*100 is 204800, which is no multiple of 2352, so a sync at the start alone is not enough
    // for raw. "no sync" uses a size that divides by both 2352 and 2048, so only the missing sync
    // can decide that case.
    std::vector<layout_case> cases{
        {"raw sectors", &sync, 2352, 2352 * 300, image_layout::raw},
        {"sync but a size that is no multiple of 2352", &sync, 2352, 2352 * 300 + 2048, image_layout::cooked},
        {"sync in a 2048-byte image", &sync, 2352, 2048 * 100, image_layout::cooked},
        {"empty", &sync, 0, 0, image_layout::cooked},
        {"fewer than 12 bytes read", &sync, 11, 2352, image_layout::cooked},
        {"no sync", &zeros, 2352, 2352 * 2048, image_layout::cooked},
    };
    for (const layout_case& c : cases) {
        EXPECT_EQ(detect_layout(c.first->data(), c.length, c.size), c.expected) << c.name;
    }
}

TEST(RawEdc, KnownValues) {
    // Values from a plain bit-by-bit CRC over the reflected polynomial
    // 0xD8018001, written apart from this code.
    const std::string check = "123456789";
    // "123456789" is the usual CRC check input. The expected value was computed outside this code.
    EXPECT_EQ(raw_edc(reinterpret_cast<const unsigned char*>(check.data()), 9), 0x6EC2EDC4u);

    // The vector holds a 16-byte sector header followed by 2048 bytes of i mod 251, so the CRC
    // runs over 2064 bytes, the span a Mode 1 sector's EDC covers.
    byte_vector sector{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x16, 0x01};
    for (int i = 0; i < 2048; ++i) sector.push_back(static_cast<unsigned char>(i % 251));
    EXPECT_EQ(raw_edc(sector.data(), 2064), 0x7CAD1ACFu);
    // Over zero bytes the result is 0, so the register starts at zero and no final XOR is applied.
    EXPECT_EQ(raw_edc(sector.data(), 0), 0u);
}

// Images in files -----------------------------------------------------------

disc_image open_bytes(const std::string& image) { return open_image(temp_file(image).string()); }

// The buffer is sized and zeroed for the whole range and returned even when the outcome reports a
// bad sector. This lets callers check the sectors read before it.
std::string read_range(const disc_image& image, std::int64_t first, std::int64_t count, sector_outcome* outcome) {
    std::string data(static_cast<std::size_t>(count * 2048), '\0');
    *outcome = read_sectors(image, first, count, reinterpret_cast<unsigned char*>(data.data()));
    return data;
}

TEST(OpenImage, LayoutSectorsAndMode) {
    // 3*2048 + 100 bytes gives 3 whole sectors, with the 100-byte tail counted apart in
    // partial_bytes.
    disc_image cooked = open_bytes(cooked_image(3, 100));
    EXPECT_EQ(cooked.layout, image_layout::cooked);
    EXPECT_EQ(cooked.sectors, 3);
    EXPECT_EQ(cooked.partial_bytes, 100);
    EXPECT_EQ(image_kind_text(cooked), "2048-byte sectors");
    close_image(cooked);

    // Sector 16 gives the mode, whatever sector 0 holds.
    disc_image raw = open_bytes(raw_image(20, raw_sector_kind::mode2_form1, {{0, raw_sector_kind::mode1}}));
    EXPECT_EQ(raw.layout, image_layout::raw);
    EXPECT_EQ(raw.sectors, 20);
    EXPECT_EQ(raw.partial_bytes, 0);
    EXPECT_EQ(raw.raw_mode, 2);
    EXPECT_EQ(image_kind_text(raw), "raw 2352-byte sectors, Mode 2");
    close_image(raw);

    // Three sectors hold no sector 16, and the image still reports Mode 1.
    disc_image small = open_bytes(raw_image(3, raw_sector_kind::mode1));
    EXPECT_EQ(small.raw_mode, 1);
    close_image(small);

    // An empty file counts as cooked with no sectors, matching the "empty" case of DetectLayout.
    disc_image empty = open_bytes("");
    EXPECT_EQ(empty.layout, image_layout::cooked);
    EXPECT_EQ(empty.sectors, 0);
    close_image(empty);
}

TEST(OpenImage, MissingFileIsASysErrorNamingIt) {
    // The suffix names a path next to a fresh temporary file, so that path does not exist.
    std::string path = temp_file().string() + "-missing";
    auto e = error_of([&] { open_image(path); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, error_kind::sys_error);
    // rfind at position 0 checks for a prefix: the text must begin with the path followed by ": ".
    EXPECT_EQ(e->text.rfind(path + ": ", 0), 0u) << e->text;
}

TEST(ReadSectors, CookedImage) {
    disc_image image = open_bytes(cooked_image(5, 700));
    sector_outcome outcome;
    EXPECT_EQ(read_range(image, 1, 4, &outcome), expected_data(1, 4));
    EXPECT_TRUE(outcome.ok());
    // Zero sectors at first == sectors (5) is accepted and yields nothing. By contrast, one sector
    // at 4 in a 4-sector image is refused below.
    EXPECT_EQ(read_range(image, 5, 0, &outcome), "");
    close_image(image);
}

TEST(ReadSectors, RawImageAcrossBlocksStopsAtTheFirstSectorWithoutData) {
    // More sectors than one block of the reader, a Mode 1 sector among Mode
    // 2 ones (both hold data), and a Form 2 sector in the second block.
    const std::int64_t form2 = 700;
    // The image has 900 sectors: Mode 2 Form 1, with Mode 1 at sector 3 and Form 2 at sector 700.
    disc_image image = open_bytes(raw_image(900, raw_sector_kind::mode2_form1,
                                            {{3, raw_sector_kind::mode1}, {form2, raw_sector_kind::mode2_form2}}));
    sector_outcome outcome;
    // Sectors 0-699 stop just before the Form 2 sector, so the read succeeds.
    EXPECT_EQ(read_range(image, 0, form2, &outcome), expected_data(0, form2));
    EXPECT_TRUE(outcome.ok());

    // Sectors 500-899 run into sector 700. The outcome names it, and the buffer past it is not
    // checked.
    std::string data = read_range(image, 500, 400, &outcome);
    EXPECT_EQ(outcome.bad_sector, form2);
    EXPECT_EQ(outcome.kind, raw_sector_kind::mode2_form2);
    // (700 - 500) * 2048 = 409600 bytes: sectors 500-699, which come before the bad one.
    EXPECT_EQ(data.substr(0, (form2 - 500) * 2048), expected_data(500, form2 - 500))
        << "the sectors before it are read";

    // Sectors 701-899 end exactly at the image's last sector and hold no Form 2 sector.
    EXPECT_EQ(read_range(image, form2 + 1, 199, &outcome), expected_data(form2 + 1, 199));
    EXPECT_TRUE(outcome.ok());
    close_image(image);
}

TEST(ReadSectors, SectorsOutsideTheImageAreRefused) {
    // 4*2048 + 2047 bytes still gives 4 sectors, so sector 4 is outside the image just as it is in
    // the 4-sector raw image.
    disc_image cooked = open_bytes(cooked_image(4, 2047));  // the partial sector holds no data
    disc_image raw = open_bytes(raw_image(4, raw_sector_kind::mode1));
    std::vector<unsigned char> buffer(4 * 2048);
    for (const disc_image* image : {&cooked, &raw}) {
        // The ranges are: one that runs one sector past the end, one that starts at the end, a
        // negative first sector, a negative count, and a count whose sum with first would pass
        // INT64_MAX.
        for (auto range : {std::pair<std::int64_t, std::int64_t>{3, 2}, {4, 1}, {-1, 1}, {0, -1}, {2, INT64_MAX}}) {
            // first and count only label the failure message, and the call itself uses `range`.
            auto [first, count] = range;
            auto e = error_of([&] { read_sectors(*image, range.first, range.second, buffer.data()); });
            ASSERT_TRUE(e) << image_kind_text(*image) << ": " << first << " + " << count;
            EXPECT_EQ(e->kind, error_kind::failure);
            EXPECT_NE(e->text.find("outside the image"), std::string::npos) << e->text;
        }
    }
    close_image(cooked);
    close_image(raw);
}

// The helper copies through copy_data into a fresh temporary file, then returns the whole file as
// it stands on disk.
std::string copied(const disc_image& image, std::int64_t first, std::int64_t count, std::int64_t to_offset,
                   sector_outcome* outcome) {
    std::string path = temp_file().string();
    platform::file to;
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_EQ(platform::open_for_writing(path, to), 0);
    try {
        *outcome = copy_data(image, first, count, to, path, to_offset);
    } catch (...) {
        // The file is closed before the exception goes on, so error_of in a caller sees the error
        // and no handle is left open.
        platform::close_file(to);
        throw;
    }
    platform::close_file(to);
    return read_file(path);
}

TEST(CopyData, BothLayoutsCopyExactlyTheBytesAskedAtTheOffset) {
    disc_image cooked = open_bytes(cooked_image(6));
    disc_image raw = open_bytes(raw_image(6, raw_sector_kind::mode1));
    for (const disc_image* image : {&cooked, &raw}) {
        // Counts are in bytes, not sectors. 2*2048 + 100 is two whole sectors and 100 bytes of a
        // third, and 5*2048 is every sector from 1 to the image's end.
        for (std::int64_t count : {0, 1, 2048, 2 * 2048 + 100, 5 * 2048}) {
            sector_outcome outcome;
            std::string out = copied(*image, 1, count, 10, &outcome);
            EXPECT_TRUE(outcome.ok());
            // Data is written at offset 10, so the file is 10 + count bytes. With count 0 nothing
            // is written and the file stays empty rather than 10 bytes.
            EXPECT_EQ(out.size(), static_cast<std::size_t>(count == 0 ? 0 : 10 + count))
                << image_kind_text(*image) << ", " << count << " bytes";
            if (count > 0) {
                // Sectors 1-5 cut to `count` bytes. The bytes before offset 10 are not compared.
                EXPECT_EQ(out.substr(10), expected_data(1, 5).substr(0, static_cast<std::size_t>(count)))
                    << image_kind_text(*image);
            }
        }
    }
    close_image(cooked);
    close_image(raw);
}

TEST(CopyData, RawCopyStopsAtAForm2SectorAfterWritingTheGoodOnes) {
    // The image has 600 sectors of Form 1, with Form 2 at sector 520.
    disc_image image = open_bytes(raw_image(600, raw_sector_kind::mode2_form1, {{520, raw_sector_kind::mode2_form2}}));
    sector_outcome outcome;
    // The copy asks for sectors 10-599 in bytes and stops at 520. The file then holds sectors
    // 10-519, which is 510 sectors.
    std::string out = copied(image, 10, 590 * 2048, 0, &outcome);
    EXPECT_EQ(outcome.bad_sector, 520);
    EXPECT_EQ(outcome.kind, raw_sector_kind::mode2_form2);
    EXPECT_EQ(out, expected_data(10, 510));

    // 2049 bytes from sector 599 need sectors 599 and 600, and the image ends at 599. The copy is
    // refused instead of being cut short.
    auto e = error_of([&] { copied(image, 599, 2049, 0, &outcome); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, error_kind::failure);
    close_image(image);
}

// ISO 9660 volumes in memory ------------------------------------------------

void put_both_16(unsigned char* field, int value) {
    // Both-byte-order 16-bit field: little-endian in bytes 0-1 and big-endian in bytes 2-3. For
    // example, 2048 is written 00 08 08 00.
    field[0] = field[3] = static_cast<unsigned char>(value & 0xFF);
    field[1] = field[2] = static_cast<unsigned char>(value >> 8);
}

// Writes a directory record at `at`; returns its length.
int put_record(unsigned char* at, std::int64_t extent, std::int64_t length, bool directory, const std::string& name,
               int record_length = 0) {
    // 33 fixed bytes plus the name, plus a pad byte when the name length is even, keep the record
    // length even. "A" gives 34, and "F.BIN;1" gives 40.
    int natural = 33 + static_cast<int>(name.size()) + (name.size() % 2 == 0 ? 1 : 0);
    // A nonzero record_length overrides the natural size. Tests use this to build records whose
    // length disagrees with their name.
    int size = record_length ? record_length : natural;
    at[0] = static_cast<unsigned char>(size);
    // The extent goes at bytes 2-9 and the data length at bytes 10-17, each as a both-byte-order
    // 32-bit value.
    put_both_endian_32(at + 2, extent);
    put_both_endian_32(at + 10, length);
    // Bit 0x02 of the flags byte marks a directory. Byte 28 takes a volume sequence number of 1.
    at[25] = directory ? 0x02 : 0x00;
    put_both_16(at + 28, 1);
    // The name length byte always holds the full name length, even when the record is too short to
    // hold that name.
    at[32] = static_cast<unsigned char>(name.size());
    // At most size - 33 name bytes are copied, clamped at zero, so a short record never has name
    // bytes written beyond its own length.
    std::memcpy(at + 33, name.data(),
                std::min<std::size_t>(name.size(), static_cast<std::size_t>(std::max(0, size - 33))));
    return size;
}

// This is an ISO image held in memory. `reads` counts each sector handed to the reader, and
// `outside_reads` counts requests that fall outside the image.
struct memory_volume {
    std::vector<unsigned char> bytes;
    std::map<std::int64_t, int> reads;  // times each sector was read
    std::int64_t outside_reads = 0;

    // Every sector starts zero-filled. A zero byte at a record position reads as a record of
    // length 0, and sector 16 without CD001 reads as no volume.
    explicit memory_volume(std::int64_t sectors) : bytes(static_cast<std::size_t>(sectors * 2048), 0) {}
    std::int64_t sectors() const { return static_cast<std::int64_t>(bytes.size() / 2048); }
    unsigned char* sector(std::int64_t n) { return bytes.data() + n * 2048; }

    // The descriptor's type goes at byte 0, then "CD001" and version 1. A terminator (type 255)
    // gets nothing more.
    void descriptor(std::int64_t at, int type, std::int64_t root, std::int64_t root_length = 2048,
                    const char* escape = "") {
        unsigned char* d = sector(at);
        d[0] = static_cast<unsigned char>(type);
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
        if (type == 255) return;
        // The volume space size is always the whole memory image, and the block size is 2048.
        put_both_endian_32(d + 80, sectors());
        // Bytes 88 onward take the escape sequence that marks a supplementary descriptor as
        // Joliet. An empty escape leaves them zero.
        std::memcpy(d + 88, escape, std::strlen(escape));
        put_both_16(d + 128, 2048);
        // The root record sits at byte 156 and is named by one zero byte, like ".".
        put_record(d + 156, root, root_length, true, std::string(1, '\0'));
    }
    // "." and ".." at the start of a directory sector; returns where the next record goes.
    int dots(std::int64_t at, std::int64_t self, std::int64_t parent) {
        // "." (name byte 0) and ".." (name byte 1) are each 34 bytes, so the next record starts at
        // 68.
        int offset = put_record(sector(at), self, 2048, true, std::string(1, '\0'));
        return offset + put_record(sector(at) + offset, parent, 2048, true, std::string(1, '\1'));
    }
};

// This is the reader callback read_iso_volume is given. A sector outside the image is counted and
// refused with false, and nothing is copied.
bool read_memory(void* context, std::int64_t sector, unsigned char* data) {
    auto& volume = *static_cast<memory_volume*>(context);
    if (sector < 0 || sector >= volume.sectors()) {
        ++volume.outside_reads;
        return false;
    }
    ++volume.reads[sector];
    std::memcpy(data, volume.sector(sector), 2048);
    return true;
}

// The image size passed is the whole memory image, so the reader may ask for any sector in it.
iso_volume read_volume(memory_volume& volume) { return read_iso_volume(read_memory, &volume, volume.sectors()); }

// Every sector read at most once, and none outside the image.
void expect_each_sector_read_once(const memory_volume& volume) {
    // Only sectors that were read appear in `reads`, so unread sectors pass this check.
    EXPECT_EQ(volume.outside_reads, 0);
    for (auto [sector, times] : volume.reads) EXPECT_EQ(times, 1) << "sector " << sector;
}

// The check is a substring search over all problems, so callers pass a distinctive piece of the
// text rather than the full message.
bool mentions(const iso_volume& volume, const std::string& words) {
    for (const std::string& problem : volume.problems) {
        if (problem.find(words) != std::string::npos) return true;
    }
    return false;
}

// The problems are joined one per line for failure messages.
std::string all_problems(const iso_volume& volume) {
    std::string text;
    for (const std::string& problem : volume.problems) text += problem + "\n";
    return text;
}

TEST(ReadIsoVolume, SoundVolumeWithJolietTree) {
    // Primary tree: root 20 { A/ (21) { G }, F }; Joliet tree: root 22 { F }.
    memory_volume v(40);
    // The primary descriptor sits at 16 with its root at 20, and the Joliet supplementary
    // descriptor at 17 with its root at 22. The terminator at 18 makes descriptors_end 19.
    v.descriptor(16, 1, 20);
    v.descriptor(17, 2, 22, 2048, "%/E");
    v.descriptor(18, 255, 0);
    // at is 68 here, right after the dots.
    int at = v.dots(20, 20, 20);
    int a_at = at;
    // A's record is 34 bytes, so F's record starts at 102.
    at += put_record(v.sector(20) + at, 21, 2048, true, "A");
    int f_at = at;
    put_record(v.sector(20) + at, 30, 5000, false, "F.BIN;1");
    int g_at = v.dots(21, 21, 20);
    put_record(v.sector(21) + g_at, 33, 0, false, "G;1");
    int j_at = v.dots(22, 22, 22);
    // The Joliet name is big-endian UCS-2 "F", two bytes with the zero byte first.
    put_record(v.sector(22) + j_at, 30, 5000, false, std::string("\0F", 2));

    iso_volume volume = read_volume(v);
    EXPECT_TRUE(volume.found);
    EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
    // The terminator is not listed among the descriptors.
    ASSERT_EQ(volume.descriptors.size(), 2u);
    EXPECT_EQ(volume.descriptors[0].type, 1);
    EXPECT_FALSE(volume.descriptors[0].joliet);
    EXPECT_EQ(volume.descriptors[0].volume_sectors, 40);
    EXPECT_EQ(volume.descriptors[0].root_extent, 20);
    EXPECT_TRUE(volume.descriptors[1].joliet);
    EXPECT_EQ(volume.descriptors_end, 19);

    // The expected list holds no "." or ".." records, so only named entries count as records,
    // tagged by tree.
    auto key = [](const fs_record& r) {
        return std::make_tuple(r.tree, r.record_sector, r.record_offset, r.extent, r.length, r.directory);
    };
    // F appears once in each tree, with the same extent and length but from a different record
    // sector.
    std::vector<std::tuple<int, std::int64_t, int, std::int64_t, std::int64_t, bool>> found,
        expected{
            {0, 20, a_at, 21, 2048, true},
            {0, 20, f_at, 30, 5000, false},
            {0, 21, g_at, 33, 0, false},
            {1, 22, j_at, 30, 5000, false},
        };
    for (const fs_record& r : volume.records) found.push_back(key(r));
    // The walk's order is not part of what is checked, so the found records are sorted before
    // comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    auto extents = volume.directory_extents;
    std::sort(extents.begin(), extents.end());
    // Each pair is a directory's first sector and the sector just past it. A root of 2048 bytes at
    // 20 gives {20, 21}.
    EXPECT_EQ(extents, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 21}, {21, 22}, {22, 23}}));
    EXPECT_FALSE(volume.udf);
    EXPECT_FALSE(volume.second_layer);
    expect_each_sector_read_once(v);
}

TEST(ReadIsoVolume, JolietEscapeSequences) {
    // "%/@", "%/C" and "%/E" are the three escape sequences taken as Joliet. Any other escape, or
    // none, leaves the supplementary tree as non-Joliet.
    for (auto [escape, joliet] :
         {std::pair<const char*, bool>{"%/@", true}, {"%/C", true}, {"%/E", true}, {"%/F", false}, {"", false}}) {
        memory_volume v(30);
        v.descriptor(16, 1, 20);
        v.descriptor(17, 2, 21, 2048, escape);
        v.descriptor(18, 255, 0);
        v.dots(20, 20, 20);
        v.dots(21, 21, 21);
        iso_volume volume = read_volume(v);
        ASSERT_EQ(volume.descriptors.size(), 2u);
        EXPECT_EQ(volume.descriptors[1].joliet, joliet) << escape;
    }
}

TEST(ReadIsoVolume, DirectoriesThatPointAtThemselvesOrTheirParentsAreReadOnce) {
    // Root 20 { A/ (21) { SELF/ -> 21, UP/ -> 20, B/ (22) { ROOT/ -> 20 } } },
    // and a Joliet tree whose root is the primary's A.
    memory_volume v(30);
    v.descriptor(16, 1, 20);
    v.descriptor(17, 2, 21, 2048, "%/@");
    v.descriptor(18, 255, 0);
    // A's record is placed right after the root's dots.
    put_record(v.sector(20) + v.dots(20, 20, 20), 21, 2048, true, "A");
    int at = v.dots(21, 21, 20);
    // SELF points back at A's own extent, and UP points at the root.
    at += put_record(v.sector(21) + at, 21, 2048, true, "SELF");
    at += put_record(v.sector(21) + at, 20, 2048, true, "UP");
    put_record(v.sector(21) + at, 22, 2048, true, "B");
    // ROOT, inside B, points at the root, two levels up.
    put_record(v.sector(22) + v.dots(22, 22, 21), 20, 2048, true, "ROOT");

    iso_volume volume = read_volume(v);
    EXPECT_TRUE(volume.found);
    // The five records are A, SELF, UP, B and ROOT. The looping ones are kept, though their
    // directories are not read again.
    EXPECT_EQ(volume.records.size(), 5u) << "the looping records are records too";
    EXPECT_EQ(volume.directory_extents.size(), 3u);
    // The problem begins with the sector holding the record, then names the directory it points
    // at.
    EXPECT_TRUE(mentions(volume, "sector 21: the directory at sector 21 ")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "sector 22: the directory at sector 20 ")) << all_problems(volume);
    expect_each_sector_read_once(v);
}

TEST(ReadIsoVolume, OverlappingDirectoryExtentsAreReadOnce) {
    // A's extent is two sectors from 21; B's starts inside it, at 22.
    memory_volume v(30);
    v.descriptor(16, 1, 20);
    v.descriptor(17, 255, 0);
    int at = v.dots(20, 20, 20);
    // A covers sectors 21-22 and B covers 22-23, so they share sector 22.
    at += put_record(v.sector(20) + at, 21, 4096, true, "A");
    put_record(v.sector(20) + at, 22, 4096, true, "B");
    v.dots(21, 21, 20);
    v.dots(22, 22, 20);
    v.dots(23, 23, 20);

    iso_volume volume = read_volume(v);
    EXPECT_TRUE(mentions(volume, "sector 22: a directory sector met again")) << all_problems(volume);
    expect_each_sector_read_once(v);
    // Meeting the shared sector again does not end B: its remaining sector 23 is still read.
    EXPECT_EQ(v.reads.count(23), 1u) << "the rest of B is still read";
}

TEST(ReadIsoVolume, DamagedRecordsAreToldAndTheWalkGoesOn) {
    // Root directory of two sectors, 20 and 21.
    memory_volume v(40);
    // A root length of 4096 spans sectors 20 and 21.
    v.descriptor(16, 1, 20, 4096);
    v.descriptor(17, 255, 0);
    unsigned char* s20 = v.sector(20);
    int at = v.dots(20, 20, 20);
    // The record sits at 68 with a length of 40, yet 33 + 15 name bytes would need 48. Only 7 name
    // bytes are copied.
    at += put_record(s20 + at, 30, 10, false, "NAME_TOO_LONG;1", 40);  // name of 15 in a record of 40
    // at - 40 is the record's start, 68. Its name length byte is raised to 200, far past the
    // record.
    s20[at - 40 + 32] = 200;
    // AFTER;1 is the only record expected to be kept. The walk goes on past the bad name because
    // that record's length still fits.
    at += put_record(s20 + at, 31, 10, false, "AFTER;1");
    // A length of 33 cannot hold the 1-byte name it declares. This is reported, and the rest of
    // sector 20 is skipped, NEVER;1 included.
    at += put_record(s20 + at, 32, 10, false, "X", 33);  // shorter than any record
    put_record(s20 + at, 33, 10, false, "NEVER;1");      // after the short record: skipped with the sector
    // Sector 21: a record of length 0 first means nothing more in this
    // sector; none is read after it.
    put_record(v.sector(21) + 34, 34, 10, false, "HIDDEN;1");

    iso_volume volume = read_volume(v);
    std::vector<std::int64_t> extents;
    for (const fs_record& r : volume.records) extents.push_back(r.extent);
    EXPECT_EQ(extents, (std::vector<std::int64_t>{31}));
    EXPECT_TRUE(mentions(volume, "sector 20, record at byte 68: its name runs past the record"))
        << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "its length 33 does not fit")) << all_problems(volume);
    expect_each_sector_read_once(v);
}

TEST(ReadIsoVolume, RecordsRunningPastTheSectorEndAreNotRead) {
    memory_volume v(30);
    // A root length of 4096 spans sectors 20 and 21, so sector 21 is walked too.
    v.descriptor(16, 1, 20, 4096);
    v.descriptor(17, 255, 0);
    int at = v.dots(20, 20, 20);
    // Fill the sector with records up to 20 bytes before its end, then one of 40.
    while (at < 2048 - 20 - 40) at += put_record(v.sector(20) + at, 25, 1, false, "F;1", 40);
    // The filler brings at to exactly 2028, whatever 40-byte records came before it. Here it is
    // 2028 - 1988 = 40.
    int filler = (2048 - 20) - at;
    at += put_record(v.sector(20) + at, 25, 1, false, "F;1", filler);
    // The 40 bytes at 2028 would end at 2068, past the sector's 2048.
    put_record(v.sector(20) + at, 26, 1, false, "PAST;1", 40);
    put_record(v.sector(21), 27, 1, false, "NEXT;1");

    iso_volume volume = read_volume(v);
    EXPECT_TRUE(mentions(volume, "sector 20, record at byte 2028: its length 40 does not fit")) << all_problems(volume);
    bool past = false, next = false;
    for (const fs_record& r : volume.records) {
        // Every kept record must end within its sector: its offset plus its length byte is at most
        // 2048.
        EXPECT_LE(r.record_offset + v.sector(r.record_sector)[r.record_offset], 2048);
        past |= r.extent == 26;
        next |= r.extent == 27;
    }
    EXPECT_FALSE(past);
    EXPECT_TRUE(next) << "the next sector is read";
}

TEST(ReadIsoVolume, ExtentsBeyondTheImageAreToldAndNotFollowed) {
    memory_volume v(30);
    v.descriptor(16, 1, 20);
    v.descriptor(17, 255, 0);
    int at = v.dots(20, 20, 20);
    // 4096 bytes from sector 29 need sectors 29 and 30, and the image has sectors 0-29.
    at += put_record(v.sector(20) + at, 29, 4096, true, "HALF");  // sectors 29-30 of 30
    // The extent 0xFFFFFFF0 shows up in the problem as 4294967280.
    at += put_record(v.sector(20) + at, 0xFFFFFFF0, 0xFFFFF800, true, "FAR");
    // 4097 bytes round up to 3 sectors, 28-30, one past the end.
    at += put_record(v.sector(20) + at, 28, 4097, false, "BIG;1");   // sectors 28-30
    // 2048 bytes at 29 end exactly at the image's last sector, so no problem is reported.
    at += put_record(v.sector(20) + at, 29, 2048, false, "LAST;1");  // fits
    at += put_record(v.sector(20) + at, 25, 0, true, "NONE");        // a directory of no sector
    // A file of length 0 reads no sectors, so its far extent is no problem.
    put_record(v.sector(20) + at, 500, 0, false, "EMPTY;1");         // no data: nothing to tell

    iso_volume volume = read_volume(v);
    // All six entries become records, even those whose extents are bad.
    EXPECT_EQ(volume.records.size(), 6u);
    EXPECT_TRUE(mentions(volume, "the directory at sector 29 (2 sectors) runs past the end")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "the directory at sector 4294967280 ")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "sectors 28-30, runs past the end")) << all_problems(volume);
    EXPECT_TRUE(mentions(volume, "the directory at sector 25 has a data length of 0")) << all_problems(volume);
    // There are exactly four problems, so LAST;1 and EMPTY;1 add none.
    EXPECT_EQ(volume.problems.size(), 4u) << all_problems(volume);
    // Only the root's extent is listed. HALF, FAR and NONE are never walked.
    EXPECT_EQ(volume.directory_extents.size(), 1u);
    expect_each_sector_read_once(v);
}

TEST(ReadIsoVolume, Descriptors) {
    {  // No CD001 at sector 16: no volume, and nothing wrong with that.
        // An all-zero image has no CD001 at sector 16.
        memory_volume v(30);
        iso_volume volume = read_volume(v);
        EXPECT_FALSE(volume.found);
        EXPECT_TRUE(volume.problems.empty());
    }
    {  // Too short to hold sector 16.
        // Sectors 0-15 exist, and sector 16 is never even requested.
        memory_volume v(16);
        EXPECT_FALSE(read_volume(v).found);
        EXPECT_EQ(v.outside_reads, 0);
    }
    {  // Halves of the volume space size that differ: the tree is not trusted.
        memory_volume v(30);
        v.descriptor(16, 1, 20);
        v.descriptor(17, 255, 0);
        // Byte 87 is the last byte of the big-endian copy of the volume space size at 80-87.
        // Flipping it makes the two copies disagree.
        v.sector(16)[87] ^= 1;
        iso_volume volume = read_volume(v);
        EXPECT_FALSE(volume.found);
        EXPECT_TRUE(mentions(volume, "sector 16: volume descriptor: the two halves")) << all_problems(volume);
    }
    {  // A block size other than 2048.
        memory_volume v(30);
        v.descriptor(16, 1, 20);
        v.descriptor(17, 255, 0);
        // Only the block size field at 128 changes, to 512.
        put_both_16(v.sector(16) + 128, 512);
        EXPECT_TRUE(mentions(read_volume(v), "the logical block size is 512"));
    }
    {  // No terminator: descriptors up to the image's end, then a limit.
        // Sector 16 onward is all descriptors with no terminator.
        memory_volume v(200);
        v.descriptor(16, 1, 10);
        v.dots(10, 10, 10);
        for (std::int64_t s = 17; s < 200; ++s) v.descriptor(s, 2, 10);
        iso_volume volume = read_volume(v);
        EXPECT_TRUE(volume.found);
        // The limit is 64 descriptors, sectors 16-79, so descriptors_end is 80 and no sector from
        // 80 on is read.
        EXPECT_EQ(volume.descriptors.size(), 64u);
        EXPECT_EQ(volume.descriptors_end, 80);
        EXPECT_TRUE(mentions(volume, "sector 80: no set terminator after 64")) << all_problems(volume);
        expect_each_sector_read_once(v);
    }
    {  // A set that runs into the end of the image.
        // Sectors 0-17 exist, so the set runs out after the boot record at 17.
        memory_volume v(18);
        v.descriptor(16, 1, 10);
        v.descriptor(17, 0, 0);  // a boot record: no tree
        v.dots(10, 10, 10);
        iso_volume volume = read_volume(v);
        // Only the primary is listed. The boot record is not.
        EXPECT_EQ(volume.descriptors.size(), 1u);
        EXPECT_TRUE(mentions(volume, "sector 18: the volume descriptors end")) << all_problems(volume);
        EXPECT_EQ(v.outside_reads, 0);
    }
}

TEST(ReadIsoVolume, UdfRecognitionAndSecondLayer) {
    // The identifiers go at bytes 1-5 of the sectors right after the terminator at 17.
    auto volume_with = [](std::vector<const char*> after_terminator, bool second_primary) {
        memory_volume v(80);
        v.descriptor(16, 1, 20);
        v.descriptor(17, 255, 0);
        v.dots(20, 20, 20);
        std::int64_t s = 18;
        for (const char* identifier : after_terminator) std::memcpy(v.sector(s++) + 1, identifier, 5);
        // This must come after descriptor(16, ...), which writes the full 80 sectors there.
        // Setting it to 40 marks sector 40 as the first layer's end.
        put_both_endian_32(v.sector(16) + 80, 40);  // the first layer holds 40 sectors
        // 56 is 40 + 16, sector 16 of a layer that starts where the first one ends.
        if (second_primary) v.descriptor(56, 1, 60);
        return read_volume(v);
    };
    EXPECT_TRUE(volume_with({"BEA01", "NSR02", "TEA01"}, false).udf);
    EXPECT_TRUE(volume_with({"BEA01", "NSR03", "TEA01"}, false).udf);
    EXPECT_FALSE(volume_with({"BEA01", "TEA01"}, false).udf) << "an extended area without NSR is no UDF";
    EXPECT_FALSE(volume_with({}, false).udf);
    // XXXXX sits between BEA01 and NSR02, so NSR02 comes too late to count.
    EXPECT_FALSE(volume_with({"BEA01", "XXXXX", "NSR02"}, false).udf) << "the sequence ends at a foreign sector";
    EXPECT_FALSE(volume_with({}, false).second_layer);
    EXPECT_TRUE(volume_with({}, true).second_layer);
}

// Record updates ------------------------------------------------------------

TEST(BothEndian, ReadWriteAndMismatch) {
    // 0x12345678 is written little-endian in bytes 0-3 and big-endian in 4-7.
    unsigned char field[8];
    put_both_endian_32(field, 0x12345678);
    EXPECT_EQ(byte_vector(field, field + 8), (byte_vector{0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(both_endian_32(field), 0x12345678);
    put_both_endian_32(field, 0xFFFFFFFF);
    EXPECT_EQ(both_endian_32(field), 0xFFFFFFFF);
    // The big-endian half now disagrees with the little-endian half, and the read gives -1.
    field[7] = 0xFE;
    EXPECT_EQ(both_endian_32(field), -1);

    // Values below 0 or above 32 bits are refused rather than cut down.
    for (std::int64_t value : {std::int64_t{-1}, std::int64_t{0x100000000}}) {
        auto e = error_of([&] { put_both_endian_32(field, value); });
        ASSERT_TRUE(e) << value;
        EXPECT_EQ(e->kind, error_kind::invalid_argument);
    }
}

TEST(SetRecordExtent, ChangesOnlyTheTwoFields) {
    byte_vector sector(2048, 0xA5);
    // The record sits at 100, so its extent is at 102-109 and its data length at 110-117. Only
    // those 16 bytes may change.
    put_record(sector.data() + 100, 21, 2048, false, "FILE.BIN;1");
    byte_vector before = sector;
    set_record_extent(sector.data() + 100, 0x00ABCDEF, 123456789);
    for (std::size_t i = 0; i < sector.size(); ++i) {
        if (i < 102 || i >= 118) {
            EXPECT_EQ(sector[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(both_endian_32(sector.data() + 102), 0x00ABCDEF);
    EXPECT_EQ(both_endian_32(sector.data() + 110), 123456789);

    byte_vector descriptor(2048, 0x5A);
    byte_vector descriptor_before = descriptor;
    // Only the volume space size at bytes 80-87 may change. Everything before and after is
    // compared with the 0x5A fill.
    set_volume_sectors(descriptor.data(), 2295104);
    EXPECT_EQ(both_endian_32(descriptor.data() + 80), 2295104);
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.begin() + 80, descriptor_before.begin()));
    EXPECT_TRUE(std::equal(descriptor.begin() + 88, descriptor.end(), descriptor_before.begin() + 88));
}

}  // namespace
