#include "in_place.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "channel.hpp"
#include "error.hpp"
#include "file_systems_record.hpp"
#include "kept_trees.hpp"
#include "program.hpp"
#include "raw_sector.hpp"
#include "volume_start.hpp"
#include "writing.hpp"

namespace drovenna {

namespace {

image_record record_of_path(const std::string& path) {
    image_record record;
    if (int code = platform::full_path(path, record.path)) raise_file_error(path, code);
    record.stamp = stamp_of_named_file(path);
    return record;
}

sector_range unit_range(const repack_plan& plan, const unit& u) {
    const replacement& r = plan.replaced[u.leader];
    return {r.new_first, r.new_first + sectors_of(r.size)};
}

// What the record says of a unit's write, as this run would write it.
file_write_record unit_record(const repack_plan& plan, const unit& u, std::uint64_t digest) {
    const file_write w = unit_file_write(plan, u);
    const replacement& r = plan.replaced[u.leader];
    return {w.first, sectors_of(w.size), w.size, static_cast<int>(w.marks), w.zero_tail, digest, r.relative};
}

// The sectors held while the image is updated: what readers look at first.
std::vector<std::int64_t> held_sectors(const repack_source& source) {
    std::vector<std::int64_t> held = {first_volume_descriptor_sector};
    if (source.file_systems.udf_present && udf_anchor_sector < source.image.sectors) held.push_back(udf_anchor_sector);
    return held;
}

// Why the last new image cannot be updated in place; empty when it can.
std::string why_whole(const repack_request& request, const repack_source& source, repack_loop& loop,
                      bool target_present) {
    if (request.whole_asked) return "--whole was given";
    std::string why;
    if (!read_last_repack(request.last_repack_name, loop.last, why)) return why;
    if (!loop.last.done) return "the last update of it did not finish";
    const image_record image = record_of_image(source.image_file, source.image.file);
    if (image.path != loop.last.image.path || !(image.stamp == loop.last.image.stamp)) {
        return "the last repack read another image, or the image changed since";
    }
    if (!target_present) return "there is no new image of that name yet";
    if (!loop.target.open) return "it cannot be opened for writing";
    std::string target;
    if (int code = platform::full_path(source.new_image_file, target)) raise_file_error(source.new_image_file, code);
    if (target != loop.last.new_image.path) return "the last repack made another new image";
    platform::file_stamp now;
    if (int code = platform::stamp_of_file(loop.target.file, now)) raise_file_error(source.new_image_file, code);
    if (!(now == loop.last.new_image.stamp)) return "it changed since the last repack";
    return "";
}

// The old image's figures that the record keeps, if it read the same image
// and the image's stamp still holds.
std::optional<image_hashes> recorded_base(const repack_source& source, const last_repack& last) {
    if (!last.base || last.base->bytes != source.image.bytes || last.image.path.empty()) return std::nullopt;
    const image_record image = record_of_image(source.image_file, source.image.file);
    if (image.path != last.image.path || !(image.stamp == last.image.stamp)) return std::nullopt;
    return last.base;
}

// The new image's length: the old image's, or its grown end, or the end of
// a write past either.
std::int64_t new_length(const repack_source& source, const repack_plan& plan) {
    const std::int64_t ub = layout_sector_bytes(source.image.layout);
    const bool raw = source.image.layout == image_layout::raw;
    std::int64_t length = std::max(source.image.bytes, plan.new_end * ub);
    auto written_to = [&](std::int64_t first, std::int64_t size, bool whole_sectors) {
        const std::int64_t end = raw || whole_sectors ? (first + sectors_of(size)) * ub : first * ub + size;
        length = std::max(length, end);
    };
    for (const unit& u : plan.units) {
        const file_write w = unit_file_write(plan, u);
        written_to(w.first, w.size, w.zero_tail);
        if (plan.replaced[u.leader].where == placement::in_place && u.owns_old) {
            length = std::max(length, (u.old_first + u.old_sectors) * ub);
        }
    }
    written_to(plan.table_first, plan.table_size, false);
    return length;
}

bool record_before(const file_write_record& a, const file_write_record& b) {
    return std::tie(a.first, a.count, a.size, a.marks, a.zero_tail, a.digest, a.path) <
           std::tie(b.first, b.count, b.size, b.marks, b.zero_tail, b.digest, b.path);
}

// Units whose write the last plan made with the same bytes at the same
// place: their sectors are right already. (Sorted and searched: a whole
// folder retranslated has thousands of them.)
void find_kept_units(const last_repack& last, repack_plan& plan) {
    std::vector<file_write_record> written = last.files;
    std::sort(written.begin(), written.end(), record_before);
    const std::vector<sector_range> others = joined_ranges(last.others);
    for (unit& u : plan.units) {
        const replacement& r = plan.replaced[u.leader];
        if (!r.digest_known || r.size == 0) continue;
        const file_write_record wanted = unit_record(plan, u, r.known_digest);
        const sector_range range = unit_range(plan, u);
        auto other = std::lower_bound(others.begin(), others.end(), range,
                                      [](const sector_range& a, const sector_range& b) { return a.end <= b.first; });
        u.kept = std::binary_search(written.begin(), written.end(), wanted, record_before) &&
                 (other == others.end() || other->first >= range.end);
    }
}

// The sectors the last plan wrote that this one leaves to the old image,
// or writes over only in part: given back their old bytes first, so that
// every write of this plan finds what a copy of the old image would hold.
std::vector<sector_range> sectors_to_restore(const repack_source& source, const repack_plan& plan,
                                             const last_repack& last) {
    std::vector<sector_range> dirty = last.others, covered;
    for (const file_write_record& f : last.files) dirty.push_back({f.first, f.first + f.count});
    for (const unit& u : plan.units) {
        const sector_range range = unit_range(plan, u);
        if (u.kept) {
            covered.push_back(range);
            continue;
        }
        // A file's write makes its sectors whole but for the last one's
        // rest, which it keeps unless it zeroes it.
        const file_write w = unit_file_write(plan, u);
        covered.push_back({range.first, w.zero_tail ? range.end : range.end - 1});
    }
    for (std::int64_t s : held_sectors(source)) covered.push_back({s, s + 1});
    return ranges_without(joined_ranges(dirty), joined_ranges(covered));
}

// The old image's bytes of the sectors, and zeros past its end.
std::int64_t restore_sectors(const repack_source& source, repack_loop& loop, const std::vector<sector_range>& ranges,
                             std::int64_t length) {
    const std::int64_t ub = layout_sector_bytes(source.image.layout);
    std::int64_t sectors = 0;
    for (const sector_range& r : ranges) {
        const std::int64_t from = r.first * ub, to = std::min(r.end * ub, length);
        if (from >= to) continue;
        const std::int64_t copied_end = std::min(to, std::max(from, source.image.bytes));
        if (copied_end > from) {
            std::int64_t copied = 0;
            const std::int64_t count = copied_end - from;
            if (int code = platform::copy_range(source.image.file, from, loop.target.file, from, count, copied)) {
                raise_file_error(source.new_image_file, code);
            }
            if (copied != count) fail(source.image_file + ": the image ended early");
        }
        if (to > copied_end) write_zeros(loop.target.file, source.new_image_file, copied_end, to - copied_end);
        sectors += (to - from + ub - 1) / ub;
    }
    return sectors;
}

// The record says "updating" before the image's first byte changes.
void mark_updating(const repack_request& request, repack_loop& loop) {
    loop.last.done = false;
    write_last_repack(request.last_repack_name, loop.last);
}

// Made unreadable: a sector of zeros (a whole data sector in a raw image,
// so that the update can write it again), then held until the end.
void hold_first_sectors(const repack_source& source, sector_file& image) {
    unsigned char zeros[sector_size] = {};
    for (std::int64_t s : held_sectors(source)) {
        write_data_sector(image, s, zeros);
        held_sector held;
        held.sector = s;
        if (!read_sectors(source.image, s, 1, held.data.data()).ok()) {
            fail(source.image_file + ": sector " + std::to_string(s) + " cannot be read");
        }
        image.held.push_back(held);
    }
}

void release_held_sectors(sector_file& image) {
    std::vector<held_sector> held = std::move(image.held);
    image.held.clear();
    for (const held_sector& h : held) write_data_sector(image, h.sector, h.data.data());
}

// A write past the length found beforehand would mean that the length
// was found wrong: the update fails (and stays marked) rather than leave
// an image that might differ from a whole repack's.
void check_length(const repack_source& source, const repack_loop& loop, std::int64_t length) {
    std::int64_t size = 0;
    if (int code = platform::size_of_file(loop.target.file, size)) raise_file_error(source.new_image_file, code);
    if (size != length) {
        fail(source.new_image_file + ": the image updated in place is " + std::to_string(size) + " bytes, not " +
             std::to_string(length) + "; run lbarepack again to write it whole");
    }
}

std::int64_t sectors_in(const std::vector<sector_range>& ranges) {
    std::int64_t count = 0;
    for (const sector_range& r : ranges) count += r.end - r.first;
    return count;
}

}  // namespace

void open_loop(const repack_request& request, repack_source& source, repack_loop& loop) {
    const bool present = platform::type_of_path(source.new_image_file) == platform::entry_type::regular;
    if (present) {
        const int code = platform::open_for_update_alone(source.new_image_file, loop.target.file);
        if (code == platform::held_open_code()) {
            fail(source.new_image_file +
                 ": another program has this file open (an emulator?): close it, then run "
                 "lbarepack again");
        }
        // One that cannot be written (read-only) is replaced whole, as before.
        loop.target.open = code == 0;
    }
    loop.recorded = !request.last_repack_name.empty();
    if (loop.recorded) {
        loop.stamps_basis =
            stamps_basis(source.image.path, source.image.file, request.listing_name, request.table_name);
        source.stamps = read_file_stamps(request.stamps_name, loop.stamps_basis);
        loop.stamps_taken = begin_file_stamps(loop.stamps, request.stamps_name);
        loop.why = why_whole(request, source, loop, present);
        loop.in_place = loop.why.empty();
        loop.base_hashes = recorded_base(source, loop.last);
    }
    // Written whole, the new image takes its name by a rename, which a file
    // held open here would refuse on Windows.
    if (!loop.in_place && loop.target.open) {
        platform::close_file(loop.target.file);
        loop.target.open = false;
    }
}

void keep_last_writes(const repack_loop& loop, repack_plan& plan) {
    if (loop.in_place) find_kept_units(loop.last, plan);
}

void update_in_place(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     repack_writes& writes, repack_loop& loop, const temporary_file& new_table) {
    const std::int64_t length = new_length(source, plan);
    const std::vector<sector_range> restore = sectors_to_restore(source, plan, loop.last);
    mark_updating(request, loop);
    sector_file image{loop.target.file,
                      source.new_image_file,
                      source.image.layout,
                      source.image.raw_mode,
                      source.image.sectors,
                      {},
                      {}};
    hold_first_sectors(source, image);
    if (int code = platform::set_file_size(loop.target.file, length)) raise_file_error(source.new_image_file, code);
    loop.sectors_written = restore_sectors(source, loop, restore, length);
    write_plan(source, plan, writes, image, new_table);
    release_held_sectors(image);
    check_length(source, loop, length);
    writes.written = std::move(image.written);
    loop.sectors_written += sectors_in(writes.written);
    platform::close_file(loop.target.file);
    loop.target.open = false;
}

std::vector<sector_range> changed_sectors(const repack_plan& plan, const repack_writes& writes) {
    std::vector<sector_range> ranges = writes.written;
    for (const unit& u : plan.units) {
        if (u.kept) ranges.push_back(unit_range(plan, u));
    }
    return ranges;
}

void print_image_way(const repack_loop& loop) {
    if (!loop.recorded) return;
    print(loop.in_place ? "new image: updated in place: " + std::to_string(loop.sectors_written) + " sectors written\n"
                        : "new image: written whole: " + loop.why + "\n");
}

void record_loop(const repack_request& request, const repack_source& source, const repack_plan& plan,
                 const repack_writes& writes, repack_loop& loop) {
    if (!loop.recorded) return;
    last_repack made;
    made.done = true;
    made.image = record_of_image(source.image_file, source.image.file);
    made.new_image = record_of_path(source.new_image_file);
    made.length = made.new_image.stamp.size;
    made.base = loop.base_hashes;
    std::vector<sector_range> files;
    for (std::size_t k = 0; k < plan.units.size(); ++k) {
        const unit& u = plan.units[k];
        if (plan.replaced[u.leader].size == 0) continue;
        made.files.push_back(unit_record(plan, u, writes.unit_digests[k]));
        files.push_back(unit_range(plan, u));
    }
    made.others = ranges_without(joined_ranges(writes.written), joined_ranges(files));
    file_stamps stamps;
    stamps.taken = loop.stamps_taken;
    stamps.basis = loop.stamps_basis;
    stamps.files.reserve(plan.replaced.size());
    for (const replacement& r : plan.replaced) {
        const bool disc_bytes = r.where == placement::unchanged;
        stamps.files.push_back({r.relative, r.stamp, disc_bytes, disc_bytes ? 0 : writes.unit_digests[r.unit]});
    }
    write_last_repack(request.last_repack_name, made);
    finish_file_stamps(loop.stamps, stamps, request.stamps_name);
    keep_file_systems(request, source);
}

}  // namespace drovenna
