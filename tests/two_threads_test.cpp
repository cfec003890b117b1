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

}  // namespace
