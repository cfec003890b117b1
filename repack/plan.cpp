#include "plan.hpp"

#include <algorithm>

#include "files.hpp"
#include "hex.hpp"
#include "kept_trees.hpp"
#include "listing.hpp"
#include "matching.hpp"
#include "placement.hpp"
#include "platform.hpp"
#include "raw_sector.hpp"
#include "record_moves.hpp"
#include "table_place.hpp"
#include "two_threads.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t max_table_sector = std::int64_t{1} << 24;  // the table's 24-bit sector field
constexpr std::int64_t dvd_capacity = 4'700'372'992;
constexpr std::int64_t cd_capacity = 360'000 * sector_size;

std::string sector_text(std::int64_t sector) { return hex_text(sector, 6); }

sector_range line_range(const line_info& line) { return {line.first, line_end(line)}; }

sector_uses disc_uses(const repack_source& source, const repack_plan& plan) {
    sector_uses uses;
    expect_line_uses(uses, source.lines.size());
    for (const line_info& line : source.lines) add_line_use(uses, line_range(line));
    add_file_system_uses(source.file_systems, uses);
    add_fixed_use(uses, {plan.table_first, plan.table_first + sectors_of(plan.table_size)});
    seal_uses(uses);
    return uses;
}

// The order in which moved units are appended: data that only the game's
// table knows (lines inside a container) first, files of the file systems'
// trees after it, so that the last data appended is a file the trees name
// (UDF readers take the volume to end after the last extent it names, and
// the anchor that follows the moved data is where they look next). A unit
// whose old extent the trees name counts as theirs only when their records
// follow it (record_moves.hpp).
std::vector<std::size_t> append_order(const repack_source& source, const repack_plan& plan) {
    std::vector<std::size_t> order(plan.units.size());
    const std::vector<bool> named = units_records_follow(source, plan);
    for (std::size_t u = 0; u < plan.units.size(); ++u) order[u] = u;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return !named[a] && named[b]; });
    return order;
}

// The raw image's last sector, whole; false when it cannot be read, or when
// the image has no sector at all (then there is none to read).
bool read_last_raw_sector(const disc_image& image, unsigned char* last) {
    if (image.sectors == 0) return false;
    std::int64_t got = 0;
    const int code = platform::read_at(image.file, (image.sectors - 1) * raw_sector_size, last, raw_sector_size, got);
    return code == 0 && got == raw_sector_size;
}

// A raw image grows at the end of its data track: nothing may follow the
// track in its file, and the file must end with a sector of the track's mode.
void check_raw_growth(const repack_request& request, const repack_source& source, diagnostics& found) {
    if (source.sheet && source.cue.tracks_after_data_in_file) {
        diagnose(found, request.image_name, 0, true,
                 "other tracks follow the data track in its file: data moved to the end would land among them; make "
                 "the replacements fit their old sectors");
        return;
    }
    unsigned char last[raw_sector_size];
    if (!read_last_raw_sector(source.image, last) || raw_sector_mode(last) != source.image.raw_mode) {
        diagnose(found, request.image_name, 0, true,
                 source.sheet ? "the data file's last sector is not a Mode " + std::to_string(source.image.raw_mode) +
                                    " sector, as the sheet's data track says: growing it would put data after what "
                                    "follows; make the replacements fit their old sectors"
                              : "the image's last sector is not a sector of its data track (audio after the data?): "
                                "growing it would put data after other tracks; give the image's .cue sheet");
        return;
    }
    const raw_sector_kind kind = examine_raw_sector(last, source.image.sectors - 1);
    if (kind == raw_sector_kind::bad_sync || kind == raw_sector_kind::bad_address) {
        diagnose(found, request.image_name, 0, true,
                 "the image's last sector is not a sector of its data track (" + raw_sector_kind_text(kind) +
                     "): growing it would put data after other tracks; give the image's .cue sheet");
    }
}

// Which replacements hold their line's old bytes. A whole unpacked folder
// given back holds thousands of them: two threads compare them, every other
// one each, as reading files from the page cache keeps a processor busy.
void compare_with_image(const repack_source& source, repack_plan& plan, const std::vector<std::size_t>& to_compare) {
    on_two_threads([&](int part) {
        for (std::size_t k = static_cast<std::size_t>(part); k < to_compare.size(); k += 2) {
            replacement& r = plan.replaced[to_compare[k]];
            if (file_equals_sectors(r.file, r.size, source.image, source.lines[r.line].first))
                r.where = placement::unchanged;
        }
    });
}

}  // namespace

void find_unchanged(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found) {
    std::vector<std::size_t> to_compare;
    for (std::size_t i = 0; i < plan.replaced.size(); ++i) {
        replacement& r = plan.replaced[i];
        const line_info& line = source.lines[r.line];
        if (line_end(line) > source.image.sectors) {
            diagnose(found, request.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the old data (sectors " + sector_text(line.first) + "-" + sector_text(line_end(line) - 1) +
                         ") lies beyond the end of the image, which holds " + std::to_string(source.image.sectors) +
                         " sectors: is the image this table's disc, and whole?");
            continue;
        }
        r.where = placement::moved;
        // A file whose stamp still holds is what the record says it is,
        // without a read: the disc's bytes, or bytes of a known digest.
        if (const stamped_file* known = trusted_stamp(source.stamps, r.relative, r.stamp)) {
            if (known->disc_bytes && r.size == line.size) {
                r.where = placement::unchanged;
                continue;
            }
            if (!known->disc_bytes) {
                r.digest_known = true;
                r.known_digest = known->digest;
                continue;
            }
        }
        if (r.size == line.size) to_compare.push_back(i);
    }
    compare_with_image(source, plan, to_compare);
}

void check_old_sectors(const repack_request& request, const repack_source& source, const repack_plan& plan,
                       diagnostics& found) {
    if (source.image.layout != image_layout::raw) return;
    std::vector<unsigned char> data(static_cast<std::size_t>(512 * sector_size));
    for (const replacement& r : plan.replaced) {
        const line_info& line = source.lines[r.line];
        if (r.where == placement::unchanged || line_end(line) > source.image.sectors) continue;
        for (std::int64_t first = line.first; first < line_end(line); first += 512) {
            const std::int64_t count = std::min<std::int64_t>(512, line_end(line) - first);
            const sector_outcome outcome = read_sectors(source.image, first, count, data.data());
            if (outcome.ok()) continue;
            diagnose(found, request.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "sector " + sector_text(outcome.bad_sector) +
                         " of the old data is not a data sector of 2048 "
                         "bytes (" +
                         raw_sector_kind_text(outcome.kind) + "): lbarepack never writes over it");
            break;
        }
    }
}

void form_units(const repack_source& source, repack_plan& plan) {
    for (std::size_t i = 0; i < plan.replaced.size(); ++i) {
        replacement& r = plan.replaced[i];
        if (r.where == placement::unchanged) continue;
        const line_info& line = source.lines[r.line];
        bool joined = false;
        for (std::size_t u = 0; u < plan.units.size() && !joined && line.size > 0; ++u) {
            unit& candidate = plan.units[u];
            const replacement& leader = plan.replaced[candidate.leader];
            const line_info& leader_line = source.lines[leader.line];
            if (line_range(leader_line) == line_range(line) && leader.size == r.size &&
                same_file_bytes(leader.file, r.file, r.size)) {
                r.unit = u;
                ++candidate.lines;
                joined = true;
            }
        }
        if (joined) continue;
        r.unit = plan.units.size();
        plan.units.push_back({i, line.first, sectors_of(line.size), 1, false});
    }
}

void place_units(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found) {
    sector_uses uses = disc_uses(source, plan);
    std::int64_t next = plan.append_first;
    for (std::size_t u : append_order(source, plan)) {
        unit& placed = plan.units[u];
        replacement& leader = plan.replaced[placed.leader];
        sector_range old{placed.old_first, placed.old_first + placed.old_sectors};
        placed.owns_old = free_for_rewrite(uses, old, placed.lines);
        // An empty replacement needs no sector: it keeps its offset, wherever that lies.
        if ((placed.owns_old && sectors_of(leader.size) <= placed.old_sectors) || leader.size == 0) {
            leader.where = placement::in_place;
            leader.new_first = placed.old_first;
        } else {
            leader.where = placement::moved;
            leader.new_first = next;
            next += sectors_of(leader.size);
        }
    }
    // The image grows only when data was appended.
    plan.data_end = next > plan.append_first ? next : 0;
    plan.new_end = plan.data_end > 0 ? image_end_after_growth(source.file_systems, plan.data_end) : 0;
    for (replacement& r : plan.replaced) {
        if (r.where == placement::unchanged) continue;
        r.where = plan.replaced[plan.units[r.unit].leader].where;
        r.new_first = plan.replaced[plan.units[r.unit].leader].new_first;
        if (r.new_first >= max_table_sector || (r.new_first - source.base) * sector_size >= listing_field_limit) {
            diagnose(found, request.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the new sector " + sector_text(r.new_first) +
                         " does not fit the table's 24-bit sector field and the listing's data offset");
        }
    }
}

void check_growth(const repack_request& request, const repack_source& source, const repack_plan& plan,
                  diagnostics& found) {
    check_moves(source.file_systems, extent_moves(source, plan), found, request.image_name);
    // Capacities count data bytes: 2048 a sector, also in a raw image.
    const bool raw = source.image.layout == image_layout::raw;
    const std::int64_t old_bytes = raw ? source.image.sectors * sector_size : source.image.bytes;
    const std::int64_t new_bytes = plan.new_end * sector_size;
    if (new_bytes <= old_bytes) return;
    if (raw) check_raw_growth(request, source, found);
    if (has_second_layer(source.file_systems)) {
        diagnose(found, request.image_name, 0, true,
                 "the image holds a second layer after the first volume: data moved to its end would land in the "
                 "second layer; make the replacements fit their old sectors");
    }
    if (old_bytes <= dvd_capacity && new_bytes > dvd_capacity) {
        diagnose(found, request.image_name, 0, false,
                 "the new image, " + std::to_string(new_bytes) +
                     " bytes, no longer fits a single-layer DVD (4,700,372,992 bytes)");
    }
    if (old_bytes <= cd_capacity && new_bytes > cd_capacity) {
        diagnose(
            found, request.image_name, 0, false,
            "the new image, " + std::to_string(new_bytes) + " bytes, no longer fits an 80-minute CD (360,000 sectors)");
    }
}

bool prepare_repack(const repack_request& request, const check_verdict& check, repack_source& source, repack_plan& plan,
                    diagnostics& found) {
    plan.replaced = match_files(request, index_lines(request.listing_name, check.lines, source), found);
    if (found.errors > 0) return false;
    confirm_paths(request, source, plan.replaced, found);
    take_file_systems(request, source, found);
    // Moved data goes after the image's last sector (a partial one of an
    // .iso included) and after the volume's end.
    const std::int64_t image_end =
        source.image.layout == image_layout::raw ? source.image.sectors : sectors_of(source.image.bytes);
    plan.append_first = std::max(image_end, source.file_systems.volume_sectors);
    find_table(request, source, plan, found);
    return found.errors == 0;
}

bool plan_changes(const repack_request& request, const repack_source& source, repack_plan& plan, diagnostics& found) {
    find_unchanged(request, source, plan, found);
    check_old_sectors(request, source, plan, found);
    if (found.errors > 0) return false;
    form_units(source, plan);
    place_units(request, source, plan, found);
    check_growth(request, source, plan, found);
    warn_of_records_left(request, source, plan, found);
    return found.errors == 0;
}

}  // namespace drovenna
