/*
 * Writes the optional outputs of a repack: the patch with its notes for players, and the disc map.
 * Each goes into a temporary file made beside the others. start_patch has to run before the new
 * image is written, because write_patch_file then uses the old-image checksums it started in
 * `sums`. The notes are written after the patch, since they need the image figures that
 * write_patch returns. print_extras reports what was written from the same request and the
 * returned sizes.
 */
#include "extras.hpp"

#include "channel.hpp"
#include "files.hpp"
#include "in_place.hpp"
#include "patch_check.hpp"
#include "patch_notes.hpp"
#include "paths.hpp"
#include "program.hpp"
#include "repack_map.hpp"
#include "sector_file.hpp"

namespace drovenna {

namespace {

patch_written write_patch_file(const repack_request& request, const repack_source& source, const repack_plan& plan,
                               const repack_writes& writes, patch_checksums& sums, const image_hashes* known_old,
                               const std::string& image, temporary_file& temp) {
    open_file patch;
    patch.file = make_beside(temp, request.patch_name, "patch");
    patch.open = true;
    // The number of bytes per sector in the image's layout, used to turn the changed sectors into
    // the byte ranges the patch covers.
    const std::int64_t unit = layout_sector_bytes(source.image.layout);
    // Only the sectors that the plan and the writes changed are passed on as byte ranges.
    const patch_written written = write_patch(sums, image, written_byte_ranges(changed_sectors(plan, writes), unit),
                                              patch.file, temp.path, known_old);
    // The patch just written is checked against the old image's size and the new image file before
    // its figures are returned.
    verify_patch(temp.path, source.image.bytes, image, file_size(image));
    return written;
}

// The notes for players, named after the files as they will have them.
void write_notes_file(const repack_request& request, const repack_source& source, const patch_written& patch,
                      temporary_file& temp) {
    // The same name that print_extras reports for the notes.
    const std::string notes_name = patch_notes_name(request.patch_name);
    out_channel& out = adopt_out(make_beside(temp, notes_name, "notes"));
    // Only bare file names go into the notes, so they name the files as the players will have
    // them.
    output_bytes(out,
                 patch_notes_text(std::string(paths::file_name(source.image_file)), patch.old_image,
                                  std::string(paths::file_name(request.patch_name)),
                                  std::string(paths::file_name(source.new_image_file)), patch.new_image, source.sheet));
    close_out(out);
}

map_written write_map_file(const repack_request& request, const repack_source& source, const repack_plan& plan,
                           temporary_file& temp) {
    disc_map map = repack_map(request, source, plan);
    out_channel& out = adopt_out(make_beside(temp, request.map_name, "map"));
    // The runs and bytes returned here are what print_extras reports.
    map_written written = write_disc_map(map, out);
    close_out(out);
    return written;
}

}  // namespace

void start_patch(const repack_request& request, const repack_source& source, patch_checksums& sums) {
    // With no patch asked for, `sums` is left untouched, and write_extras skips the patch as well.
    if (!request.patch_name.empty()) start_old_checksums(sums, source.image_file);
}

extras_written write_extras(const repack_request& request, const repack_source& source, const repack_plan& plan,
                            const repack_writes& writes, patch_checksums& sums, const image_hashes* known_old,
                            const std::string& image, temporary_file& patch, temporary_file& notes,
                            temporary_file& map) {
    extras_written written;
    // The notes are written only along with a patch, because they quote its old and new image
    // figures.
    if (!request.patch_name.empty()) {
        written.patch = write_patch_file(request, source, plan, writes, sums, known_old, image, patch);
        write_notes_file(request, source, written.patch, notes);
    }
    // The map is made whether or not a patch was asked for.
    if (!request.map_name.empty()) written.map = write_map_file(request, source, plan, map);
    return written;
}

void print_extras(const repack_request& request, const repack_source& source, const extras_written& extras) {
    if (!request.patch_name.empty()) {
        print("patch: " + request.patch_name + " (" + mib_text(extras.patch.bytes) + "; applies to the old image of " +
              std::to_string(source.image.bytes) + " bytes)\n");
        print("  base:   " + image_figures_line(source.image_file, extras.patch.old_image) + "\n");
        print("  result: " + image_figures_line(source.new_image_file, extras.patch.new_image) + "\n");
        print("  notes for players: " + patch_notes_name(request.patch_name) + "\n");
    }
    if (!request.map_name.empty()) {
        // The size is rounded up to whole KiB: 1025 bytes shows as 2 KiB, and 0 bytes as 0 KiB.
        print("map: " + request.map_name + " (" + std::to_string(extras.map.runs) + " runs, " +
              std::to_string((extras.map.bytes + 1023) / 1024) + " KiB)\n");
    }
}

}  // namespace drovenna
