// Outputs under way: made under temporary names beside their own, named
// whole or let go, and the interrupt slots handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "error.hpp"
#include "output_file.hpp"
#include "platform.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

namespace fs = std::filesystem;
using namespace testing_files;

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void write_through(platform::file f, const std::string& text) {
    std::int64_t written = 0;
    ASSERT_EQ(platform::write_all(f, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<std::int64_t>(text.size()), false, written),
              0);
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Where the system makes outputs with no name of their own (Linux), nothing
// at all shows in the folder while one is under way; elsewhere its
// temporary name does.
std::set<std::string> seen_while_under_way(const std::set<std::string>& before, const std::string& temporary) {
    std::set<std::string> names = before;
    if (platform::path_separator() != '/') names.insert(temporary);
    return names;
}

// A name taken (a file of someone else's, a folder) is passed over and left
// as it was; the output under way is reached by its temporary name in this
// process (opened again, examined); let go, nothing of it stays.
TEST(output_file, an_output_under_way_takes_a_free_name_touches_nothing_else_and_leaves_nothing) {
    temp_folder folder;
    write_text(folder / "out.test-0.tmp", "theirs");
    fs::create_directory(folder / "out.test-1.tmp");
    const std::set<std::string> before = names_in(folder.path);
    {
        temporary_file temp;
        platform::file f = make_new(temp, folder / "out", "test");
        EXPECT_EQ(temp.path, folder / "out.test-2.tmp");
        EXPECT_TRUE(temp.present);
        write_through(f, "made");
        platform::close_file(f);
        EXPECT_EQ(read_file(temp.path), "made");  // opened again by its temporary name
        std::int64_t size = 0;
        EXPECT_EQ(platform::type_and_size_of_path(temp.path, size), platform::entry_type::regular);
        EXPECT_EQ(size, 4);
        EXPECT_EQ(names_in(folder.path), seen_while_under_way(before, "out.test-2.tmp"));
    }  // not committed: let go
    EXPECT_EQ(names_in(folder.path), before);
    EXPECT_EQ(read_file(folder / "out.test-0.tmp"), "theirs");
    EXPECT_TRUE(fs::is_directory(folder / "out.test-1.tmp"));
}

// Committed, the output has its name, whole, whether the name was free or
// held a file (replaced), and no temporary name is left; the handle the
// caller still holds writes into the named file.
TEST(output_file, a_committed_output_has_its_name_and_leaves_no_temporary_name) {
    for (const bool target_there : {false, true}) {
        SCOPED_TRACE(target_there ? "over an old file" : "a new name");
        temp_folder folder;
        if (target_there) write_text(folder / "target", "old and longer");
        temporary_file temp;
        platform::file f = make_new(temp, folder / "target", "test");
        write_through(f, "new");
        commit(temp, folder / "target");
        EXPECT_FALSE(temp.present);
        write_through(f, "!");
        platform::close_file(f);
        EXPECT_EQ(read_file(folder / "target"), "new!");
        EXPECT_EQ(names_in(folder.path), std::set<std::string>{"target"});
    }
}

TEST(output_file, a_copy_holds_the_source_bytes_and_a_cancelled_one_leaves_nothing) {
    temp_folder folder;
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    write_text(folder / "source", bytes);
    {
        temporary_file temp;
        make_copy(temp, folder / "source", folder / "copy", "test");
        commit(temp, folder / "copy");
    }
    EXPECT_EQ(read_file(folder / "copy"), bytes);
    std::atomic<bool> cancel{true};
    temporary_file cancelled;
    auto raised = error_of([&] { make_copy(cancelled, folder / "source", folder / "other", "test", &cancel); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_FALSE(cancelled.present);
    EXPECT_EQ(names_in(folder.path), (std::set<std::string>{"copy", "source"}));
}

TEST(output_file, an_output_that_cannot_be_made_is_an_error_naming_the_blamed_file_and_leaves_nothing) {
    temp_folder folder;
    struct failure {
        const char* what;
        std::string target;
        std::string blame;  // given to make_new
        std::string named;  // what the error names
    };
    const failure failures[] = {
        {"missing folder, no blame", folder / "missing/t", "", folder / "missing/t.test-0.tmp"},
        {"missing folder, the target blamed", folder / "missing/t", folder / "target", folder / "target"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        temporary_file temp;
        auto raised = error_of([&] { make_new(temp, f.target, "test", f.blame); });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->kind, error_kind::sys_error);
        EXPECT_EQ(raised->text.rfind(f.named + ": ", 0), 0u) << raised->text;
        EXPECT_FALSE(temp.present);
    }
    // Every name taken: the last is tried, and its failure said.
    for (int attempt = 0; attempt < 100; ++attempt) write_text(temporary_name(folder / "t", "test", attempt), "x");
    temporary_file temp;
    auto raised = error_of([&] { make_new(temp, folder / "t", "test"); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->text.rfind(folder / "t.test-99.tmp: ", 0), 0u) << raised->text;
    EXPECT_EQ(names_in(folder.path).size(), 100u);
}

// Interrupt slots are handed out: two outputs under way never share one,
// and a slot given back is taken again.
TEST(interrupt_slots, slots_are_handed_out_one_holder_each_and_taken_again_when_given_back) {
    std::vector<int> taken;
    for (int i = 0; i < platform::interrupt_slots; ++i) taken.push_back(platform::take_interrupt_slot());
    EXPECT_EQ(std::set<int>(taken.begin(), taken.end()).size(), taken.size());
    EXPECT_EQ(*std::min_element(taken.begin(), taken.end()), 0);
    EXPECT_EQ(platform::take_interrupt_slot(), -1);  // all out: the file is then not watched
    platform::give_back_interrupt_slot(taken[5]);
    EXPECT_EQ(platform::take_interrupt_slot(), taken[5]);
    for (int slot : taken) platform::give_back_interrupt_slot(slot);
}

}  // namespace
}  // namespace drovenna
