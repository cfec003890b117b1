// Names of game files in a folder: which listing paths may become files on
// both systems, and which lines name one file twice.
#include <gtest/gtest.h>

#include "file_names.hpp"
#include "platform.hpp"

namespace drovenna {
namespace {

// unsafe_path_reason returns text explaining a refusal; each case only needs that text to contain
// its expected piece.
TEST(file_names, paths_that_cannot_be_files_are_refused) {
    struct refused {
        const char* path;
        const char* reason;
    };
    const refused cases[] = {
        {"", "names no file"},
        {"\\", "names no file"},
        {"\\A\\\\B", "empty part"},
        {"\\A\\", "empty part"},
        {"\\..\\..\\etc\\passwd", "lead out of its folder"},
        {"\\A\\..", "lead out of its folder"},
        {"\\.\\A", "lead out of its folder"},
        {"\\C:\\WINDOWS\\X", "holds \":\""},
        {"\\A/../../B", "holds \"/\""},
        {"\\A\\B|C", "holds \"|\""},
        {"\\A*", "holds \"*\""},
        {"\\A?", "holds \"?\""},
        {"\\A<B>", "holds \"<\""},
        {"\\\"Q\"", "holds \"\"\""},
        {"\\A\x01", "control byte"},
        {"\\A\x7F", "control byte"},
        {"\\TAB\tX", "control byte"},
        {"\\DIR.\\X", "ends in a dot"},
        {"\\X ", "ends in a dot or a space"},
        {"\\CON", "Windows device"},
        {"\\nul.txt", "Windows device"},
        {"\\A\\Com1.DAT", "Windows device"},
        {"\\LPT9", "Windows device"},
        {"\\AUX .X", "Windows device"},
        {"\\CONOUT$", "Windows device"},
    };
    for (const refused& c : cases) {
        std::string reason = unsafe_path_reason(c.path);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << " -> " << reason;
    }
    // 256 characters are refused while 255 pass below, so 255 is the limit.
    EXPECT_NE(unsafe_path_reason("\\" + std::string(256, 'A')).find("longer than 255"), std::string::npos);
}

TEST(file_names, ordinary_game_paths_pass) {
    // Device names count only when whole, with or without an extension: CONSOLE, COM10, LPT and
    // NULL pass, as do a leading dot, inner spaces, bytes above 0x7F and a path with no leading
    // backslash.
    for (const char* path : {"\\MOV\\OPEN.PSS", "\\A", "X\\Y.BIN", "\\CONSOLE.DAT", "\\COM10", "\\LPT", "\\.hidden",
                             "\\a b\\c d.e", "\\\xE9t\xE9.bin", "\\NULL"}) {
        // An empty reason means the path is accepted.
        EXPECT_EQ(unsafe_path_reason(path), "") << path;
    }
    EXPECT_EQ(unsafe_path_reason("\\" + std::string(255, 'A')), "");
}

TEST(file_names, a_path_maps_inside_its_folder) {
    std::string sep(1, platform::path_separator());
    // The listing's backslashes become the platform separator under the given folder.
    EXPECT_EQ(path_in_folder("out", "\\MOV\\OPEN.PSS"), "out" + sep + "MOV" + sep + "OPEN.PSS");
    // A folder already ending in the separator gets no second one, and a path without a leading
    // backslash maps the same way.
    EXPECT_EQ(path_in_folder("out" + sep, "A"), "out" + sep + "A");
    // folded_key lowercases but keeps backslashes, so paths differing only in case share a key.
    EXPECT_EQ(folded_key("\\Mov\\Open.PSS"), "mov\\open.pss");
}

TEST(file_names, same_files_and_folders_that_are_files) {
    path_index index;
    const char* paths[] = {"\\A\\B", "\\a\\b", "\\C", "\\C\\D", "\\E\\F", "\\A\\B"};
    // Each path is noted with its number, 1 to 6.
    for (int i = 0; i < 6; ++i) note_path(index, paths[i], i + 1);
    auto pairs = same_paths(index);
    // Path 2 repeats path 1 but for case and path 6 repeats it exactly; each pair names the first
    // noting and a later one.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], std::make_pair(std::int64_t{1}, std::int64_t{2}));
    EXPECT_EQ(pairs[1], std::make_pair(std::int64_t{1}, std::int64_t{6}));
    // Path 3 makes \C a file, so any path using C as a folder conflicts with it, whatever its
    // case; 0 means no conflict.
    EXPECT_EQ(folder_conflict(index, "\\C\\D"), 3);
    EXPECT_EQ(folder_conflict(index, "\\c\\x\\y"), 3);
    EXPECT_EQ(folder_conflict(index, "\\E\\F"), 0);
    // \A is only ever a folder, so \A\B has no conflict.
    EXPECT_EQ(folder_conflict(index, "\\A\\B"), 0);
}

}  // namespace
}  // namespace drovenna
