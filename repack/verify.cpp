#include "verify.hpp"

#include "error.hpp"
#include "files.hpp"

namespace drovenna {

namespace {

[[noreturn]] void not_verified(const std::string& what) {
    fail("the new image does not read back as written: " + what);
}

}  // namespace

void verify(const repack_job& job, const temporary_file& image, const temporary_file& new_table,
            const temporary_file& new_listing) {
    disc_image written = open_image(image.path);
    if (!file_equals_sectors(new_table.path, job.table_size, written, job.table_first)) {
        not_verified("the table's sectors");
    }
    for (const replacement& r : job.replaced) {
        if (r.where != placement::unchanged && !file_equals_sectors(r.file, r.size, written, r.new_first)) {
            not_verified("the data of " + r.path);
        }
    }
    verify_file_systems(job.file_systems, extent_moves(job), job.data_end, job.new_end, written);
    close_image(written);
    // The new listing fits the old table, and the new table is what
    // tablebuild makes from them, byte for byte.
    check_run check = check_listing(job.table_name, new_listing.path, &new_table.path);
    if (check_errors(check) > 0) not_verified("the new table is not what tablebuild makes from the new listing");
}

}  // namespace drovenna
