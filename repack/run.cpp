#include "run.hpp"

#include "patch_notes.hpp"
#include "verify.hpp"
#include "writing.hpp"

namespace drovenna {

void open_new_image(repack_job& job, new_image& image) {
    open_loop(job, image.loop);
    if (!image.loop.in_place) start_image_copy(job, image.copy, image.copying);
}

void write_new_image(repack_job& job, const check_verdict& check, new_image& image,
                     const temporary_file& new_listing, temporary_file& new_table) {
    if (image.loop.in_place) {
        write_new_table(job, check, new_listing, new_table);
        update_in_place(job, image.loop, new_table);
        return;
    }
    // The old image copied while the plan was made: what goes past its end
    // written and read back while the copy runs, then the rest.
    write_while_copying(job, image.copy, image.copying);
    verify_while_copying(job, image.copy);
    wait_for(image.copying);
    write_new_table(job, check, new_listing, new_table);
    write_image(job, image.copy, new_table);
}

const std::string& new_image_written(const repack_job& job, const new_image& image) {
    return image.loop.in_place ? job.new_image_file : image.copy.path;
}

void commit_outputs(const repack_job& job, new_image& image, repack_outputs& outputs) {
    if (!image.loop.in_place) commit(image.copy, job.new_image_file);
    if (job.sheet) commit(outputs.sheet, job.new_image_name);
    commit(outputs.listing, job.new_listing_name);
    if (!job.patch_name.empty()) {
        commit(outputs.patch, job.patch_name);
        commit(outputs.notes, patch_notes_name(job.patch_name));
    }
    if (!job.map_name.empty()) commit(outputs.map, job.map_name);
}

}  // namespace drovenna
