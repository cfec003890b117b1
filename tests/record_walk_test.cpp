// A quiet walk (the search for the table on a disc) must decide exactly as
// the extractors do: where they fail, it stops or fails at the same byte;
// where they read on, it reads the same records.
#include <gtest/gtest.h>

#include <random>

#include "error.hpp"
#include "extract_walk.hpp"
#include "listing.hpp"
#include "record_walk.hpp"
#include "test_files.hpp"

using namespace drovenna;

namespace {

struct walk_result {
    std::vector<std::string> records;  // offset, size, position and name of each
    bool failed = false;               // raised, or stopped quietly
    bool stopped = false;
    std::int64_t end = 0;  // where the walk left the input
};

walk_result walk_file(const std::string& path, int layout, bool quiet) {
    auto table = drovenna::open_in(path);
    record_walk walk;
    walk.layout = layout;
    walk.quiet = quiet;
    walk_result result;
    try {
        walk.base = input_byte(*table);
        file_record record;
        std::string_view name;
        while (read_table_record(walk, *table, record, name)) {
            result.records.push_back(std::to_string(record.offset) + "|" + std::to_string(record.size) + "|" +
                                     std::to_string(record.position) + "|" + std::string(name));
        }
        result.failed = result.stopped = walk.stopped;
    } catch (const error&) {
        result.failed = true;
    }
    result.end = input_offset(*table);
    return result;
}

// Tables built of records with small random fields: names with and without
// a NUL, merges reaching just inside and just outside the name before,
// directories closed beyond those open, locations below the base and past
// 2^32, records too short for their own fields, now and then a random
// byte, so that walks get some way and end in every manner.
std::string random_table(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto name = [&](int length) {
        std::string field;
        for (int k = 0; k < length; ++k) field += "AB\0"[pick(3)];
        return field;
    };
    std::string bytes(1, static_cast<char>(pick(4)));  // the base sector
    for (int records = pick(8); records > 0; --records) {
        switch (pick(8)) {
            case 0: {  // directory: lead, close count, merge byte, name
                std::string field = name(pick(5));
                bytes += static_cast<char>(0x80 + 3 + field.size());
                bytes += static_cast<char>(pick(3));
                bytes += static_cast<char>(pick(3) << 4 | pick(3));
                bytes += field;
                break;
            }
            case 1:
                bytes += static_cast<char>(pick(256));
                break;
            case 2: {  // a lead whose length leaves no room for the record's own fields
                static const unsigned char leads[] = {0x01, 0x40, 0x41, 0x80, 0x81, 0x82, 0xA0, 0xF1};
                bytes += static_cast<char>(leads[pick(8)]);
                bytes += static_cast<char>(pick(2));
                break;
            }
            default: {  // file: lead, merge byte, name, 24-bit sector, 32-bit size
                std::string field = name(pick(6));
                bytes += static_cast<char>((pick(4) ? 0 : 0x40) + 2 + field.size());
                bytes += static_cast<char>(pick(4) << 4 | pick(4));
                bytes += field;
                const int sector = pick(3) ? pick(8) : 0xFFFFFF;
                bytes += {static_cast<char>(sector), static_cast<char>(sector >> 8), static_cast<char>(sector >> 16)};
                bytes += {static_cast<char>(pick(16)), '\0', '\0', static_cast<char>(pick(8) ? 0 : 0x80)};
                break;
            }
        }
    }
    if (pick(4)) bytes += '\0';
    return bytes;
}

TEST(RecordWalk, QuietWalkDecidesAsTheExtractors) {
    std::mt19937 random(20261213);
    int stops[layout_count] = {0, 0}, clean_ends[layout_count] = {0, 0};
    // One file, rewritten each round: thousands of files left in a folder
    // until the end slow every later file operation there (under Wine, to
    // minutes).
    const std::string path = testing_files::temp_file().string();
    for (int round = 0; round < 8000; ++round) {
        testing_files::write_file(path, random_table(random));
        for (int layout : {layout_2, layout_1}) {
            walk_result loud = walk_file(path, layout, false), quiet = walk_file(path, layout, true);
            ASSERT_EQ(quiet.records, loud.records) << "layout " << layout << ", round " << round;
            ASSERT_EQ(quiet.failed, loud.failed) << "layout " << layout << ", round " << round;
            ASSERT_EQ(quiet.end, loud.end) << "layout " << layout << ", round " << round;
            stops[layout] += quiet.stopped;
            clean_ends[layout] += !loud.failed;
        }
    }
    // The cases above stop quietly often, and some tables end well.
    for (int layout : {layout_2, layout_1}) {
        EXPECT_GT(stops[layout], 200);
        EXPECT_GT(clean_ends[layout], 200);
    }
}

TEST(RecordWalk, HeadRefusedAsTheListingRefusesIt) {
    const std::int64_t limit = listing_field_limit;
    const std::int64_t values[] = {0,  1,     2048,   limit - 1,     limit,      limit + 2048,
                                   -1, -2048, -limit, -limit - 2048, -2 * limit, -(std::int64_t{1} << 40)};
    for (std::int64_t offset : values) {
        for (std::int64_t size : values) {
            for (std::int64_t position : {std::int64_t{0}, std::int64_t{-1}, -limit}) {
                bool raised = false;
                try {
                    check_listing_head(offset, size, position);
                } catch (const error&) {
                    raised = true;
                }
                EXPECT_EQ(listing_head_refused(offset, size, position), raised)
                    << offset << " " << size << " " << position;
            }
        }
    }
}

TEST(RecordWalk, MergeRefusedAsTheMergeRefusesIt) {
    // Names ending at the start, in the middle and at the end of the buffer,
    // and one with no NUL at all.
    std::vector<std::string> targets;
    for (std::size_t nul : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{60}, std::size_t{112},
                            std::size_t{120}, file_name_buffer_size - 1}) {
        std::string target(file_name_buffer_size, 'a');
        target[nul] = '\0';
        targets.push_back(target);
    }
    targets.emplace_back(file_name_buffer_size, 'a');
    for (const std::string& target : targets) {
        for (std::int64_t piece_size : {0, 1, 7, 15}) {
            for (std::int64_t back = 0; back < 16; ++back) {
                for (std::int64_t count = 0; count < 16; ++count) {
                    std::string merged = target;
                    bool raised = false;
                    try {
                        merge_name(merged, std::string(static_cast<std::size_t>(piece_size), 'B'), back, count);
                    } catch (const error&) {
                        raised = true;
                    }
                    EXPECT_EQ(merge_refused(target, piece_size, back, count), raised)
                        << target.find('\0') << " " << piece_size << " " << back << " " << count;
                }
            }
        }
    }
}

}  // namespace
