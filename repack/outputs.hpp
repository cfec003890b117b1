// The outputs of a repack: each written under a temporary name beside its
// final one, removed unless it was renamed (also when the run is
// interrupted), and renamed only once every output is complete and verified.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "report.hpp"

namespace drovenna {

// A temporary output. Each has a slot of its own among the files that an
// interrupt removes.
struct temporary_file {
    int slot = 0;
    std::string path;
    bool present = false;
    explicit temporary_file(int interrupt_slot) : slot(interrupt_slot) {}
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file();
};

// A free name for a temporary file beside `target`, watched from before it
// is made; the caller makes it, then calls made().
void name_beside(temporary_file& temp, const std::string& target, const std::string& what);
void made(temporary_file& temp);
// Makes `temp` a copy of `source` under a free name beside `target`. The
// name is watched from before the copy begins, so that an interrupt during
// a long copy removes the part made; a name someone takes meanwhile is let go.
// A copy that `cancel` stops is a failure, and leaves nothing. `copying`:
// as for platform::clone_file, with `temp.path` set when it is called.
void copy_beside(temporary_file& temp, const std::string& source, const std::string& target,
                 const std::atomic<bool>* cancel = nullptr, const std::function<void()>& copying = {});
// Gives the temporary file its final name.
void commit(temporary_file& temp, const std::string& target);
// Removes a temporary file whose work is done, before the run ends.
void discard(temporary_file& temp);

// An output that names an input or another output, also through a link,
// would destroy what the run reads or writes, and one that names a folder
// could not be renamed at the end: each is an error.
void check_outputs(diagnostics& found, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace drovenna
