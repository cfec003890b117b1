// The work folder's record of the image's file systems: the repack plans
// and writes from it instead of walking the trees, so what it gives back
// must be the walk's every field, and a record that is damaged, of another
// image or names places outside the image must vouch for nothing (then the
// trees are walked again).
#include <gtest/gtest.h>

#include <fstream>

#include "file_systems_record.hpp"
#include "image_hashes.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

using testing_files::read_file;
using testing_files::temp_file;

// The identity the record is written for and checked against; tests copy it and change one field
// (the modified time, the path) to get an image the record must not vouch for. Its size, 2048 ×
// 5000 = 10,240,000 bytes, matches image_of(5000).
image_record identity() {
    image_record record;
    record.path = "/games/disc one.iso";
    record.stamp.size = 2048 * 5000;
    record.stamp.modified = 1700000000123456789;
    record.stamp.changed = 1700000000223456789;
    record.stamp.identity = {7, 42};
    return record;
}

// A cooked image of whole 2048-byte sectors with the same path as identity(): image_of(5000) gives
// 10,240,000 bytes, and image_of(4999), one sector short, must be refused.
disc_image image_of(std::int64_t sectors) {
    disc_image image;
    image.path = "/games/disc one.iso";
    image.bytes = sectors * 2048;
    image.sectors = sectors;
    return image;
}

// Every field set, names and texts with the bytes that must be escaped.
disc_file_systems sample() {
    disc_file_systems fs;
    fs.udf_present = true;
    fs.volume_sectors = 4990;
    iso_volume& iso = fs.iso;
    iso.found = true;
    iso.descriptors_end = 20;
    iso.udf = true;
    iso.second_layer = false;
    // Descriptors at sectors 16 and 17, the second with joliet set, each with four path table
    // sectors that must come back in the same order.
    iso.descriptors.push_back({16, 1, false, 4990, 30, 2048, 50, {20, 0, 22, 0}});
    iso.descriptors.push_back({17, 2, true, 4990, 40, 4096, 70, {24, 25, 26, 27}});
    // Record fields in the order expect_same checks them: the record's sector and offset, extent,
    // length, directory flag, tree, parent index and name; this one has no parent (-1).
    iso.records.push_back({30, 68, 31, 2048, true, 0, -1, "DATA"});
    // Its name holds "100%", which the text writes as "%25". Its parent 0 is the record above;
    // refused cases set that parent to 3, after it, or its tree to 2.
    iso.records.push_back({31, 68, 500, 123456, false, 0, 0, "GAME 100%.BIN"});
    // A refused case moves offset 2014 on by one byte to carry the record across its sector's end.
    // The name's line feed, carriage return and bytes 0x01 and 0x7F are escaped, while its high
    // bytes are written as they are.
    iso.records.push_back({40, 2014, 600, 0, false, 1, -1, "line\nfeed\r\x01\x7f \xc3\xa9t\xc3\xa9"});
    // An empty name, in tree 1, must read back empty.
    iso.records.push_back({40, 100, 601, 7, false, 1, -1, ""});
    // Directory extents as pairs; the first gives the text's "d 30 31" line, which refused cases
    // rewrite.
    iso.directory_extents = {{30, 31}, {31, 32}, {40, 42}};
    // The first problem text holds a line feed, which must be escaped to keep one line per
    // structure.
    iso.problems = {"sector 000029: a record\nthat runs on", "plain words"};
    udf_volume& udf = fs.udf;
    udf.usable = true;
    udf.partition_start = 257;
    udf.partition_length = 4700;
    udf.partition_descriptors = {34, 50};
    udf.integrity_sector = 64;
    udf.partition_index = 0;
    udf.anchor_model = 256;
    udf.anchors = {256, 4999};
    // UDF files as entry sector, extended flag, length, first and descriptor room; refused cases
    // move entry 262 to sector 5000 and file 261's first to 5001, both past a 5000-sector image.
    udf.files.push_back({261, false, 123456, 500, 230});
    udf.files.push_back({262, true, 9, -1, 227});
    // Sector ranges; "s 257 262" stretched to end at 5001 must be refused.
    udf.structures = {{32, 38}, {48, 54}, {64, 66}, {256, 257}, {257, 262}};
    udf.problems = {"the directory at block 3: 100% odd"};
    return fs;
}

// Compares every field the record carries, grouped with std::tie so a mismatch prints the whole
// group; the ASSERT on each size stops the loop from indexing past the shorter vector.
void expect_same(const disc_file_systems& a, const disc_file_systems& b) {
    EXPECT_EQ(a.udf_present, b.udf_present);
    EXPECT_EQ(a.volume_sectors, b.volume_sectors);
    EXPECT_EQ(a.iso.found, b.iso.found);
    EXPECT_EQ(a.iso.descriptors_end, b.iso.descriptors_end);
    EXPECT_EQ(a.iso.udf, b.iso.udf);
    EXPECT_EQ(a.iso.second_layer, b.iso.second_layer);
    ASSERT_EQ(a.iso.descriptors.size(), b.iso.descriptors.size());
    for (std::size_t i = 0; i < a.iso.descriptors.size(); ++i) {
        const volume_descriptor &x = a.iso.descriptors[i], &y = b.iso.descriptors[i];
        EXPECT_EQ(
            std::tie(x.sector, x.type, x.joliet, x.volume_sectors, x.root_extent, x.root_length, x.path_table_size),
            std::tie(y.sector, y.type, y.joliet, y.volume_sectors, y.root_extent, y.root_length, y.path_table_size));
        for (int t = 0; t < 4; ++t) EXPECT_EQ(x.path_tables[t], y.path_tables[t]);
    }
    ASSERT_EQ(a.iso.records.size(), b.iso.records.size());
    for (std::size_t i = 0; i < a.iso.records.size(); ++i) {
        const fs_record &x = a.iso.records[i], &y = b.iso.records[i];
        EXPECT_EQ(
            std::tie(x.record_sector, x.record_offset, x.extent, x.length, x.directory, x.tree, x.parent, x.name),
            std::tie(y.record_sector, y.record_offset, y.extent, y.length, y.directory, y.tree, y.parent, y.name));
    }
    EXPECT_EQ(a.iso.directory_extents, b.iso.directory_extents);
    EXPECT_EQ(a.iso.problems, b.iso.problems);
    EXPECT_EQ(a.udf.usable, b.udf.usable);
    EXPECT_EQ(a.udf.stopped, b.udf.stopped);
    EXPECT_EQ(std::tie(a.udf.partition_start, a.udf.partition_length, a.udf.integrity_sector, a.udf.partition_index,
                       a.udf.anchor_model),
              std::tie(b.udf.partition_start, b.udf.partition_length, b.udf.integrity_sector, b.udf.partition_index,
                       b.udf.anchor_model));
    EXPECT_EQ(a.udf.partition_descriptors, b.udf.partition_descriptors);
    EXPECT_EQ(a.udf.anchors, b.udf.anchors);
    ASSERT_EQ(a.udf.files.size(), b.udf.files.size());
    for (std::size_t i = 0; i < a.udf.files.size(); ++i) {
        const udf_file &x = a.udf.files[i], &y = b.udf.files[i];
        EXPECT_EQ(std::tie(x.entry_sector, x.extended, x.length, x.first, x.descriptor_room),
                  std::tie(y.entry_sector, y.extended, y.length, y.first, y.descriptor_room));
    }
    EXPECT_EQ(a.udf.structures, b.udf.structures);
    EXPECT_EQ(a.udf.problems, b.udf.problems);
}

// The text with its check made again, for a change that the check alone
// would refuse.
std::string checked_again(std::string text) {
    // The text must hold "check ". Everything from the last one on is dropped, the CRC-32 of the
    // bytes before it is taken again, and the check and "end" lines are appended, so only the
    // record's own rules can refuse an edited text.
    const std::size_t check = text.rfind("check ");
    text.resize(check);
    const std::uint32_t crc =
        crc32(0, reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::int64_t>(text.size()));
    return text + "check " + crc32_text(crc) + "\nend\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A `from` that is not found fails the test and leaves the text as it was, so a case whose
    // edit never happened cannot pass unnoticed.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(FileSystemsRecord, TheTreesReadBackAsWalked) {
    const disc_file_systems fs = sample();
    const std::string text = file_systems_text(identity(), image_of(5000), fs);
    // One line a structure: the escaped name holds no line feed of its own.
    EXPECT_NE(text.find("r 40 2014 600 0 0 1 -1 line%0Afeed%0D%01%7F \xc3\xa9t\xc3\xa9\n"), std::string::npos) << text;
    // Read back against the same identity and image it was written for.
    const std::optional<disc_file_systems> back = file_systems_from_text(text, identity(), image_of(5000));
    ASSERT_TRUE(back.has_value()) << text;
    expect_same(*back, fs);

    // A UDF that stopped, and no UDF at all.
    disc_file_systems stopped = sample();
    // A UDF that stopped keeps only its reason; every other UDF field must read back at its
    // default.
    stopped.udf = {};
    stopped.udf.stopped = "no anchor at sector 256, the last sector or the last - 256";
    disc_file_systems none = sample();
    none.udf_present = false;
    none.iso.udf = false;
    none.udf = {};
    // Each variant is written and read back, and must match field for field.
    for (const disc_file_systems& other : {stopped, none}) {
        const std::optional<disc_file_systems> again =
            file_systems_from_text(file_systems_text(identity(), image_of(5000), other), identity(), image_of(5000));
        ASSERT_TRUE(again.has_value());
        expect_same(*again, other);
    }
}

TEST(FileSystemsRecord, ARecordThatDoesNotVouchForTheImageIsNone) {
    const std::string text = file_systems_text(identity(), image_of(5000), sample());
    image_record touched = identity();
    touched.stamp.modified += 1;
    image_record moved = identity();
    moved.path = "/games/disc two.iso";
    disc_image raw = image_of(5000);
    // The same 5000 sectors read as raw Mode 1, so the image is 5000 × raw_sector_size bytes: the
    // sector count agrees, but the layout does not.
    raw.layout = image_layout::raw;
    raw.raw_mode = 1;
    raw.bytes = 5000 * raw_sector_size;
    struct refused {
        const char* what;
        std::string text;
        image_record identity;
        disc_image image;
    };
    // The first five cases damage the text and keep its old check. The next four keep the text but
    // change the identity or the image. Those made with checked_again pass the check and must be
    // refused by the record's own rules.
    const std::vector<refused> cases = {
        {"a byte of a name changed", replaced(text, "GAME 100%25.BIN", "GAME 100%25.BIM"), identity(), image_of(5000)},
        {"a record's extent changed", replaced(text, "r 31 68 500", "r 31 68 501"), identity(), image_of(5000)},
        {"cut short", text.substr(0, text.size() / 2), identity(), image_of(5000)},
        {"no end", text.substr(0, text.size() - 4), identity(), image_of(5000)},
        {"another version", replaced(text, "drovenna file systems 1", "drovenna file systems 2"), identity(),
         image_of(5000)},
        {"the image touched since", text, touched, image_of(5000)},
        {"another image", text, moved, image_of(5000)},
        {"the image read as raw sectors", text, identity(), raw},
        {"the image shorter", text, identity(), image_of(4999)},
        // Places outside the image or the sector, even with a good check.
        {"a directory record past the image", checked_again(replaced(text, "r 31 68 500", "r 5000 68 500")), identity(),
         image_of(5000)},
        {"a directory record across its sector's end", checked_again(replaced(text, "r 40 2014", "r 40 2015")),
         identity(), image_of(5000)},
        {"a record's parent after it", checked_again(replaced(text, "0 0 0 GAME", "0 0 3 GAME")), identity(),
         image_of(5000)},
        {"a record of a tree that is not there", checked_again(replaced(text, "0 0 0 GAME", "0 2 0 GAME")), identity(),
         image_of(5000)},
        {"a UDF entry past the image", checked_again(replaced(text, "f 262 1", "f 5000 1")), identity(),
         image_of(5000)},
        {"a UDF file's data past the image", checked_again(replaced(text, "f 261 0 123456 500", "f 261 0 123456 5001")),
         identity(), image_of(5000)},
        {"UDF structures past the image", checked_again(replaced(text, "s 257 262", "s 257 5001")), identity(),
         image_of(5000)},
        {"a flag that is not 0 or 1", checked_again(replaced(text, "f 262 1", "f 262 2")), identity(), image_of(5000)},
        {"a line of another kind", checked_again(replaced(text, "d 30 31", "x 30 31")), identity(), image_of(5000)},
        {"a control byte not escaped", checked_again(replaced(text, "line%0Afeed", "line\tfeed")), identity(),
         image_of(5000)},
        {"the UDF line before the ISO 9660 ones", checked_again(replaced(text, "d 30 31", "udf 0 0 0 -1 0 -1")),
         identity(), image_of(5000)},
    };
    for (const refused& c : cases) {
        EXPECT_FALSE(file_systems_from_text(c.text, c.identity, c.image).has_value()) << c.what;
    }
    // The same text, vouching for the same image, is trusted.
    EXPECT_TRUE(file_systems_from_text(checked_again(text), identity(), image_of(5000)).has_value());
}

TEST(FileSystemsRecord, WrittenWholeAndReadFromItsFile) {
    const std::string record = temp_file().string() + ".file-systems";
    // No file yet, so nothing is vouched for.
    EXPECT_FALSE(read_file_systems_record(record, identity(), image_of(5000)).has_value());
    write_file_systems_record(record, identity(), image_of(5000), sample());
    // The file holds exactly the text that file_systems_text gives.
    EXPECT_EQ(read_file(record), file_systems_text(identity(), image_of(5000), sample()));
    const std::optional<disc_file_systems> back = read_file_systems_record(record, identity(), image_of(5000));
    ASSERT_TRUE(back.has_value());
    expect_same(*back, sample());
    // A line appended after "end" must make the file vouch for nothing.
    std::ofstream(record, std::ios::binary | std::ios::app) << "more\n";
    EXPECT_FALSE(read_file_systems_record(record, identity(), image_of(5000)).has_value());
}

}  // namespace
}  // namespace drovenna
