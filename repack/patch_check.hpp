// The patch read back before it takes its name, as the new image is: it
// must decode as the writer meant it, window by window, without the old
// image being read again.
//   - the header, then windows one after the other that make exactly the
//     new image's bytes;
//   - each window's source segment inside the old image, its sections
//     taken up exactly by its instructions (the RUN, ADD and COPY codes of
//     the default code table, the ones the writer uses);
//   - every copy from the old image reads the bytes at its own place (the
//     image was a copy of the old one), every copy of the window's own bytes
//     reads bytes already made;
//   - every added byte and run byte is the new image's byte at its place.
#pragma once

#include <cstdint>
#include <string>

namespace drovenna {

// An error ("the patch does not read back as written: ...") at the first
// difference.
void verify_patch(const std::string& patch_path, std::int64_t old_bytes, const std::string& new_image_file,
                  std::int64_t new_bytes);

}  // namespace drovenna
