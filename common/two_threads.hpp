// Work shared by two threads: the machines our users run these programs on
// have two cores or more, and some steps (walking thousands of candidate
// tables, comparing thousands of files with the image) keep a processor
// busy while the disc waits; others (copying an image) can go on beside
// the work that needs no result of theirs.
#pragma once

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace drovenna {

// Runs step(0) on this thread and step(1) on a second one, then raises here
// the failure of either (the first part's first), once both are done.
template <typename Step>
void on_two_threads(Step&& step) {
    std::exception_ptr failed[2];
    auto part = [&](int which) {
        try {
            step(which);
        } catch (...) {
            failed[which] = std::current_exception();
        }
    };
    std::thread other(part, 1);
    part(0);
    other.join();
    for (const std::exception_ptr& e : failed) {
        if (e) std::rethrow_exception(e);
    }
}

// A step run on a second thread while this one goes on. Its failure is
// raised by wait_for; a step still running when its owner goes (a failure
// or a refusal on this thread) is asked to stop through `cancelled`, which
// a long step looks at now and then, and waited for, its failure let go.
struct background_step {
    std::thread thread;
    std::exception_ptr failed;
    std::atomic<bool> cancelled{false};
    background_step() = default;
    background_step(const background_step&) = delete;
    background_step& operator=(const background_step&) = delete;
    ~background_step() {
        cancelled = true;
        if (thread.joinable()) thread.join();
    }
};

template <typename Step>
void start_in_background(background_step& background, Step&& step) {
    background.thread = std::thread([&background, step = std::forward<Step>(step)]() mutable {
        try {
            step();
        } catch (...) {
            background.failed = std::current_exception();
        }
    });
}

inline void wait_for(background_step& background) {
    if (background.thread.joinable()) background.thread.join();
    if (std::exception_ptr e = std::exchange(background.failed, nullptr)) std::rethrow_exception(e);
}

}  // namespace drovenna
