// Options of the image programs and the checker, anywhere among the operands.
#include "options.hpp"

#include <gtest/gtest.h>

namespace drovenna {
namespace {

// One case: the arguments given, the operands left once options are taken out, the values expected
// for --patch and --map, and a part of the expected problem text.
struct option_case {
    const char* what;
    argument_list args;
    argument_list operands;
    const char* patch;  // null: not given
    const char* map;
    const char* problem;  // a part of the problem's text; "" for none
};

TEST(Options, AnywhereAmongTheOperandsAndDoubleDashEndsThem) {
    // In "a value that looks like an option", --map takes "--patch" as its value, so --patch stays
    // unset. In "unknown", --mapp is dropped but the "m" after it stays an operand. In "twice",
    // the later value "y" is kept and the problem is reported.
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
        // The second argument names the options that take a value; option() gives null for one not
        // given.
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
        // An empty problem text in the case means the split must report none.
        if (*c.problem) {
            EXPECT_NE(split.problem.find(c.problem), std::string::npos) << split.problem;
        } else {
            EXPECT_EQ(split.problem, "");
        }
    }
}

// A flag takes no value: what follows it is an operand or another option.
TEST(Options, AFlagTakesNoValue) {
    // In "as an option's value", --patch takes "--whole" as its value, so the flag stays unset.
    const struct {
        const char* what;
        argument_list args;
        argument_list operands;
        bool whole;
        const char* patch;
        const char* problem;
    } cases[] = {
        {"not given", {"prog", "a"}, {"prog", "a"}, false, nullptr, ""},
        {"before an operand", {"prog", "--whole", "a"}, {"prog", "a"}, true, nullptr, ""},
        {"last", {"prog", "a", "--whole"}, {"prog", "a"}, true, nullptr, ""},
        {"before an option", {"prog", "--whole", "--patch", "p", "a"}, {"prog", "a"}, true, "p", ""},
        {"as an option's value", {"prog", "--patch", "--whole", "a"}, {"prog", "a"}, false, "--whole", ""},
        {"twice", {"prog", "--whole", "a", "--whole"}, {"prog", "a"}, true, nullptr, "given twice"},
        {"after --", {"prog", "--", "--whole"}, {"prog", "--whole"}, false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The third argument names the flags; for a flag, only whether option() gives non-null is
        // checked.
        const split_arguments split = split_options(c.args, {"--patch"}, {"--whole"});
        EXPECT_EQ(split.operands, c.operands);
        EXPECT_EQ(option(split, "--whole") != nullptr, c.whole);
        const std::string* patch = option(split, "--patch");
        if (c.patch) {
            ASSERT_NE(patch, nullptr);
            EXPECT_EQ(*patch, c.patch);
        } else {
            EXPECT_EQ(patch, nullptr);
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
