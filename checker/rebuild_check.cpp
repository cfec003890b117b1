// The new table against what tablebuild makes from the old table and the
// listing: tablebuild is run in thought, in step with the listing, and the
// bytes it would write are compared with the new table as they come.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "byte_fields.hpp"
#include "channel.hpp"
#include "check_state.hpp"
#include "hex.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t max_bytes_listed = 20;  // differing bytes of a new table listed one by one

void differing_byte(rebuild_check& check, report& r, std::int64_t position, unsigned char found, unsigned char wanted) {
    if (++check.differing_bytes > max_bytes_listed) return;
    file_finding(
        r, r.new_table_findings, r.new_table_name, true,
        "byte at " + hex8(position) + " is " + hex_text(found, 2) + ", tablebuild writes " + hex_text(wanted, 2));
}

// Compares bytes that tablebuild writes at check.written with the new table.
void compare_written(rebuild_check& check, report& r, std::string_view wanted) {
    std::size_t done = 0;
    while (done < wanted.size() && !check.new_ended) {
        if (!load_ahead(*check.new_table)) {
            check.new_ended = true;
            break;
        }
        std::string_view found = buffered_ahead(*check.new_table);
        std::size_t n = std::min(found.size(), wanted.size() - done);
        if (std::memcmp(found.data(), wanted.data() + done, n) != 0) {
            for (std::size_t i = 0; i < n; ++i) {
                if (found[i] != wanted[done + i]) {
                    differing_byte(check, r, check.written + static_cast<std::int64_t>(done + i),
                                   static_cast<unsigned char>(found[i]), static_cast<unsigned char>(wanted[done + i]));
                }
            }
        }
        consume(*check.new_table, n);
        check.new_read += static_cast<std::int64_t>(n);
        done += n;
    }
    check.written += static_cast<std::int64_t>(wanted.size());
}

// tablebuild copies the old table up to `end`; for a listing line, meeting
// the end of the old table first stops it (End_of_file).
// `line` is the listing line being applied, 0 for the copy of the rest.
void compare_copy(rebuild_check& check, report& r, std::int64_t end, std::int64_t line) {
    while (check.written < end) {
        if (!load_ahead(*check.old_table)) {
            if (line > 0) stop_rebuild(check, line);
            return;
        }
        std::string_view ahead = buffered_ahead(*check.old_table);
        auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(end - check.written, static_cast<std::int64_t>(ahead.size())));
        compare_written(check, r, ahead.substr(0, n));
        consume(*check.old_table, n);
    }
}

std::string field_text(std::string_view field) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
    return "sector " + sector_text(get_le24(bytes)) + ", size " + hex8(get_le32(bytes + 3));
}

}  // namespace

// tablebuild reads the old table on a channel of its own; it and the new
// table are opened after the listing, in the order of the command line. The
// base sector is the old table's first byte: an empty old table stops
// tablebuild before it writes anything.
void start_rebuild(rebuild_check& check, const std::string& old_table, const std::string& new_table) {
    check.old_table = open_in(old_table);
    check.new_table = open_in(new_table);
    if (!load_ahead(*check.old_table)) {
        check.stopped = true;  // tablebuild meets End_of_file on the base sector
        check.old_empty = true;
    } else {
        check.base = static_cast<unsigned char>(buffered_ahead(*check.old_table)[0]);
    }
}

void stop_rebuild(rebuild_check& check, std::int64_t line) {
    if (check.stopped) return;
    check.stopped = true;
    check.stop_line = line;
}

// What tablebuild does with a line it accepts: copy up to the location
// field, write the new one, skip the old one.
void compare_line(rebuild_check& check, report& r, const line_read& line) {
    if (check.stopped) return;
    compare_copy(check, r, line.entry.position, line.number);
    if (check.stopped) return;
    std::int64_t sector = line_sector(line.entry.offset, check.base);
    unsigned char bytes[7];
    put_le24(bytes, sector);
    put_le32(bytes + 3, line.entry.size);
    const std::string field(reinterpret_cast<const char*>(bytes), sizeof bytes);

    // The field is compared whole, and reported by its listing line.
    std::string found;
    while (found.size() < field.size() && !check.new_ended) {
        if (!load_ahead(*check.new_table)) {
            check.new_ended = true;
            break;
        }
        std::size_t n = std::min(field.size() - found.size(), buffered_ahead(*check.new_table).size());
        found.append(buffered_ahead(*check.new_table).substr(0, n));
        consume(*check.new_table, n);
        check.new_read += static_cast<std::int64_t>(n);
    }
    if (found.size() == field.size() && found != field) {
        ++check.differing_fields;
        if (check.differing_fields <= max_shown) {
            file_finding(r, r.new_table_findings, r.new_table_name, true,
                         "location field at " + hex8(line.entry.position) + " (listing line " +
                             std::to_string(line.number) + ") holds " + field_text(found) + "; tablebuild writes " +
                             field_text(field));
        } else {
            count(r, both_layouts, true);
        }
    }
    check.written += static_cast<std::int64_t>(field.size());
    // The old field is passed over; past the end of the old table is no error.
    advance_input(*check.old_table, static_cast<std::int64_t>(field.size()));
}

// After the listing: the rest of the old table (when tablebuild got that
// far), then whatever the new table holds beyond what tablebuild writes.
bool finish_rebuild(rebuild_check& check, report& r) {
    if (!check.stopped) compare_copy(check, r, std::numeric_limits<std::int64_t>::max(), 0);
    if (check.differing_bytes > max_bytes_listed) {
        file_finding(r, r.new_table_findings, r.new_table_name, true,
                     std::to_string(check.differing_bytes - max_bytes_listed) +
                         " more bytes differ outside the location fields");
    }
    std::int64_t new_length = check.new_read + bytes_left(*check.new_table);
    if (check.stopped) {
        file_finding(r, r.new_table_findings, r.new_table_name, true,
                     check.stop_line > 0 ? "tablebuild stops at listing line " + std::to_string(check.stop_line) +
                                               ": the table it leaves lacks the rest of the old table, so no new "
                                               "table made from this listing is complete"
                     : check.old_empty ? "tablebuild stops at once on the empty old table"
                                       : "tablebuild stops at the end of the listing, which has no final NUL byte: "
                                         "the table it leaves lacks the rest of the old table");
    }
    if (new_length != check.written) {
        std::string text = "the table is " + std::to_string(new_length) + " bytes long; tablebuild makes " +
                           std::to_string(check.written) + " bytes";
        if (check.stopped) text += " before it stops";
        file_finding(r, r.new_table_findings, r.new_table_name, true, text);
    }
    return check.differing_bytes == 0 && check.differing_fields == 0 && new_length == check.written && !check.stopped;
}

}  // namespace drovenna
