// Work shared by two threads: the machines our users run these programs on
// have two cores or more, and some steps (walking thousands of candidate
// tables, comparing thousands of files with the image) keep a processor
// busy while the disc waits; others (copying an image) can go on beside
// the work that needs no result of theirs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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
//
// A step may also pass one milestone on its way (the copy of an image
// beginning its bytes, after which its file can take other writes): the
// owner can wait for it, and learns that the step ended without passing it.
struct background_step {
    std::thread thread;
    std::exception_ptr failed;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool passed = false, ended = false;  // under `mutex`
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
        std::lock_guard<std::mutex> lock(background.mutex);
        background.ended = true;
        background.changed.notify_all();
    });
}

// Called by the step when it passes its milestone.
inline void pass_milestone(background_step& background) {
    std::lock_guard<std::mutex> lock(background.mutex);
    background.passed = true;
    background.changed.notify_all();
}

// Waits until the step passes its milestone (true) or ends without it
// (false; its failure, if any, is raised by wait_for).
inline bool wait_for_milestone(background_step& background) {
    std::unique_lock<std::mutex> lock(background.mutex);
    background.changed.wait(lock, [&background] { return background.passed || background.ended; });
    return background.passed;
}

inline void wait_for(background_step& background) {
    if (background.thread.joinable()) background.thread.join();
    if (std::exception_ptr e = std::exchange(background.failed, nullptr)) std::rethrow_exception(e);
}

}  // namespace drovenna
