// The end of a run: whether it waits for Enter before its console window
// closes.
#include <gtest/gtest.h>

#include "program.hpp"

namespace {

using drovenna::platform::console_facts;

// One row of the table: a label printed on failure, the console as the run sees it, and whether
// the run must wait for Enter.
struct wait_case {
    const char* what;
    console_facts console;
    bool waits;
};

TEST(EndOfRun, WaitsOnlyInAConsoleMadeForTheProgramAlone) {
    // Only the first row expects a wait: sharing the console, redirecting either stream, or having
    // no console each turns it off.
    const wait_case cases[] = {
        {"started from Explorer: the console is its own", {1, true, true}, true},
        {"started from cmd.exe: the console is shared", {2, true, true}, false},
        {"started by a script run from a console", {3, true, true}, false},
        {"its own console, standard input redirected", {1, false, true}, false},
        {"its own console, standard output redirected", {1, true, false}, false},
        {"its own console, both redirected", {1, false, false}, false},
        {"no console at all", {0, false, false}, false},
    };
    // Streaming `c.what` names the failing row, since all rows run in this one loop.
    for (const auto& c : cases) EXPECT_EQ(drovenna::waits_for_enter(c.console), c.waits) << c.what;
}

}  // namespace
