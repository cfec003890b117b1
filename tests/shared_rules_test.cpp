// The low-level rules that every layer shares, each written once: byte
// fields, ASCII case, hexadecimal digits, names quoted in messages,
// temporary names and the work folder's record files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ascii.hpp"
#include "byte_fields.hpp"
#include "hex.hpp"
#include "output_file.hpp"
#include "record_file.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

namespace fs = std::filesystem;
using testing_files::bytes_of;
using testing_files::read_file;
using testing_files::temp_folder;

// The pointer aims into the string's own buffer, so it is valid only while that string lives. In
// get_le64(bytes(bytes_of(...))) the temporary lasts until the end of the full expression.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// -- Byte fields ---------------------------------------------------------------

TEST(byte_fields, readers_take_each_byte_at_its_place_up_to_the_top_bit) {
    // Each row is a four-byte field in hex and what every reader returns from its first byte. The
    // 16- and 24-bit readers see only the first two or three bytes of the row.
    struct read_case {
        const char* field;
        std::int64_t le16, le24, le32, be16, be32;
    };
    // For example, "00 00 80 80" read as le24 takes 00 00 80, which is 0x800000, and read as be32
    // takes 0x00008080. The FF and 80 rows check that every width returns a non-negative value.
    const read_case cases[] = {
        {"00 00 00 00", 0, 0, 0, 0, 0},
        {"01 02 03 04", 0x0201, 0x030201, 0x04030201, 0x0102, 0x01020304},
        // The top bit of each width is a value, never a sign.
        {"FF FF FF FF", 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF},
        {"00 00 80 80", 0, 0x800000, 0x80800000, 0, 0x8080},
        {"80 00 00 00", 0x80, 0x80, 0x80, 0x8000, 0x80000000},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string field = bytes_of(c.field);
        EXPECT_EQ(get_le16(bytes(field)), c.le16);
        EXPECT_EQ(get_le24(bytes(field)), c.le24);
        EXPECT_EQ(get_le32(bytes(field)), c.le32);
        EXPECT_EQ(get_be16(bytes(field)), c.be16);
        EXPECT_EQ(get_be32(bytes(field)), c.be32);
    }
    // All eight FF bytes must compare equal to the largest uint64 value, not -1. In the second
    // field the top byte 0x81 must land in bits 56 to 63.
    EXPECT_EQ(get_le64(bytes(bytes_of("FF FF FF FF FF FF FF FF"))), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(get_le64(bytes(bytes_of("08 07 06 05 04 03 02 81"))), 0x8102030405060708ULL);
}

TEST(byte_fields, writers_store_the_low_bytes_and_nothing_beyond_the_field) {
    struct write_case {
        const char* what;
        // The value is a signed 64-bit number, so both negative values and values wider than the
        // field can be passed in; the writer keeps only the field's low bytes.
        void (*put)(unsigned char*, std::int64_t);
        std::int64_t value;
        const char* stored;  // the field and the two bytes after it, which stay AA
    };
    // For example, put_le16 of 0x123456 stores 56 34 and drops the 12. put_be32 of 0x7F01020304
    // stores 01 02 03 04 and drops the 7F.
    const write_case cases[] = {
        {"le16", put_le16, 0x1234, "34 12 AA AA"},
        {"le16, high bytes lost", put_le16, 0x123456, "56 34 AA AA"},
        {"le24", put_le24, 0x0ABCDEF, "EF CD AB AA AA"},
        {"le24, a negative value's low bytes", put_le24, -1, "FF FF FF AA AA"},
        {"le32", put_le32, 0xFFFFFFFF, "FF FF FF FF AA AA"},
        {"le32, bit 32 lost", put_le32, 0x100000001, "01 00 00 00 AA AA"},
        {"le64", put_le64, 0x0102030405060708, "08 07 06 05 04 03 02 01 AA AA"},
        {"be32", put_be32, 0x01020304, "01 02 03 04 AA AA"},
        {"be32, high bytes lost", put_be32, 0x7F01020304, "01 02 03 04 AA AA"},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = bytes_of(c.stored);
        // The buffer is filled with AA and is two bytes longer than the field, so a writer that
        // stores past its width changes a guard byte and the comparison fails.
        std::vector<unsigned char> field(expected.size(), 0xAA);
        c.put(field.data(), c.value);
        EXPECT_EQ(std::string(field.begin(), field.end()), expected);
    }
}

// -- ASCII case ------------------------------------------------------------------

TEST(ascii, only_the_26_letters_change_case_and_every_other_byte_is_left_alone) {
    // Every one of the 256 byte values is tried. Only 'A' to 'Z' gain 32 when lowered and only 'a'
    // to 'z' lose 32 when raised; every other byte must come back unchanged.
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(b + 32) : c) << "byte " << b;
        EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(b - 32) : c) << "byte " << b;
    }
    // Latin-1 capitals and UTF-8 sequences stay as they are: "ÉCRAN" in
    // UTF-8, and "À" as one Latin-1 byte.
    // (Octal escapes: a hexadecimal one would run on into the letters.)
    EXPECT_EQ(ascii_lower_case("\303\211CRAN.DAT \300"), "\303\211cran.dat \300");
    // '@' and '[' sit just before and after the capitals in ASCII, and '`' and '{' just before and
    // after the small letters, so they catch a range test that is off by one.
    EXPECT_EQ(ascii_upper_case("track \xC3\xA9 [@`{]"), "TRACK \xC3\xA9 [@`{]");
}

TEST(ascii, ends_with_any_case_compares_the_tail_only) {
    EXPECT_TRUE(ends_with_any_case("GAME.LBA", ".lba"));
    EXPECT_TRUE(ends_with_any_case("game.LbA", ".lba"));
    EXPECT_TRUE(ends_with_any_case(".lba", ".lba"));
    // A text shorter than the suffix is false, with no compare against bytes before its start.
    EXPECT_FALSE(ends_with_any_case("lba", ".lba"));
    EXPECT_FALSE(ends_with_any_case("game.lba.iso", ".lba"));
    EXPECT_FALSE(ends_with_any_case("game.\314ba", ".lba")) << "a byte above ASCII is no letter";
}

// -- Hexadecimal digits ----------------------------------------------------------

TEST(hex_digits, either_case_reads_back_and_every_other_byte_is_no_digit) {
    // Counts the bytes accepted as digits: 10 decimal digits, 6 capitals and 6 small letters make
    // 22.
    int digits = 0;
    for (int b = 0; b < 256; ++b) {
        const int value = hex_digit_value(static_cast<unsigned char>(b));
        // Any byte that is not a digit must give exactly -1, not just some negative value.
        if (value < 0) {
            EXPECT_EQ(value, -1) << "byte " << b;
            continue;
        }
        ++digits;
        const auto c = static_cast<char>(b);
        // Each accepted byte must be the digit for its value in one of the two tables; with the
        // count of 22 this fixes the accepted set exactly.
        EXPECT_TRUE(upper_hex_digits[static_cast<std::size_t>(value)] == c ||
                    lower_hex_digits[static_cast<std::size_t>(value)] == c)
            << "byte " << b;
    }
    EXPECT_EQ(digits, 22);
    // The reverse direction: each table entry reads back as its own index, in both cases.
    for (std::size_t v = 0; v < 16; ++v) {
        EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(upper_hex_digits[v])), static_cast<int>(v));
        EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(lower_hex_digits[v])), static_cast<int>(v));
    }
}

// -- Quoted text -------------------------------------------------------------------

TEST(quoted_text, control_bytes_are_shown_as_codes_and_a_long_text_is_cut) {
    // Sixty-four bytes with a limit of 64 test the boundary: exactly the limit is shown whole, one
    // byte more is cut.
    const std::string sixty_four(64, 'a');
    struct quote_case {
        const char* what;
        std::string text;
        std::size_t longest;
        std::string shown;
    };
    // When the text is cut, the closing quote comes before "...". In the last row a limit of 2
    // ends the text after "ab", so no part of the \x01 code is shown.
    const quote_case cases[] = {
        {"empty", "", 64, "\"\""},
        {"plain, spaces kept", "A B.DAT", 64, "\"A B.DAT\""},
        {"NUL, tab, unit separator, DEL", std::string("a\0\t\x1F\x7F", 5), 64, "\"a\\x00\\x09\\x1F\\x7F\""},
        {"bytes above ASCII and quotes go as they are", "\xC3\xA9\"\xFF", 64, "\"\xC3\xA9\"\xFF\""},
        {"exactly the longest: whole", sixty_four, 64, "\"" + sixty_four + "\""},
        {"one byte more: cut", sixty_four + "b", 64, "\"" + sixty_four + "\"..."},
        {"cut before a control byte's code", "ab\x01", 2, "\"ab\"..."},
    };
    for (const quote_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quoted_text(c.text, c.longest), c.shown);
    }
}

// -- Temporary names ---------------------------------------------------------------

TEST(temporary_name, one_form_beside_the_target) {
    // Tests of the programs look for these forms when they check that
    // nothing was left behind.
    EXPECT_EQ(temporary_name("out/new.iso", "lbarepack", 0), "out/new.iso.lbarepack-0.tmp");
    // The form is the target's full path, a dot, the tag, a dash, the number and ".tmp", so the
    // temporary file stays in the target's folder.
    EXPECT_EQ(temporary_name("new.lba", "lbarepack-listing", 3), "new.lba.lbarepack-listing-3.tmp");
    EXPECT_EQ(temporary_name("disc.svg", "map", 99), "disc.svg.map-99.tmp");
}

// -- Record files ------------------------------------------------------------------

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(record_file, a_record_is_read_only_when_it_has_its_header_and_fits_its_cap) {
    temp_folder folder;
    // The header is the whole first line, with its newline.
    const std::string header = "drovenna test record 1\n";
    struct read_case {
        const char* what;
        const char* contents;  // nullptr: no file
        std::int64_t cap;
        bool read;
    };
    // The contents run to 32 bytes: 23 for the header line, 5 for "line\n" and 4 for "end\n". So a
    // cap of 32 reads the file and 31 refuses it, which makes the cap an inclusive limit on the
    // whole file.
    const read_case cases[] = {
        {"missing", nullptr, 100, false},
        {"its header and lines", "drovenna test record 1\nline\nend\n", 100, true},
        {"exactly the cap", "drovenna test record 1\nline\nend\n", 32, true},
        {"one byte over the cap", "drovenna test record 1\nline\nend\n", 31, false},
        {"another version", "drovenna test record 2\nline\nend\n", 100, false},
        {"the header cut", "drovenna test rec", 100, false},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is used for every row, so it is removed first; the missing row then really
        // has no file, and no row sees an earlier row's contents.
        const std::string path = folder / "record.txt";
        fs::remove(path);
        if (c.contents != nullptr) write_text(path, c.contents);
        std::string text;
        // The text is compared only when the read succeeds, and it must hold the header line too.
        EXPECT_EQ(read_record_file(path, header, c.cap, text), c.read);
        if (c.read) {
            EXPECT_EQ(text, c.contents);
        }
    }
    // No header asked for: any first line.
    write_text(folder / "source.txt", "C:\\games\\disc.iso\n");
    std::string text;
    // An empty header accepts any first line, even a Windows path with backslashes.
    EXPECT_TRUE(read_record_file(folder / "source.txt", "", 100, text));
    EXPECT_EQ(text, "C:\\games\\disc.iso\n");
}

TEST(record_file, a_write_replaces_the_record_whole_and_leaves_no_temporary_file) {
    temp_folder folder;
    const std::string path = folder / "record.txt";
    // The old record is longer than the new one, so any tail left from it would show if a write
    // did not replace the file whole.
    write_text(path, "an older and much longer record than the new one\n");
    {
        temporary_file temp;
        write_record_file(temp, path, "new\nend\n");
        // After the write the temporary file no longer counts as present, so nothing is left for
        // the temporary_file to discard.
        EXPECT_FALSE(temp.present);
    }
    EXPECT_EQ(read_file(path), "new\nend\n");
    {
        // Begun first (the stamps read their clock from the file), then written.
        temporary_file temp;
        // begin_record_file opens the temporary file and returns a handle, which the test closes
        // at once. The file then exists as a regular file under temporary_name(path, "record", 0).
        platform::close_file(begin_record_file(temp, path));
        EXPECT_EQ(temp.path, temporary_name(path, "record", 0));
        EXPECT_EQ(platform::type_of_path(temp.path), platform::entry_type::regular);
        write_record_file(temp, path, "again\n");
    }
    EXPECT_EQ(read_file(path), "again\n");
    // The folder must hold only the record itself; no temporary file may be left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace drovenna
