// The parts of a path: the file's name and folder, its stem, its parts, and
// whether one full path lies in a folder. Windows separators and roots are
// read only where the platform layer reads them (platform::is_path_separator).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.hpp"
#include "platform.hpp"

using namespace drovenna;

namespace {

bool on_windows() { return platform::is_path_separator('\\'); }

struct name_case {
    const char* path;
    const char* folder;  // folder_prefix
    const char* name;    // file_name
    bool windows_only;
};

TEST(Paths, TheLastPartAndItsFolder) {
    const name_case cases[] = {
        {"game.bin", "", "game.bin", false},
        {"out/game.bin", "out/", "game.bin", false},
        {"/a/b/game.bin", "/a/b/", "game.bin", false},
        {"/", "/", "", false},
        {"", "", "", false},
        {"out/", "out/", "", false},  // a trailing separator: no name
        {"out//", "out//", "", false},
        {".", "", ".", false},
        {"a/..", "a/", "..", false},
        {"my.disc/game", "my.disc/", "game", false},
        // Windows: "\" separates too, and a drive's root is no name.
        {"out\\game.bin", "out\\", "game.bin", true},
        {"C:game.bin", "C:", "game.bin", true},
        {"C:\\game.bin", "C:\\", "game.bin", true},
        {"C:", "C:", "", true},
        {"\\\\server\\share\\disc\\game.cue", "\\\\server\\share\\disc\\", "game.cue", true},
        {"a\\b/c", "a\\b/", "c", true},
    };
    for (const name_case& c : cases) {
        if (c.windows_only && !on_windows()) continue;
        EXPECT_EQ(paths::folder_prefix(c.path), c.folder) << c.path;
        EXPECT_EQ(paths::file_name(c.path), c.name) << c.path;
    }
    if (!on_windows()) {
        // On POSIX a backslash is a byte of a name.
        EXPECT_EQ(paths::file_name("out\\game.bin"), "out\\game.bin");
        EXPECT_EQ(paths::file_name("C:game.bin"), "C:game.bin");
    }
}

struct stem_case {
    const char* path;
    const char* leading_dot_starts_extension;
    const char* leading_dot_belongs_to_stem;
    const char* stem;  // file_stem, the same either way unless the name starts with a dot
};

TEST(Paths, ThePathWithoutItsExtension) {
    const stem_case cases[] = {
        {"game.cue", "game", "game", "game"},
        {"out/game.v2.cue", "out/game.v2", "out/game.v2", "game.v2"},
        {"my.disc/game", "my.disc/game", "my.disc/game", "game"},  // a folder's dot is no extension
        {"my.disc/", "my.disc/", "my.disc/", ""},
        {"game.", "game", "game", "game"},
        {"game", "game", "game", "game"},
        // Where the two readings differ: a name that starts with a dot.
        {".cue", "", ".cue", ""},
        {"out/.iso", "out/", "out/.iso", ""},
        {"out/.game.iso", "out/.game", "out/.game", ".game"},
    };
    for (const stem_case& c : cases) {
        EXPECT_EQ(paths::without_extension(c.path, paths::leading_dot::starts_extension),
                  c.leading_dot_starts_extension)
            << c.path;
        EXPECT_EQ(paths::without_extension(c.path, paths::leading_dot::belongs_to_stem),
                  c.leading_dot_belongs_to_stem)
            << c.path;
        EXPECT_EQ(paths::file_stem(c.path, paths::leading_dot::starts_extension), c.stem) << c.path;
    }
    EXPECT_EQ(paths::file_stem("out/.iso", paths::leading_dot::belongs_to_stem), ".iso");
    if (on_windows()) {
        EXPECT_EQ(paths::without_extension("C:game.iso", paths::leading_dot::belongs_to_stem), "C:game");
        EXPECT_EQ(paths::without_extension("a.b\\game", paths::leading_dot::belongs_to_stem), "a.b\\game");
    }
}

TEST(Paths, TrailingSeparatorsGoAndTheRootStays) {
    const struct {
        const char* path;
        const char* trimmed;
        bool windows_only;
    } cases[] = {
        {"work", "work", false},
        {"work/", "work", false},
        {"work//", "work", false},
        {"/a/work/", "/a/work", false},
        {"/", "/", false},
        {"", "", false},
        {"work\\", "work", true},
        {"C:\\", "C:\\", true},
        {"C:\\work\\", "C:\\work", true},
        {"\\\\server\\share\\", "\\\\server\\share\\", true},
    };
    for (const auto& c : cases) {
        if (c.windows_only && !on_windows()) continue;
        EXPECT_EQ(paths::without_trailing_separators(c.path), c.trimmed) << c.path;
    }
}

TEST(Paths, PartsBetweenSeparators) {
    using parts = std::vector<std::string_view>;
    EXPECT_EQ(paths::path_parts_of(""), parts{});
    EXPECT_EQ(paths::path_parts_of("/"), parts{});
    EXPECT_EQ(paths::path_parts_of("/a//b/"), (parts{"a", "b"}));
    // "." and ".." stay: the callers give full paths, or decide themselves.
    EXPECT_EQ(paths::path_parts_of("a/./../b"), (parts{"a", ".", "..", "b"}));
    if (on_windows()) {
        EXPECT_EQ(paths::path_parts_of("C:\\a/b\\"), (parts{"C:", "a", "b"}));
        EXPECT_EQ(paths::path_parts_of("\\\\server\\share\\a"), (parts{"server", "share", "a"}));
    } else {
        EXPECT_EQ(paths::path_parts_of("a\\b/c"), (parts{"a\\b", "c"}));
    }
}

struct inside_case {
    const char* path;
    const char* folder;
    bool inside;
    bool windows_only;
};

TEST(Paths, APathInsideAFolder) {
    const inside_case cases[] = {
        {"/work/files", "/work/files", true, false},  // the folder itself
        {"/work/files/sub", "/work/files", true, false},
        {"/work/files/", "/work/files", true, false},
        {"/work/files/sub", "/work/files/", true, false},
        {"/work/files2", "/work/files", false, false},  // a name that starts like it
        {"/work", "/work/files", false, false},
        {"/work/other", "/work/files", false, false},
        {"/anything", "/", true, false},
        {"/work/Files", "/work/files", false, false},  // POSIX: case counts
        {"C:\\work\\Files\\sub", "c:\\WORK\\files", true, true},
        {"C:\\work/files\\sub", "C:\\work\\files", true, true},
        {"D:\\work\\files", "C:\\work\\files", false, true},
    };
    for (const inside_case& c : cases) {
        if (c.windows_only && !on_windows()) continue;
        if (!c.windows_only && on_windows() && std::string(c.path) == "/work/Files") continue;
        EXPECT_EQ(paths::inside_folder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

}  // namespace
