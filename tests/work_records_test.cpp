// The work folder's records: the files' stamps and the last repack. What
// they vouch for lets a repack skip reading files and copying the image, so
// a record that is damaged in any way, or made against another image or
// listing, must vouch for nothing, and a stamp that could hide an edit must
// not be trusted.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_stamps.hpp"
#include "interrupt_slots.hpp"
#include "last_repack.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

using testing_files::read_file;
using testing_files::temp_file;

platform::file_stamp stamp(std::int64_t size, std::int64_t modified) {
    platform::file_stamp s;
    s.size = size;
    s.modified = modified;
    s.changed = modified;
    s.identity = {7, 42};
    return s;
}

const std::string basis = "image 1 2 3 4 5 /games/disc one.iso\nlisting 6 7 8 4 9\ntable 10 11 12 4 13\n";

// Writes `stamps` as a record and reads it back.
file_stamps round_trip(file_stamps stamps, std::string* text = nullptr) {
    stamps.basis = basis;
    const std::string record = temp_file().string() + ".stamps";
    temporary_file temp(interrupt_slot::file_stamps);
    const std::int64_t taken = begin_file_stamps(temp, record);
    EXPECT_GT(taken, 0);
    finish_file_stamps(temp, stamps, record);
    if (text) *text = read_file(record);
    return read_file_stamps(record, basis);
}

TEST(FileStamps, ARecordReadsBackAsWritten) {
    file_stamps stamps;
    stamps.taken = 5000;
    stamps.files = {{"B\\two words.DAT", stamp(10, 100), false, 0x0123456789abcdefULL},
                    {"A.DAT", stamp(0, 200), true, 0}};
    std::string text;
    const file_stamps back = round_trip(stamps, &text);
    ASSERT_EQ(back.files.size(), 2u) << text;
    EXPECT_EQ(back.taken, 5000);
    // Sorted by path when written.
    EXPECT_EQ(back.files[0].path, "A.DAT");
    EXPECT_TRUE(back.files[0].disc_bytes);
    EXPECT_EQ(back.files[1].path, "B\\two words.DAT");
    EXPECT_FALSE(back.files[1].disc_bytes);
    EXPECT_EQ(back.files[1].digest, 0x0123456789abcdefULL);
    EXPECT_EQ(back.files[1].stamp, stamp(10, 100));
}

TEST(FileStamps, ADamagedRecordVouchesForNothing) {
    const std::string head = "drovenna file stamps 1\ntaken 5000\n" + basis;
    const std::string good =
        head + "10 100 100 7 42 disc A.DAT\n10 100 100 7 42 changed:00000000000000ff B.DAT\nend\n";
    ASSERT_EQ(read_file_stamps(temp_file(good).string(), basis).files.size(), 2u);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut before its end", good.substr(0, good.size() - 4)},
        {"cut inside a line", good.substr(0, 60)},
        {"another version", "drovenna file stamps 2" + good.substr(22)},
        {"no time taken", "drovenna file stamps 1\n" + basis + "10 100 100 7 42 disc A.DAT\nend\n"},
        {"another image", "drovenna file stamps 1\ntaken 5000\nimage 1 2 3 4 5 /games/disc two.iso\n" +
                              good.substr(good.find("listing "))},
        {"the listing edited since", head.substr(0, head.find("listing ")) + "listing 6 7 99 4 9\n" +
                                         good.substr(good.find("table "))},
        {"a word that is no number", head + "10 1x0 100 7 42 disc A.DAT\nend\n"},
        {"a negative size", head + "-1 100 100 7 42 disc A.DAT\nend\n"},
        {"a short digest", head + "10 100 100 7 42 changed:ff A.DAT\nend\n"},
        {"no path", head + "10 100 100 7 42 disc\nend\n"},
        {"paths out of order", head + "10 100 100 7 42 disc B.DAT\n10 100 100 7 42 disc A.DAT\nend\n"},
        {"bytes after its end", good + "x"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(read_file_stamps(temp_file(c.text).string(), basis).files.empty());
    }
    EXPECT_TRUE(read_file_stamps((temp_file().parent_path() / "no such record").string(), basis).files.empty());
}

TEST(FileStamps, OnlyAStampThatStillHoldsAndIsOlderThanTheRecordIsTrusted) {
    file_stamps stamps;
    stamps.taken = 1000;
    stamps.files = {{"A.DAT", stamp(10, 900), true, 0}, {"R.DAT", stamp(10, 1000), true, 0}};
    platform::file_stamp moved = stamp(10, 900), changed = stamp(10, 900);
    moved.identity.index = 43;
    changed.changed = 1500;  // a time set back by a tool: the change time tells
    const struct {
        const char* what;
        const char* path;
        platform::file_stamp now;
        bool trusted;
    } cases[] = {
        {"untouched", "A.DAT", stamp(10, 900), true},
        {"another size", "A.DAT", stamp(11, 900), false},
        {"another time", "A.DAT", stamp(10, 901), false},
        {"its time set back", "A.DAT", changed, false},
        {"another file under the name", "A.DAT", moved, false},
        {"racy: written in the tick the record was taken", "R.DAT", stamp(10, 1000), false},
        {"no record of it", "B.DAT", stamp(10, 900), false},
        {"a name that differs in case", "a.dat", stamp(10, 900), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trusted_stamp(stamps, c.path, c.now) != nullptr, c.trusted);
    }
}

TEST(FileStamps, FilesUnderAFolderAreNamedAsTheListingNamesThem) {
    const std::filesystem::path folder = temp_file().string() + ".folder";
    std::filesystem::create_directories(folder / "SUB" / "DEEP");
    for (const char* name : {"TOP.DAT", "SUB/MID.DAT", "SUB/DEEP/LOW.DAT"}) {
        std::filesystem::copy_file(temp_file("abc"), folder / name);
    }
    std::vector<std::string> paths;
    for (const stamped_file& f : stamp_files_under(folder.string())) {
        paths.push_back(f.path);
        EXPECT_EQ(f.stamp.size, 3);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"SUB\\DEEP\\LOW.DAT", "SUB\\MID.DAT", "TOP.DAT"}));
}

last_repack sample_repack() {
    last_repack last;
    last.done = true;
    last.image = {"/games/disc one.iso", stamp(4096, 10)};
    last.new_image = {"/games/new image.iso", stamp(8192, 20)};
    last.length = 8192;
    last.files = {{100, 3, 5000, 2, true, 0xfeedULL, "A\\B C.DAT"}, {3, 1, 10, 1, false, 1, "D.DAT"}};
    last.others = {{16, 17}, {40, 42}};
    last.base = image_hashes{4096, 0xCBF43926u, {}, {}};
    last.base->md5[0] = 0xd4;
    last.base->sha1[19] = 0x09;
    return last;
}

TEST(LastRepack, ARecordReadsBackAsWritten) {
    const std::string record = temp_file().string() + ".last";
    const last_repack last = sample_repack();
    write_last_repack(record, last);
    last_repack back;
    std::string why;
    ASSERT_TRUE(read_last_repack(record, back, why)) << why;
    EXPECT_TRUE(back.done);
    EXPECT_EQ(back.image.path, last.image.path);
    EXPECT_EQ(back.image.stamp, last.image.stamp);
    EXPECT_EQ(back.new_image.path, last.new_image.path);
    EXPECT_EQ(back.new_image.stamp, last.new_image.stamp);
    EXPECT_EQ(back.length, 8192);
    EXPECT_EQ(back.files, last.files);
    EXPECT_EQ(back.others, last.others);
    EXPECT_EQ(back.base, last.base);
    last_repack unhashed = last;
    unhashed.base.reset();
    write_last_repack(record, unhashed);
    ASSERT_TRUE(read_last_repack(record, back, why));
    EXPECT_FALSE(back.base);
    last_repack updating = last;
    updating.done = false;
    write_last_repack(record, updating);
    ASSERT_TRUE(read_last_repack(record, back, why));
    EXPECT_FALSE(back.done);
}

TEST(LastRepack, ADamagedOrMissingRecordIsNoneAndSaysWhy) {
    const std::string record = temp_file().string() + ".last";
    write_last_repack(record, sample_repack());
    const std::string good = read_file(record);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut before its end", good.substr(0, good.size() - 4)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"another version", "drovenna last repack 9" + good.substr(22)},
        {"an unknown status", "drovenna last repack 1\nstatus half\n" + good.substr(good.find("image "))},
        {"an unknown line", good.substr(0, good.size() - 4) + "tail 1 2\nend\n"},
        {"a range that ends before it starts", good.substr(0, good.size() - 4) + "other 9 3\nend\n"},
        {"a file line without its path", good.substr(0, good.size() - 4) + "file 1 1 1 1 1 00000000000000ff\nend\n"},
        {"a base line with a short SHA-1",
         good.substr(0, good.size() - 4) + "base 1 cbf43926 " + std::string(32, '0') + " " + std::string(39, '0') +
             "\nend\n"},
        {"a base line with a CRC-32 not in hexadecimal",
         good.substr(0, good.size() - 4) + "base 1 cbf4392x " + std::string(32, '0') + " " + std::string(40, '0') +
             "\nend\n"},
        {"garbage", "\x01\x02garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        last_repack back;
        std::string why;
        EXPECT_FALSE(read_last_repack(temp_file(c.text).string(), back, why));
        EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    }
    last_repack back;
    std::string why;
    EXPECT_FALSE(read_last_repack(record + ".missing", back, why));
    EXPECT_EQ(why, "no earlier repack of this work folder is recorded");
}

}  // namespace
}  // namespace drovenna
