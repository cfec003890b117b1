// The disc image's failures of the system name the file they concern: a
// copy of the image's data that cannot be made is reported with the
// image's name, whichever kind of image it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.hpp"
#include "platform.hpp"
#include "raw_sector.hpp"
#include "test_files.hpp"

using namespace drovenna;
using testing_files::error_of;
using testing_files::temp_file;

namespace {

// Two data sectors of an .iso, or of a raw Mode 1 track.
std::string image_bytes(image_layout layout) {
    std::string bytes;
    for (std::int64_t n = 0; n < 2; ++n) {
        const std::vector<unsigned char> data(sector_size, static_cast<unsigned char>(0x41 + n));
        if (layout == image_layout::cooked) {
            bytes.append(data.begin(), data.end());
            continue;
        }
        std::vector<unsigned char> raw(raw_sector_size);
        encode_raw_sector(raw.data(), data.data(), n, 1, nullptr);
        bytes.append(raw.begin(), raw.end());
    }
    return bytes;
}

// A copy whose target cannot be written names the target (and, for the
// kernel's copy of a cooked image, which cannot tell the sides apart, the
// image after it): never no file at all.
TEST(ImageErrors, CopyThatCannotBeWrittenNamesTheTarget) {
    for (image_layout layout : {image_layout::cooked, image_layout::raw}) {
        SCOPED_TRACE(layout == image_layout::cooked ? "cooked" : "raw");
        const std::string path = temp_file(image_bytes(layout)).string();
        disc_image image = open_image(path);
        ASSERT_EQ(image.layout, layout);
        // A target open for reading only: every write to it fails.
        const std::string target_path = temp_file().string();
        platform::file target;
        ASSERT_EQ(platform::open_for_reading(target_path, target), 0);
        auto raised = error_of([&] { copy_data(image, 0, 2 * sector_size, target, target_path, 0); });
        platform::close_file(target);
        close_image(image);
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->kind, error_kind::sys_error);
        EXPECT_EQ(raised->text.rfind(target_path + ": ", 0), 0u) << raised->text;
        if (layout == image_layout::cooked) {
            EXPECT_NE(raised->text.find("(copying from " + path + ")"), std::string::npos);
        }
    }
}

}  // namespace
