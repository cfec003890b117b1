// The outputs of a repack: each made as every output is (output_file.hpp),
// and named only once every output is complete and verified. Their
// temporary names say that lbarepack makes them.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "report.hpp"

namespace drovenna {

// The temporary `what` beside `target` (output_file.hpp: make_new), open
// for reading and writing.
platform::file make_beside(temporary_file& temp, const std::string& target, const std::string& what);
// Makes `temp` a copy of `source` beside `target` (output_file.hpp:
// make_copy). A copy that `cancel` stops is a failure, and leaves nothing.
// `copying`: as for platform::clone_file, with `temp.path` set when it is
// called.
void copy_beside(temporary_file& temp, const std::string& source, const std::string& target,
                 const std::atomic<bool>* cancel = nullptr, const std::function<void()>& copying = {});
// An output that names an input or another output, also through a link,
// would destroy what the run reads or writes, and one that names a folder
// could not be renamed at the end: each is an error.
void check_outputs(diagnostics& found, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace drovenna
