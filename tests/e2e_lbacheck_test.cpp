// lbacheck from the command line: sound listings pass, a fault planted on a
// known line is found on that line, a rebuilt table is compared byte for
// byte, and no input is ever changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "table_gen.hpp"
#include "tool_runner.hpp"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// What one run printed after the banner, a line each (without line ends).
struct check_run {
    // Stays -1 unless run_check copies the exit status in; the tests expect 0 for a pass (warnings
    // allowed), 1 when errors were found and 2 when nothing could be checked or the arguments were
    // wrong.
    int status = -1;
    // summary_of treats the last element as the summary line.
    std::vector<std::string> report;
    // Standard error, kept whole; it is expected to be empty except on fatal failures, which
    // CannotCheck compares with fatal_line.
    std::string err;
};

// Every file of the directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by bare file name, since directory_iterator does not descend; std::map keeps the keys
    // sorted, so two snapshots compare equal whatever order the directory lists them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

// Runs lbacheck in `dir` and checks that it changed no file there.
check_run run_check(const temp_dir& dir, const std::vector<std::string>& args) {
    // Taken before the run so that any file lbacheck writes, rewrites or deletes shows up in the
    // comparison, inputs included.
    auto before = snapshot(dir.path);
    run_result r = run_tool("lbacheck", args, dir.path);
    EXPECT_EQ(snapshot(dir.path), before) << "lbacheck changed, created or removed a file";
    check_run run;
    run.status = r.status;
    run.err = r.err;
    std::string banner = expected_banner("lbacheck");
    // The banner must open standard output exactly; what follows it is the report.
    EXPECT_EQ(r.out.substr(0, banner.size()), banner);
    // When the output is shorter than the banner the report stays empty instead of substr throwing
    // out_of_range.
    std::string text = r.out.size() >= banner.size() ? r.out.substr(banner.size()) : "";
    std::size_t start = 0;
    // Splits on '\n' only; a trailing fragment with no line feed after it is not kept as a line.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        // Drops one trailing '\r' so output written with "\r\n" line ends compares equal to the
        // expected strings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.report.push_back(line);
    }
    return run;
}

// Rebuilds the report as one block of text for failure messages, each line followed by a line
// feed.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// The diagnostics that start with `prefix` ("name:7: error: ", "name: warning: ").
std::vector<std::string> with_prefix(const check_run& run, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : run.report) {
        // rfind from position 0 can only match at the start, so this is a starts-with test.
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

std::vector<std::string> errors_of(const check_run& run) {
    std::vector<std::string> found;
    for (const auto& line : run.report) {
        // Matches ": error: " anywhere, so per-line ("name:7: error: ") and whole-file ("name:
        // error: ") errors both count, while the summary's "N errors," does not.
        if (line.find(": error: ") != std::string::npos) found.push_back(line);
    }
    return found;
}

// Empty when nothing followed the banner, so a find on it fails the expectation instead of reading
// past the vector.
std::string summary_of(const check_run& run) { return run.report.empty() ? "" : run.report.back(); }

// A repacker's listing: the files laid out one after the other, aligned to
// sectors, small and with gaps, so that no data overlaps.
std::vector<table_gen::listing_line> repacked(std::vector<table_gen::listing_line> lines) {
    // Data starts at sector 16; every offset below counts in 2048-byte sectors.
    std::uint32_t sector = 16;
    // Only size and offset change; path and location position stay as generated, so the faults can
    // still use the generator's positions.
    for (auto& line : lines) {
        // Sizes become 1 to 16384 bytes (at most 8 sectors), never zero; e.g. 20000 becomes 20000
        // % 16384 + 1 = 3617.
        line.size = line.size % (8 * 2048) + 1;
        line.offset = sector * 2048;
        // Skips the sectors the data uses, rounded up, plus a gap of 16: 3617 bytes at sector 16
        // take 2 sectors, so the next file starts at 16 + 2 + 16 = 34.
        sector += (line.size + 2047) / 2048 + 16;
    }
    return lines;
}

// Where line k (from 1) of a listing starts and where its "\r\n" ends.
std::pair<std::size_t, std::size_t> line_bytes(const std::string& listing, int k) {
    // Every line is taken to end in "\r\n"; the listing must hold at least k such lines.
    std::size_t start = 0;
    // Each step jumps just past the next "\r\n", so after k - 1 steps start is the first byte of
    // line k.
    for (int i = 1; i < k; ++i) start = listing.find("\r\n", start) + 2;
    // The end includes both line-end bytes, so end - 2 is the '\r' and end - 1 the '\n'.
    return {start, listing.find("\r\n", start) + 2};
}

// Fields are fixed-width, eight hex digits plus one separator, so field n of a line starts at
// column 9n; the faults use field 0 for the data offset and field 2 for the location position.
void set_field(std::string& listing, int k, int field, std::uint32_t value) {
    // Room for the eight digits and the NUL snprintf writes.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    // Replaces exactly eight bytes, so the line's length and every later byte offset stay as they
    // were.
    listing.replace(line_bytes(listing, k).first + 9 * static_cast<std::size_t>(field), 8, text);
}

constexpr int planted_line = 7;
constexpr int record_count = 20;

struct planted_fault {
    // Passed to SCOPED_TRACE so a failure names the fault.
    const char* what;
    // Edits the sound listing in place; the lines are the generator's, whose location positions
    // match the listing because repacked leaves them alone.
    std::function<void(std::string& listing, const std::vector<table_gen::listing_line>& lines)> plant;
    std::string says;            // a piece of the diagnostic on the planted line
    std::vector<int> also = {};  // other lines, relative to it, that the fault also puts wrong
    bool no_final_nul = false;   // the fault also takes the final NUL away
};

const std::vector<planted_fault>& planted_faults() {
    // Built once on first call and shared by both layouts; every entry plants its fault on
    // planted_line.
    static const std::vector<planted_fault> faults = {
        {"an unreadable number", [](std::string& l, const auto&) { l[line_bytes(l, planted_line).first + 12] = 'G'; },
         "data size field"},
        {"a line ending in a bare line feed",
         [](std::string& l, const auto&) { l.erase(line_bytes(l, planted_line).second - 2, 1); }, "line feed"},
        {"a location position of 2^30", [](std::string& l, const auto&) { set_field(l, planted_line, 2, 0x40000000); },
         "largest table"},
        {"a location position inside a record",
         [](std::string& l, const auto& lines) { set_field(l, planted_line, 2, lines[planted_line - 1].position + 1); },
         "is not the location field of a file record"},
        {"a location position past the end of the table",
         [](std::string& l, const auto& lines) { set_field(l, planted_line, 2, lines.back().position + 100); },
         "is not the location field of a file record",
         {1}},
        {"a path from another table",
         [](std::string& l, const auto&) { l.insert(line_bytes(l, planted_line).second - 2, "X"); }, "path differs"},
        {"a position repeated from the line before",
         [](std::string& l, const auto& lines) { set_field(l, planted_line, 2, lines[planted_line - 2].position); },
         "order of the table",
         {-1}},
        {"two lines swapped",
         [](std::string& l, const auto&) {
             auto [start, end] = line_bytes(l, planted_line);
             auto [next_start, next_end] = line_bytes(l, planted_line + 1);
             l = l.substr(0, start) + l.substr(next_start, next_end - next_start) + l.substr(start, end - start) +
                 l.substr(next_end);
         },
         "out of table order",
         {1}},
        {"a line ending in a carriage return alone",
         [](std::string& l, const auto&) { l.erase(line_bytes(l, planted_line).second - 1, 1); },
         "not a line feed",
         {1}},
        {"a data offset inside a sector",
         [](std::string& l, const auto& lines) {
             // Field 0 is the data offset; the value starts from the generator's line, not the
             // repacked one.
             set_field(l, planted_line, 0, lines[planted_line - 1].offset + 0x10);
         },
         "is not a multiple of 2048"},
        {"the listing cut after a line's carriage return",
         [](std::string& l, const auto&) { l.resize(line_bytes(l, planted_line).second - 1); },
         "ends right after",
         {},
         true},
        {"the listing ending inside a line",
         [](std::string& l, const auto&) { l.resize(line_bytes(l, planted_line).first + 20); },
         "ends inside",
         {},
         true},
    };
    // A reference to the function-local static, valid for the whole run.
    return faults;
}

// The parameter is the episode handed to generate_table: 2 for the episode II/III layout, 1 for
// episode I.
class lbacheck_by_layout : public testing::TestWithParam<int> {};

TEST_P(lbacheck_by_layout, SoundListingsPass) {
    const int episode = GetParam();
    temp_dir dir;
    // generate_table takes a seed, a record count and an episode, and gives the table, the listing
    // that matches it and that listing's lines.
    auto gen = table_gen::generate_table(11, record_count, episode);
    write_file(dir / "old.bin", gen.table);
    write_file(dir / "old.lba", gen.listing);
    // The repacked listing moves every record's data, so it stands for a changed but sound
    // listing.
    write_file(dir / "new.lba", table_gen::format_listing(repacked(gen.lines)));

    // Two arguments: the old table and a listing, with no new table to compare.
    check_run unchanged = run_check(dir, {"old.bin", "old.lba"});
    EXPECT_EQ(unchanged.status, 0) << joined(unchanged.report);
    EXPECT_TRUE(errors_of(unchanged).empty()) << joined(unchanged.report);
    const std::string layout = episode == 1 ? "episode I layout" : "episode II/III layout";
    EXPECT_NE(summary_of(unchanged).find(layout), std::string::npos) << summary_of(unchanged);
    // "20 of 20" follows from record_count; the generator's own listing must change nothing.
    EXPECT_NE(summary_of(unchanged).find(" 0 of them changing the table; 20 of 20 file records left unchanged"),
              std::string::npos)
        << summary_of(unchanged);

    check_run repack = run_check(dir, {"old.bin", "new.lba"});
    EXPECT_EQ(repack.status, 0) << joined(repack.report);
    // A one-line report is the summary alone: no error and no warning, since repacked keeps 16
    // sectors between files.
    EXPECT_EQ(repack.report.size(), 1u) << "a repacked listing without overlaps gives only the summary:\n"
                                        << joined(repack.report);
    EXPECT_NE(summary_of(repack).find(layout), std::string::npos);
    // Concatenated so one comparison shows that neither run wrote to standard error.
    EXPECT_EQ(unchanged.err + repack.err, "");
}

TEST_P(lbacheck_by_layout, SummaryCountsTheLinesThatChangeTheTable) {
    // A line changes the table when it gives its record another sector or
    // another size; a record that no line names is left as it is, like one
    // whose line repeats its location field. lbarepack takes the same count
    // to tell a listing that changes nothing.
    const int episode = GetParam();
    auto gen = table_gen::generate_table(16, record_count, episode);
    auto lines = gen.lines;
    lines[2].size += 1;           // another size
    lines[5].offset += 4 * 2048;  // another sector
    lines[8].offset += 4 * 2048;  // both: still one line
    lines[8].size += 1;
    lines.erase(lines.begin() + 11);  // record 12: no line names it
    temp_dir dir;
    write_file(dir / "old.bin", gen.table);
    write_file(dir / "new.lba", table_gen::format_listing(lines));
    check_run run = run_check(dir, {"old.bin", "new.lba"});
    EXPECT_EQ(run.status, 0) << joined(run.report);
    EXPECT_TRUE(errors_of(run).empty()) << joined(run.report);
    // 19 lines remain after the erase; indices 2, 5 and 8 change the table, so 3 lines change it
    // and 20 - 3 = 17 records stay as they were, the unnamed one among them.
    EXPECT_NE(summary_of(run).find("; 19 lines, 3 of them changing the table; 17 of 20 file records left unchanged; "),
              std::string::npos)
        << summary_of(run);
}

TEST_P(lbacheck_by_layout, PlantedFaultIsFoundOnItsLine) {
    const int episode = GetParam();
    // Seed 12; the sound listing is formatted once and copied for each fault.
    auto gen = table_gen::generate_table(12, record_count, episode);
    const std::string sound = table_gen::format_listing(repacked(gen.lines));
    for (const auto& fault : planted_faults()) {
        SCOPED_TRACE(fault.what);
        // A fresh directory for each fault, so nothing from an earlier fault is left in it.
        temp_dir dir;
        write_file(dir / "old.bin", gen.table);
        std::string listing = sound;
        fault.plant(listing, gen.lines);
        write_file(dir / "faulty.lba", listing);
        check_run run = run_check(dir, {"old.bin", "faulty.lba"});
        EXPECT_EQ(run.status, 1) << joined(run.report);
        auto on_line = with_prefix(run, "faulty.lba:" + std::to_string(planted_line) + ": error: ");
        // A failed ASSERT returns from the whole test, so the faults after this one are not tried.
        ASSERT_FALSE(on_line.empty()) << joined(run.report);
        EXPECT_NE(joined(on_line).find(fault.says), std::string::npos) << joined(run.report);
        // No error anywhere else: the other lines are sound.
        std::size_t expected = on_line.size();
        for (int other : fault.also) {
            expected += with_prefix(run, "faulty.lba:" + std::to_string(planted_line + other) + ": error: ").size();
        }
        // Faults that cut the listing short also lose its final NUL, and that whole-file error is
        // allowed for as well.
        if (fault.no_final_nul) expected += with_prefix(run, "faulty.lba: error: no final NUL").size();
        // An exact count, so one extra error on any other line fails this fault.
        EXPECT_EQ(errors_of(run).size(), expected) << joined(run.report);
    }
}

TEST_P(lbacheck_by_layout, WholeListingFaults) {
    const int episode = GetParam();
    // Seed 13.
    auto gen = table_gen::generate_table(13, record_count, episode);
    const std::string sound = table_gen::format_listing(repacked(gen.lines));
    temp_dir dir;
    write_file(dir / "old.bin", gen.table);

    // Dropping the last byte takes away the NUL that ends a formatted listing.
    write_file(dir / "nonul.lba", sound.substr(0, sound.size() - 1));
    check_run run = run_check(dir, {"old.bin", "nonul.lba"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(with_prefix(run, "nonul.lba: error: no final NUL").size(), 1u) << joined(run.report);
    // The missing NUL is the only error; every line is still sound.
    EXPECT_EQ(errors_of(run).size(), 1u) << joined(run.report);

    // Bytes after the NUL give only a warning, status 0, naming their count: 4 for "junk".
    write_file(dir / "tail.lba", sound + "junk");
    run = run_check(dir, {"old.bin", "tail.lba"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(with_prefix(run, "tail.lba: warning: 4 bytes after the final NUL").size(), 1u) << joined(run.report);

    // A text editor's work: every "\r\n" became "\n", and the NUL is gone.
    std::string edited;
    // Leaves out the NUL along with every '\r'.
    for (char c : sound.substr(0, sound.size() - 1)) {
        if (c != '\r') edited += c;
    }
    write_file(dir / "edited.lba", edited);
    run = run_check(dir, {"old.bin", "edited.lba"});
    EXPECT_EQ(run.status, 1);
    auto first = with_prefix(run, "edited.lba:1: error: ");
    ASSERT_EQ(first.size(), 1u) << joined(run.report);
    EXPECT_NE(first[0].find("bare line feed"), std::string::npos);
}

TEST_P(lbacheck_by_layout, OverlappingDataIsAWarningNamingBothLines) {
    const int episode = GetParam();
    auto gen = table_gen::generate_table(14, record_count, episode);
    // Seed 14; starting from the gap-separated repacked layout means only the edits below can
    // overlap.
    auto lines = repacked(gen.lines);
    // Line 4 shares line 3's sectors exactly (shared data, silent); line 8
    // starts one sector into line 7's four.
    lines[3].offset = lines[2].offset;
    lines[3].size = lines[2].size;
    lines[6].size = 4 * 2048;
    lines[7].offset = lines[6].offset + 2048;
    lines[7].size = 4 * 2048;
    temp_dir dir;
    write_file(dir / "old.bin", gen.table);
    write_file(dir / "new.lba", table_gen::format_listing(lines));
    check_run run = run_check(dir, {"old.bin", "new.lba"});
    EXPECT_EQ(run.status, 0) << joined(run.report);
    // Each of the two lines has its warning, whichever starts first.
    auto warnings = with_prefix(run, "new.lba:");
    ASSERT_EQ(warnings.size(), 2u) << joined(run.report);
    EXPECT_EQ(warnings[0].rfind("new.lba:7: warning: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("overlaps that of line 8"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("new.lba:8: warning: ", 0), 0u) << warnings[1];
    EXPECT_NE(warnings[1].find("overlaps that of line 7"), std::string::npos) << warnings[1];
    EXPECT_NE(summary_of(run).find("0 errors, 2 warnings"), std::string::npos) << summary_of(run);
}

TEST_P(lbacheck_by_layout, NewTableIsComparedWithWhatTablebuildMakes) {
    const int episode = GetParam();
    // Seed 15.
    auto gen = table_gen::generate_table(15, record_count, episode);
    auto lines = repacked(gen.lines);
    temp_dir dir;
    write_file(dir / "old.bin", gen.table);
    write_file(dir / "new.lba", table_gen::format_listing(lines));
    // tablebuild takes the old table, the listing and an output name; its table is the reference
    // the checks compare with.
    ASSERT_EQ(run_tool("tablebuild", {"old.bin", "new.lba", "new.bin"}, dir.path).status, 0);
    const std::string rebuilt = read_file(dir / "new.bin");

    // The third argument is the new table to compare with what tablebuild makes.
    check_run run = run_check(dir, {"old.bin", "new.lba", "new.bin"});
    EXPECT_EQ(run.status, 0) << joined(run.report);
    EXPECT_NE(summary_of(run).find("the new table matches"), std::string::npos) << summary_of(run);

    struct damage {
        const char* what;
        std::function<void(std::string&)> apply;
        std::string says;
    };
    const std::size_t field = lines[planted_line - 1].position;
    const damage damages[] = {
        {"a byte outside the fields", [](std::string& t) { t[0] = static_cast<char>(t[0] ^ 1); },
         "bad.bin: error: byte at 00000000 is "},
        {"a location field", [&](std::string& t) { t[field + 4] = static_cast<char>(t[field + 4] ^ 0x40); },
         "(listing line " + std::to_string(planted_line) + ")"},
        {"a byte cut off the end", [](std::string& t) { t.pop_back(); },
         "bad.bin: error: the table is " + std::to_string(rebuilt.size() - 1) + " bytes long; tablebuild makes " +
             std::to_string(rebuilt.size()) + " bytes"},
        {"a byte added at the end", [](std::string& t) { t += 'x'; }, "bytes long"},
    };
    // bad.bin is overwritten on each pass, so only one damage is in place at a time.
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        std::string table = rebuilt;
        d.apply(table);
        write_file(dir / "bad.bin", table);
        // run is reassigned, replacing the earlier report.
        run = run_check(dir, {"old.bin", "new.lba", "bad.bin"});
        EXPECT_EQ(run.status, 1) << joined(run.report);
        // Exactly one error: a single damaged byte or a wrong length is reported once.
        ASSERT_EQ(errors_of(run).size(), 1u) << joined(run.report);
        EXPECT_NE(errors_of(run)[0].find(d.says), std::string::npos) << joined(run.report);
        EXPECT_NE(summary_of(run).find("the new table differs"), std::string::npos);
    }

    // Without its NUL the listing stops tablebuild after the last line, and
    // what it leaves behind is no complete table, though byte for byte it is
    // what tablebuild makes.
    std::string cut = table_gen::format_listing(lines);
    // Removes the final NUL.
    cut.pop_back();
    write_file(dir / "cut.lba", cut);
    // tablebuild exits with 2 yet leaves cut.bin behind, which lbacheck reads below.
    ASSERT_EQ(run_tool("tablebuild", {"old.bin", "cut.lba", "cut.bin"}, dir.path).status, 2);
    run = run_check(dir, {"old.bin", "cut.lba", "cut.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(with_prefix(run, "cut.bin: error: tablebuild stops at the end of the listing").size(), 1u)
        << joined(run.report);
    EXPECT_EQ(with_prefix(run, "cut.bin: error: ").size(), 1u) << joined(run.report);
    EXPECT_NE(summary_of(run).find("no new table can be complete"), std::string::npos) << summary_of(run);
}

// Episode 2 runs first; the name generator gives each instance a readable suffix instead of its
// index.
INSTANTIATE_TEST_SUITE_P(Layouts, lbacheck_by_layout, testing::Values(2, 1),
                         [](const testing::TestParamInfo<int>& param) {
                             return param.param == 2 ? std::string("EpisodeII_III") : std::string("EpisodeI");
                         });

TEST(Lbacheck, UnchangedListingsOfGeneratedTablesPass) {
    // Under Wine every start costs a second: a few seeds there, more natively.
    const int seeds = windows_target() ? 3 : 60;
    temp_dir dir;
    for (int episode : {2, 1}) {
        for (int seed = 0; seed < seeds; ++seed) {
            // Record counts run from 1 to 40 by seed: seed 0 gives 1 record, seed 45 gives 6.
            auto gen = table_gen::generate_table(static_cast<std::uint64_t>(seed), 1 + seed % 40, episode);
            // The same two files are overwritten for every seed and layout.
            write_file(dir / "t.bin", gen.table);
            write_file(dir / "t.lba", gen.listing);
            // The table is passed as both old and new: an unchanged listing must rebuild the very
            // same table.
            check_run run = run_check(dir, {"t.bin", "t.lba", "t.bin"});
            // ASSERT ends the test at the first failing seed and names it.
            ASSERT_EQ(run.status, 0) << "seed " << seed << " episode " << episode << "\n" << joined(run.report);
            EXPECT_NE(summary_of(run).find(episode == 1 ? "episode I layout" : "episode II/III layout"),
                      std::string::npos)
                << "seed " << seed << ": " << summary_of(run);
            EXPECT_NE(summary_of(run).find("the new table matches"), std::string::npos);
        }
    }
}

TEST(Lbacheck, WorkedTableAndItsListing) {
    temp_dir dir;
    fs::copy_file(examples_dir() / "episode2.bin", dir / "t.bin");
    // extract writes t.lba from the copied example table.
    ASSERT_EQ(run_tool("extract", {"t.bin", "t.lba"}, dir.path).status, 0);
    check_run run = run_check(dir, {"t.bin", "t.lba"});
    // Two warnings and no errors still give status 0.
    EXPECT_EQ(run.status, 0);
    // OPEN.PSS takes sectors 120 to 144, and OPEX.PSS sector 140 inside them.
    EXPECT_EQ(run.report,
              (std::vector<std::string>{
                  "t.lba:1: warning: the data (sectors 000120-000144) partly overlaps that of line 2 (sectors "
                  "000140-000140)",
                  "t.lba:2: warning: the data (sectors 000140-000140) partly overlaps that of line 1 (sectors "
                  "000120-000144)",
                  "Summary: episode II/III layout; 6 lines, 0 of them changing the table; 6 of 6 file records left "
                  "unchanged; data ends at sector 000301 (1.5 MiB); 0 errors, 2 warnings"}));
}

TEST(Lbacheck, EpisodeOneTableThatTheOtherWalkAlsoReads) {
    // One file "0.BIN" at the root. Read with the episode II/III layout, "0"
    // is a merge byte that stores the name ".BIN" whole: both walks find the
    // location field at the same place, and only the paths tell them apart.
    temp_dir dir;
    write_file(dir / "t.bin", hex_bytes("20 06 30 2E 42 49 4E 21 00 00 10 00 00 00 00"));
    ASSERT_EQ(run_tool("extractor", {"t.bin", "t.lba"}, dir.path).status, 0);
    check_run run = run_check(dir, {"t.bin", "t.lba"});
    EXPECT_EQ(run.status, 0) << joined(run.report);
    EXPECT_NE(summary_of(run).find("episode I layout"), std::string::npos) << summary_of(run);

    ASSERT_EQ(run_tool("extract", {"t.bin", "t2.lba"}, dir.path).status, 0);
    run = run_check(dir, {"t.bin", "t2.lba"});
    EXPECT_EQ(run.status, 0) << joined(run.report);
    EXPECT_NE(summary_of(run).find("episode II/III layout"), std::string::npos) << summary_of(run);
}

TEST(Lbacheck, TableThatNeitherWalkReadsToItsEnd) {
    // Seed 16 with 10 records in the episode II/III layout.
    auto gen = table_gen::generate_table(16, 10, 2);
    temp_dir dir;
    std::string table = gen.table;
    table.resize(gen.lines[5].position + 3);  // ends inside the sixth location field
    write_file(dir / "t.bin", table);
    write_file(dir / "t.lba", gen.listing);
    // The listing is the unchanged one, so the cut table is the only fault.
    check_run run = run_check(dir, {"t.bin", "t.lba"});
    EXPECT_EQ(run.status, 1);
    auto found = with_prefix(run, "t.bin: error: neither layout reads the table to its end byte: ");
    ASSERT_EQ(found.size(), 1u) << joined(run.report);
    EXPECT_NE(found[0].find("the episode II/III walk stops at position " +
                            [&] {
                                char text[9];
                                std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(table.size()));
                                return std::string(text);
                            }() +
                            " with End_of_file"),
              std::string::npos)
        << found[0];
    // The lines the walk got to are still checked, and pass.
    EXPECT_EQ(errors_of(run).size(), 1u) << joined(run.report);
}

TEST(Lbacheck, AtMostAHundredDiagnostics) {
    // 150 records, more than the 100 diagnostics the report shows.
    auto gen = table_gen::generate_table(17, 150, 2);
    auto lines = repacked(gen.lines);
    // Every offset lands one byte into a sector, so each of the 150 lines gets one error.
    for (auto& line : lines) line.offset += 1;
    temp_dir dir;
    write_file(dir / "t.bin", gen.table);
    write_file(dir / "t.lba", table_gen::format_listing(lines));
    check_run run = run_check(dir, {"t.bin", "t.lba"});
    EXPECT_EQ(run.status, 1);
    // 100 diagnostics, the "more not shown" line and the summary: 100 + 1 + 1 = 102.
    ASSERT_EQ(run.report.size(), 102u);
    EXPECT_EQ(run.report[0].rfind("t.lba:1: error: ", 0), 0u);
    EXPECT_EQ(run.report[99].rfind("t.lba:100: error: ", 0), 0u);
    // 150 - 100 = 50 left out.
    EXPECT_EQ(run.report[100], "50 more diagnostics not shown");
    EXPECT_NE(run.report[101].find("150 errors, 0 warnings"), std::string::npos) << run.report[101];

    // Errors come first: no number of warnings pushes one out. Every line
    // has a ";" for its first separator (a warning), line 140 an error.
    lines = repacked(gen.lines);
    lines[139].offset += 1;
    std::string listing = table_gen::format_listing(lines);
    // Index 8, column 9, is the separator after the first field; a ';' there gives a warning, not
    // an error.
    for (int k = 1; k <= 150; ++k) listing[line_bytes(listing, k).first + 8] = ';';
    write_file(dir / "t.lba", listing);
    run = run_check(dir, {"t.bin", "t.lba"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.report.size(), 102u);
    EXPECT_EQ(run.report[0].rfind("t.lba:140: error: ", 0), 0u) << run.report[0];
    EXPECT_EQ(run.report[1].rfind("t.lba:1: warning: the byte 3B at column 9 ", 0), 0u) << run.report[1];
    // 1 error + 150 warnings = 151 diagnostics; 100 are shown and 51 left out.
    EXPECT_EQ(run.report[100], "51 more diagnostics not shown");
    EXPECT_NE(run.report[101].find("1 error, 150 warnings"), std::string::npos) << run.report[101];
}

TEST(Lbacheck, CannotCheck) {
    temp_dir dir;
    // The two files that exist; each run below names one missing file among its arguments.
    write_file(dir / "t.bin", hex_bytes("20 00"));
    write_file(dir / "t.lba", std::string(1, '\0'));
    struct failing_run {
        std::vector<std::string> args;
        std::string error;
    };
    const failing_run runs[] = {
        {{"nope.bin", "t.lba"}, "Sys_error(\"nope.bin: No such file or directory\")"},
        {{"t.bin", "nope.lba"}, "Sys_error(\"nope.lba: No such file or directory\")"},
        {{"t.bin", "t.lba", "nope.bin"}, "Sys_error(\"nope.bin: No such file or directory\")"},
    };
    for (const auto& r : runs) {
        check_run run = run_check(dir, r.args);
        EXPECT_EQ(run.status, 2);
        // Nothing after the banner: the failure goes to standard error alone.
        EXPECT_TRUE(run.report.empty()) << joined(run.report);
        // Compared with what fatal_line builds from the expected error text.
        EXPECT_EQ(run.err, fatal_line(r.error));
    }
    // Zero, one and four arguments; the runs above use two or three.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"t.bin"}, {"t.bin", "t.lba", "a", "b"}}) {
        // run_tool is called directly, since the expected output is the banner followed by the
        // usage text, not a report.
        run_result r = run_tool("lbacheck", args, dir.path);
        EXPECT_EQ(r.status, 2) << "a mistyped check must never pass";
        EXPECT_EQ(r.out, expected_banner("lbacheck") + expected_usage("lbacheck"));
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

namespace {

// A listing from another table: one headline says so before the flood of
// line diagnostics; a listing with one line out of many wrong gets none.
TEST(lbacheck_headline, ListingFromAnotherTableIsToldOnce) {
    // Seeds 21 and 22 give two different tables of 30 records each.
    auto mine = table_gen::generate_table(21, 30, 2);
    auto other = table_gen::generate_table(22, 30, 2);
    temp_dir dir;
    write_file(dir / "mine.bin", mine.table);
    write_file(dir / "other.lba", other.listing);
    write_file(dir / "mine.lba", mine.listing);
    // The other table's listing checked against mine.bin.
    check_run run = run_check(dir, {"mine.bin", "other.lba"});
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.report.empty());
    // The headline is the report's first line, ahead of any line diagnostic.
    EXPECT_EQ(run.report[0].rfind("other.lba: error: the listing does not fit this table: ", 0), 0u)
        << joined(run.report);
    EXPECT_NE(run.report[0].find("is it from another table or version?"), std::string::npos) << run.report[0];
    // Given exactly once.
    EXPECT_EQ(with_prefix(run, "other.lba: error: the listing does not fit").size(), 1u);

    auto lines = mine.lines;
    lines[4].path += "X";
    write_file(dir / "one-wrong.lba", table_gen::format_listing(lines));
    check_run one = run_check(dir, {"mine.bin", "one-wrong.lba"});
    EXPECT_EQ(one.status, 1);
    // One wrong line out of 30 gives no headline.
    EXPECT_TRUE(with_prefix(one, "one-wrong.lba: error: the listing does not fit").empty()) << joined(one.report);
    EXPECT_EQ(with_prefix(one, "one-wrong.lba:5: error: ").size(), 1u) << joined(one.report);
}

}  // namespace
