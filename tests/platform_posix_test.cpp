// The platform layer's tests of what only POSIX systems have: signals, the
// kernel's copy falling back to blocks, links, /dev/null.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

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
// An output under way leaves nothing in its folder, however the run ends:
// killed (nothing runs), interrupted or terminated (the handlers run).
TEST_F(Platform, AnOutputUnderWayLeavesNothingWhenItsRunIsKilledOrInterrupted) {
    write_whole(path("theirs.bin"), "theirs");
    for (int signal_number : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EXIT(
            {
                drovenna::temporary_file temp;
                platform::file f = drovenna::make_new(temp, path("out.bin"), "test");
                std::int64_t written = 0;
                platform::write_all(f, reinterpret_cast<const unsigned char*>("half"), 4, false, written);
                std::raise(signal_number);
                _exit(4);
            },
            ::testing::KilledBySignal(signal_number), "");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"theirs.bin"});
    }
}

// A named output that a run left (where the file system has no nameless
// files) is removed by a later run only when its mark proves it ours and no
// run holds it; anything else under such a name stays.
TEST_F(Platform, ALeftoverIsRemovedOnlyWhenItsMarkProvesItOursAndNoRunHoldsIt) {
    const std::string mark = "unfinished output";
    auto marked = [&](const std::string& name) {
        write_whole(path(name), "left");
        return ::setxattr(path(name).c_str(), "user.drovenna", mark.data(), mark.size(), 0) == 0;
    };
    if (!marked("probe.tmp")) GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(marked("ours.tmp"));
    write_whole(path("unmarked.tmp"), "theirs");
    ASSERT_TRUE(marked("held.tmp"));
    const int holder = ::open(path("held.tmp").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // a run that still writes it
    ASSERT_TRUE(marked("target.tmp"));
    fs::create_symlink(path("target.tmp"), path("link.tmp"));
    fs::create_directory(path("folder.tmp"));
    ASSERT_TRUE(marked("other-mark.tmp"));
    ASSERT_EQ(::setxattr(path("other-mark.tmp").c_str(), "user.drovenna", "x", 1, 0), 0);
    struct leftover {
        const char* name;
        bool removed;
    };
    for (const leftover& l : {leftover{"ours.tmp", true}, leftover{"unmarked.tmp", false}, leftover{"held.tmp", false},
                              leftover{"link.tmp", false}, leftover{"folder.tmp", false},
                              leftover{"other-mark.tmp", false}, leftover{"missing.tmp", false}}) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(platform::remove_unfinished_output(path(l.name)), l.removed);
        EXPECT_EQ(fs::exists(fs::symlink_status(path(l.name))), !l.removed && std::string(l.name) != "missing.tmp");
    }
    EXPECT_TRUE(fs::exists(path("target.tmp")));
    ::close(holder);
}
}  // namespace
