// The platform layer's tests of what only Windows has: sparse files made so,
// device names, its error codes.
#include <windows.h>
#include <winioctl.h>

#include <filesystem>
#include <string>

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

// An output under way carries the mark of an unfinished output until it is
// named: a file with that mark, which no run holds open, is what a later
// run removes; a file without it, one held open, or a folder, stays.
TEST_F(Platform, AnOutputIsMarkedUntilItIsNamedAndOnlyMarkedLeftoversNobodyHoldsAreRemoved) {
    platform::file f;
    ASSERT_EQ(platform::make_output_file(path("out.tmp"), f), 0);
    const std::wstring under_way = std::filesystem::path(path("out.tmp")).wstring();
    EXPECT_NE(GetFileAttributesW(under_way.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(platform::remove_unfinished_output(path("out.tmp")));  // this run holds it
    ASSERT_EQ(platform::name_output_file(path("out.tmp"), path("out.bin")), 0);
    EXPECT_EQ(platform::close_file(f), 0);
    const std::wstring named = std::filesystem::path(path("out.bin")).wstring();
    EXPECT_EQ(GetFileAttributesW(named.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY), 0u);
    EXPECT_EQ(platform::type_of_path(path("out.tmp")), platform::entry_type::missing);

    auto marked = [&](const std::string& name) {
        write_whole(path(name), "left");
        const std::wstring wide = std::filesystem::path(path(name)).wstring();
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN);
    };
    marked("ours.tmp");
    write_whole(path("unmarked.tmp"), "theirs");
    marked("held.tmp");
    platform::file holder;
    ASSERT_EQ(platform::open_for_reading(path("held.tmp"), holder), 0);
    std::filesystem::create_directory(path("folder.tmp"));
    struct leftover {
        const char* name;
        bool removed;
    };
    for (const leftover& l : {leftover{"ours.tmp", true}, leftover{"unmarked.tmp", false}, leftover{"held.tmp", false},
                              leftover{"folder.tmp", false}, leftover{"missing.tmp", false}}) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(platform::remove_unfinished_output(path(l.name)), l.removed);
        EXPECT_EQ(platform::type_of_path(path(l.name)) != platform::entry_type::missing,
                  !l.removed && std::string(l.name) != "missing.tmp");
    }
    EXPECT_EQ(platform::close_file(holder), 0);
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
// Names and paths -------------------------------------------------------

// The tests of what names become assume the ANSI code page of Wine and of
// Western systems, 1252.
#define SKIP_UNLESS_CODE_PAGE_1252() \
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252"

// UTF-8 bytes of a literal, as the command line hands paths over.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Every platform call that takes a name, on a folder named beyond the ANSI
// code page and a path past 300 characters.
TEST_F(Platform, AnyPathOfAnyLengthReachesTheSystem) {
    const std::string first = path(utf8(u8"翻訳 Ωmega 🎮"));
    std::vector<std::string> folders{first};
    while (folders.back().size() < 300) folders.push_back(folders.back() + "\\" + std::string(60, 'd'));
    for (const auto& folder : folders) ASSERT_EQ(platform::make_directory(folder), 0) << folder.size();
    EXPECT_EQ(platform::make_directory(folders.back()), platform::file_exists_code());
    const std::string deep = folders.back();
    ASSERT_GT(deep.size(), 300u);

    const std::string image = deep + "\\" + utf8(u8"ゲーム.iso");
    platform::file f;
    ASSERT_EQ(platform::create_new_file(image, f), 0);
    const std::string bytes = numbered_bytes(5000);
    EXPECT_EQ(platform::write_at(f, 0, data_of(bytes), 5000), 0);
    EXPECT_EQ(platform::close_file(f), 0);
    std::int64_t size = 0;
    EXPECT_EQ(platform::type_and_size_of_path(image, size), platform::entry_type::regular);
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(platform::type_of_path(deep), platform::entry_type::directory);
    ASSERT_EQ(platform::open_for_reading(image, f), 0);
    EXPECT_EQ(bytes_at(f, 0, 5000), bytes);
    platform::file_identity by_handle, by_name;
    EXPECT_TRUE(platform::identity_of_file(f, by_handle));
    EXPECT_TRUE(platform::identity_of_path(deep + "\\.\\" + utf8(u8"ゲーム.iso"), by_name));
    EXPECT_EQ(by_handle, by_name);
    EXPECT_EQ(platform::close_file(f), 0);

    // Listed back, completed, copied, renamed, written over, removed.
    std::vector<std::string> names;
    ASSERT_EQ(platform::list_directory(deep, names), 0);
    EXPECT_EQ(names, std::vector<std::string>{utf8(u8"ゲーム.iso")});
    ASSERT_EQ(platform::list_directory(first, names), 0);
    EXPECT_EQ(names, std::vector<std::string>{std::string(60, 'd')});
    std::string full;
    ASSERT_EQ(platform::full_path(deep + "/sub/../" + utf8(u8"ゲーム.iso"), full), 0);
    EXPECT_EQ(full, image);
    const std::string copy = deep + "\\copy.iso";
      platform::file made;
    ASSERT_EQ(platform::create_new_file(copy, made), 0);
    EXPECT_EQ(platform::clone_file(image, made), 0);
    EXPECT_EQ(platform::close_file(made), 0);
    EXPECT_EQ(platform::rename_file(copy, deep + "\\" + utf8(u8"新.iso")), 0);
    ASSERT_EQ(platform::open_for_writing(deep + "\\" + utf8(u8"新.iso"), f), 0);
    EXPECT_EQ(platform::close_file(f), 0);
    EXPECT_EQ(platform::type_and_size_of_path(deep + "\\" + utf8(u8"新.iso"), size), platform::entry_type::regular);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(platform::remove_file(deep + "\\" + utf8(u8"新.iso")), 0);
    EXPECT_EQ(platform::remove_file(image), 0);
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        EXPECT_EQ(platform::remove_directory(*folder), 0) << folder->size();
    }
    EXPECT_EQ(platform::type_of_path(first), platform::entry_type::missing);
}

// Names from a table are bytes in the ANSI code page (as the system always
// read them) unless they are UTF-8; a name listed back comes in the code
// page where it fits it, so that a file unpacked from the table is found
// again under the table's bytes.
TEST_F(Platform, NamesGoToTheSystemAndComeBackAsTheirKindOfBytes) {
    SKIP_UNLESS_CODE_PAGE_1252();
    struct name_case {
        const char* what;
        std::string name;            // as the program gives it
        const wchar_t* system_name;  // what the system holds
        std::string listed;          // as the program gets it back
    };
    const name_case cases[] = {
        {"bytes of the code page", "caf\xE9.bin", L"caf\u00E9.bin", "caf\xE9.bin"},
        {"UTF-8 that fits the code page", utf8(u8"né.bin"), L"n\u00E9.bin", "n\xE9.bin"},
        {"UTF-8 beyond the code page", utf8(u8"Ωmega.bin"), L"\u03A9mega.bin", utf8(u8"Ωmega.bin")},
        {"code page bytes that read as UTF-8 come back as UTF-8", utf8(u8"Ã©.bin"), L"\u00C3\u00A9.bin",
         utf8(u8"Ã©.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = path("names");
        ASSERT_EQ(platform::make_directory(folder), 0);
        // A UTF-8 folder and a name of table bytes, in one path.
        const std::string sub = folder + "\\" + utf8(u8"翻訳");
        ASSERT_EQ(platform::make_directory(sub), 0);
        platform::file f;
        ASSERT_EQ(platform::create_new_file(sub + "\\" + c.name, f), 0);
        EXPECT_EQ(platform::close_file(f), 0);
        EXPECT_EQ(GetFileAttributesW((directory_ / L"names" / L"\u7FFB\u8A33" / c.system_name).c_str()) !=
                      INVALID_FILE_ATTRIBUTES,
                  true);
        std::vector<std::string> names;
        ASSERT_EQ(platform::list_directory(sub, names), 0);
        EXPECT_EQ(names, std::vector<std::string>{c.listed});
        EXPECT_EQ(platform::remove_file(sub + "\\" + names[0]), 0);
        EXPECT_EQ(platform::remove_directory(sub), 0);
        EXPECT_EQ(platform::remove_directory(folder), 0);
    }
}

TEST(PlatformText, ResponseFilesInTheCodePageOrInUtf8WithItsMark) {
    SKIP_UNLESS_CODE_PAGE_1252();
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"caf\xE9.bin \"my t\xE9st\\\\\" out.lba", {utf8(u8"café.bin"), utf8(u8"my tést\\"), "out.lba"}},
        {"\xEF\xBB\xBF\"\xCE\xA9mega dir\\game.bin\"\r\n\xE7\xBF\xBB.lba",
         {utf8(u8"Ωmega dir\\game.bin"), utf8(u8"翻.lba")}},
        // Without the mark the same bytes are code page characters.
        {"\xCE\xA9.bin", {utf8(u8"Î©.bin")}},
        {"\xEF\xBB\xBF", {}},
    };
    for (const auto& [contents, args] : cases) EXPECT_EQ(platform::response_file_arguments(contents), args) << contents;
}

// Standard output and error into a file (or a pipe): each line in the code
// page when it fits it, else UTF-8; bytes that are no UTF-8 as they are.
TEST_F(Platform, TextLinesIntoAFileKeepTheCodePageWhereTheyFit) {
    SKIP_UNLESS_CODE_PAGE_1252();
    const std::string text = "plain\n" + utf8(u8"Sys_error(\"café: x\")\n") + utf8(u8"Ωmega/café\n") +
                             "table \x82\xA0 bytes\n" + utf8(u8"no line end é");
    const std::string expected = "plain\r\nSys_error(\"caf\xE9: x\")\r\n" + utf8(u8"Ωmega/café\r\n") +
                                 "table \x82\xA0 bytes\r\nno line end \xE9";
    platform::file f;
    ASSERT_EQ(platform::open_for_writing(path("out.txt"), f), 0);
    std::int64_t written = 0;
    EXPECT_EQ(platform::write_all(f, data_of(text), static_cast<std::int64_t>(text.size()), true, written), 0);
    EXPECT_EQ(written, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(platform::close_file(f), 0);
    EXPECT_EQ(read_whole(path("out.txt")), expected);
}

}  // namespace
