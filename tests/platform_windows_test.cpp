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
