// Temporary outputs beside their final names, and the slots an interrupt
// removes them through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "error.hpp"
#include "interrupt_slots.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

namespace fs = std::filesystem;
using namespace testing_files;

// Two outputs that one run may have under way at once must never share a
// slot: clearing one would let the other stay behind after an interrupt.
TEST(interrupt_slots, every_output_has_a_slot_of_its_own_that_the_platform_keeps) {
    const int named[] = {interrupt_slot::new_listing,    interrupt_slot::new_table,
                         interrupt_slot::new_image,      interrupt_slot::changed_lines,
                         interrupt_slot::new_sheet,      interrupt_slot::patch,
                         interrupt_slot::repack_map,     interrupt_slot::check_map,
                         interrupt_slot::search_scratch, interrupt_slot::search_scratch_second,
                         interrupt_slot::unpacked_file,  interrupt_slot::patch_notes,
                         interrupt_slot::file_stamps,    interrupt_slot::last_repack,
                         interrupt_slot::source_record,  interrupt_slot::work_table,
                         interrupt_slot::work_listing,   interrupt_slot::work_source};
    std::set<int> seen;
    for (int slot : named) {
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, platform::interrupt_slots);
        EXPECT_TRUE(seen.insert(slot).second) << "slot " << slot << " named twice";
    }
    // The search's threads take the scratch slot and the one after it.
    EXPECT_EQ(interrupt_slot::search_scratch_second, interrupt_slot::search_scratch + 1);
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int create_closed(const std::string& path) {
    platform::file made;
    const int code = platform::create_new_file(path, made);
    if (code == 0) platform::close_file(made);
    return code;
}

TEST(output_file, names_taken_are_passed_over_and_left_as_they_were) {
    temp_folder folder;
    write_text(folder / "out.test-0.tmp", "theirs");
    fs::create_directory(folder / "out.test-1.tmp");
    {
        temporary_file temp(0);
        make_free(temp, folder / "out", "test", create_closed);
        EXPECT_EQ(temp.path, folder / "out.test-2.tmp");
        EXPECT_TRUE(temp.present);
        EXPECT_TRUE(fs::exists(temp.path));
    }  // not committed: removed
    EXPECT_FALSE(fs::exists(folder / "out.test-2.tmp"));
    EXPECT_EQ(read_file(folder / "out.test-0.tmp"), "theirs");
    EXPECT_TRUE(fs::is_directory(folder / "out.test-1.tmp"));
}

TEST(output_file, a_committed_output_replaces_the_target_and_leaves_no_temporary_name) {
    temp_folder folder;
    write_text(folder / "target", "old");
    temporary_file temp(0);
    make_free(temp, folder / "target", "test", create_closed);
    write_text(temp.path, "new");
    commit(temp, folder / "target");
    EXPECT_FALSE(temp.present);
    EXPECT_EQ(read_file(folder / "target"), "new");
    EXPECT_FALSE(fs::exists(folder / "target.test-0.tmp"));
}

// make_new: a name taken (a file, a folder) is passed over and left as it
// was, never emptied; the file made is new, open and watched; a making
// that fails leaves nothing.
TEST(output_file, a_new_temporary_file_is_made_under_a_free_name_and_nothing_else_is_touched) {
    temp_folder folder;
    write_text(folder / "out.test-0.tmp", "theirs");
    fs::create_directory(folder / "out.test-1.tmp");
    {
        temporary_file temp(0);
        platform::file f = make_new(temp, folder / "out", "test");
        EXPECT_EQ(temp.path, folder / "out.test-2.tmp");
        EXPECT_TRUE(temp.present);
        platform::close_file(f);
    }
    EXPECT_FALSE(fs::exists(folder / "out.test-2.tmp"));
    EXPECT_EQ(read_file(folder / "out.test-0.tmp"), "theirs");
    EXPECT_TRUE(fs::is_directory(folder / "out.test-1.tmp"));

    temporary_file missing(0);
    auto raised = error_of([&] { make_new(missing, folder / "missing/out", "test"); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->kind, error_kind::sys_error);
    EXPECT_EQ(raised->text.rfind(folder / "missing/out.test-0.tmp" + ": ", 0), 0u) << raised->text;
    EXPECT_FALSE(missing.present);
}

TEST(output_file, a_file_that_cannot_be_made_is_an_error_naming_the_blamed_file_and_leaves_nothing) {
    temp_folder folder;
    struct failure {
        const char* what;
        std::string blame;    // given to make_free
        std::string named;    // what the error names
        bool every_name_taken;
    };
    const failure failures[] = {
        {"missing folder, no blame", "", folder / "missing/t.test-0.tmp", false},
        {"missing folder, the target blamed", folder / "target", folder / "target", false},
        {"every name taken", "", folder / "t.test-99.tmp", true},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        temporary_file temp(0);
        auto raised = error_of([&] {
            make_free(
                temp, folder / (f.every_name_taken ? "t" : "missing/t"), "test",
                [&](const std::string& path) {
                    return f.every_name_taken ? platform::file_exists_code() : create_closed(path);
                },
                f.blame);
        });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->kind, error_kind::sys_error);
        EXPECT_EQ(raised->text.rfind(f.named + ": ", 0), 0u) << raised->text;
        EXPECT_FALSE(temp.present);
    }
    EXPECT_TRUE(fs::is_empty(folder.path));
}

}  // namespace
}  // namespace drovenna
