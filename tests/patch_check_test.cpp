// The read-back check of a patch given patches that no writer of ours
// makes: numbers of the format large enough to overflow what they are added
// to. Each must be a plain refusal, never a read outside the patch's
// sections or an overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "error.hpp"
#include "patch_check.hpp"
#include "test_files.hpp"

namespace drovenna {
namespace {

using namespace testing_files;

constexpr std::int64_t largest = INT64_MAX;

// A number of the format: 7 bits a byte, most significant first, the high
// bit set on all but the last.
std::string integer(std::int64_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

struct window_fields {
    bool source = false;  // a source segment [0, 16) of the old image
    std::int64_t data = 0, instructions = 0, addresses = 0;  // as the window says
    std::string sections;                                    // as they are
};

// A patch of one window that makes 16 bytes; the delta length counts the
// sections present.
std::string patch_of(const window_fields& w) {
    std::string delta = integer(16) + std::string(1, '\0') + integer(w.data) + integer(w.instructions) +
                        integer(w.addresses) + std::string(4, '\0');
    std::string patch = std::string("\xD6\xC3\xC4\x00\x00", 5);
    patch += w.source ? std::string("\x05", 1) + integer(16) + integer(0) : std::string("\x04", 1);
    return patch + integer(static_cast<std::int64_t>(delta.size() + w.sections.size())) + delta + w.sections;
}

TEST(patch_check, numbers_that_overflow_are_refused) {
    struct hostile {
        const char* what;
        window_fields window;
        const char* reason;
    };
    // Section lengths whose sum wraps around to the 4 bytes present.
    const window_fields wrapping{false, largest, largest, 6, std::string(4, '\x01')};
    // A copy from the old image of the most bytes a number holds.
    const window_fields huge_old_copy{true, 0, 10, 1, "\x13" + integer(largest) + integer(0)};
    // "abcd", a copy of 4 of its own bytes from byte 1 (the near address 1),
    // then a copy at the most bytes past that near address.
    const window_fields huge_near_address{
        false, 4, 5, 10, std::string("abcd") + "\x05\x13\x04\x33\x04" + integer(1) + integer(largest)};
    const hostile cases[] = {
        {"section lengths that wrap", wrapping, "a window's lengths"},
        {"a copy of the most bytes", huge_old_copy, "a window makes more bytes than it says"},
        {"a near address past the most", huge_near_address, "a copy reads bytes not yet made"},
    };
    const auto new_image = temp_file("abcdbcdb" + std::string(8, '\0'));
    for (const hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const auto patch = temp_file(patch_of(c.window));
        auto raised = error_of([&] { verify_patch(patch.string(), 16, new_image.string(), 16); });
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->text, std::string("the patch does not read back as written: ") + c.reason);
    }
}

}  // namespace
}  // namespace drovenna
