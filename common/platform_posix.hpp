// What the three files of the POSIX side of the platform layer share: the
// process and its console (platform_posix.cpp), files
// (platform_posix_files.cpp), and outputs under way and interrupts
// (platform_posix_outputs.cpp). Nothing outside those files includes it.
#pragma once

#include <string>

#include "platform.hpp"

namespace drovenna::platform::posix {

inline int descriptor(file f) { return static_cast<int>(f.handle); }

// The name under which the system reaches the file `path` names: the path
// itself, or, for an output under way that has no name of its own yet, its
// descriptor's name under /proc/self/fd (which opens the file anew, with a
// position of its own, and examines it as any file).
std::string system_name(const std::string& path);

}  // namespace drovenna::platform::posix
