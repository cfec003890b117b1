// Options of the image programs and the checker, anywhere among the operands.
#include "options.hpp"

#include <gtest/gtest.h>

namespace drovenna {
namespace {

struct option_case {
    const char* what;
    argument_list args;
    argument_list operands;
    const char* patch;  // null: not given
    const char* map;
    const char* problem;  // a part of the problem's text; "" for none
};

TEST(Options, AnywhereAmongTheOperandsAndDoubleDashEndsThem) {
    const option_case cases[] = {
        {"none", {"prog", "a", "b"}, {"prog", "a", "b"}, nullptr, nullptr, ""},
        {"first", {"prog", "--patch", "p.vcdiff", "a", "b"}, {"prog", "a", "b"}, "p.vcdiff", nullptr, ""},
        {"between and last",
         {"prog", "a", "--map", "m.svg", "b", "--patch", "p"},
         {"prog", "a", "b"},
         "p",
         "m.svg",
         ""},
        {"after --", {"prog", "a", "--", "--patch", "b"}, {"prog", "a", "--patch", "b"}, nullptr, nullptr, ""},
        {"a value that looks like an option", {"prog", "--map", "--patch", "a"}, {"prog", "a"}, nullptr, "--patch", ""},
        {"a lone dash is an operand", {"prog", "-", "--patch", "x"}, {"prog", "-"}, "x", nullptr, ""},
        {"unknown", {"prog", "--mapp", "m", "a"}, {"prog", "m", "a"}, nullptr, nullptr, "unknown option --mapp"},
        {"no value", {"prog", "a", "--patch"}, {"prog", "a"}, nullptr, nullptr, "needs a file name"},
        {"twice", {"prog", "--map", "x", "--map", "y"}, {"prog"}, nullptr, "y", "given twice"},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.what);
        split_arguments split = split_options(c.args, {"--patch", "--map"});
        EXPECT_EQ(split.operands, c.operands);
        const std::string* patch = option(split, "--patch");
        const std::string* map = option(split, "--map");
        if (c.patch) {
            ASSERT_NE(patch, nullptr);
            EXPECT_EQ(*patch, c.patch);
        } else {
            EXPECT_EQ(patch, nullptr);
        }
        if (c.map) {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(*map, c.map);
        } else {
            EXPECT_EQ(map, nullptr);
        }
        if (*c.problem) {
            EXPECT_NE(split.problem.find(c.problem), std::string::npos) << split.problem;
        } else {
            EXPECT_EQ(split.problem, "");
        }
    }
}

}  // namespace
}  // namespace drovenna
