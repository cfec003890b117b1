// The work folder's records: the files' stamps and the last repack. What
// they vouch for lets a repack skip reading files and copying the image, so
// a record that is damaged in any way, or made against another image or
// listing, must vouch for nothing, and a stamp that could hide an edit must
// not be trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "file_stamps.hpp"
#include "file_times.hpp"
#include "last_repack.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

using testing_files::read_file;
using testing_files::temp_file;

// Change time equals modification time and the identity is always {7, 42}, so two such stamps
// differ only in size or time unless a test edits them.
platform::file_stamp stamp(std::int64_t size, std::int64_t modified) {
    platform::file_stamp s;
    s.size = size;
    s.modified = modified;
    s.changed = modified;
    s.identity = {7, 42};
    return s;
}

// read_file_stamps is handed this same basis. The damage cases show that a record made against a
// different image path or different listing numbers reads as empty.
const std::string basis = "image 1 2 3 4 5 /games/disc one.iso\nlisting 6 7 8 4 9\ntable 10 11 12 4 13\n";

// Writes `stamps` as a record and reads it back.
file_stamps round_trip(file_stamps stamps, std::string* text = nullptr) {
    stamps.basis = basis;
    const std::string record = temp_file().string() + ".stamps";
    temporary_file temp;
    // Only the returned time's sign is checked. The record keeps stamps.taken, as the read-back of
    // 5000 in the first test shows.
    const std::int64_t taken = begin_file_stamps(temp, record);
    EXPECT_GT(taken, 0);
    finish_file_stamps(temp, stamps, record);
    if (text) *text = read_file(record);
    return read_file_stamps(record, basis);
}

TEST(FileStamps, ARecordReadsBackAsWritten) {
    file_stamps stamps;
    stamps.taken = 5000;
    // The files are given out of path order, with a path holding a backslash and a space, to check
    // sorting and whole-path reading.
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
    // Each file line holds size, modification time, change time and the two identity numbers, then
    // "disc" or "changed:" with a 16-digit hex digest, then the path.
    const std::string good =
        head + "10 100 100 7 42 disc A.DAT\n10 100 100 7 42 changed:00000000000000ff B.DAT\nend\n";
    // The undamaged text is checked first, so each case below fails only because of its own
    // damage.
    ASSERT_EQ(read_file_stamps(temp_file(good).string(), basis).files.size(), 2u);
    // "another version" replaces the first 22 characters, exactly "drovenna file stamps 1". "cut
    // before its end" drops the 4 characters of "end\n".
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
        // Each case must give no files at all, not the lines read before the damage.
        EXPECT_TRUE(read_file_stamps(temp_file(c.text).string(), basis).files.empty());
    }
    // A record that does not exist reads the same as a damaged one.
    EXPECT_TRUE(read_file_stamps((temp_file().parent_path() / "no such record").string(), basis).files.empty());
}

TEST(FileStamps, OnlyAStampThatStillHoldsAndIsOlderThanTheRecordIsTrusted) {
    file_stamps stamps;
    stamps.taken = 1000;
    // The record was taken at 1000. A.DAT was modified at 900, before that. R.DAT was modified at
    // 1000, the same tick, which makes it racy.
    stamps.files = {{"A.DAT", stamp(10, 900), true, 0}, {"R.DAT", stamp(10, 1000), true, 0}};
    // moved keeps size and times but has identity index 43. changed keeps modification time 900
    // but has change time 1500.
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
        // trusted_stamp gives null for an untrusted stamp. The path lookup is exact, so "a.dat"
        // finds no record of "A.DAT".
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
    // The files are created with '/' but must be named relative to the folder with backslashes.
    // The paths are sorted before comparing, so no order of enumeration is assumed.
    for (const stamped_file& f : stamp_files_under(folder.string())) {
        paths.push_back(f.path);
        // Each file was copied from a temp file holding "abc", hence size 3.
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
    // The others are start and end pairs. The damage case "other 9 3" shows that an end before its
    // start is refused.
    last.others = {{16, 17}, {40, 42}};
    last.base = image_hashes{4096, 0xCBF43926u, {}, {}};
    // Setting the first MD5 byte and the last SHA-1 byte checks that both ends of each digest
    // survive a round trip.
    last.base->md5[0] = 0xd4;
    last.base->sha1[19] = 0x09;
    return last;
}

// The systems count file times wider than the stamps' 64-bit nanoseconds
// from 1970 (the years 1677 to 2262): a time beyond either end is that end,
// never an overflow (which would be undefined, and in practice wraps a time
// of long ago into one far ahead, racy forever).
TEST(FileTimes, TimesBeyondEitherEndOfTheRangeAreThatEnd) {
    using namespace file_times;
    constexpr std::int64_t epoch = unix_epoch_in_file_time;  // 1970 in Windows units
    // The cases below show latest equals max_seconds * 1'000'000'000 + 854'775'807, so one more
    // nanosecond has to saturate.
    constexpr std::int64_t max_seconds = latest / 1'000'000'000;
    const struct {
        const char* what;
        std::int64_t got;
        std::int64_t expected;
    } cases[] = {
        {"POSIX: 1970", nanoseconds_of_posix_time(0, 0), 0},
        {"POSIX: a time of now", nanoseconds_of_posix_time(1'800'000'000, 5), 1'800'000'000'000'000'005},
        {"POSIX: before 1970", nanoseconds_of_posix_time(-2, 500), -1'999'999'500},
        {"POSIX: the last second that fits", nanoseconds_of_posix_time(max_seconds, 0), max_seconds * 1'000'000'000},
        {"POSIX: the last nanosecond that fits", nanoseconds_of_posix_time(max_seconds, 854'775'807), latest},
        {"POSIX: past its last nanosecond", nanoseconds_of_posix_time(max_seconds, 854'775'808), latest},
        {"POSIX: after 2262", nanoseconds_of_posix_time(max_seconds + 1, 0), latest},
        {"POSIX: the year 300,000,000,000", nanoseconds_of_posix_time(std::int64_t{1} << 62, 0), latest},
        {"POSIX: before 1677", nanoseconds_of_posix_time(-max_seconds - 1, 0), earliest},
        {"POSIX: the least time", nanoseconds_of_posix_time(earliest, 0), earliest},
        {"Windows: 1970", nanoseconds_of_file_time(epoch), 0},
        {"Windows: a time of now", nanoseconds_of_file_time(epoch + 18'000'000'000'000'000), 1'800'000'000'000'000'000},
        {"Windows: 1601 (0)", nanoseconds_of_file_time(0), earliest},
        {"Windows: 1676", nanoseconds_of_file_time(epoch - latest / 100 - 1), earliest},
        {"Windows: the first unit that fits", nanoseconds_of_file_time(epoch - latest / 100), -(latest / 100) * 100},
        {"Windows: the last unit that fits", nanoseconds_of_file_time(epoch + latest / 100), latest / 100 * 100},
        {"Windows: after 2262", nanoseconds_of_file_time(epoch + latest / 100 + 1), latest},
        {"Windows: the greatest time", nanoseconds_of_file_time(latest), latest},
        {"Windows: a negative time", nanoseconds_of_file_time(-1), earliest},
        {"Windows: a change time kept", change_time_of_file_time(epoch + 20, 7), 2000},
        {"Windows: no change time (FAT): the modification time", change_time_of_file_time(0, 1234), 1234},
    };
    // change_time_of_file_time takes a change time in 100-ns units and a fallback already in
    // nanoseconds. So epoch + 20 gives 2000, and a zero change time gives the fallback 1234.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

// On a volume that keeps no change time, a file's stamp is judged by its
// modification time alone: an old file is trusted (not racy forever), and
// a write that moves its modification time is seen.
TEST(FileTimes, AFileWithNoChangeTimeIsJudgedByItsModificationTime) {
    const std::int64_t epoch = file_times::unix_epoch_in_file_time;
    const auto fat_stamp = [&](std::int64_t written) {
        platform::file_stamp s;
        s.size = 10;
        // `written` is in nanoseconds. Dividing by 100 gives file-time units and converting back
        // restores it, so 900'000 comes back as 900'000.
        s.modified = file_times::nanoseconds_of_file_time(epoch + written / 100);
        // A zero change time means the change time is the modification time, as on a volume that
        // keeps none.
        s.changed = file_times::change_time_of_file_time(0, s.modified);
        s.identity = {7, 42};
        return s;
    };
    file_stamps stamps;
    stamps.taken = 1'000'000;
    stamps.files = {{"A.DAT", fat_stamp(900'000), true, 0}};
    EXPECT_NE(trusted_stamp(stamps, "A.DAT", fat_stamp(900'000)), nullptr);
    EXPECT_EQ(trusted_stamp(stamps, "A.DAT", fat_stamp(2'000'000)), nullptr);
    stamps.files = {{"A.DAT", fat_stamp(1'000'000), true, 0}};
    // A file modified at 1'000'000, the very time the record was taken, must be refused even
    // though nothing changed.
    EXPECT_EQ(trusted_stamp(stamps, "A.DAT", fat_stamp(1'000'000)), nullptr) << "written in the record's tick";
}

// The stamps are read once the clock has passed the newest file, not
// before: an edit of the same size that keeps the file's time (as one in
// the same tick of a coarse clock does) while the record waits for the
// clock is in the stamps recorded. Read before the wait, the recorded
// stamp would be the one before that edit.
TEST(FileStamps, TheStampsAreReadOnceTheClockHasPassedTheNewestFile) {
    namespace fs = std::filesystem;
    testing_files::temp_folder folder;
    fs::create_directory(folder / "files");
    const std::string file = folder / "files/A.DAT";
    // "before" and "edited" are both 6 bytes, so the edit keeps the size as well as the restored
    // time.
    const auto write = [&](const char* text) { std::ofstream(file, std::ios::binary) << text; };
    write("before");
    // A time ahead of the clock: the record waits until the clock is past it.
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::milliseconds(1500);
    fs::last_write_time(file, ahead);
    std::thread edit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        write("edited");
        fs::last_write_time(file, ahead);
    });
    temporary_file temp;
    std::vector<stamped_file> files;
    const std::int64_t taken = stamp_files_past_the_clock(temp, folder / "stamps", folder / "files", {}, files);
    // Joined before checking, so the file is in its final state when it is stamped again.
    edit.join();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "A.DAT");
    const platform::file_stamp now = stamp_of_named_file(file);
    // Only a stamp read after the wait matches the file as it now is.
    EXPECT_EQ(files[0].stamp, now) << "the stamp read before the edit";
    // The record's time must lie past the newest file's modification time, or every file would be
    // racy.
    EXPECT_GT(taken, now.modified);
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
    // A record without base hashes must read back with no base, not an empty one.
    last_repack unhashed = last;
    unhashed.base.reset();
    write_last_repack(record, unhashed);
    ASSERT_TRUE(read_last_repack(record, back, why));
    EXPECT_FALSE(back.base);
    // A record of an unfinished repack keeps done false.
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
        // Every damaged record's reason must mention "damaged", so it can be told apart from a
        // missing record.
        EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    }
    last_repack back;
    std::string why;
    EXPECT_FALSE(read_last_repack(record + ".missing", back, why));
    // A missing record gives this exact reason, distinct from damage.
    EXPECT_EQ(why, "no earlier repack of this work folder is recorded");
}

}  // namespace
}  // namespace drovenna
