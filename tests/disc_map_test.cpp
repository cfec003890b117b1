// The disc map: every line named in a title, small runs merged with their
// count, any path bytes kept well-formed, the totals as a sector-by-sector
// count gives them, and the size bounded for 20,000 lines over a large disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "disc_map.hpp"
#include "error.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

namespace fs = std::filesystem;
using testing_files::error_of;
using testing_files::read_file;

// A minimal XML reader, strict where a browser is: one root element, tags
// that nest and close, attribute values quoted, "&" only in the five
// entities and character references, "<" only in markup, and only bytes of
// printable ASCII and line ends (the map writes nothing else). It keeps the
// decoded text of every <title>.
struct xml_read {
    // Keeps only the first failure, with the byte offset where it was found; later failures while
    // callers unwind leave it as it is.
    std::string problem;  // empty when well-formed
    std::vector<std::string> titles;
    // Counts every element opened, the root included, even one that later turns out malformed.
    std::int64_t elements = 0;
};

// Recursive descent over `text` with the cursor `at`; `text` is held by reference, so the string
// must outlive the reader. Each method moves `at` past what it accepts and returns false on the
// first failure, and every caller then returns at once.
struct xml_reader {
    const std::string& text;
    std::size_t at = 0;
    xml_read result;

    // Always returns false so that a check can end with `return fail(...)`.
    bool fail(const std::string& why) {
        if (result.problem.empty()) result.problem = why + " at byte " + std::to_string(at);
        return false;
    }
    // Compares at the cursor without moving it; near the end of `text` fewer bytes are left to
    // compare, so the match fails.
    bool starts(const char* s) const { return text.compare(at, std::char_traits<char>::length(s), s) == 0; }
    // The cast to unsigned char keeps isalnum defined for bytes of 0x80 and up; those bytes are
    // never name bytes.
    static bool name_byte(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
    }

    // A reference after "&", decoded into `out`.
    bool reference(std::string& out) {
        // `at` is on the "&". The ";" must come within ten bytes, so the name between them has at
        // most nine bytes: "&#x10FFFF;" gives end - at = 9, "&amp;" gives 4.
        std::size_t end = text.find(';', at);
        if (end == std::string::npos || end - at > 10) return fail("an & that starts no reference");
        // The name without the "&" and the ";", e.g. "amp" or "#x41".
        std::string name = text.substr(at + 1, end - at - 1);
        const char* entities[][2] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        bool known = false;
        for (auto& e : entities) {
            if (name == e[0]) {
                out += e[1];
                known = true;
            }
        }
        // A character reference: "#x" with at least one hex digit (lowercase x only), or "#" with
        // decimal digits. "#x" alone is taken as decimal, and its digit "x" fails the check below.
        if (!known) {
            bool hex = name.size() > 2 && name[0] == '#' && name[1] == 'x';
            bool dec = name.size() > 1 && name[0] == '#' && !hex;
            std::string digits = name.substr(hex ? 2 : 1);
            if ((!hex && !dec) || digits.empty() ||
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
                return fail("an unknown reference &" + name + ";");
            }
            // With at most nine name bytes there are at most seven hex or eight decimal digits, so
            // the value always fits a long.
            long code = std::stol(digits, nullptr, hex ? 16 : 10);
            // The characters XML 1.0 allows, so a reference to NUL, to another control character
            // or to a surrogate fails.
            if (!(code == 9 || code == 10 || code == 13 || (code >= 0x20 && code <= 0xD7FF) ||
                  (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF))) {
                return fail("a reference to a character XML forbids");
            }
            // Any valid character reference adds one "?" to the decoded text, whatever its code.
            out += '?';
        }
        // Past the ";".
        at = end + 1;
        return true;
    }
    // Bytes of 0x80 and up fail whether char is signed (below 0x20) or unsigned (0x7F and up).
    bool byte_allowed(char c) const { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F); }
    // Text up to the next "<", decoded.
    bool text_run(std::string& out) {
        // Stops on "<" or at the end; the caller tells which.
        while (at < text.size() && text[at] != '<') {
            if (!byte_allowed(text[at])) return fail("a byte outside printable ASCII in text");
            if (text[at] == '&') {
                if (!reference(out)) return false;
            } else {
                // "]]>" is forbidden in character data. The two bytes before a literal ">" are
                // checked, so "]]&gt;" passes.
                if (text[at] == '>' && at >= 2 && text.compare(at - 2, 2, "]]") == 0) return fail("]]> in text");
                out += text[at++];
            }
        }
        return true;
    }
    bool element() {
        // `at` is on "<"; at the very end `text[at + 1]` is the string's terminating NUL, which is
        // no name byte. "</", "<!" and "<?" fail here as well, so comments, CDATA and processing
        // instructions are rejected.
        if (!starts("<") || !name_byte(text[at + 1])) return fail("no element");
        // The name starts after the "<".
        std::size_t start = ++at;
        while (at < text.size() && name_byte(text[at])) ++at;
        std::string name = text.substr(start, at - start);
        // Counted before its attributes are checked.
        ++result.elements;
        std::vector<std::string> attributes;
        for (;;) {
            // Remembered so that an attribute directly after the name or after a closing quote can
            // be refused.
            std::size_t before = at;
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            // A self-closing element has no content, so an empty <title/> adds no title.
            if (starts("/>")) {
                at += 2;
                return true;
            }
            if (starts(">")) {
                ++at;
                break;
            }
            // E.g. `<a b="1"c="2">` fails here.
            if (at == before) return fail("no space before an attribute");
            std::size_t a = at;
            while (at < text.size() && name_byte(text[at])) ++at;
            // "=" must follow the name at once; a space around "=" fails, which is stricter than
            // XML.
            if (at == a || !starts("=")) return fail("an attribute without a value");
            std::string attribute = text.substr(a, at - a);
            // Names are compared within this element only.
            if (std::find(attributes.begin(), attributes.end(), attribute) != attributes.end()) {
                return fail("the attribute " + attribute + " given twice");
            }
            attributes.push_back(attribute);
            // Past the "=".
            ++at;
            // At the end of `text` the 0 fails the quote check.
            char quote = at < text.size() ? text[at] : 0;
            if (quote != '"' && quote != '\'') return fail("an attribute value without quotes");
            ++at;
            std::string value;
            // A quote of the other kind may appear inside the value.
            while (at < text.size() && text[at] != quote) {
                if (text[at] == '<' || !byte_allowed(text[at])) return fail("a forbidden byte in an attribute");
                if (text[at] == '&') {
                    if (!reference(value)) return false;
                } else {
                    ++at;
                }
            }
            // The text ended before the closing quote.
            if (at >= text.size()) return fail("an attribute value that does not end");
            ++at;
        }
        // Collects only this element's own text, before and after its children:
        // <title>a<b>x</b>c</title> gives "ac".
        std::string content;
        for (;;) {
            if (!text_run(content)) return false;
            // Reached the end still inside this element.
            if (at >= text.size()) return fail("<" + name + "> never closed");
            if (starts("</")) {
                at += 2;
                // The byte after the name must be ">", so "</titles>" cannot close <title>; a
                // match leaves at most the terminating NUL to read.
                if (!starts(name.c_str()) || text[at + name.size()] != '>')
                    return fail("</...> does not close <" + name + ">");
                at += name.size() + 1;
                // Pushed on close, so a title nested in a title is listed before the outer one.
                if (name == "title") result.titles.push_back(content);
                return true;
            }
            if (!element()) return false;
        }
    }
};

// The declaration must begin at byte 0: no byte order mark and no leading space.
xml_read read_xml(const std::string& text) {
    xml_reader r{text, 0, {}};
    if (!r.starts("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) {
        r.fail("no XML declaration");
        return r.result;
    }
    // The first "?>" is the declaration's own end, since the check above matched it.
    r.at = text.find("?>") + 2;
    while (r.at < text.size() && std::isspace(static_cast<unsigned char>(text[r.at]))) ++r.at;
    // Exactly one root; a second element or any text after it fails below.
    if (r.element()) {
        while (r.at < text.size() && std::isspace(static_cast<unsigned char>(text[r.at]))) ++r.at;
        if (r.at != text.size()) r.fail("bytes after the root element");
    }
    return r.result;
}

// A folder of its own for the maps of a test.
using map_folder = testing_files::temp_folder;

struct written_map {
    map_written written;
    std::string svg;
    xml_read xml;
};

// Always writes "map.svg" in the folder, so a second call with the same folder overwrites the
// first map.
written_map write_and_read(disc_map& map, const map_folder& folder) {
    written_map w;
    w.written = write_disc_map_file(map, folder / "map.svg");
    w.svg = read_file(folder / "map.svg");
    w.xml = read_xml(w.svg);
    return w;
}

// The titles that hold `text`.
std::int64_t titles_with(const xml_read& xml, const std::string& text) {
    // Counts titles, not occurrences: a title holding `text` twice counts once.
    return std::count_if(xml.titles.begin(), xml.titles.end(),
                         [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

// The first sector, the size in bytes, the path, and the kind, which defaults to a plain line.
struct line_case {
    std::int64_t first, size;
    std::string path;
    map_kind kind = map_kind::line;
};

// Sectors are 2048 bytes. A at 20 with 5000 bytes takes 20-22 and B takes 21 (0x15), so they
// overlap. S1 and its copy take 40-44 (0x28-0x2C). C's four sectors 120-123 put the end at 124.
TEST(disc_map, every_line_of_a_small_disc_is_named_and_the_totals_count_each_sector) {
    const std::vector<line_case> lines = {
        {20, 5000, "\\DATA\\A.BIN"},
        {21, 2048, "\\DATA\\B.BIN"},  // B lies in A's sectors: overlap
        {30, 0, "\\DATA\\EMPTY.TXT"},
        {30, 0, "\\DATA\\EMPTY2.TXT"},
        {40, 10000, "\\SOUND\\S1.ADX"},
        {40, 10000, "\\SOUND\\S1COPY.ADX"},  // shared extent
        {50, 1, "\\ROOT.TXT"},
        {51, 4096, "\\MOVIE\\M.STR"},
        {120, 8192, "\\DATA\\C.BIN", map_kind::moved},
        {60, 3000, "\\DATA\\D.BIN", map_kind::in_place},
        {73, 2048, "\\DATA\\E.BIN"},  // in the last of C's old sectors
    };
    disc_map map;
    map.caption = "test <disc> & co";
    map.repack = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        add_map_line(map, static_cast<std::int64_t>(i) + 1, lines[i].path, lines[i].first, lines[i].size,
                     lines[i].kind);
    }
    add_map_structure(map, "volume descriptors", 16, 3);
    add_map_structure(map, "table 00FILE", 33, 1);
    // C's old place is sectors 70-73, and E occupies 73.
    add_map_old_place(map, 9, "\\DATA\\C.BIN", 70, 4);  // C's old sectors: the last one E still uses
    map_folder folder;
    written_map w = write_and_read(map, folder);
    ASSERT_EQ(w.xml.problem, "");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Exactly one title names each line. The ", " after the path ends the match there, so no
        // path can match a longer one that starts with it.
        EXPECT_EQ(titles_with(w.xml, "line " + std::to_string(i + 1) + ": " + lines[i].path + ", "), 1) << i;
    }
    EXPECT_EQ(titles_with(w.xml, "shared extent, sectors 000028-00002C (5 sectors), 2 lines"), 1);
    EXPECT_EQ(titles_with(w.xml, "partial overlap, sector 000015 (1 sector): the data of lines 1 and 2"), 1);
    EXPECT_EQ(titles_with(w.xml, "empty files at sector 00001E (no data), 2 lines"), 1);
    EXPECT_EQ(titles_with(w.xml, "old place of line 9: \\DATA\\C.BIN"), 1);
    EXPECT_EQ(titles_with(w.xml, "volume descriptors, sectors 000010-000012 (3 sectors)"), 1);
    EXPECT_EQ(titles_with(w.xml, "line 9: \\DATA\\C.BIN, 8192 bytes, moved here"), 1);
    EXPECT_EQ(titles_with(w.xml, "line 10: \\DATA\\D.BIN, 3000 bytes, written in place"), 1);
    EXPECT_NE(w.svg.find("test &lt;disc&gt; &amp; co"), std::string::npos);

    // The totals against a count of every sector.
    std::vector<int> used(200, 0);
    for (const line_case& l : lines) {
        // Rounds bytes up to whole sectors: 5000 bytes gives 3, and an empty file gives none.
        for (std::int64_t s = l.first; s < l.first + (l.size + 2047) / 2048; ++s) used[static_cast<std::size_t>(s)] = 1;
    }
    // The volume descriptors 16-18 and the table at 33.
    for (std::int64_t s : {16, 17, 18, 33}) used[static_cast<std::size_t>(s)] = 1;
    // 3 + 1 + 5 + 1 + 2 + 4 + 2 + 1 for the lines plus 4 for the structures, with shared sectors
    // counted once, gives 22.
    std::int64_t used_sectors = std::count(used.begin(), used.end(), 1);
    std::int64_t freed = 0;
    // Old sectors nobody uses any more: 70, 71 and 72 give 3, while 73 is still E's.
    for (std::int64_t s = 70; s < 74; ++s) freed += used[static_cast<std::size_t>(s)] == 0 ? 1 : 0;
    const map_totals& t = w.written.totals;
    EXPECT_EQ(t.files, 11);
    EXPECT_EQ(t.empty_files, 2);
    // One past C's last sector, 123.
    EXPECT_EQ(t.end, 124);
    EXPECT_EQ(t.used, used_sectors);
    // 124 - 22 = 102 here.
    EXPECT_EQ(t.free, 124 - used_sectors);
    EXPECT_EQ(t.shared_extents, 1);
    EXPECT_EQ(t.sharing_lines, 2);
    // A and B only; the two lines of the shared extent are counted apart from the overlaps.
    EXPECT_EQ(t.overlapping_lines, 2);
    EXPECT_EQ(t.moved, 1);
    EXPECT_EQ(t.in_place, 1);
    EXPECT_EQ(t.freed, freed);
    // The caption line carries the used count and the end.
    EXPECT_NE(w.svg.find(std::to_string(used_sectors) + " of 124 sectors used"), std::string::npos);
    EXPECT_EQ(w.written.bytes, static_cast<std::int64_t>(w.svg.size()));
    // The map has one title for each run it draws.
    EXPECT_EQ(w.written.runs, static_cast<std::int64_t>(w.xml.titles.size()));
}

TEST(disc_map, runs_smaller_than_a_cell_merge_into_one_that_counts_its_files) {
    // 8 GiB: many sectors a cell. Five one-sector files side by side, two
    // further on in the same row, one alone on the next row, a large one.
    disc_map map;
    // 2^22 sectors of 2048 bytes is 8 GiB.
    map.disc_sectors = std::int64_t{1} << 22;
    std::int64_t line = 0;
    for (std::int64_t s = 1000; s < 1005; ++s) add_map_line(map, ++line, "\\A\\F" + std::to_string(s), s, 100);
    add_map_line(map, ++line, "\\B\\EMPTY", 1005, 0);  // an empty file there joins them
    add_map_line(map, ++line, "\\A\\FAR", 2500, 100);  // the same row, cells away: alone
    // 640 sectors from 3000, at least one cell on its own.
    add_map_line(map, ++line, "\\A\\BIG", 3000, 64 * 2048 * 10);
    add_map_line(map, ++line, "\\A\\NEXT", 3 * 4096 + 5, 100);  // a later row
    map_folder folder;
    written_map w = write_and_read(map, folder);
    ASSERT_EQ(w.xml.problem, "");
    EXPECT_EQ(w.written.totals.end, map.disc_sectors);
    // The empty file at 1005 makes six files, but the span stays five sectors.
    EXPECT_EQ(titles_with(w.xml, "6 files smaller than a cell, in sectors 0003E8-0003EC (5 sectors):"), 1);
    // The title names some files and ends with the count of the rest.
    EXPECT_EQ(titles_with(w.xml, "\nand 3 more lines"), 1);
    EXPECT_EQ(titles_with(w.xml, "line 7: \\A\\FAR, 100 bytes"), 1);
    EXPECT_EQ(titles_with(w.xml, "line 8: \\A\\BIG"), 1);
    EXPECT_EQ(titles_with(w.xml, "line 9: \\A\\NEXT"), 1);
    // The merged run plus FAR, BIG and NEXT.
    EXPECT_EQ(w.written.runs, 4);
    EXPECT_NE(w.svg.find("small files of many folders merged"), std::string::npos);

    // A listing without lines still has its map: the empty disc.
    disc_map empty;
    // Reuses the folder, so this map replaces the first one.
    written_map nothing = write_and_read(empty, folder);
    EXPECT_EQ(nothing.xml.problem, "");
    EXPECT_EQ(nothing.written.runs, 0);
}

TEST(disc_map, hostile_path_bytes_keep_the_xml_well_formed) {
    std::string every_byte;
    // Every byte from NUL to 0xFF, used as a path, as the caption and as a structure name.
    for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
    const struct {
        std::string path;
        std::string shown;  // as the title shows it, decoded; empty: not compared
    } cases[] = {
        {"\\a<b>&c\"d'e]]>f", "\\a<b>&c\"d'e]]>f"},
        {std::string("\\N\0L\x01\x7F\x80\xFF", 8), "\\N\\x00L\\x01\\x7F\\x80\\xFF"},
        {"\\" + every_byte, ""},
        {"\\&&&&" + std::string(300, '&') + "\\END.BIN", ""},
        {"\\" + std::string(400, '\xE9') + "\\NAME.BIN", ""},
        {"\\</title></path><script>alert(1)</script>", "\\</title></path><script>alert(1)</script>"},
    };
    // The second path gives its length so that its NUL is kept. Control and high bytes show as
    // \xNN in uppercase hex, with the path's own backslashes left as they are.
    disc_map map;
    map.caption = every_byte;
    std::int64_t line = 0;
    for (const auto& c : cases) {
        ++line;
        // Each line takes two sectors at 10, 20, ..., 60, so no two lines touch.
        add_map_line(map, line, c.path, 10 * line, 4096);
    }
    // Sectors 200-201, clear of every line.
    add_map_structure(map, every_byte, 200, 2);
    map_folder folder;
    written_map w = write_and_read(map, folder);
    ASSERT_EQ(w.xml.problem, "");
    line = 0;
    for (const auto& c : cases) {
        ++line;
        std::string prefix = "line " + std::to_string(line) + ": ";
        auto title = std::find_if(w.xml.titles.begin(), w.xml.titles.end(),
                                  [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
        ASSERT_NE(title, w.xml.titles.end()) << line;
        if (!c.shown.empty()) {
            // Compares only as many bytes as `shown` holds, since the title goes on with the size.
            EXPECT_EQ(title->substr(prefix.size(), c.shown.size()), c.shown);
        }
        // A long name shows its start and its end, the file's own name.
        if (c.path.size() > 200) {
            std::size_t cut = title->find("...");
            EXPECT_NE(cut, std::string::npos) << *title;
            EXPECT_GT(title->find(".BIN, 4096 bytes"), cut) << *title;
            EXPECT_LT(title->size(), 200u) << *title;
        }
    }
}

// 20,000 lines over 4 GiB of sectors, with paths of the worst bytes (each
// one shown as \xNN) and the layouts that make the most elements.
TEST(disc_map, twenty_thousand_lines_over_a_4_gib_disc_stay_under_10_mb) {
    // 2^21 sectors of 2048 bytes is 4 GiB.
    constexpr std::int64_t lines = 20000, disc = std::int64_t{1} << 21;
    const struct {
        const char* what;
        int layout;
    } cases[] = {
        {"random places and sizes", 0}, {"each line a sector into the next", 1}, {"small files side by side", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same seed for each layout, so every run draws the same lines.
        std::mt19937_64 random(42);
        disc_map map;
        std::int64_t at = 100;
        for (std::int64_t line = 1; line <= lines; ++line) {
            std::string path = "\\";
            // Sixty bytes from 0x80 to 0xFF, each shown as four characters.
            for (int k = 0; k < 60; ++k) path += static_cast<char>(0x80 + random() % 0x80);
            path += "\\" + std::to_string(line) + ".BIN";
            std::int64_t first = 0, size = 0;
            if (c.layout == 0) {
                first = static_cast<std::int64_t>(random() % disc);
                // Up to 2^31 or 2^20 bytes, chosen half the time each.
                size = static_cast<std::int64_t>(random() % (std::uint64_t{1} << (random() % 2 ? 31 : 20)));
            } else if (c.layout == 1) {
                first = at;
                size = 3 * 2048;
                // Three sectors each; a step of 2 puts a line's third sector under the next line's
                // first, and steps of 42 or 82 leave gaps.
                at += 2 + static_cast<std::int64_t>(random() % 3) * 40;
            } else {
                first = at;
                size = 2048;
                // One-sector files 1 to 300 sectors apart.
                at += 1 + static_cast<std::int64_t>(random() % 300);
            }
            add_map_line(map, line, path, first, size);
        }
        map.disc_sectors = disc;
        map_folder folder;
        written_map w = write_and_read(map, folder);
        ASSERT_EQ(w.xml.problem, "");
        EXPECT_LT(w.svg.size(), 10u << 20);
        // Reads the first height="..." in the file; stol parses digits up to the closing quote.
        std::size_t height_at = w.svg.find("height=\"") + 8;
        EXPECT_LE(std::stol(w.svg.substr(height_at)), max_map_height + 200);
    }
}

// The map counts the lines whose data partly overlaps another line's as the
// checker finds them.
TEST(disc_map, overlapping_lines_are_those_the_checker_finds) {
    // Twenty seeds, each with 200 lines over 500 sectors.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::minstd_rand random(seed);
        std::deque<line_span> spans;
        disc_map map;
        for (std::uint32_t line = 1; line <= 200; ++line) {
            auto first = static_cast<std::uint32_t>(random() % 500);
            // Mostly 1 to 6 sectors; a quarter of the time 1 to 60.
            auto sectors = static_cast<std::uint32_t>(1 + random() % (random() % 4 == 0 ? 60 : 6));
            // About one line in five takes the first sector of an earlier span; its length is
            // taken from the last span that starts there.
            if (line > 1 && random() % 5 == 0) {  // the very sectors of an earlier line
                first = spans[random() % spans.size()].first;
                sectors = 0;
                for (const line_span& s : spans) {
                    if (s.first == first) sectors = s.end - s.first;
                }
            }
            // `end` is one past the last sector.
            spans.push_back({first, first + sectors, line});
            // Seven bytes short of whole sectors still rounds up to `sectors`: 3 sectors gives
            // 6137 bytes, which needs 3.
            add_map_line(map, line, "\\F", first, std::int64_t{sectors} * 2048 - 7);
        }
        // Only the counts are compared, not which lines.
        EXPECT_EQ(disc_map_totals(map).overlapping_lines, static_cast<std::int64_t>(find_overlaps(spans).size()))
            << "seed " << seed;
    }
}

// One target has a missing parent folder; the other is an existing folder.
TEST(disc_map, a_map_that_cannot_be_written_leaves_nothing) {
    map_folder folder;
    fs::create_directories(folder.path / "a-folder");
    disc_map map;
    add_map_line(map, 1, "\\A", 10, 100);
    // Each path converts to a string, so it can be compared with the start of the error text.
    for (const std::string& target : {folder / "missing/map.svg", folder / "a-folder"}) {
        SCOPED_TRACE(target);
        auto raised = error_of([&] { write_disc_map_file(map, target); });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->kind, error_kind::sys_error);
        // The message must start with the target and ": ".
        EXPECT_EQ(raised->text.rfind(target + ": ", 0), 0u) << raised->text;
    }
    std::vector<std::string> left;
    // After both failures only a-folder is left and it is still empty: no file, partial or
    // temporary, remains.
    for (const auto& entry : fs::directory_iterator(folder.path)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a-folder"});
    EXPECT_TRUE(fs::is_empty(folder.path / "a-folder"));
}

}  // namespace
}  // namespace drovenna
