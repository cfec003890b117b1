// The first step of a repack: the images opened (an image file, or the data
// file of a cue sheet, and the new sheet's text made) and the outputs'
// names checked against the inputs and the folder of replacement files.
// Once it is done, the copy of the image can begin.
#pragma once

#include "check.hpp"
#include "job.hpp"
#include "report.hpp"

namespace drovenna {

// The short forms: false (and the finding in `found`) when the work
// folder's unpack did not finish. Its files may be cut short: packed, they
// would be taken for edits. Looked at first, before anything of the folder
// is read.
bool unpack_finished(const repack_request& request, diagnostics& found);

// Fills the images' part of `source`; false when the run is refused.
bool open_repack(const repack_request& request, const check_verdict& check, repack_source& source, diagnostics& found);

}  // namespace drovenna
