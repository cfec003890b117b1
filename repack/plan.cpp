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

sector_uses disc_uses(const repack_job& job) {
    sector_uses uses;
    expect_line_uses(uses, job.lines.size());
    for (const line_info& line : job.lines) add_line_use(uses, line_range(line));
    add_file_system_uses(job.file_systems, uses);
    add_fixed_use(uses, {job.table_first, job.table_first + sectors_of(job.table_size)});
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
std::vector<std::size_t> append_order(const repack_job& job) {
    std::vector<std::size_t> order(job.units.size());
    const std::vector<bool> named = units_records_follow(job);
    for (std::size_t u = 0; u < job.units.size(); ++u) order[u] = u;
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
void check_raw_growth(repack_job& job) {
    if (job.sheet && job.cue.tracks_after_data_in_file) {
        diagnose(job.found, job.image_name, 0, true,
                 "other tracks follow the data track in its file: data moved to the end would land among them; make "
                 "the replacements fit their old sectors");
        return;
    }
    unsigned char last[raw_sector_size];
    if (!read_last_raw_sector(job.image, last) || raw_sector_mode(last) != job.image.raw_mode) {
        diagnose(job.found, job.image_name, 0, true,
                 job.sheet ? "the data file's last sector is not a Mode " + std::to_string(job.image.raw_mode) +
                                 " sector, as the sheet's data track says: growing it would put data after what "
                                 "follows; make the replacements fit their old sectors"
                           : "the image's last sector is not a sector of its data track (audio after the data?): "
                             "growing it would put data after other tracks; give the image's .cue sheet");
        return;
    }
    const raw_sector_kind kind = examine_raw_sector(last, job.image.sectors - 1);
    if (kind == raw_sector_kind::bad_sync || kind == raw_sector_kind::bad_address) {
        diagnose(job.found, job.image_name, 0, true,
                 "the image's last sector is not a sector of its data track (" + raw_sector_kind_text(kind) +
                     "): growing it would put data after other tracks; give the image's .cue sheet");
    }
}

// Which replacements hold their line's old bytes. A whole unpacked folder
// given back holds thousands of them: two threads compare them, every other
// one each, as reading files from the page cache keeps a processor busy.
void compare_with_image(repack_job& job, const std::vector<std::size_t>& to_compare) {
    on_two_threads([&](int part) {
        for (std::size_t k = static_cast<std::size_t>(part); k < to_compare.size(); k += 2) {
            replacement& r = job.replaced[to_compare[k]];
            if (file_equals_sectors(r.file, r.size, job.image, job.lines[r.line].first)) r.where = placement::unchanged;
        }
    });
}

}  // namespace

void find_unchanged(repack_job& job) {
    std::vector<std::size_t> to_compare;
    for (std::size_t i = 0; i < job.replaced.size(); ++i) {
        replacement& r = job.replaced[i];
        const line_info& line = job.lines[r.line];
        if (line_end(line) > job.image.sectors) {
            diagnose(job.found, job.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the old data (sectors " + sector_text(line.first) + "-" + sector_text(line_end(line) - 1) +
                         ") lies beyond the end of the image, which holds " + std::to_string(job.image.sectors) +
                         " sectors: is the image this table's disc, and whole?");
            continue;
        }
        r.where = placement::moved;
        // A file whose stamp still holds is what the record says it is,
        // without a read: the disc's bytes, or bytes of a known digest.
        if (const stamped_file* known = trusted_stamp(job.stamps, r.relative, r.stamp)) {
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
    compare_with_image(job, to_compare);
}

void check_old_sectors(repack_job& job) {
    if (job.image.layout != image_layout::raw) return;
    std::vector<unsigned char> data(static_cast<std::size_t>(512 * sector_size));
    for (const replacement& r : job.replaced) {
        const line_info& line = job.lines[r.line];
        if (r.where == placement::unchanged || line_end(line) > job.image.sectors) continue;
        for (std::int64_t first = line.first; first < line_end(line); first += 512) {
            const std::int64_t count = std::min<std::int64_t>(512, line_end(line) - first);
            const sector_outcome outcome = read_sectors(job.image, first, count, data.data());
            if (outcome.ok()) continue;
            diagnose(job.found, job.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "sector " + sector_text(outcome.bad_sector) +
                         " of the old data is not a data sector of 2048 "
                         "bytes (" +
                         raw_sector_kind_text(outcome.kind) + "): lbarepack never writes over it");
            break;
        }
    }
}

void form_units(repack_job& job) {
    for (std::size_t i = 0; i < job.replaced.size(); ++i) {
        replacement& r = job.replaced[i];
        if (r.where == placement::unchanged) continue;
        const line_info& line = job.lines[r.line];
        bool joined = false;
        for (std::size_t u = 0; u < job.units.size() && !joined && line.size > 0; ++u) {
            unit& candidate = job.units[u];
            const replacement& leader = job.replaced[candidate.leader];
            const line_info& leader_line = job.lines[leader.line];
            if (line_range(leader_line) == line_range(line) && leader.size == r.size &&
                same_file_bytes(leader.file, r.file, r.size)) {
                r.unit = u;
                ++candidate.lines;
                joined = true;
            }
        }
        if (joined) continue;
        r.unit = job.units.size();
        job.units.push_back({i, line.first, sectors_of(line.size), 1, false});
    }
}

void place_units(repack_job& job) {
    sector_uses uses = disc_uses(job);
    std::int64_t next = job.append_first;
    for (std::size_t u : append_order(job)) {
        unit& placed = job.units[u];
        replacement& leader = job.replaced[placed.leader];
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
    job.data_end = next > job.append_first ? next : 0;
    job.new_end = job.data_end > 0 ? image_end_after_growth(job.file_systems, job.data_end) : 0;
    for (replacement& r : job.replaced) {
        if (r.where == placement::unchanged) continue;
        r.where = job.replaced[job.units[r.unit].leader].where;
        r.new_first = job.replaced[job.units[r.unit].leader].new_first;
        if (r.new_first >= max_table_sector || (r.new_first - job.base) * sector_size >= listing_field_limit) {
            diagnose(job.found, job.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the new sector " + sector_text(r.new_first) +
                         " does not fit the table's 24-bit sector field and the listing's data offset");
        }
    }
}

void check_growth(repack_job& job) {
    check_moves(job.file_systems, extent_moves(job), job.found, job.image_name);
    // Capacities count data bytes: 2048 a sector, also in a raw image.
    const bool raw = job.image.layout == image_layout::raw;
    const std::int64_t old_bytes = raw ? job.image.sectors * sector_size : job.image.bytes;
    const std::int64_t new_bytes = job.new_end * sector_size;
    if (new_bytes <= old_bytes) return;
    if (raw) check_raw_growth(job);
    if (has_second_layer(job.file_systems)) {
        diagnose(job.found, job.image_name, 0, true,
                 "the image holds a second layer after the first volume: data moved to its end would land in the "
                 "second layer; make the replacements fit their old sectors");
    }
    if (old_bytes <= dvd_capacity && new_bytes > dvd_capacity) {
        diagnose(job.found, job.image_name, 0, false,
                 "the new image, " + std::to_string(new_bytes) +
                     " bytes, no longer fits a single-layer DVD (4,700,372,992 bytes)");
    }
    if (old_bytes <= cd_capacity && new_bytes > cd_capacity) {
        diagnose(
            job.found, job.image_name, 0, false,
            "the new image, " + std::to_string(new_bytes) + " bytes, no longer fits an 80-minute CD (360,000 sectors)");
    }
}

bool prepare_repack(repack_job& job, const check_verdict& check) {
    index_lines(job, check.lines);
    match_files(job);
    if (job.found.errors > 0) return false;
    confirm_paths(job);
    take_file_systems(job);
    // Moved data goes after the image's last sector (a partial one of an
    // .iso included) and after the volume's end.
    const std::int64_t image_end =
        job.image.layout == image_layout::raw ? job.image.sectors : sectors_of(job.image.bytes);
    job.append_first = std::max(image_end, job.file_systems.volume_sectors);
    find_table(job);
    return job.found.errors == 0;
}

bool plan_changes(repack_job& job) {
    find_unchanged(job);
    check_old_sectors(job);
    if (job.found.errors > 0) return false;
    form_units(job);
    place_units(job);
    check_growth(job);
    warn_of_records_left(job);
    return job.found.errors == 0;
}

}  // namespace drovenna
