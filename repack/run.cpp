/*
 * Carries out the repack steps that depend on how the new image is made, and each of them branches
 * on image.loop.in_place, which open_loop sets. The calls go in this order: open_new_image,
 * plan_new_image, write_new_image, commit_outputs, record_new_image, then print_report. When the
 * image is written whole, a background copy of the old image runs from open_new_image until
 * write_new_image waits for it. In place, the loop's image is updated directly and no copy is
 * made.
 */
#include "run.hpp"

#include "patch_notes.hpp"
#include "summary.hpp"
#include "verify.hpp"
#include "writing.hpp"

namespace drovenna {

void open_new_image(const repack_request& request, repack_source& source, new_image& image) {
    open_loop(request, source, image.loop);
    // Only the whole way needs a copy, and it starts here so that it runs alongside the planning.
    if (!image.loop.in_place) start_image_copy(source, image.copy, image.copying);
}

void plan_new_image(const new_image& image, repack_plan& plan) { keep_last_writes(image.loop, plan); }

void write_new_image(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     const check_verdict& check, new_image& image, const temporary_file& new_listing,
                     temporary_file& new_table, repack_writes& writes) {
    if (image.loop.in_place) {
        write_new_table(request, source, plan, check, new_listing, new_table);
        update_in_place(request, source, plan, writes, image.loop, new_table);
        return;
    }
    // The old image copied while the plan was made: what goes past its end
    // written and read back while the copy runs, then the rest.
    write_while_copying(source, plan, writes, image.copy, image.copying);
    // Reading these writes back also happens before the wait, so it overlaps the copy too.
    verify_while_copying(source, plan, writes, image.copy);
    // The table and the rest of the plan are written only after the copying thread has finished
    // with the file.
    wait_for(image.copying);
    write_new_table(request, source, plan, check, new_listing, new_table);
    write_image(source, plan, writes, image.copy, new_table);
}

const std::string& new_image_written(const repack_source& source, const new_image& image) {
    return image.loop.in_place ? source.new_image_file : image.copy.path;
}

const image_hashes* known_old_image(const new_image& image) {
    // Null when the loop holds no base hashes.
    return image.loop.base_hashes ? &*image.loop.base_hashes : nullptr;
}

void commit_outputs(const repack_request& request, const repack_source& source, new_image& image,
                    repack_outputs& outputs) {
    // In place, the new image file already is the image written, so only a copy has to take its
    // name.
    if (!image.loop.in_place) commit(image.copy, source.new_image_file);
    if (source.sheet) commit(outputs.sheet, request.new_image_name);
    commit(outputs.listing, request.new_listing_name);
    if (!request.patch_name.empty()) {
        commit(outputs.patch, request.patch_name);
        commit(outputs.notes, patch_notes_name(request.patch_name));
    }
    if (!request.map_name.empty()) commit(outputs.map, request.map_name);
}

void record_new_image(const repack_request& request, const repack_source& source, const repack_plan& plan,
                      const repack_writes& writes, const extras_written& extras, new_image& image) {
    // The patch's old-image hashes are stored in the loop before record_loop, so the record keeps
    // them for the next turn.
    if (!request.patch_name.empty()) image.loop.base_hashes = extras.patch.old_image;
    record_loop(request, source, plan, writes, image.loop);
}

void print_report(const repack_request& request, const repack_source& source, const repack_plan& plan,
                  const repack_writes& writes, const check_verdict& check, const diagnostics& found,
                  const extras_written& extras, const new_image& image) {
    print_replacements(request, source, plan);
    end_diagnostics(found);
    print_extras(request, source, extras);
    print_image_way(image.loop);
    print_summary(source, plan, writes, check, found);
}

}  // namespace drovenna
