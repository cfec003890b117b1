#include "kept_trees.hpp"

#include "file_systems_record.hpp"

namespace drovenna {

void take_file_systems(repack_job& job) {
    job.file_systems_walked = true;
    if (!job.file_systems_name.empty()) {
        const image_record identity = record_of_image(job.image_file, job.image.file);
        if (std::optional<disc_file_systems> kept =
                read_file_systems_record(job.file_systems_name, identity, job.image)) {
            job.file_systems = std::move(*kept);
            job.file_systems_walked = false;
        }
    }
    if (job.file_systems_walked) job.file_systems = walk_file_systems(job.image);
    report_file_system_problems(job.file_systems, job.found, job.image_name);
}

void keep_file_systems(const repack_job& job) {
    if (job.file_systems_name.empty() || !job.file_systems_walked) return;
    write_file_systems_record(job.file_systems_name, record_of_image(job.image_file, job.image.file), job.image,
                              job.file_systems);
}

}  // namespace drovenna
