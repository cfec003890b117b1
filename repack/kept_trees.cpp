/*
 * Takes the old image's file systems from the work folder's record when one is named and it is
 * read for this image's identity, else walks the image. `file_systems_walked` carries which way
 * was taken from take_file_systems to keep_file_systems, which writes a record only after a walk,
 * so a record that was read is not written again.
 */
#include "kept_trees.hpp"

#include "file_systems_record.hpp"

namespace drovenna {

void take_file_systems(const repack_request& request, repack_source& source, diagnostics& found) {
    // Set first and cleared only when a record is read, so the long form, with no record name,
    // always walks.
    source.file_systems_walked = true;
    if (!request.file_systems_name.empty()) {
        const image_record identity = record_of_image(source.image_file, source.image.file);
        if (std::optional<disc_file_systems> kept =
                read_file_systems_record(request.file_systems_name, identity, source.image)) {
            source.file_systems = std::move(*kept);
            source.file_systems_walked = false;
        }
    }
    if (source.file_systems_walked) source.file_systems = walk_file_systems(source.image);
    report_file_system_problems(source.file_systems, found, request.image_name);
}

void keep_file_systems(const repack_request& request, const repack_source& source) {
    if (request.file_systems_name.empty() || !source.file_systems_walked) return;
    write_file_systems_record(request.file_systems_name, record_of_image(source.image_file, source.image.file),
                              source.image, source.file_systems);
}

}  // namespace drovenna
