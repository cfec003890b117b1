// The platform layer's tests of what only POSIX systems have: signals, the
// kernel's copy falling back to blocks, links, /dev/null.
#include <cerrno>
#include <csignal>

#include "error.hpp"
#include "output_file.hpp"
#include "platform_test.hpp"

using namespace platform_test;

namespace platform_test {

void make_sparse(platform::file) {}

}  // namespace platform_test

namespace {

TEST_F(Platform, CopyRangeFallsBackToBlocksWhereTheKernelCannotCopy) {
    // /proc lies on a file system of its own that reports its files empty:
    // the kernel's copy refuses or copies nothing, reading does not.
    platform::file source;
    ASSERT_EQ(platform::open_for_reading("/proc/self/status", source), 0);
    keep_open(source);
    platform::file target = created("status.txt");
    std::int64_t copied = -1;
    ASSERT_EQ(platform::copy_range(source, 0, target, 0, 1 << 16, copied), 0);
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, 1 << 16);
    close(target);
    EXPECT_EQ(read_whole(path("status.txt")).substr(0, 5), "Name:");
}

TEST_F(Platform, FullPathResolvesLinksAndNeedsAnExistingPath) {
    ASSERT_EQ(platform::make_directory(path("real")), 0);
    ASSERT_EQ(platform::make_directory(path("real/sub")), 0);
    fs::create_directory_symlink(path("real/sub"), path("link"));
    std::string real, through_link;
    ASSERT_EQ(platform::full_path(path("real/sub"), real), 0);
    ASSERT_EQ(platform::full_path(path("link"), through_link), 0);
    EXPECT_EQ(through_link, real);
    // ".." after a link goes up from the link's target, as the system goes.
    std::string up;
    ASSERT_EQ(platform::full_path(path("link/.."), up), 0);
    EXPECT_EQ(up + "/sub", real);
    std::string missing;
    EXPECT_EQ(platform::full_path(path("missing"), missing), ENOENT);
}

TEST(PlatformNames, PosixRootsAndParts) {
    EXPECT_FALSE(platform::is_path_separator('\\'));
    EXPECT_EQ(platform::path_root_length("/usr/share"), 1u);
    EXPECT_EQ(platform::path_root_length("//x"), 2u);
    EXPECT_EQ(platform::path_root_length("C:\\x"), 0u);
    EXPECT_EQ(platform::path_root_length("\\x"), 0u);
    EXPECT_FALSE(platform::same_path_part("Game.bin", "game.bin"));
    EXPECT_FALSE(platform::same_path_part("a\\b", "a/b"));
}

TEST_F(Platform, TypeOfPathOfPosixThings) {
    write_whole(path("file.bin"), "x");
    EXPECT_EQ(platform::path_separator(), '/');
    EXPECT_EQ(platform::type_of_path("/dev/null"), platform::entry_type::other);
    // Links are followed.
    fs::create_symlink(path("file.bin"), path("link"));
    EXPECT_EQ(platform::type_of_path(path("link")), platform::entry_type::regular);
}

// The handlers end the process: each case runs in a child process.
void interrupted_while_writing(const std::string& path, int signal_number) {
    platform::file f;
    if (platform::create_new_file(path, f) != 0) _exit(3);
    platform::remove_on_interrupt(0, path);
    std::raise(signal_number);
    _exit(4);  // not reached: the signal ends the process
}

TEST_F(Platform, AnInterruptedRunRemovesItsFileAndEndsByTheSignal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::string name = path("half-" + std::to_string(signal_number) + ".bin");
        EXPECT_EXIT(interrupted_while_writing(name, signal_number), ::testing::KilledBySignal(signal_number), "");
        EXPECT_EQ(platform::type_of_path(name), platform::entry_type::missing) << signal_number;
    }
}

TEST_F(Platform, AnEmptyPathRemovesNothing) {
    std::string name = path("kept.bin");
    EXPECT_EXIT(
        {
            platform::file f;
            if (platform::create_new_file(name, f) != 0) _exit(3);
            platform::remove_on_interrupt(0, path("other.bin"));
            platform::remove_on_interrupt(0, "");
            std::raise(SIGTERM);
            _exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(platform::type_of_path(name), platform::entry_type::regular);
}

TEST_F(Platform, ASignalTheProcessIgnoresStaysIgnored) {
    std::string name = path("nohup.bin");
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            platform::file f;
            if (platform::create_new_file(name, f) != 0) _exit(3);
            platform::remove_on_interrupt(0, name);
            std::raise(SIGHUP);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(platform::type_of_path(name), platform::entry_type::regular);
}
// A temporary file that was never made, or is gone, leaves its slot clear:
// the name it watched may be another program's by the time of an interrupt.
TEST_F(Platform, ATemporaryFileThatCouldNotBeMadeLeavesNoNameWatched) {
    const std::string theirs = path("theirs.bin");
    write_whole(theirs, "theirs");
    EXPECT_EXIT(
        {
            drovenna::temporary_file temp(0);
            platform::remove_on_interrupt(0, theirs);  // a name watched for it before
            try {
                drovenna::make_new(temp, path("missing") + "/out", "test");
            } catch (...) {
            }
            drovenna::discard(temp);
            std::raise(SIGINT);
            _exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(read_whole(theirs), "theirs");
}
}  // namespace
