/*
 * Builds the disc map drawn after a repack. repack_map sets the caption and the disc's size.
 * add_structures then lays down the file systems' own areas and the new table, and add_lines
 * places every listing line. The disc is sized to the larger of the plan's new end and the old
 * image, so a plan that ends early still shows the whole old image. add_lines walks the listing in
 * order while it steps one cursor through plan.replaced, which works only because both run in line
 * order.
 */
#include "repack_map.hpp"

#include <algorithm>

#include "files.hpp"
#include "paths.hpp"
#include "rebuild.hpp"
#include "volume_start.hpp"

namespace drovenna {

namespace {

void add_structures(disc_map& map, const repack_request& request, const repack_source& source,
                    const repack_plan& plan) {
    const disc_file_systems& fs = source.file_systems;
    add_map_structure(map, "system area", 0, first_volume_descriptor_sector);
    // The descriptors run from the first descriptor sector to descriptors_end; the max keeps an
    // end below that start from giving a negative length.
    add_map_structure(map, "volume descriptors", first_volume_descriptor_sector,
                      std::max<std::int64_t>(0, fs.iso.descriptors_end - first_volume_descriptor_sector));
    for (const volume_descriptor& d : fs.iso.descriptors) {
        for (std::int64_t table : d.path_tables) {
            // A table sector of zero marks an absent path table and is skipped; each present one
            // takes at least one sector, even when its size is zero.
            if (table > 0)
                add_map_structure(map, "path table", table, std::max<std::int64_t>(1, sectors_of(d.path_table_size)));
        }
    }
    for (auto [first, end] : fs.iso.directory_extents) add_map_structure(map, "directory", first, end - first);
    if (fs.udf_present && fs.udf.usable) {
        for (auto [first, end] : fs.udf.structures) add_map_structure(map, "UDF structures", first, end - first);
    }
    add_map_structure(map, "table " + std::string(paths::file_name(request.table_name)), plan.table_first,
                      sectors_of(plan.table_size));
}

// Every line where it lies after the repack; the replacements are sorted by line.
void add_lines(disc_map& map, const repack_request& request, const repack_source& source, const repack_plan& plan) {
    std::size_t next = 0;
    for_each_listing_line(request.listing_name, [&](std::int64_t number, const listing_entry&, const path_text& path) {
        const line_info& line = source.lines[static_cast<std::size_t>(number - 1)];
        const replacement* r = nullptr;
        if (next < plan.replaced.size() && static_cast<std::int64_t>(plan.replaced[next].line) + 1 == number) {
            r = &plan.replaced[next++];
        }
        if (r == nullptr || r->where == placement::unchanged) {
            add_map_line(map, number, path.bytes, line.first, line.size);
        } else if (r->where == placement::in_place) {
            add_map_line(map, number, path.bytes, line.first, r->size, map_kind::in_place);
        } else {
            add_map_line(map, number, path.bytes, r->new_first, r->size, map_kind::moved);
            // A moved file is drawn twice: at its new extent, and at its old sectors, whose count
            // is rounded up from the old size.
            add_map_old_place(map, number, path.bytes, line.first, sectors_of(line.size));
        }
    });
}

}  // namespace

disc_map repack_map(const repack_request& request, const repack_source& source, const repack_plan& plan) {
    disc_map map;
    map.repack = true;
    map.caption = "Disc map of " + request.new_image_name + " after the repack";
    map.disc_sectors = std::max(plan.new_end, source.image.sectors);
    add_structures(map, request, source, plan);
    add_lines(map, request, source, plan);
    return map;
}

}  // namespace drovenna
