// The platform layer's tests of what only Windows has: sparse files made so,
// device names, its error codes.
#include <windows.h>
#include <winioctl.h>

#include "platform_test.hpp"

using namespace platform_test;

namespace platform_test {

void make_sparse(platform::file f) {
    DWORD returned = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(f.handle), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

}  // namespace platform_test

namespace {

TEST_F(Platform, TypeOfPathOfWindowsThings) {
    EXPECT_EQ(platform::path_separator(), '\\');
    EXPECT_EQ(platform::type_of_path("NUL"), platform::entry_type::other);
}

TEST(PlatformNames, WindowsRootsAndParts) {
    EXPECT_TRUE(platform::is_path_separator('\\'));
    const std::vector<std::pair<std::string, std::size_t>> roots = {
        {"C:\\Games\\x.cue", 3},
        {"c:/Games", 3},
        {"C:x.cue", 2},
        {"C:", 2},
        {"\\x.cue", 1},
        {"/x.cue", 1},
        {"\\\\server\\share\\x", 15},
        {"\\\\server\\share", 14},
        {"//server/share/x", 15},
        {"\\\\?\\C:\\x", 7},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"\\\\.\\COM1", 8},
        {"x\\y", 0},
        {"1:x", 0},
    };
    for (const auto& [path, length] : roots) EXPECT_EQ(platform::path_root_length(path), length) << path;
    EXPECT_TRUE(platform::same_path_part("GAME.BIN", "game.bin"));
    EXPECT_TRUE(platform::same_path_part("C:\\", "c:/"));
    EXPECT_FALSE(platform::same_path_part("game.bin", "game.bim"));
}

TEST(PlatformNames, FullPathIsCompletedWithoutLookingAtTheDisc) {
    std::string full;
    ASSERT_EQ(platform::full_path("C:/Nowhere/./sub/../x", full), 0);
    EXPECT_EQ(full, "C:\\Nowhere\\x");
    ASSERT_EQ(platform::full_path("Q:\\missing\\drive\\", full), 0);
    EXPECT_EQ(full, "Q:\\missing\\drive\\");
    // A relative path goes on from the working folder.
    std::string working, relative;
    ASSERT_EQ(platform::full_path("", working), 0);
    ASSERT_EQ(platform::full_path("a\\b", relative), 0);
    EXPECT_EQ(relative, working + (working.back() == '\\' ? "" : "\\") + "a\\b");
}

TEST_F(Platform, RemoveOnInterruptTakesAPathAndLetsItGo) {
    // Ending the process by a console event is not something a test run can
    // do here; the registration must still succeed and change nothing.
    platform::file f = created("out.bin");
    platform::remove_on_interrupt(0, path("out.bin"));
    platform::remove_on_interrupt(0, "");
    EXPECT_EQ(platform::type_of_path(path("out.bin")), platform::entry_type::regular);
    (void)f;
}

TEST(PlatformErrors, NewReasonsAndTheOldOnesUnchanged) {
    EXPECT_EQ(platform::error_reason(ERROR_FILE_EXISTS), "File exists");
    EXPECT_EQ(platform::error_reason(ERROR_ALREADY_EXISTS), "File exists");
    EXPECT_EQ(platform::error_reason(ERROR_DIR_NOT_EMPTY), "Directory not empty");
    // The texts the programs have always given.
    EXPECT_EQ(platform::error_reason(ERROR_FILE_NOT_FOUND), "No such file or directory");
    EXPECT_EQ(platform::error_reason(ERROR_PATH_NOT_FOUND), "No such file or directory");
    EXPECT_EQ(platform::error_reason(ERROR_ACCESS_DENIED), "Permission denied");
    EXPECT_EQ(platform::error_reason(ERROR_SHARING_VIOLATION), "Permission denied");
    EXPECT_EQ(platform::error_reason(ERROR_TOO_MANY_OPEN_FILES), "Too many open files");
    EXPECT_EQ(platform::error_reason(ERROR_DISK_FULL), "No space left on device");
    EXPECT_EQ(platform::error_reason(ERROR_INVALID_NAME), "Invalid argument");
    EXPECT_EQ(platform::error_reason(ERROR_BROKEN_PIPE), "Invalid argument");
    EXPECT_EQ(platform::error_reason(ERROR_INVALID_PARAMETER), "Invalid argument");
}
}  // namespace
