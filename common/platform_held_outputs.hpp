// The outputs under way that the platform keeps (platform.hpp, "Outputs
// under way"), by their temporary names: what both sides of the platform
// layer hold of each, and the one list of them. Nothing outside the
// platform files includes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace drovenna::platform::held {

struct held_output {
    std::string name;            // its temporary name
    std::intptr_t handle = -1;   // the descriptor or HANDLE kept until it is named or dropped
    bool self_removing = false;  // nothing of it outlives the process: nameless, or its delete disposition set
    int slot = -1;               // the interrupt slot of one that is neither
};

// Held while the list is looked at or changed.
std::mutex& lock();
// The output under way of that temporary name, or null.
held_output* find(const std::string& name);
void add(held_output output);
void forget(const std::string& name);

}  // namespace drovenna::platform::held
