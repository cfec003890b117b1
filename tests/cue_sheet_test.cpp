// Cue sheets: the layouts that dumping tools and chdman write, the lines
// that are refused (each by its line), the data track's facts the programs
// rely on, and the new sheet written for a new data file in another folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cue_sheet.hpp"
#include "cue_sheet_writing.hpp"
#include "platform.hpp"
#include "test_files.hpp"

using namespace drovenna;
using testing_files::describe;
using testing_files::error_of;

namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, removed at its end.
class CueSheet : public ::testing::Test {
  protected:
    // Gives each test a folder of its own under the system's temporary folder. Its name joins a
    // steady-clock stamp with a counter, so two tests that start in the same clock tick still
    // differ, for example "drovenna-cue-<stamp>-0" and then "drovenna-cue-<stamp>-1".
    void SetUp() override {
        // One counter, shared by every test of the fixture in the process. It is atomic, so its
        // increments never collide.
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("drovenna-cue-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        fs::create_directories(root_);
    }

    void TearDown() override {
        std::error_code ec;
        // The error_code overload never throws. A folder that cannot be removed is left behind,
        // and the test does not fail because of it.
        fs::remove_all(root_, ec);
    }

    // The path of `relative` (with "/") under the test's folder, its folders made.
    std::string place(const std::string& relative) const {
        // make_preferred turns each "/" into the native separator. The string returned therefore
        // equals, character for character, the paths the reader builds, which the tests compare
        // with EXPECT_EQ (for example sheet.data_file against place("discs/game.bin")).
        fs::path p = root_ / fs::path(relative).make_preferred();
        // Only the parent folders are made, never the file. So place also serves for a path that
        // must stay missing, as "none.cue" does in AMissingSheetIsASysError.
        fs::create_directories(p.parent_path());
        return p.string();
    }

    std::string write(const std::string& relative, const std::string& text) const {
        std::string p = place(relative);
        // Binary mode keeps CRLF and other bytes exactly as the test wrote them. Truncation lets a
        // loop write the same name again for each case.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return p;
    }

    // Set in SetUp and removed in TearDown. ADataFileNamedInAnotherLetterCase also builds its
    // expected paths from it directly.
    fs::path root_;
};

// "a/b" with the system's separator.
std::string native(std::string path) {
    // Replaces every "/" with the platform's separator. For example, "../discs/Track 02.wav"
    // becomes "..\discs\Track 02.wav" where the separator is a backslash, and stays as written on
    // POSIX.
    for (char& c : path) {
        if (c == '/') c = platform::path_separator();
    }
    return path;
}

std::string problems_text(const cue_sheet& sheet) {
    std::string text;
    // One line per problem, "<line>: <text>\n", and an empty string when there are none. It serves
    // both as a failure message and as the exact value that
    // EveryBadLineIsToldButNotWhatFollowsFromAnEarlierOne expects.
    for (const cue_problem& p : sheet.problems) text += std::to_string(p.line) + ": " + p.text + "\n";
    return text;
}

// What chdman extractcd writes for a disc of one data track and two audio
// tracks: one file, pregaps in the file as INDEX 00.
const std::string chdman_sheet =
    "FILE \"game.bin\" BINARY\n"
    "  TRACK 01 MODE2/2352\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    INDEX 00 00:09:46\n"
    "    INDEX 01 00:11:46\n"
    "  TRACK 03 AUDIO\n"
    "    INDEX 00 01:00:00\n"
    "    INDEX 01 01:02:00\n";

// Reading --------------------------------------------------------------------

TEST_F(CueSheet, ReadsTheDataTrackOfAFileOfItsOwn) {
    std::string path = write("discs/game.cue",
                             "FILE \"game.bin\" BINARY\n"
                             "  TRACK 01 MODE1/2352\n"
                             "    INDEX 01 00:00:00\n");
    cue_sheet sheet = read_cue_sheet(path);
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    // The path is kept as it was given. The data file's name, however, is resolved against the
    // sheet's own folder.
    EXPECT_EQ(sheet.path, path);
    // From the sheet's folder, never the working folder.
    EXPECT_EQ(sheet.data_file, place("discs/game.bin"));
    EXPECT_EQ(sheet.data_mode, 1);
    EXPECT_EQ(sheet.data_sector_bytes, 2352);
    EXPECT_FALSE(sheet.tracks_after_data_in_file);
    // -1 because no track follows the data track in its file, so the data track simply runs to the
    // end of the file.
    EXPECT_EQ(sheet.data_track_end, -1);
    // Three lines of text: the final "\n" does not open a fourth, empty line.
    EXPECT_EQ(sheet.lines, 3);
    ASSERT_EQ(sheet.files.size(), 1u);
    // The value is 0 here, while refused sheets leave it at -1. It is compared with files, whose
    // first entry is the data file.
    EXPECT_EQ(sheet.data_file_line, 0);
}

TEST_F(CueSheet, AMissingSheetIsASysError) {
    std::string path = place("none.cue");
    auto e = error_of([&] { read_cue_sheet(path); });
    EXPECT_EQ(describe(e), "Sys_error(\"" + path + ": No such file or directory\")");
}

struct layout_case {
    const char* what;
    std::string text;
    int mode;
    std::int64_t sector_bytes;
    bool after;        // tracks after the data track in its file
    std::int64_t end;  // the data track's end in its file, or -1
    const char* data_name;
};

TEST_F(CueSheet, LayoutsOfDumpingTools) {
    // Frames count 75 to the second, so mm:ss:ff becomes (mm*60+ss)*75+ff. chdman's INDEX 00 at
    // 00:09:46 gives 9*75+46 = 721. With a PREGAP line, the pregap is not in the file, so the end
    // is INDEX 01 at 00:11:46 = 871. 10:00:00 gives 600*75 = 45000. In the case of every command,
    // INDEX 01 at 05:00:00 gives 22500, because its PREGAP line also keeps the gap out of the
    // file.
    const std::vector<layout_case> cases = {
        {"chdman: audio tracks in the data file, their pregaps as INDEX 00 (00:09:46 = 721)", chdman_sheet, 2, 2352,
         true, 721, "game.bin"},
        {"audio in the data file with a PREGAP line: the data track ends at INDEX 01",
         "FILE game.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
         "INDEX 01 00:11:46\n",
         1, 2352, true, 871, "game.bin"},
        {"one file a track, a pregap at the start of track 2's file",
         "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
         "FILE \"Game (Track 3).wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         2, 2352, false, -1, "Game (Track 1).bin"},
        {"track 2's pregap at the end of the data file, its start in the next file",
         "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 10:00:00\n"
         "FILE t2.bin MOTOROLA\nINDEX 01 00:00:00\n",
         1, 2352, true, 45000, "data.bin"},
        {"an .iso through a sheet", "FILE game.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 1, 2048, false,
         -1, "game.iso"},
        {"tabs, CRLF, no line end at the end",
         "FILE\t\"game.bin\"\tBINARY\r\n\tTRACK\t01\tMODE2/2352\r\n\t\tINDEX\t01\t00:00:00", 2, 2352, false, -1,
         "game.bin"},
        {"every command that places nothing",
         "\xEF\xBB\xBFREM GENRE \"Game\"\nCATALOG 0000000000000\nCDTEXTFILE \"game.cdt\"\nTITLE \"A Game\"\n"
         "PERFORMER \"Someone\"\nSONGWRITER \"Someone Else\"\nREM\n\n   \nFILE \"game.bin\" BINARY\n"
         "  TRACK 01 MODE1/2352\n    TITLE Data\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    FLAGS DCP PRE\n    ISRC ABCDE1234567\n    PREGAP 00:02:00\n"
         "    INDEX 01 05:00:00\n    INDEX 02 05:10:00\n    POSTGAP 00:02:00\n    REM \"unclosed \x01\n",
         1, 2352, true, 22500, "game.bin"},
        {"several data tracks, the first one holds the file system",
         "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE2/2352\n"
         "INDEX 01 00:00:00\nTRACK 03 MODE2/2336\nINDEX 01 01:00:00\n",
         1, 2352, false, -1, "a.bin"},
    };
    for (const layout_case& c : cases) {
        // Each case's description is named in any failure inside the loop. An ASSERT still ends
        // the whole test at the first case that has problems.
        SCOPED_TRACE(c.what);
        // Every case overwrites the same sheet.cue at the top of the test's folder, so each
        // data_name resolves directly under root_.
        std::string path = write("sheet.cue", c.text);
        cue_sheet sheet = read_cue_sheet(path);
        ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
        EXPECT_EQ(sheet.data_mode, c.mode);
        EXPECT_EQ(sheet.data_sector_bytes, c.sector_bytes);
        EXPECT_EQ(sheet.tracks_after_data_in_file, c.after);
        EXPECT_EQ(sheet.data_track_end, c.end);
        // Names with spaces and parentheses, quoted or not, resolve beside the sheet.
        EXPECT_EQ(sheet.data_file, place(c.data_name));
    }
}

struct refused_case {
    std::string text;
    // 0 names a problem of the sheet as a whole, such as an empty text or a sheet with no TRACK
    // line.
    std::int64_t line;
    const char* words;  // in the problem's text
};

TEST_F(CueSheet, MalformedLinesAreNamedByTheirLine) {
    const std::string head = "REM a sheet\nFILE game.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";  // 4 lines
    const std::vector<refused_case> cases = {
        {"TRACK 01 MODE1/2352\n", 1, "TRACK before any FILE"},
        {head + "TRACK 03 AUDIO\nINDEX 01 01:00:00\n", 5, "track 03 follows track 01"},
        {"FILE a.bin BINARY\nTRACK 00 MODE1/2352\n", 2, "bad track number \"00\""},
        {"FILE a.bin BINARY\nTRACK 100 MODE1/2352\n", 2, "bad track number \"100\""},
        {"FILE a.bin BINARY\nTRACK 1A MODE1/2352\n", 2, "bad track number \"1A\""},
        {"FILE a.bin BINARY\nINDEX 01 00:00:00\n", 2, "INDEX outside a track"},
        {"FILE a.bin BINARY\nPREGAP 00:02:00\n", 2, "PREGAP outside a track"},
        {head + "TRACK 02 AUDIO\nINDEX 00 01:00:00\nTRACK 03 AUDIO\nINDEX 01 02:00:00\n", 5,
         "track 02 has no INDEX 01"},
        {head + "TRACK 02 AUDIO\nINDEX 00 01:00:00\n", 5, "track 02 has no INDEX 01"},
        {head + "TRACK 02 AUDIO\nINDEX 00 01:00:00\nINDEX 01 00:59:74\n", 7, "is not after the previous INDEX"},
        {head + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", 6, "is not after the previous INDEX"},
        {head + "INDEX 02 00:00:00\n", 5, "is not after the previous INDEX"},
        {head + "TRACK 02 AUDIO\nINDEX 02 01:00:00\n", 6, "must be 00 or 01"},
        {head + "INDEX 03 01:00:00\n", 5, "INDEX 03 follows INDEX 01"},
        {head + "INDEX 02 01:60:00\n", 5, "bad time \"01:60:00\""},
        {head + "INDEX 02 01:00:75\n", 5, "bad time \"01:00:75\""},
        {head + "INDEX 02 0a:00:00\n", 5, "bad time \"0a:00:00\""},
        {head + "INDEX 02 01:00\n", 5, "bad time \"01:00\""},
        {head + "INDEX 02 01:00:00:00\n", 5, "bad time"},
        {head + "INDEX 02 1:0:0\n", 5, "bad time"},
        {head + "INDEX 100 01:00:00\n", 5, "bad index number \"100\""},
        {head + "PREGAP 00:02:00\n", 5, "PREGAP after the track's INDEX lines"},
        {head + "TRACK 02 AUDIO\nPOSTGAP 00:02:00\n", 6, "POSTGAP before the track's INDEX 01"},
        {head + "POSTGAP 00:02:00\nINDEX 02 01:00:00\n", 6, "INDEX after the track's POSTGAP"},
        {head + "POSTGAP 00:02:00\nPOSTGAP 00:02:00\n", 6, "a second POSTGAP in track 01"},
        {"FILE \"game.bin BINARY\n", 1, "is not closed"},
        {"FILE \"game\".bin BINARY\n", 1, "runs on after its closing quote"},
        {"FILE game\".bin\" BINARY\n", 1, "a quote in the middle"},
        {"FILE game.bin\n", 1, "missing fields: the line reads FILE name type"},
        {head + "TRACK 02\n", 5, "missing fields"},
        {head + "INDEX 02\n", 5, "missing fields"},
        {head + "POSTGAP\n", 5, "missing fields"},
        {head + "FLAGS\n", 5, "missing fields"},
        {head + "ISRC\n", 5, "missing fields"},
        {"FILE game.bin BINARY extra\n", 1, "extra field \"extra\""},
        {head + "TRACK 02 AUDIO now\n", 5, "extra field \"now\""},
        {head + "TITLE My Game\n", 5, "extra field \"Game\""},
        {"CATALOG 1 2\n", 1, "extra field \"2\""},
        {head + "ARRANGER \"Someone\"\n", 5, "unknown keyword \"ARRANGER\""},
        {"file \"game.bin\" BINARY\n", 1, "unknown keyword \"file\" (cue sheets write it in upper case: \"FILE\")"},
        {head + "Index 02 01:00:00\n", 5, "unknown keyword \"Index\""},
        {"\"FILE\" game.bin BINARY\n", 1, "unknown keyword \"\"FILE\"\""},
        {"FILE game.bin ISO\n", 1, "unknown file type \"ISO\""},
        {"FILE game.bin binary\n", 1, "unknown file type \"binary\" (cue sheets write it in upper case"},
        {"FILE \"\" BINARY\n", 1, "names no file"},
        {"FILE a.bin BINARY\nTRACK 01 MODE2/2048\n", 2, "unknown track type \"MODE2/2048\""},
        {"FILE a.bin BINARY\nTRACK 01 mode1/2352\n", 2, "unknown track type \"mode1/2352\" (cue sheets write"},
        {head + "TITLE \"a\rb\"\n", 5, "control byte \"\\x0D\""},
        {head + "REM " + std::string(4093, 'x') + "\n", 5, "longer than 4096 bytes"},
        {"", 0, "no TRACK line"},
        {"REM nothing\nFILE a.bin BINARY\n", 0, "no TRACK line"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        // parse_cue_sheet takes a name and the text directly, so nothing is read from disk. The
        // substring keeps the trace short for the 4097-byte case.
        cue_sheet sheet = parse_cue_sheet("game.cue", c.text);
        ASSERT_EQ(sheet.problems.size(), 1u) << problems_text(sheet);
        EXPECT_EQ(sheet.problems[0].line, c.line) << problems_text(sheet);
        EXPECT_NE(sheet.problems[0].text.find(c.words), std::string::npos) << problems_text(sheet);
        // A refused sheet leaves the data track's facts unset, even when its data lines were
        // valid, as in the cases built on head.
        EXPECT_EQ(sheet.data_mode, 0);
        EXPECT_TRUE(sheet.data_file.empty());
        EXPECT_EQ(sheet.data_file_line, -1);
    }
    // A line of 4096 bytes is still a line.
    cue_sheet longest = parse_cue_sheet("game.cue", head + "REM " + std::string(4092, 'x') + "\n");
    EXPECT_TRUE(longest.problems.empty()) << problems_text(longest);
}

TEST_F(CueSheet, TheFirstTrackMustBeADataTrackStartingABinaryFile) {
    const std::vector<refused_case> cases = {
        {"FILE t1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE t2.bin BINARY\nTRACK 02 MODE1/2352\n"
         "INDEX 01 00:00:00\n",
         2, "the first track (01) is AUDIO"},
        {"FILE t1.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", 2, "is MODE2/2336"},
        {"FILE t1.bin BINARY\nTRACK 01 CDI/2352\nINDEX 01 00:00:00\n", 2, "is CDI/2352"},
        {"REM\nFILE data.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 2, "the data track's file is WAVE"},
        {"FILE data.bin MOTOROLA\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 1, "is MOTOROLA"},
        {"FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", 3, "must start its file"},
        {"FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:01\n", 3, "must start its file"},
        {"FILE data.bin BINARY\nTRACK 01 MODE1/2352\nFILE more.bin BINARY\nINDEX 01 00:00:00\n", 4,
         "must start its file"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.text);
        cue_sheet sheet = parse_cue_sheet("game.cue", c.text);
        ASSERT_EQ(sheet.problems.size(), 1u) << problems_text(sheet);
        EXPECT_EQ(sheet.problems[0].line, c.line) << problems_text(sheet);
        EXPECT_NE(sheet.problems[0].text.find(c.words), std::string::npos) << problems_text(sheet);
        EXPECT_EQ(sheet.data_file_line, -1);
        EXPECT_FALSE(sheet.tracks_after_data_in_file);
    }
}

TEST_F(CueSheet, EveryBadLineIsToldButNotWhatFollowsFromAnEarlierOne) {
    // Line 2 breaks the track; the INDEX lines after it are not blamed for
    // it, while lines that are wrong in themselves still are.
    cue_sheet sheet = parse_cue_sheet("game.cue",
                                      "FILE game.bin BINARY\n"
                                      "TRACK 01 MODE9\n"
                                      "INDEX 01 00:00:00\n"
                                      "INDEX 01 00:61:00\n"
                                      "track 02 AUDIO\n");
    // The full texts show that each message ends with what is accepted: the list of track types,
    // or the shape of a time.
    EXPECT_EQ(problems_text(sheet),
              "2: unknown track type \"MODE9\": MODE1/2352, MODE2/2352, MODE1/2048, AUDIO, MODE2/2336, CDI/2336, "
              "CDI/2352 or CDG\n"
              "4: bad time \"00:61:00\": mm:ss:ff, with seconds 00 to 59 and frames 00 to 74\n"
              "5: unknown keyword \"track\" (cue sheets write it in upper case: \"TRACK\")\n");
    EXPECT_FALSE(sheet.tracks_after_data_in_file);
    EXPECT_EQ(sheet.data_track_end, -1);

    // A sheet of nothing but bad lines stops being read after 100 of them.
    std::string many;
    // Each "BAD" line is an unknown keyword. Only the first 100 are kept as problems, and reading
    // stops there.
    for (int i = 0; i < 1000; ++i) many += "BAD\n";
    EXPECT_EQ(parse_cue_sheet("game.cue", many).problems.size(), 100u);
}

TEST_F(CueSheet, ASheetLargerThanOneMebibyteIsRefusedWhole) {
    std::string big = chdman_sheet;
    while (big.size() <= (1u << 20)) big += "REM padding padding padding padding padding padding padding\n";
    cue_sheet sheet = read_cue_sheet(write("big.cue", big));
    EXPECT_EQ(problems_text(sheet), "0: the sheet is larger than 1 MiB, more than any cue sheet needs\n");
    EXPECT_EQ(sheet.data_mode, 0);
}

TEST(CueSheetNames, CueExtensionInAnyCase) {
    // The name must end in ".cue" in any letter case. "game.cue.bin" fails because only the last
    // extension counts, and "cue" fails because it has no dot.
    EXPECT_TRUE(is_cue_sheet_name("game.cue"));
    EXPECT_TRUE(is_cue_sheet_name("dir/Game.CUE"));
    EXPECT_TRUE(is_cue_sheet_name("x.Cue"));
    EXPECT_FALSE(is_cue_sheet_name("game.bin"));
    EXPECT_FALSE(is_cue_sheet_name("game.cue.bin"));
    EXPECT_FALSE(is_cue_sheet_name("gamecue"));
    EXPECT_FALSE(is_cue_sheet_name("cue"));
}

TEST(CueSheetNames, TheNewDataFileLiesBesideTheSheetWithItsStem) {
    // The extension is replaced by ".bin" whatever its case was. For example, "Game (Europe).CUE"
    // becomes "Game (Europe).bin", and in "game.v2.cue" only the last extension goes.
    EXPECT_EQ(data_file_for_sheet("game.cue"), "game.bin");
    EXPECT_EQ(data_file_for_sheet("out/Game (Europe).CUE"), "out/Game (Europe).bin");
    EXPECT_EQ(data_file_for_sheet("my.disc/game.v2.cue"), "my.disc/game.v2.bin");
    // A dot in a folder's name is no extension.
    EXPECT_EQ(data_file_for_sheet("my.disc/game"), "my.disc/game.bin");
}

// Writing --------------------------------------------------------------------

// A sheet of a data file and two audio files, with CRLF line ends, tabs,
// comments and the names both quoted and not.
const std::string several_files_sheet =
    "REM DISCID 12345678\r\n"
    "FILE \"game.bin\" BINARY\r\n"
    "\tTRACK 01 MODE2/2352\r\n"
    "\t\tINDEX 01 00:00:00\r\n"
    "FILE \"Track 02.wav\"  WAVE\r\n"
    "\tTRACK 02 AUDIO\r\n"
    "\t\tINDEX 01 00:00:00\r\n"
    "FILE\tmusic/track03.bin BINARY\r\n"
    "\tTRACK 03 AUDIO\r\n"
    "\t\tINDEX 00 00:00:00\r\n"
    "\t\tINDEX 01 00:02:00\r\n"
    "REM end";

// The sheet above with its three names replaced.
std::string several_files_with(const std::string& data, const std::string& track2, const std::string& track3) {
    // The sheet is rebuilt with the double space before WAVE, the tab after the third FILE, CRLF
    // endings and the unterminated "REM end". Equality with the rewrite therefore shows that only
    // the names change.
    return "REM DISCID 12345678\r\n"
           "FILE " +
           data +
           " BINARY\r\n"
           "\tTRACK 01 MODE2/2352\r\n"
           "\t\tINDEX 01 00:00:00\r\n"
           "FILE " +
           track2 +
           "  WAVE\r\n"
           "\tTRACK 02 AUDIO\r\n"
           "\t\tINDEX 01 00:00:00\r\n"
           "FILE\t" +
           track3 +
           " BINARY\r\n"
           "\tTRACK 03 AUDIO\r\n"
           "\t\tINDEX 00 00:00:00\r\n"
           "\t\tINDEX 01 00:02:00\r\n"
           "REM end";
}

TEST_F(CueSheet, TheNewSheetNamesTheNewDataFileAndReachesTheOtherFiles) {
    cue_sheet sheet = read_cue_sheet(write("discs/game.cue", several_files_sheet));
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    struct rewrite_case {
        const char* new_sheet;
        std::string track2, track3;
    };
    // The old sheet lies in discs/. Each other name becomes the way from the new sheet's folder to
    // the old file, for example "../discs/music/track03.bin" from mods/. "Track 02.wav" stays
    // quoted because of its space, and track03.bin stays bare.
    const std::vector<rewrite_case> cases = {
        {"discs/new.cue", "\"Track 02.wav\"", "music/track03.bin"},
        {"mods/new.cue", "\"" + native("../discs/Track 02.wav") + "\"", native("../discs/music/track03.bin")},
        {"discs/sub/deeper/new.cue", "\"" + native("../../Track 02.wav") + "\"", native("../../music/track03.bin")},
        {"new.cue", "\"" + native("discs/Track 02.wav") + "\"", native("discs/music/track03.bin")},
        // The folder that holds track 3: the way there is not made longer than it needs.
        {"discs/music/new.cue", "\"" + native("../Track 02.wav") + "\"", "track03.bin"},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.new_sheet);
        std::string new_sheet = place(c.new_sheet);
        // Only "new.bin" is given. The expected text has it in quotes, as the old data name was
        // quoted, although it holds no space.
        std::string text = rewrite_cue_sheet(sheet, new_sheet, "new.bin");
        EXPECT_EQ(text, several_files_with("\"new.bin\"", c.track2, c.track3));

        // Read again where it is written: the same tracks, the same files.
        std::ofstream(new_sheet, std::ios::binary) << text;
        cue_sheet again = read_cue_sheet(new_sheet);
        ASSERT_TRUE(again.problems.empty()) << problems_text(again);
        EXPECT_EQ(again.data_file, (fs::path(new_sheet).parent_path() / "new.bin").string());
        EXPECT_EQ(again.data_mode, 2);
        // The same count of lines (12), so no line was added or dropped.
        EXPECT_EQ(again.lines, sheet.lines);
        ASSERT_EQ(again.files.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i) {
            // The old file is resolved from discs/ by its name as first written, and the new one
            // from the new sheet's folder by its rewritten name. weakly_canonical collapses ".."
            // even for files that were never created, so the two paths compare as the same file.
            fs::path old_file = fs::path(place("discs")) / fs::path(sheet.files[i].name).make_preferred();
            fs::path new_file = fs::path(new_sheet).parent_path() / again.files[i].name;
            EXPECT_EQ(fs::weakly_canonical(new_file), fs::weakly_canonical(old_file)) << again.files[i].name;
        }
    }
}

TEST_F(CueSheet, TheNewDataNameIsQuotedWhenItHoldsASpaceAndOnlyItsLastPartIsWritten) {
    cue_sheet sheet = read_cue_sheet(write("game.cue",
                                           "FILE game.bin BINARY\n"
                                           "TRACK 01 MODE1/2048\n"
                                           "INDEX 01 00:00:00\n"));
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    std::string new_sheet = place("out/My Game.cue");
    // data_file_for_sheet gives the full path, ending in "out/My Game.bin". Only "My Game.bin" is
    // written, in quotes because of its space. "plain.bin" stays bare, as the old data name was
    // bare.
    EXPECT_EQ(rewrite_cue_sheet(sheet, new_sheet, data_file_for_sheet(new_sheet)),
              "FILE \"My Game.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    EXPECT_EQ(rewrite_cue_sheet(sheet, new_sheet, "plain.bin"),
              "FILE plain.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
}

TEST_F(CueSheet, NamesThatGoUpOrStartAtTheRootAreKeptWhole) {
    std::string absolute = place("elsewhere/t3.bin");
    // One name climbs out of the sheet's folder with "..", and the other is an absolute path under
    // the test's folder.
    std::string text =
        "FILE game.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
        "FILE \"../audio/t2.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
        "FILE \"" +
        absolute + "\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n";
    cue_sheet sheet = read_cue_sheet(write("discs/game.cue", text));
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    // A ".." goes up from wherever the system is (a link's target): the way
    // to the old folder comes first and the name follows as written.
    EXPECT_EQ(rewrite_cue_sheet(sheet, place("mods/new.cue"), "new.bin"),
              "FILE new.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
              "FILE \"" +
                  native("../discs/") +
                  "../audio/t2.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                  "FILE \"" +
                  absolute + "\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
}

TEST_F(CueSheet, ANameASheetCannotHoldIsAFailure) {
    cue_sheet sheet = parse_cue_sheet(place("game.cue"), chdman_sheet);
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    // A name holding a double quote cannot be written on a FILE line, so rewriting fails with the
    // failure kind.
    auto e = error_of([&] { rewrite_cue_sheet(sheet, place("new.cue"), "say \"hi\".bin"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, error_kind::failure);
    EXPECT_NE(e->text.find("double quote"), std::string::npos);

    cue_sheet broken = parse_cue_sheet(place("game.cue"), "FILE a.bin BINARY\n");
    // A sheet read with problems (here one with no TRACK line) is refused as an invalid argument
    // before anything is written.
    EXPECT_EQ(error_of([&] { rewrite_cue_sheet(broken, place("new.cue"), "new.bin"); })->kind,
              error_kind::invalid_argument);
}

TEST(CueSheetWindows, AnotherDriveIsReachedFromItsRootAndCaseDoesNotMatter) {
    // Windows completes a path without looking at the disc, so these
    // folders need not exist there; POSIX resolves links and needs them.
    if (platform::path_separator() != '\\') GTEST_SKIP() << "paths of Windows";
    cue_sheet sheet = parse_cue_sheet("C:\\Discs\\game.cue",
                                      "FILE game.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                      "FILE audio/t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(sheet.problems.empty()) << problems_text(sheet);
    EXPECT_EQ(sheet.data_file, "C:\\Discs\\game.bin");
    const std::string tail = "\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
    const std::string head = "FILE new.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
    // On another drive, the name is written whole, from the old sheet's drive root.
    EXPECT_EQ(rewrite_cue_sheet(sheet, "D:\\out\\new.cue", "new.bin"),
              head + "FILE C:\\Discs\\audio\\t2.wav WAVE" + tail);
    // Drive letters and folder names match in any letter case, and "/" is accepted in the new
    // sheet's path. So "c:/DISCS/mods" lies inside C:\Discs and gets "..\audio\t2.wav".
    EXPECT_EQ(rewrite_cue_sheet(sheet, "c:/DISCS/mods/new.cue", "new.bin"),
              head + "FILE ..\\audio\\t2.wav WAVE" + tail);
    // The new sheet lies in the audio folder itself, written in another case, so only "t2.wav" is
    // left.
    EXPECT_EQ(rewrite_cue_sheet(sheet, "c:/discs/AUDIO/new.cue", "new.bin"), head + "FILE t2.wav WAVE" + tail);
}

}  // namespace

// Sheets made on Windows -------------------------------------------------------

// The files of a folder and the data file's name in its sheet, and what is
// read: the file found, the warning or the problem on the FILE line (2).
struct letter_case_case {
    const char* what;
    std::vector<std::string> files;  // under the sheet's folder
    const char* named;               // the FILE line's name
    const char* read;                // the data file, under the sheet's folder ("" when the sheet is refused)
    const char* warning;
    const char* problem;
};

TEST_F(CueSheet, ADataFileNamedInAnotherLetterCase) {
    write("probe/a.bin", "x");
    // a.bin is written and then looked for as A.BIN. If the file system finds it, names in other
    // letter cases cannot be told apart, and the test is skipped.
    if (fs::exists(root_ / "probe" / "A.BIN")) GTEST_SKIP() << "this file system finds names in any letter case";
    const letter_case_case cases[] = {
        {"the exact name, beside names in other cases", {"GAME.BIN", "game.bin"}, "GAME.BIN", "GAME.BIN", "", ""},
        {"one name in another case",
         {"game.bin", "track02.bin"},
         "GAME.BIN",
         "game.bin",
         "2: no file is named \"GAME.BIN\"; \"game.bin\", which differs from it only in letter case, is read\n",
         ""},
        {"in a folder, whose name is taken as written",
         {"sub/Game.Bin"},
         "sub/GAME.BIN",
         "sub/Game.Bin",
         "2: no file is named \"sub/GAME.BIN\"; \"Game.Bin\", which differs from it only in letter case, is read\n",
         ""},
        {"a folder in another case is not looked for", {"sub/game.bin"}, "SUB/game.bin", "SUB/game.bin", "", ""},
        {"two names in other cases",
         {"game.bin", "Game.bin", "other.bin"},
         "GAME.BIN",
         "",
         "",
         "2: no file is named \"GAME.BIN\", and 2 in its folder differ from it only in letter case: \"Game.bin\", "
         "\"game.bin\"; name the one meant as it is written\n"},
        {"no name in any case: the name as written, as before", {"other.bin"}, "GAME.BIN", "GAME.BIN", "", ""},
        {"letters past ASCII are not folded", {"\xC3\xA9t\xC3\xA9.bin"}, "\xC3\x89T\xC3\x89.BIN",
         "\xC3\x89T\xC3\x89.BIN", "", ""},
    };
    // Each case gets its own folder (case0, case1, and so on), so the files of one case never
    // count as look-alikes in another.
    int n = 0;
    for (const letter_case_case& c : cases) {
        const std::string folder = "case" + std::to_string(n++);
        for (const std::string& file : c.files) write(folder + "/" + file, "data");
        cue_sheet sheet = read_cue_sheet(write(folder + "/game.cue", "REM made on Windows\nFILE \"" +
                                                                         std::string(c.named) +
                                                                         "\" BINARY\nTRACK 01 MODE1/2352\n"
                                                                         "INDEX 01 00:00:00\n"));
        std::string warnings;
        // Warnings are formatted the same way as problems_text formats problems.
        for (const cue_problem& w : sheet.warnings) warnings += std::to_string(w.line) + ": " + w.text + "\n";
        EXPECT_EQ(warnings, c.warning) << c.what;
        EXPECT_EQ(problems_text(sheet), c.problem) << c.what;
        // An empty expected name means the sheet is refused: data_file must then be empty and
        // data_mode 0.
        const std::string read = *c.read ? (root_ / folder).string() + "/" + c.read : "";
        EXPECT_EQ(sheet.data_file, read) << c.what;
        EXPECT_EQ(sheet.data_mode, *c.read ? 1 : 0) << c.what;
        // The data file is what the repack counts among its inputs.
        if (*c.read) {
            // sheet_file_path gives the file actually found, not the name as written in the sheet,
            // so the other-case file is the one used as an input.
            EXPECT_EQ(sheet_file_path(sheet, sheet.files[0]), read) << c.what;
        }
    }
}

TEST_F(CueSheet, ASheetOfExactlyOneMebibyteIsRead) {
    std::string sheet_text = chdman_sheet;
    const std::string padding = "REM padding\n";
    while (sheet_text.size() + padding.size() <= (1u << 20)) sheet_text += padding;
    // The remaining bytes, fewer than one padding line, become blank lines. The sheet is then
    // exactly 1 << 20 bytes, the largest size that is accepted.
    sheet_text.resize(1u << 20, '\n');  // blank lines to the last byte
    cue_sheet sheet = read_cue_sheet(write("full.cue", sheet_text));
    EXPECT_EQ(problems_text(sheet), "");
    // Mode 2 comes from chdman's MODE2/2352 track, so the padding did not stop the data track from
    // being read.
    EXPECT_EQ(sheet.data_mode, 2);
}
