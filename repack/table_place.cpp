/*
 * Finds the sector where the table file lies on the old image, and stores it with the table's size
 * in the plan. It first looks among the file systems' extents of exactly the table's size and
 * compares their sectors with the file. Only when none matches does it scan every sector of the
 * image. Exactly one place is accepted. Finding no place, or two or more, is reported as a
 * diagnostic and leaves table_first as it was.
 */
#include "table_place.hpp"

#include <algorithm>
#include <vector>

#include "files.hpp"
#include "hex.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t block_sectors = 512;  // 1 MiB a read of the scan
constexpr std::int64_t block_bytes = block_sectors * sector_size;

std::vector<std::int64_t> places_in_file_systems(const std::string& table_name, std::int64_t table_size,
                                                 const repack_source& source) {
    std::vector<std::int64_t> places;
    for (const file_extent& file : file_extents(source.file_systems)) {
        // The length must match exactly before the costlier byte comparison is made.
        if (file.length != table_size) continue;
        if (file_equals_sectors(table_name, table_size, source.image, file.first)) places.push_back(file.first);
    }
    return places;
}

// A scan of every sector start, a block at a time, for the table's first
// bytes; stops at the second place found.
std::vector<std::int64_t> places_anywhere(const std::string& table_name, std::int64_t table_size,
                                          const disc_image& image) {
    std::vector<std::int64_t> places;
    open_file table;
    open_reading(table, table_name);
    // Only the first sector's worth of the table is compared as a quick filter; a table shorter
    // than a sector uses its whole length.
    std::int64_t head_size = std::min(sector_size, table_size);
    std::vector<unsigned char> head(static_cast<std::size_t>(head_size)), block(block_bytes);
    read_exactly(table.file, table_name, 0, head.data(), head_size);
    // This is the last start from which the whole table still fits before the image's end. When
    // the table is larger than the image it is negative, and nothing is scanned.
    const std::int64_t last = image.sectors - sectors_of(table_size);
    // The stop at two places is checked only between blocks, so one block may add more; only the
    // first two are used.
    for (std::int64_t first = 0; first <= last && places.size() < 2; first += block_sectors) {
        std::int64_t count = std::min(block_sectors, image.sectors - first);
        // A block that cannot be read is skipped, so a table lying in it is not found.
        if (!read_sectors(image, first, count, block.data()).ok()) continue;
        // The block may reach past last; starts beyond it are not tried, because the table could
        // not fit there.
        for (std::int64_t s = 0; s < count && first + s <= last; ++s) {
            const unsigned char* at = block.data() + s * sector_size;
            if (std::equal(head.begin(), head.end(), at) &&
                file_equals_sectors(table_name, table_size, image, first + s)) {
                places.push_back(first + s);
            }
        }
    }
    return places;
}

}  // namespace

void find_table(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found) {
    const std::string& table_name = request.table_name;
    plan.table_size = file_size(table_name);
    // An empty table is refused at once, before any search.
    if (plan.table_size == 0) {
        diagnose(found, table_name, 0, true, "the table is empty: it cannot be found on the disc");
        return;
    }
    std::vector<std::int64_t> places = places_in_file_systems(table_name, plan.table_size, source);
    // The scan runs only when no file extent matched.
    if (places.empty()) places = places_anywhere(table_name, plan.table_size, source.image);
    if (places.size() == 1) {
        plan.table_first = places[0];
        return;
    }
    // With two or more places, only the first two are named in the message.
    diagnose(found, request.image_name, 0, true,
             places.empty()
                 ? "the table " + table_name + " is nowhere on this disc: is it this disc's table?"
                 : "the table " + table_name + " lies on the disc more than once (sectors " + hex_text(places[0], 6) +
                       " and " + hex_text(places[1], 6) + "): the one the game reads cannot be told");
}

}  // namespace drovenna
