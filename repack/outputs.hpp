// The outputs of a repack: each written under a temporary name beside its
// final one (output_file.hpp), removed unless it was renamed (also when the
// run is interrupted), and renamed only once every output is complete and
// verified. Their temporary names say that lbarepack makes them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "report.hpp"

namespace drovenna {

// The temporary `what` beside `target`, made new and watched from then on
// (output_file.hpp: make_new), open for reading and writing.
platform::file make_beside(temporary_file& temp, const std::string& target, const std::string& what);
// Makes `temp` a copy of `source` under a free name beside `target`. The
// name is watched from before the copy begins, so that an interrupt during
// a long copy removes the part made; a name someone takes meanwhile is let go.
// A copy that `cancel` stops is a failure, and leaves nothing. `copying`:
// as for platform::clone_file, with `temp.path` set when it is called.
void copy_beside(temporary_file& temp, const std::string& source, const std::string& target,
                 const std::atomic<bool>* cancel = nullptr, const std::function<void()>& copying = {});
// An output that names an input or another output, also through a link,
// would destroy what the run reads or writes, and one that names a folder
// could not be renamed at the end: each is an error.
void check_outputs(diagnostics& found, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace drovenna
