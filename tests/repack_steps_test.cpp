// Steps of the repack taken alone, on values made here: the placement of
// the changed files (which old sectors may be written over, and the order
// in which the others are appended), and the new listing's fields written
// into the old listing's blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest.hpp"
#include "job.hpp"
#include "outputs.hpp"
#include "plan.hpp"
#include "test_files.hpp"
#include "writing.hpp"

namespace drovenna {
namespace {

using testing_files::read_file;
using testing_files::temp_folder;
using testing_files::write_file;

line_info line_at(std::int64_t first, std::int64_t size) {
    line_info line;
    line.first = first;
    line.size = size;
    return line;
}

// A replacement of line `line` with `size` bytes, found changed (as
// find_unchanged leaves it: `moved` until it is placed).
replacement changed(std::size_t line, std::int64_t size) {
    replacement r;
    r.line = line;
    r.size = size;
    r.where = placement::moved;
    return r;
}

// Old sectors are rewritten only when nothing else uses them; the rest is
// appended after the old end, the files that the disc's trees name last
// (UDF readers take the volume to end after the last extent it names).
TEST(repack_steps, placement_keeps_shared_sectors_and_appends_the_trees_files_last) {
    repack_source source;
    source.lines = {
        line_at(50, 2048),   // 0: a file of the ISO 9660 tree, grows to 2 sectors: appended last
        line_at(100, 4096),  // 1: grows to 3 sectors: appended
        line_at(200, 4096),  // 2: shrinks: written in place
        line_at(300, 2048),  // 3: changed, but shares its sector with line 4: appended, never written over
        line_at(300, 2048),  // 4: unchanged
        line_at(500, 0),     // 5: empty, stays empty: keeps its offset
        line_at(600, 2048),  // 6: fits its old sector exactly: in place
    };
    fs_record named;
    named.extent = 50;
    named.length = 2048;
    source.file_systems.iso.records.push_back(named);
    repack_request request;
    repack_plan plan;
    plan.replaced = {changed(0, 4000), changed(1, 5000), changed(2, 100),
                     changed(3, 2048), changed(5, 0),    changed(6, 2048)};
    plan.append_first = 1000;
    diagnostics found;
    form_units(source, plan);
    place_units(request, source, plan, found);

    struct expected {
        placement where;
        std::int64_t new_first;
    };
    const expected wanted[] = {{placement::moved, 1004}, {placement::moved, 1000},   {placement::in_place, 200},
                               {placement::moved, 1003}, {placement::in_place, 500}, {placement::in_place, 600}};
    ASSERT_EQ(plan.replaced.size(), std::size(wanted));
    for (std::size_t i = 0; i < plan.replaced.size(); ++i) {
        SCOPED_TRACE("replacement of line " + std::to_string(plan.replaced[i].line));
        EXPECT_EQ(plan.replaced[i].where, wanted[i].where);
        EXPECT_EQ(plan.replaced[i].new_first, wanted[i].new_first);
    }
    EXPECT_EQ(plan.units.size(), 6u);
    EXPECT_TRUE(plan.units[2].owns_old);   // the rest of its old sectors is zero-filled
    EXPECT_FALSE(plan.units[3].owns_old);  // line 4 still reads them
    EXPECT_EQ(plan.data_end, 1006);
    EXPECT_EQ(plan.new_end, 1006);  // no UDF: no anchor after the data
    EXPECT_EQ(found.errors, 0);
}

// Nothing moves when nothing grows: the image keeps its end.
TEST(repack_steps, placement_in_place_only_leaves_the_image_its_length) {
    repack_source source;
    source.lines = {line_at(100, 4096), line_at(300, 2048)};
    repack_request request;
    repack_plan plan;
    plan.replaced = {changed(0, 4096), changed(1, 1)};
    plan.append_first = 1000;
    diagnostics found;
    form_units(source, plan);
    place_units(request, source, plan, found);
    EXPECT_EQ(plan.replaced[0].where, placement::in_place);
    EXPECT_EQ(plan.replaced[1].where, placement::in_place);
    EXPECT_EQ(plan.data_end, 0);
    EXPECT_EQ(plan.new_end, 0);
}

// A file appended where the table's 24-bit sector field, or the listing's
// 32-bit byte offset from the table's base, cannot point is refused, and
// the one appended before it is not.
TEST(repack_steps, a_new_sector_past_the_tables_or_the_listings_field_is_an_error) {
    constexpr std::int64_t sector_field_end = std::int64_t{1} << 24, offset_field_end = std::int64_t{1} << 21;
    struct limit_case {
        const char* name;
        std::int64_t base;  // the second file begins at the field's end, the first just before it
        std::int64_t append_first;
    };
    const limit_case cases[] = {
        {"the table's sector field", sector_field_end - (std::int64_t{1} << 20), sector_field_end - 2},
        {"the listing's offset field", 0, offset_field_end - 2},
        {"the listing's offset field, from a base", 0x1000, 0x1000 + offset_field_end - 2},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        repack_source source;
        source.base = c.base;
        source.lines = {line_at(c.base + 100, 2048), line_at(c.base + 200, 2048)};
        repack_request request;
        request.listing_name = "game.lba";
        repack_plan plan;
        plan.replaced = {changed(0, 4096), changed(1, 4096)};
        plan.append_first = c.append_first;
        diagnostics found;
        form_units(source, plan);
        place_units(request, source, plan, found);  // "game.lba:2: error: the new sector ... does not fit ..."
        EXPECT_EQ(plan.replaced[0].new_first, c.append_first);
        EXPECT_EQ(plan.replaced[1].new_first, c.append_first + 2);
        EXPECT_EQ(found.errors, 1);
    }
}

// The new listing is the old one with each changed line's offset and size
// fields rewritten, read and written a block at a time: a field that spans
// two blocks gets its digits on both sides, and the digest returned is the
// one the verification takes of the file's bytes.
TEST(repack_steps, new_listing_fields_are_rewritten_across_block_boundaries) {
    temp_folder folder;
    std::string old_listing(static_cast<std::size_t>(2 * digest_block + 300), '.');
    write_file(folder / "game.lba", old_listing);
    repack_request request;
    request.listing_name = folder / "game.lba";
    request.new_listing_name = folder / "new.lba";
    repack_source source;
    source.base = 0x10;
    // Line 1 is left unchanged; line 2's offset field and line 3's size
    // field span a block's end; line 4 ends the file.
    const std::int64_t starts[] = {0, 100, digest_block - 3, 2 * digest_block - 12, 2 * digest_block + 300 - 17};
    for (std::int64_t start : starts) {
        line_info line = line_at(0, 0);
        line.start = start;
        source.lines.push_back(line);
    }
    repack_plan plan;
    plan.replaced = {changed(0, 0x1), changed(1, 5), changed(2, 0xABCDE), changed(3, 0x800), changed(4, 0xFFFFFFFF)};
    plan.replaced[1].where = placement::unchanged;
    const std::int64_t firsts[] = {0x20, 0, 0x12345, 0x10, 0x7FFFF};
    for (std::size_t i = 0; i < plan.replaced.size(); ++i) plan.replaced[i].new_first = firsts[i];

    std::string wanted = old_listing;
    const char* fields[][2] = {{"00008000", "00000001"},
                               {nullptr, nullptr},
                               {"0919A800", "000ABCDE"},
                               {"00000000", "00000800"},
                               {"3FFF7800", "FFFFFFFF"}};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        if (fields[i][0] == nullptr) continue;
        wanted.replace(static_cast<std::size_t>(starts[i]), 8, fields[i][0]);
        wanted.replace(static_cast<std::size_t>(starts[i]) + 9, 8, fields[i][1]);
    }

    temporary_file temp;
    const std::uint64_t digest = write_new_listing(request, source, plan, temp);
    const std::string written = read_file(temp.path);
    EXPECT_EQ(written, wanted);
    std::uint64_t read_back = 0;
    for (std::size_t done = 0; done < written.size(); done += static_cast<std::size_t>(digest_block)) {
        const std::size_t count = std::min(written.size() - done, static_cast<std::size_t>(digest_block));
        read_back = digest_next(read_back, reinterpret_cast<const unsigned char*>(written.data() + done),
                                static_cast<std::int64_t>(count));
    }
    EXPECT_EQ(digest, read_back);
    discard(temp);
}

}  // namespace
}  // namespace drovenna
