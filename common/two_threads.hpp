// Work shared by two threads: the machines our users run these programs on
// have two cores or more, and some steps (walking thousands of candidate
// tables, comparing thousands of files with the image) keep a processor
// busy while the disc waits.
#pragma once

#include <exception>
#include <thread>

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

}  // namespace drovenna
