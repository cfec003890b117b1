// The platform layer's file operations for disc images: positioned reads
// and writes past 4 GiB, copies, clones, new files and directories, names.
// The same cases run natively and, in the Windows build, under Wine.
#include "platform_test.hpp"

using namespace platform_test;

namespace {

// Large files ------------------------------------------------------------

TEST_F(Platform, WritesAndReadsPastFiveGibibytesInASparseFile) {
    platform::file f = created("sparse.bin");
    make_sparse(f);
    const std::int64_t beyond = 5 * gib + 3;
    const std::string tail = "Drovenna";
    ASSERT_EQ(platform::write_at(f, beyond, data_of(tail), 8), 0);
    EXPECT_EQ(size_of(f), beyond + 8);
    EXPECT_EQ(bytes_at(f, beyond, 8), tail);
    // The hole before reads as zeros; a read past the end stops there.
    EXPECT_EQ(bytes_at(f, beyond - 2, 20), std::string(2, '\0') + tail);
    EXPECT_EQ(bytes_at(f, beyond + 8, 10), "");
    EXPECT_EQ(bytes_at(f, 10 * gib, 10), "");

    // Across the 4 GiB line: the offset's high and low halves both count.
    const std::string across = numbered_bytes(9, 1);
    ASSERT_EQ(platform::write_at(f, 4 * gib - 4, data_of(across), 9), 0);
    EXPECT_EQ(bytes_at(f, 4 * gib - 4, 9), across);
    EXPECT_EQ(bytes_at(f, 4 * gib, 5), across.substr(4));
    EXPECT_EQ(size_of(f), beyond + 8);

    // Seen again through a fresh handle, after the data went to the device.
    EXPECT_EQ(platform::sync_file(f), 0);
    close(f);
    platform::file g;
    ASSERT_EQ(platform::open_for_reading(path("sparse.bin"), g), 0);
    keep_open(g);
    EXPECT_EQ(size_of(g), beyond + 8);
    EXPECT_EQ(bytes_at(g, beyond, 8), tail);
}

TEST_F(Platform, PositionedTransfersLeaveTheFilePositionAlone) {
    platform::file f = created("position.bin");
    const std::string bytes = "abcdefghij";
    ASSERT_EQ(platform::write_at(f, 0, data_of(bytes), 10), 0);
    unsigned char two[2];
    std::int64_t got = 0;
    // Still at 0 after the positioned write.
    ASSERT_EQ(platform::read_some(f, two, 2, got), 0);
    EXPECT_EQ(std::string(two, two + got), "ab");
    EXPECT_EQ(bytes_at(f, 6, 2), "gh");
    ASSERT_EQ(platform::write_at(f, 8, data_of(std::string("IJ")), 2), 0);
    ASSERT_EQ(platform::read_some(f, two, 2, got), 0);
    EXPECT_EQ(std::string(two, two + got), "cd");
    EXPECT_EQ(bytes_at(f, 0, 20), "abcdefghIJ");
}

TEST_F(Platform, ReadAtGivesEverythingUpToTheEnd) {
    const std::string bytes = numbered_bytes(3 * mib + 5);
    write_whole(path("source.bin"), bytes);
    platform::file f;
    ASSERT_EQ(platform::open_for_reading(path("source.bin"), f), 0);
    keep_open(f);
    EXPECT_EQ(size_of(f), 3 * mib + 5);
    EXPECT_EQ(bytes_at(f, 0, 3 * mib + 5), bytes);
    EXPECT_EQ(bytes_at(f, 7, 4 * mib), bytes.substr(7));
    EXPECT_EQ(bytes_at(f, 3 * mib + 5, 1), "");
    // Nothing asked, nothing read.
    EXPECT_EQ(bytes_at(f, 3, 0), "");
}

TEST_F(Platform, WriteAtExtendsAFileOpenedForUpdateWithoutTruncatingIt) {
    write_whole(path("update.bin"), "0123456789");
    platform::file f = opened_for_update("update.bin");
    EXPECT_EQ(size_of(f), 10);
    ASSERT_EQ(platform::write_at(f, 3, data_of(std::string("xy")), 2), 0);
    ASSERT_EQ(platform::write_at(f, 12, data_of(std::string("end")), 3), 0);
    close(f);
    EXPECT_EQ(read_whole(path("update.bin")), std::string("012xy56789") + std::string(2, '\0') + "end");

    platform::file none;
    EXPECT_NE(platform::open_for_update(path("missing.bin"), none), 0);
    EXPECT_EQ(platform::type_of_path(path("missing.bin")), platform::entry_type::missing);
}

TEST_F(Platform, CopyRangeAcrossTheFourGibibyteLineAtOddOffsets) {
    platform::file source = created("source.bin");
    make_sparse(source);
    const std::string around = numbered_bytes(2 * mib + 11, 5);
    // The source's bytes straddle 4 GiB; the file ends with them.
    const std::int64_t start = 4 * gib - mib - 3;
    ASSERT_EQ(platform::write_at(source, start, data_of(around), static_cast<std::int64_t>(around.size())), 0);
    const std::int64_t source_end = start + static_cast<std::int64_t>(around.size());
    ASSERT_EQ(size_of(source), source_end);

    platform::file target = created("target.bin");
    make_sparse(target);
    // Asked for more than the source's rest: the copy stops at its end, and
    // lands across 4 GiB in the target too.
    const std::int64_t from = start + 7;
    const std::int64_t to = 4 * gib - 1001;
    std::int64_t copied = -1;
    ASSERT_EQ(platform::copy_range(source, from, target, to, 3 * mib, copied), 0);
    EXPECT_EQ(copied, source_end - from);
    EXPECT_EQ(size_of(target), to + copied);
    EXPECT_EQ(bytes_at(target, to, copied), around.substr(7));

    // Exactly the count asked, from an odd offset to an odd offset.
    platform::file small = created("small.bin");
    ASSERT_EQ(platform::copy_range(source, 4 * gib - 5, small, 3, 10, copied), 0);
    EXPECT_EQ(copied, 10);
    EXPECT_EQ(bytes_at(small, 0, 20), std::string(3, '\0') + around.substr(mib - 2, 10));

    // From the end or beyond, nothing.
    ASSERT_EQ(platform::copy_range(source, source_end, small, 0, 10, copied), 0);
    EXPECT_EQ(copied, 0);
    ASSERT_EQ(platform::copy_range(source, source_end + 99, small, 0, 10, copied), 0);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(size_of(small), 13);
}

TEST_F(Platform, CopyRangeOfAWholeSmallFile) {
    const std::string bytes = numbered_bytes(5 * mib + 3, 9);
    write_whole(path("source.bin"), bytes);
    platform::file source;
    ASSERT_EQ(platform::open_for_reading(path("source.bin"), source), 0);
    keep_open(source);
    platform::file target = created("target.bin");
    std::int64_t copied = -1;
    ASSERT_EQ(platform::copy_range(source, 1, target, 0, 6 * mib, copied), 0);
    EXPECT_EQ(copied, 5 * mib + 2);
    close(target);
    EXPECT_EQ(read_whole(path("target.bin")), bytes.substr(1));
}

TEST_F(Platform, CloneFileCopiesTheWholeFileIntoTheFileJustMade) {
    const std::string bytes = numbered_bytes(3 * mib + 17, 3);
    write_whole(path("image.bin"), bytes);
    ASSERT_EQ(clone_into("image.bin", "clone.bin"), 0);
    EXPECT_EQ(read_whole(path("clone.bin")), bytes);

    // A missing source copies nothing.
    EXPECT_NE(clone_into("missing.bin", "none.bin"), 0);
    EXPECT_EQ(read_whole(path("none.bin")), "");

    // An empty file clones to an empty file.
    write_whole(path("empty.bin"), "");
    ASSERT_EQ(clone_into("empty.bin", "empty-clone.bin"), 0);
    EXPECT_EQ(read_whole(path("empty-clone.bin")), "");
}

// A copy asked to stop fails; one the system made whole before looking at
// the flag (a clone) is whole. One that is not asked copies everything.
TEST_F(Platform, ACancelledCloneFailsOrIsWhole) {
    const std::string bytes = numbered_bytes(3 * mib + 17, 5);
    write_whole(path("image.bin"), bytes);
    std::atomic<bool> cancel{true};
    const int code = clone_into("image.bin", "cancelled.bin", &cancel);
    if (code == 0) {
        EXPECT_EQ(read_whole(path("cancelled.bin")), bytes);
    }
    cancel = false;
    ASSERT_EQ(clone_into("image.bin", "copied.bin", &cancel), 0);
    EXPECT_EQ(read_whole(path("copied.bin")), bytes);
}

// Where the bytes are copied range by range, the copy tells when it
// begins, and another handle may then write past the source's end: those
// bytes stay, beside a whole copy. A clone or a system copy of the whole
// file never tells, and is whole.
TEST_F(Platform, ACopyThatBeginsItsBytesLetsOthersWritePastTheSourcesEnd) {
    const std::string bytes = numbered_bytes(3 * mib + 17, 7), past = "written past the end";
    write_whole(path("image.bin"), bytes);
    bool told = false;
    const int code = clone_into("image.bin", "copy.bin", nullptr, [&] {
        told = true;
        platform::file f = opened_for_update("copy.bin");
        ASSERT_EQ(platform::write_at(f, static_cast<std::int64_t>(bytes.size()) + 5, data_of(past),
                                     static_cast<std::int64_t>(past.size())),
                  0);
        close(f);
    });
    ASSERT_EQ(code, 0);
    const std::string copied = read_whole(path("copy.bin"));
    if (told) {
        EXPECT_EQ(copied, bytes + std::string(5, '\0') + past);
    } else {
        EXPECT_EQ(copied, bytes);
    }
}

TEST_F(Platform, ACloneOfAReadOnlyFileCanBeWritten) {
    write_whole(path("cd.bin"), "from a CD");
    fs::permissions(path("cd.bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_EQ(clone_into("cd.bin", "copy.bin"), 0);
    // Not read-only (a root test run could write to it either way).
    EXPECT_NE(fs::status(path("copy.bin")).permissions() & fs::perms::owner_write, fs::perms::none);
    platform::file f = opened_for_update("copy.bin");
    ASSERT_EQ(platform::write_at(f, 0, data_of(std::string("FROM")), 4), 0);
    close(f);
    EXPECT_EQ(read_whole(path("copy.bin")), "FROM a CD");
}

// File names -------------------------------------------------------------

TEST_F(Platform, CreateNewFileRefusesATakenName) {
    platform::file f = created("new.bin");
    ASSERT_EQ(platform::write_at(f, 0, data_of(std::string("mine")), 4), 0);
    platform::file again;
    EXPECT_EQ(platform::create_new_file(path("new.bin"), again), platform::file_exists_code());
    EXPECT_EQ(bytes_at(f, 0, 10), "mine");

    ASSERT_EQ(platform::make_directory(path("folder")), 0);
    EXPECT_EQ(platform::create_new_file(path("folder"), again), platform::file_exists_code());
    EXPECT_EQ(platform::error_reason(platform::file_exists_code()), "File exists");

    // A missing directory on the way is not "exists".
    int code = platform::create_new_file(path("nowhere") + platform::path_separator() + "x.bin", again);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, platform::file_exists_code());
}

TEST_F(Platform, MakeDirectoryTwice) {
    EXPECT_EQ(platform::make_directory(path("dir")), 0);
    EXPECT_EQ(platform::type_of_path(path("dir")), platform::entry_type::directory);
    EXPECT_EQ(platform::make_directory(path("dir")), platform::file_exists_code());
    // A file of that name takes it too.
    write_whole(path("file"), "x");
    EXPECT_EQ(platform::make_directory(path("file")), platform::file_exists_code());
    // One level at a time.
    EXPECT_NE(platform::make_directory(path("a") + platform::path_separator() + "b"), 0);
    EXPECT_EQ(platform::type_of_path(path("a")), platform::entry_type::missing);
}

TEST_F(Platform, RenameFileReplacesTheTarget) {
    write_whole(path("new.lba"), "new listing");
    write_whole(path("old.lba"), "old listing");
    ASSERT_EQ(platform::rename_file(path("new.lba"), path("old.lba")), 0);
    EXPECT_EQ(read_whole(path("old.lba")), "new listing");
    EXPECT_EQ(platform::type_of_path(path("new.lba")), platform::entry_type::missing);
    // To a free name too.
    ASSERT_EQ(platform::rename_file(path("old.lba"), path("free.lba")), 0);
    EXPECT_EQ(read_whole(path("free.lba")), "new listing");
    EXPECT_NE(platform::rename_file(path("old.lba"), path("other.lba")), 0);
}

TEST_F(Platform, RemoveFile) {
    write_whole(path("gone.bin"), "x");
    EXPECT_EQ(platform::remove_file(path("gone.bin")), 0);
    EXPECT_EQ(platform::type_of_path(path("gone.bin")), platform::entry_type::missing);
    EXPECT_NE(platform::remove_file(path("gone.bin")), 0);
}

TEST_F(Platform, ListDirectoryGivesTheNamesWithoutDots) {
    ASSERT_EQ(platform::make_directory(path("disc")), 0);
    const std::string disc = path("disc") + platform::path_separator();
    write_whole(disc + "SYSTEM.CNF", "BOOT");
    write_whole(disc + "00file", "");
    ASSERT_EQ(platform::make_directory(disc + "MOV"), 0);
    std::vector<std::string> names;
    ASSERT_EQ(platform::list_directory(path("disc"), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00file", "MOV", "SYSTEM.CNF"}));
    // With a separator at its end as well.
    ASSERT_EQ(platform::list_directory(disc, names), 0);
    EXPECT_EQ(names.size(), 3u);

    ASSERT_EQ(platform::list_directory(disc + "MOV", names), 0);
    EXPECT_TRUE(names.empty());

    EXPECT_NE(platform::list_directory(path("missing"), names), 0);
    EXPECT_NE(platform::list_directory(disc + "SYSTEM.CNF", names), 0);
}

TEST_F(Platform, TypeOfPathForEachType) {
    write_whole(path("file.bin"), "x");
    ASSERT_EQ(platform::make_directory(path("dir")), 0);
    EXPECT_EQ(platform::type_of_path(path("file.bin")), platform::entry_type::regular);
    EXPECT_EQ(platform::type_of_path(path("dir")), platform::entry_type::directory);
    EXPECT_EQ(platform::type_of_path(path("missing")), platform::entry_type::missing);
    EXPECT_EQ(platform::type_of_path(path("missing") + platform::path_separator() + "x"),
              platform::entry_type::missing);
}

TEST_F(Platform, FullPathOfAFolderAndOfTheWorkingFolder) {
    ASSERT_EQ(platform::make_directory(path("dir")), 0);
    std::string base, full;
    ASSERT_EQ(platform::full_path(directory_.string(), base), 0);
    ASSERT_EQ(platform::full_path(path("dir"), full), 0);
    EXPECT_GT(platform::path_root_length(full), 0u);
    EXPECT_EQ(full, base + platform::path_separator() + "dir");
    // "." parts are taken away.
    std::string dotted;
    ASSERT_EQ(platform::full_path(path("dir") + platform::path_separator() + ".", dotted), 0);
    EXPECT_EQ(dotted, full);
    std::string working, dot;
    ASSERT_EQ(platform::full_path("", working), 0);
    ASSERT_EQ(platform::full_path(".", dot), 0);
    EXPECT_EQ(working, dot);
    EXPECT_EQ(platform::type_of_path(working), platform::entry_type::directory);
}

TEST(PlatformNames, SeparatorsRootsAndParts) {
    EXPECT_TRUE(platform::is_path_separator(platform::path_separator()));
    EXPECT_TRUE(platform::is_path_separator('/'));
    EXPECT_FALSE(platform::is_path_separator('a'));
    EXPECT_EQ(platform::path_root_length("dir/file.bin"), 0u);
    EXPECT_EQ(platform::path_root_length("file.bin"), 0u);
    EXPECT_EQ(platform::path_root_length(""), 0u);
    EXPECT_TRUE(platform::same_path_part("Game.bin", "Game.bin"));
    EXPECT_FALSE(platform::same_path_part("Game.bin", "Game.bim"));
    EXPECT_FALSE(platform::same_path_part("Game.bin", "Game.bin "));
}

// The console ------------------------------------------------------------

TEST_F(Platform, ARegularFileIsNoTerminal) {
    platform::file f = created("plain.txt");
    EXPECT_FALSE(platform::is_terminal(f));
}

}  // namespace
