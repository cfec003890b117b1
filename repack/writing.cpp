#include "writing.hpp"

#include "byte_block.hpp"
#include "channel.hpp"
#include "cue_sheet.hpp"
#include "digest.hpp"
#include "error.hpp"
#include "files.hpp"
#include "hex.hpp"
#include "listing.hpp"
#include "rebuild.hpp"
#include "record_moves.hpp"

namespace drovenna {

namespace {

std::string hex8(std::int64_t value) { return hex_text(value, 8); }

// The lines that change the table, as a listing of their own: when the
// given listing changes nothing in the table (it was extracted from it),
// tablebuild makes the same table from these lines alone as from the whole
// new listing, and two system calls a line are spent on them only.
void write_changed_lines(const repack_request& request, const repack_source& source, const repack_plan& plan,
                         temporary_file& temp) {
    out_channel& out = adopt_out(make_beside(temp, request.new_listing_name, "changes"));
    for (const replacement& r : plan.replaced) {
        if (r.where == placement::unchanged) continue;
        write_listing_head(out, (r.new_first - source.base) * sector_size, r.size, source.lines[r.line].position, {});
        output_bytes(out, "\r\n");
    }
    output_byte(out, 0);
    close_out(out);
}

// The units moved past the old end (`moved`), or those written in place.
void write_replacements(const repack_plan& plan, repack_writes& writes, sector_file& image, bool moved) {
    std::int64_t files = 0, total = 0;
    writes.unit_digests.resize(plan.units.size());
    for (const unit& u : plan.units) {
        if ((plan.replaced[u.leader].where == placement::moved) != moved) continue;
        ++files;
        total += plan.replaced[u.leader].size;
    }
    progress shown = start_progress(moved ? "moved" : "written", files, total);
    for (std::size_t k = 0; k < plan.units.size(); ++k) {
        const unit& u = plan.units[k];
        const replacement& r = plan.replaced[u.leader];
        if ((r.where == placement::moved) != moved) continue;
        // Moved, the last sector is padded with zeros. In place, the rest of
        // the old extent is zero-filled when nothing else uses it; else the
        // bytes after the file stay as they were. A kept unit's sectors hold
        // its bytes already (in_place.hpp); the rest of its extent does not.
        if (u.kept) {
            writes.unit_digests[k] = r.known_digest;
        } else {
            writes.unit_digests[k] = write_file_sectors(image, r.file, unit_file_write(plan, u));
            writes.bytes_written += r.size;
        }
        if (!moved && u.owns_old) {
            const std::int64_t end = u.old_first + u.old_sectors, written = r.new_first + sectors_of(r.size);
            write_zero_sectors(image, written, end - written);
        }
        advance_progress(shown, 1, r.size);
    }
    end_progress(shown);
}

// Sectors between the old image's end and the moved data (an image shorter
// than its volume): zeros, so that a raw image's every sector is whole.
void fill_gap(const repack_source& source, const repack_plan& plan, sector_file& image) {
    if (plan.data_end == 0 || plan.append_first <= source.image.sectors) return;
    const std::int64_t first = source.image.sectors, count = plan.append_first - source.image.sectors;
    if (image.layout == image_layout::raw) {
        static const unsigned char zeros[sector_size] = {};
        for (std::int64_t s = first; s < first + count; ++s) write_data_sector(image, s, zeros);
    } else {
        write_zero_sectors(image, first, count);
    }
}

// What goes past the old image's end: the zeros before the moved data (the
// partial last sector of a short image is zeroed too, so those wait for
// the copy) and the moved files.
void write_past_old_end(const repack_source& source, const repack_plan& plan, repack_writes& writes,
                        sector_file& image) {
    if (source.image.partial_bytes == 0) fill_gap(source, plan, image);
    write_replacements(plan, writes, image, true);
}

// What is written into the copied bytes, once the copy is made. The
// table's sectors keep the bytes after the table as they were.
void write_over_copy(const repack_source& source, const repack_plan& plan, repack_writes& writes, sector_file& image,
                     const temporary_file& new_table) {
    if (source.image.partial_bytes != 0) fill_gap(source, plan, image);
    write_replacements(plan, writes, image, false);
    writes.table_digest =
        write_file_sectors(image, new_table.path, {plan.table_first, plan.table_size, subheaders::kept, false});
}

// A grown image ends on a whole sector: the last moved file's, or the
// sectors the file systems added after it.
void end_on_whole_sectors(const repack_plan& plan, const sector_file& image) {
    std::int64_t size = 0;
    if (int code = platform::size_of_file(image.file, size)) raise_file_error(image.path, code);
    const std::int64_t end = plan.new_end * sector_bytes(image);
    if (size < end) write_zeros(image.file, image.path, size, end - size);
}

// One field the repack rewrites in the listing: 8 hexadecimal digits at `at`.
struct listing_field {
    std::int64_t at = 0;
    std::string digits;
};

// The data offset and size of every changed line, in listing order.
std::vector<listing_field> rewritten_fields(const repack_source& source, const repack_plan& plan) {
    std::vector<listing_field> fields;
    for (const replacement& r : plan.replaced) {
        if (r.where == placement::unchanged) continue;
        const std::int64_t start = source.lines[r.line].start;
        fields.push_back({start, hex8((r.new_first - source.base) * sector_size)});
        fields.push_back({start + 9, hex8(r.size)});
    }
    return fields;
}

// Puts the fields into a block of the listing read from byte `from` on
// (`count` bytes); `first` is the first field that may reach the block, and
// is moved on past those that end before it.
void patch_listing_block(const std::vector<listing_field>& fields, std::size_t& first, std::int64_t from,
                         unsigned char* block, std::int64_t count) {
    while (first < fields.size() && fields[first].at + 8 <= from) ++first;
    for (std::size_t f = first; f < fields.size() && fields[f].at < from + count; ++f) {
        for (std::size_t i = 0; i < 8; ++i) {
            const std::int64_t at = fields[f].at + static_cast<std::int64_t>(i) - from;
            if (at >= 0 && at < count) block[at] = static_cast<unsigned char>(fields[f].digits[i]);
        }
    }
}

}  // namespace

file_write unit_file_write(const repack_plan& plan, const unit& u) {
    const replacement& r = plan.replaced[u.leader];
    const bool moved = r.where == placement::moved;
    return {r.new_first, r.size, moved ? subheaders::fresh : subheaders::file_marks, moved || u.owns_old};
}

// Read and written a block at a time: a few system calls for any number of
// changed lines.
std::uint64_t write_new_listing(const repack_request& request, const repack_source& source, const repack_plan& plan,
                                temporary_file& temp) {
    constexpr std::int64_t block = digest_block;  // the digest's blocks: the verification reads back the same
    const std::vector<listing_field> fields = rewritten_fields(source, plan);
    std::uint64_t digest = 0;
    open_file old_listing, new_listing;
    open_reading(old_listing, request.listing_name);
    new_listing.file = make_beside(temp, request.new_listing_name, "listing");
    new_listing.open = true;
    const byte_block bytes = new_byte_block(block);
    std::size_t first = 0;
    for (std::int64_t done = 0;; done += block) {
        const std::int64_t n = read_exactly(old_listing.file, request.listing_name, done, bytes.get(), block);
        patch_listing_block(fields, first, done, bytes.get(), n);
        digest = digest_next(digest, bytes.get(), n);
        write_bytes_at(new_listing.file, temp.path, done, bytes.get(), n);
        if (n < block) break;
    }
    // Not forced to the disk, as the image is not (see write_image).
    return digest;
}

void write_new_table(const repack_request& request, const repack_source& source, const repack_plan& plan,
                     const check_verdict& check, const temporary_file& new_listing, temporary_file& temp) {
    temporary_file changes;
    const bool only_changes = check.changing_lines == 0;
    if (only_changes) write_changed_lines(request, source, plan, changes);
    auto old_table = open_in(request.table_name);
    auto listing = open_in(only_changes ? changes.path : new_listing.path);
    out_channel& out = adopt_out(make_beside(temp, source.new_image_file, "table"));
    std::int64_t base = input_byte(*old_table);
    advance_input(*old_table, -1);
    rebuild(*old_table, *listing, out, base);
    close_out(out);
    close_in(*old_table);
    close_in(*listing);
    if (file_size(temp.path) != plan.table_size) fail(temp.path + ": the new table is not as long as the old one");
}

void write_new_sheet(const repack_request& request, const repack_source& source, temporary_file& temp) {
    if (!source.sheet) return;
    out_channel& out = adopt_out(make_beside(temp, request.new_image_name, "sheet"));
    output_bytes(out, source.new_sheet_text);
    close_out(out);
}

void start_image_copy(const repack_source& source, temporary_file& image, background_step& copying) {
    // A refusal found meanwhile stops the copy: nothing is waited for in vain.
    start_in_background(copying, [&source, &image, &copying] {
        copy_beside(image, source.image_file, source.new_image_file, &copying.cancelled,
                    [&copying] { pass_milestone(copying); });
    });
}

void write_while_copying(const repack_source& source, const repack_plan& plan, repack_writes& writes,
                         temporary_file& image, background_step& copying) {
    if (!wait_for_milestone(copying)) return;
    open_file updated;
    open_updating(updated, image.path);
    sector_file sectors{updated.file, image.path, source.image.layout, source.image.raw_mode, source.image.sectors,
                        {},           {}};
    write_past_old_end(source, plan, writes, sectors);
    writes.written = std::move(sectors.written);
    writes.past_old_end_written = true;
}

void write_plan(const repack_source& source, const repack_plan& plan, repack_writes& writes, sector_file& image,
                const temporary_file& new_table) {
    if (!writes.past_old_end_written) write_past_old_end(source, plan, writes, image);
    write_over_copy(source, plan, writes, image, new_table);
    writes.udf_entries_updated =
        update_file_systems(source.file_systems, extent_moves(source, plan), plan.data_end, plan.new_end, image);
}

void write_image(const repack_source& source, const repack_plan& plan, repack_writes& writes, temporary_file& image,
                 const temporary_file& new_table) {
    open_file updated;
    open_updating(updated, image.path);
    // Ranges of their own, added after those of write_while_copying and
    // never merged with them: those were read back already, these are not.
    sector_file sectors{updated.file, image.path, source.image.layout, source.image.raw_mode, source.image.sectors,
                        {},           {}};
    write_plan(source, plan, writes, sectors, new_table);
    end_on_whole_sectors(plan, sectors);
    writes.written.insert(writes.written.end(), sectors.written.begin(), sectors.written.end());
    // No fsync: the new image takes its name only once written and read
    // back, and reaches the disk as any copy does; the old image, the one
    // copy that matters, is never touched. Forcing gigabytes out here would
    // double the time of a copy.
}

}  // namespace drovenna
