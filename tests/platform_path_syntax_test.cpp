// The syntax of Windows paths (platform_path_syntax.hpp), tested on every
// host: it is plain string work. On Windows the platform layer's own
// answers must be the same, since it reads paths through it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "platform_path_syntax.hpp"

using namespace drovenna;
namespace syntax = drovenna::platform::windows_path;

namespace {

bool on_windows() { return platform::is_path_separator('\\'); }

TEST(PlatformNames, WindowsRootsAndParts) {
    EXPECT_TRUE(syntax::is_separator('\\'));
    EXPECT_TRUE(syntax::is_separator('/'));
    EXPECT_FALSE(syntax::is_separator(':'));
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
        {"\\\\?\\C:", 6},
        {"\\\\?\\UNC\\server\\share\\x", 21},
        {"\\\\?\\unc\\server\\share", 20},
        {"\\\\.\\COM1", 8},
        {"\\\\.\\COM1\\x", 9},
        {"\\\\", 2},
        {"x\\y", 0},
        {"1:x", 0},
        {"", 0},
    };
    for (const auto& [path, length] : roots) {
        EXPECT_EQ(syntax::root_length(path), length) << path;
        if (on_windows()) {
            EXPECT_EQ(platform::path_root_length(path), length) << path;
        }
    }
    const struct {
        const char* a;
        const char* b;
        bool same;
    } parts[] = {
        {"GAME.BIN", "game.bin", true},
        {"C:\\", "c:/", true},
        {"game.bin", "game.bim", false},
        {"game.bin", "game.bin ", false},
        // Only ASCII letters fold: the bytes of other names compare as they are.
        {"caf\xC9", "caf\xE9", false},
    };
    for (const auto& p : parts) {
        EXPECT_EQ(syntax::same_part(p.a, p.b), p.same) << p.a << " " << p.b;
        if (on_windows()) {
            EXPECT_EQ(platform::same_path_part(p.a, p.b), p.same) << p.a << " " << p.b;
        }
    }
}

// Which paths the system puts its working folder before (and so count its
// length towards the long form), and the long form itself.
TEST(PlatformNames, WindowsLongForm) {
    EXPECT_TRUE(syntax::goes_on_from_working_folder("x\\y"));
    EXPECT_TRUE(syntax::goes_on_from_working_folder("C:x"));
    EXPECT_TRUE(syntax::goes_on_from_working_folder("C:"));
    EXPECT_FALSE(syntax::goes_on_from_working_folder("C:\\x"));
    EXPECT_FALSE(syntax::goes_on_from_working_folder("\\x"));
    EXPECT_FALSE(syntax::goes_on_from_working_folder("\\\\server\\share\\x"));
    EXPECT_FALSE(syntax::goes_on_from_working_folder("\\\\"));

    EXPECT_TRUE(syntax::is_taken_as_is(L"\\\\?\\C:\\x"));
    EXPECT_TRUE(syntax::is_taken_as_is(L"\\\\.\\COM1"));
    EXPECT_FALSE(syntax::is_taken_as_is(L"\\\\server\\share"));
    EXPECT_FALSE(syntax::is_taken_as_is(L"C:\\x"));
    EXPECT_FALSE(syntax::is_taken_as_is(L"\\\\?"));

    EXPECT_EQ(syntax::long_form(L"C:\\Games\\x.iso"), L"\\\\?\\C:\\Games\\x.iso");
    EXPECT_EQ(syntax::long_form(L"\\\\server\\share\\x.iso"), L"\\\\?\\UNC\\server\\share\\x.iso");
}

// A part of a path is read as UTF-8 only when it is valid UTF-8: no
// overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
TEST(PlatformNames, Utf8IsTakenOnlyWhenValid) {
    const struct {
        std::string text;
        bool utf8;
        bool beyond_ascii;
    } cases[] = {
        {"", true, false},
        {"game.bin", true, false},
        {"caf\xC3\xA9", true, true},
        {"\xE7\xBF\xBB\xE8\xA8\xB3", true, true},
        {"\xF0\x9F\x8E\xAE", true, true},
        {"caf\xE9", false, false},           // a code page byte
        {"\xC0\xAF", false, false},          // overlong "/"
        {"\xE0\x80\xAF", false, false},      // overlong, three bytes
        {"\xED\xA0\x80", false, false},      // a surrogate
        {"\xF4\x90\x80\x80", false, false},  // past U+10FFFF
        {"\xE7\xBF", false, false},          // cut short
        {"\x82\xA0", false, false},          // a double-byte character of a table
    };
    for (const auto& c : cases) {
        bool beyond = !c.beyond_ascii;
        EXPECT_EQ(syntax::is_utf8_beyond_ascii(c.text, beyond), c.utf8) << c.text;
        if (c.utf8) {
            EXPECT_EQ(beyond, c.beyond_ascii) << c.text;
        }
        EXPECT_EQ(syntax::is_utf8(c.text), c.utf8) << c.text;
    }
    EXPECT_EQ(syntax::utf8_sequence_length("a\xC3\xA9", 1), 2u);
    EXPECT_EQ(syntax::utf8_sequence_length("a\xC3\xA9", 0), 0u);
    EXPECT_EQ(syntax::utf8_sequence_length("\xF0\x9F\x8E\xAE", 0), 4u);
}

}  // namespace
