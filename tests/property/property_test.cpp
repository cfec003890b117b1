// Properties of the walks and of tablebuild over generated tables.
//
// For every case (episode, seed, file count) the generator gives a table and
// the listing it must produce. The code is driven the way the programs'
// main flows drive it, through files:
//  - the walk writes exactly the expected listing;
//  - tablebuild with that listing unchanged gives back the table byte for byte;
//  - tablebuild with new offsets and sizes, then the walk again, shows the new
//    values, and the table differs from the old one only in its location fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
// GCC 12 with the sanitizers, optimising, warns that a std::function inside
// libstdc++'s regex compiler "may be used uninitialized": a false warning
// (a known one of GCC 12), in the library, not in this file. It is
// silenced for the library's regex code alone; the test is as it was.
// Clang knows no such warning and would warn of an unknown one: the first
// two lines let each compiler pass over the name it does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "extract_walk.hpp"
#include "extractor_walk.hpp"
#include "listing.hpp"
#include "rebuild.hpp"
#include "table_gen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace drovenna;

struct scratch_dir {
    fs::path path;
    scratch_dir() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("drovenna-property-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const char* name) const { return (path / name).string(); }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// extract TABLE LISTING (episode 2) or extractor TABLE LISTING (episode 1),
// without the banner. Returns the fatal error text, or "" on success.
std::string extract_listing(int episode, const std::string& table, const std::string& listing) {
    extraction job;
    try {
        job = start_extraction({"extract", table, listing});
        dir_list dirs;
        if (episode == 1) {
            walk_table_1(*job.table, *job.listing, dirs, job.base);
        } else {
            std::string file_name(file_name_buffer_size, 'a');
            walk_table(*job.table, *job.listing, file_name, dirs, job.base);
        }
        finish_extraction(job);
        return "";
    } catch (const error& e) {
        if (job.listing) close_out(*job.listing);
        return compose_error_text(e);
    }
}

// tablebuild OLD LISTING NEW without the banner. Returns the fatal error text, or "".
std::string rebuild_table(const std::string& old_path, const std::string& listing_path, const std::string& new_path) {
    out_channel* new_table = nullptr;
    try {
        auto old_table = open_in(old_path);
        auto listing = open_in(listing_path);
        new_table = &open_out(new_path);
        std::int64_t base = input_byte(*old_table);
        advance_input(*old_table, -1);
        rebuild(*old_table, *listing, *new_table, base);
        close_out(*new_table);
        return "";
    } catch (const error& e) {
        if (new_table) close_out(*new_table);
        return compose_error_text(e);
    }
}

struct table_case {
    int episode;
    std::uint64_t seed;
    std::int64_t file_count;
    table_gen::name_style names = table_gen::name_style::any_bytes;
};

// A few hundred cases per episode: mostly small tables, every tenth large
// enough that records and location fields straddle the 4096-byte buffers;
// the first hundred seeds also with plain names (the disc maker's tables).
std::vector<table_case> all_cases() {
    std::vector<table_case> cases;
    for (int episode : {1, 2}) {
        for (std::uint64_t seed = 0; seed < 300; ++seed) {
            std::int64_t count =
                seed % 10 == 3 ? 1000 + static_cast<std::int64_t>(seed) : static_cast<std::int64_t>(seed % 60);
            cases.push_back({episode, seed, count});
            if (seed < 100) cases.push_back({episode, seed, count, table_gen::name_style::plain});
        }
    }
    return cases;
}

std::string describe(const table_case& c) {
    return std::string("gen_table ") + (c.names == table_gen::name_style::plain ? "--plain-names " : "") +
           std::to_string(c.seed) + " " + std::to_string(c.file_count) + " " + std::to_string(c.episode);
}

table_gen::generated_table generate(const table_case& c) {
    return table_gen::generate_table(c.seed, c.file_count, c.episode, c.names);
}

TEST(generated_tables, walk_writes_the_expected_listing) {
    scratch_dir dir;
    for (const auto& c : all_cases()) {
        auto generated = generate(c);
        write_file(dir / "table", generated.table);
        ASSERT_EQ(extract_listing(c.episode, dir / "table", dir / "listing"), "") << describe(c);
        ASSERT_EQ(read_file(dir / "listing"), generated.listing) << describe(c);
    }
}

TEST(generated_tables, unchanged_listing_rebuilds_the_same_table) {
    scratch_dir dir;
    for (const auto& c : all_cases()) {
        auto generated = generate(c);
        write_file(dir / "table", generated.table);
        ASSERT_EQ(extract_listing(c.episode, dir / "table", dir / "listing"), "") << describe(c);
        ASSERT_EQ(rebuild_table(dir / "table", dir / "listing", dir / "new"), "") << describe(c);
        ASSERT_EQ(read_file(dir / "new"), generated.table) << describe(c);
    }
}

TEST(generated_tables, edited_listing_changes_only_the_location_fields) {
    scratch_dir dir;
    for (const auto& c : all_cases()) {
        auto generated = generate(c);
        auto base = static_cast<unsigned char>(generated.table[0]);

        // New offsets (whole sectors, below 2^32) and sizes on about half the
        // lines, and the table as it must come out: old bytes but the fields.
        std::mt19937 pick(static_cast<std::uint32_t>(c.seed));  // 32-bit results
        auto lines = generated.lines;
        std::string expected_table = generated.table;
        for (auto& line : lines) {
            if (pick() % 2 == 0) {
                line.offset = static_cast<std::uint32_t>(pick() % (1u << 21)) * 2048;
                line.size = pick() % 3 == 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(pick());
            }
            std::uint32_t sector = line.offset / 2048 + base;
            for (std::uint32_t i = 0; i < 3; ++i)
                expected_table[line.position + i] = static_cast<char>(sector >> (8 * i));
            for (std::uint32_t i = 0; i < 4; ++i)
                expected_table[line.position + 3 + i] = static_cast<char>(line.size >> (8 * i));
        }
        std::string edited_listing = table_gen::format_listing(lines);

        write_file(dir / "table", generated.table);
        write_file(dir / "edited", edited_listing);
        ASSERT_EQ(rebuild_table(dir / "table", dir / "edited", dir / "new"), "") << describe(c);
        ASSERT_EQ(read_file(dir / "new"), expected_table) << describe(c);
        ASSERT_EQ(extract_listing(c.episode, dir / "new", dir / "listing"), "") << describe(c);
        ASSERT_EQ(read_file(dir / "listing"), edited_listing) << describe(c);
    }
}

// The generator itself: a seed names one table, and the listing it promises
// is the listing of its lines.
TEST(generated_tables, same_seed_same_table) {
    auto a = table_gen::generate_table(42, 200, 2);
    auto b = table_gen::generate_table(42, 200, 2);
    EXPECT_EQ(a.table, b.table);
    EXPECT_EQ(a.listing, b.listing);
    EXPECT_NE(a.table, table_gen::generate_table(43, 200, 2).table);
    EXPECT_EQ(a.lines.size(), 200u);
    EXPECT_THROW(table_gen::generate_table(1, 10, 3), std::invalid_argument);
}

// The tests, the fuzz seeds and the benchmark rely on what a seed gives:
// the default names' tables stay the same bytes (FNV-1a of table and listing).
TEST(generated_tables, default_names_give_the_same_tables_as_ever) {
    struct pinned {
        std::uint64_t seed;
        std::int64_t count;
        int episode;
        std::uint64_t hash;
    };
    const pinned cases[] = {{1, 0, 1, 0xC23C641A11FEBD29ULL},    {2, 60, 1, 0x5377AC79D2E387F0ULL},
                            {3, 60, 2, 0x2F964DB54F81BC17ULL},   {4, 3000, 1, 0x08D5389CE1D4F5EDULL},
                            {5, 3000, 2, 0xF8CA1F4329A73FA5ULL}, {6, 20000, 2, 0x312377C9D6AB91B2ULL}};
    auto fnv = [](const std::string& bytes, std::uint64_t hash) {
        for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
        return hash;
    };
    for (const auto& c : cases) {
        auto generated = table_gen::generate_table(c.seed, c.count, c.episode);
        EXPECT_EQ(fnv(generated.listing, fnv(generated.table, 0xCBF29CE484222325ULL)), c.hash)
            << "gen_table " << c.seed << " " << c.count << " " << c.episode;
    }
}

// Plain names are names a disc and the file systems of Windows and Linux
// can carry, each path once, and the episode II/III tables still merge them.
TEST(generated_tables, plain_names_are_file_names) {
    const std::regex file_name("[A-Z0-9_]{1,8}\\.[A-Z]{1,3}");
    const std::regex directory_name("[A-Z0-9_]{1,8}");
    const std::regex device_name("(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?");
    int merged_files = 0, merged_directories = 0;
    for (const auto& c : all_cases()) {
        if (c.names != table_gen::name_style::plain) continue;
        auto generated = generate(c);
        std::set<std::string> files, directories;
        for (const auto& line : generated.lines) {
            ASSERT_TRUE(files.insert(line.path).second) << describe(c) << ": " << line.path << " twice";
            ASSERT_EQ(line.path[0], '\\') << describe(c);
            std::string rest = line.path.substr(1), parent = "\\";
            int depth = 0;
            for (auto slash = rest.find('\\'); slash != std::string::npos; slash = rest.find('\\')) {
                std::string directory = rest.substr(0, slash);
                ASSERT_TRUE(std::regex_match(directory, directory_name)) << describe(c) << ": " << line.path;
                ASSERT_FALSE(std::regex_match(directory, device_name)) << describe(c) << ": " << line.path;
                parent += directory + "\\";
                directories.insert(parent.substr(0, parent.size() - 1));
                rest = rest.substr(slash + 1);
                ++depth;
            }
            ASSERT_LE(depth, 6) << describe(c) << ": " << line.path;
            ASSERT_TRUE(std::regex_match(rest, file_name)) << describe(c) << ": " << line.path;
            ASSERT_FALSE(std::regex_match(rest, device_name)) << describe(c) << ": " << line.path;
        }
        // All upper case: unique paths are unique ignoring case. No file is
        // named like a directory beside it.
        for (const auto& path : files) ASSERT_EQ(directories.count(path), 0u) << describe(c) << ": " << path;

        // Walk the records: lead 01-7F a file (location field after the
        // head, 3 more bytes in the long form), 80-FF a directory.
        const std::string& t = generated.table;
        for (std::size_t at = 1; at < t.size() && t[at] != 0;) {
            auto lead = static_cast<unsigned char>(t[at]);
            if (lead >= 0x80) {
                if (c.episode == 2 && t[at + 2] != 0) ++merged_directories;
                at += c.episode == 2 ? lead - 0x80u : lead & 0x0Fu;
            } else {
                if (c.episode == 2 && (t[at + 1] & 0x0F) != 0) ++merged_files;
                at += (lead & 0x3Fu) + 7u + (lead >= 0x40 ? 3u : 0u);
            }
        }
    }
    EXPECT_GT(merged_files, 1000);
    EXPECT_GT(merged_directories, 10);
}

}  // namespace
