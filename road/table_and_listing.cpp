#include "table_and_listing.hpp"

#include "ascii.hpp"
#include "channel.hpp"
#include "error.hpp"
#include "extract_walk.hpp"
#include "extractor_walk.hpp"
#include "files.hpp"
#include "listing.hpp"
#include "output_file.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "record_walk.hpp"

namespace drovenna {

namespace {

// The table's bytes out of the image, decoded from a raw image's sectors.
void write_table(const disc_image& image, const table_candidate& table, const std::string& path) {
    temporary_file temp;
    open_file out;
    out.file = make_new(temp, path, "lbaunpack", path);
    out.open = true;
    sector_outcome outcome = copy_data(image, table.first, table.length, out.file, path, 0);
    if (!outcome.ok()) {
        fail(image.path + ": sector " + std::to_string(outcome.bad_sector) +
             " of the table cannot be read: " + raw_sector_kind_text(outcome.kind));
    }
    commit(temp, path);
}

// The listing as extract or extractor writes it: the same walk, the same
// bytes, into the listing's temporary file (which the walk opens again).
void write_listing(const table_candidate& table, const work_folder& work) {
    temporary_file temp;
    platform::close_file(make_new(temp, work.listing, "lbaunpack", work.listing));
    extraction job = start_extraction({"lbaunpack", work.table, temp.path});
    dir_list dirs;
    if (table.layout == layout_2) {
        std::string file_name(file_name_buffer_size, 'a');
        walk_table(*job.table, *job.listing, file_name, dirs, job.base);
    } else {
        walk_table_1(*job.table, *job.listing, dirs, job.base);
    }
    finish_extraction(job);
    commit(temp, work.listing);
}

}  // namespace

std::string listing_beside(const std::string& new_image) {
    if (ends_with_any_case(new_image, ".lba")) return "";
    // A name that starts with a dot (".iso") is a name, not an extension.
    return std::string(paths::without_extension(new_image, paths::leading_dot::belongs_to_stem)) + ".lba";
}

void write_table_and_listing(const disc_image& image, const table_candidate& table, const work_folder& work) {
    write_table(image, table, work.table);
    write_listing(table, work);
}

}  // namespace drovenna
