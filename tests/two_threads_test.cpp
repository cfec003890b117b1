#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "error.hpp"
#include "two_threads.hpp"

using namespace drovenna;

namespace {

TEST(TwoThreads, EachPartRunsOnceAndAFailureOfEitherIsRaisedAfterBoth) {
    for (int failing : {0, 1}) {
        std::atomic<int> ran[2] = {0, 0};
        try {
            on_two_threads([&](int part) {
                ++ran[part];
                if (part == failing) fail("part " + std::to_string(part));
            });
            ADD_FAILURE() << "no failure raised";
        } catch (const error& e) {
            EXPECT_EQ(e.text, "part " + std::to_string(failing));
        }
        EXPECT_EQ(ran[0], 1);
        EXPECT_EQ(ran[1], 1);
    }
}

TEST(BackgroundStep, ItsFailureIsRaisedByTheWait) {
    background_step step;
    start_in_background(step, [] { fail("the copy failed"); });
    try {
        wait_for(step);
        ADD_FAILURE() << "no failure raised";
    } catch (const error& e) {
        EXPECT_EQ(e.text, "the copy failed");
    }
    wait_for(step);  // raised once only
}

TEST(BackgroundStep, AnOwnerThatLeavesWaitsForItAndLetsItsFailureGo) {
    std::atomic<bool> done{false};
    {
        background_step step;
        start_in_background(step, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
            fail("let go");
        });
    }
    EXPECT_TRUE(done);
}

TEST(BackgroundStep, AnOwnerThatLeavesAsksALongStepToStop) {
    std::atomic<bool> saw_cancel{false};
    const auto began = std::chrono::steady_clock::now();
    {
        background_step step;
        start_in_background(step, [&] {
            // Without the request this runs ten seconds.
            for (int i = 0; i < 1000 && !step.cancelled; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            saw_cancel = step.cancelled.load();
        });
    }
    EXPECT_TRUE(saw_cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// The owner learns whether the step passed its milestone, also when the
// step ends (or fails) without passing it; after the milestone the step
// still runs on, and its end is waited for as before.
TEST(BackgroundStep, ItsMilestoneIsWaitedForOrKnownToBeMissed) {
    struct case_ {
        const char* name;
        bool passes, fails;
    };
    for (const case_& c : {case_{"passed", true, false}, case_{"ended without it", false, false},
                           case_{"failed before it", false, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> may_end{false}, ended{false};
        background_step step;
        start_in_background(step, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.fails) fail("no copy");
            if (c.passes) pass_milestone(step);
            while (c.passes && !may_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = true;
        });
        EXPECT_EQ(wait_for_milestone(step), c.passes);
        // Passed, the step is still running until it is let go.
        if (c.passes) {
            EXPECT_FALSE(ended);
        }
        may_end = true;
        if (c.fails) {
            EXPECT_THROW(wait_for(step), error);
        } else {
            wait_for(step);
            EXPECT_TRUE(ended);
        }
        EXPECT_EQ(wait_for_milestone(step), c.passes);  // and asked again, the same answer
    }
}

}  // namespace
