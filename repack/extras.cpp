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

patch_written write_patch_file(const repack_job& job, patch_checksums& sums, const std::string& image,
                               temporary_file& temp) {
    open_file patch;
    patch.file = make_beside(temp, job.patch_name, "patch");
    patch.open = true;
    const std::int64_t unit = layout_sector_bytes(job.image.layout);
    const patch_written written =
        write_patch(sums, image, written_byte_ranges(changed_sectors(job), unit), patch.file, temp.path,
                    job.base_hashes ? &*job.base_hashes : nullptr);
    verify_patch(temp.path, job.image.bytes, image, file_size(image));
    return written;
}

// The notes for players, named after the files as they will have them.
void write_notes_file(const repack_job& job, const patch_written& patch, temporary_file& temp) {
    const std::string notes_name = patch_notes_name(job.patch_name);
    out_channel& out = adopt_out(make_beside(temp, notes_name, "notes"));
    output_bytes(out, patch_notes_text(std::string(paths::file_name(job.image_file)), patch.old_image,
                                       std::string(paths::file_name(job.patch_name)),
                                       std::string(paths::file_name(job.new_image_file)), patch.new_image, job.sheet));
    close_out(out);
}

map_written write_map_file(const repack_job& job, temporary_file& temp) {
    disc_map map = repack_map(job);
    out_channel& out = adopt_out(make_beside(temp, job.map_name, "map"));
    map_written written = write_disc_map(map, out);
    close_out(out);
    return written;
}

}  // namespace

void start_patch(const repack_job& job, patch_checksums& sums) {
    if (!job.patch_name.empty()) start_old_checksums(sums, job.image_file);
}

extras_written write_extras(const repack_job& job, patch_checksums& sums, const std::string& image,
                            temporary_file& patch, temporary_file& notes, temporary_file& map) {
    extras_written written;
    if (!job.patch_name.empty()) {
        written.patch = write_patch_file(job, sums, image, patch);
        write_notes_file(job, written.patch, notes);
    }
    if (!job.map_name.empty()) written.map = write_map_file(job, map);
    return written;
}

void print_extras(const repack_job& job, const extras_written& extras) {
    if (!job.patch_name.empty()) {
        print("patch: " + job.patch_name + " (" + mib_text(extras.patch.bytes) + "; applies to the old image of " +
              std::to_string(job.image.bytes) + " bytes)\n");
        print("  base:   " + image_figures_line(job.image_file, extras.patch.old_image) + "\n");
        print("  result: " + image_figures_line(job.new_image_file, extras.patch.new_image) + "\n");
        print("  notes for players: " + patch_notes_name(job.patch_name) + "\n");
    }
    if (!job.map_name.empty()) {
        print("map: " + job.map_name + " (" + std::to_string(extras.map.runs) + " runs, " +
              std::to_string((extras.map.bytes + 1023) / 1024) + " KiB)\n");
    }
}

}  // namespace drovenna
