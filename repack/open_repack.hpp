// The first step of a repack: the images opened (an image file, or the data
// file of a cue sheet, and the new sheet's text made) and the outputs'
// names checked against the inputs and the folder of replacement files.
// Once it is done, the copy of the image can begin.
#pragma once

#include "check.hpp"
#include "job.hpp"
#include "report.hpp"

namespace drovenna {

// Fills the images' part of `source`; false when the run is refused.
bool open_repack(const repack_request& request, const check_verdict& check, repack_source& source, diagnostics& found);

}  // namespace drovenna
