/*
 * Keeps the one list of outputs under way and the mutex that guards it: find, add and forget lock
 * nothing themselves, so callers hold lock() around them, as is_output_file does.
 */
#include "platform_held_outputs.hpp"

#include <vector>

#include "platform.hpp"

namespace drovenna::platform {

namespace {

std::vector<held::held_output>& outputs() {
    static std::vector<held::held_output> list;  // a few at a time
    return list;
}

}  // namespace

std::mutex& held::lock() {
    static std::mutex mutex;
    return mutex;
}

// The pointer returned points into the vector, so a later add or forget may move or remove what it
// points at.
held::held_output* held::find(const std::string& name) {
    for (held_output& h : outputs()) {
        if (h.name == name) return &h;
    }
    return nullptr;
}

void held::add(held_output output) { outputs().push_back(std::move(output)); }

void held::forget(const std::string& name) {
    std::vector<held_output>& list = outputs();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

bool is_output_file(const std::string& name) {
    std::lock_guard<std::mutex> guard(held::lock());
    return held::find(name) != nullptr;
}

}  // namespace drovenna::platform
