/*
 * Turns the results of the ISO 9660 and UDF walks into the text of the file systems record and
 * back. Writing puts down the header, the image's identity, the layout, the ISO lines, the UDF
 * lines, then a CRC-32 of every byte before it, then "end". Reading checks the CRC first, then
 * compares the identity and layout lines with the image now open, then decodes each line through
 * `decoding`, which bounds every number and sector by the image's sector count and keeps the
 * lines' order. Any fault gives nullopt, and the trees are then walked again.
 */
#include "file_systems_record.hpp"

#include "channel.hpp"
#include "image_hashes.hpp"
#include "record_file.hpp"
#include "record_line.hpp"

namespace drovenna {

namespace {

constexpr std::string_view header = "drovenna file systems 1\n";
// A disc's trees take about 60 bytes a file; a million files and folders
// (the walks' own cap) fit.
constexpr std::int64_t max_record_bytes = std::int64_t{256} << 20;
// The check line is "check ", 8 hex digits and a line feed: 6 + 8 + 1 = 15 bytes.
constexpr std::string_view check_key = "check ";
constexpr std::size_t check_line_size = 6 + 8 + 1;  // "check " and 8 hex digits, with the line feed
// 2^48: the bound of every count read, so sums of them stay far inside 64 bits.
constexpr std::int64_t max_number = std::int64_t{1} << 48;

// Control bytes, DEL and "%" itself are escaped, so that a line feed in a name cannot break a line
// and every "%" in the record starts an escape.
bool escaped_byte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

// Each escaped byte becomes three characters, upper-case: a line feed, 0x0A, is written "%0A", and
// "%" is "%25".
void append_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (escaped_byte(c)) {
            out += '%';
            out += upper_hex_digits[c >> 4];
            out += upper_hex_digits[c & 15];
        } else {
            out += ch;
        }
    }
}

// The reverse of append_escaped: a bare control byte, a "%" with fewer than two characters after
// it, or a non-hex digit makes the text bad; "%25" gives back "%". `i` skips the two digits read.
bool unescaped(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (escaped_byte(c)) return false;
            out += text[i];
            continue;
        }
        int value = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            const int digit = i + k < text.size() ? hex_digit_value(static_cast<unsigned char>(text[i + k])) : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

// Read back, the layout line must equal this text exactly, so an image of another sector count,
// byte count, mode or layout finds no record.
std::string layout_text(const disc_image& image) {
    return std::string(image.layout == image_layout::raw ? "raw " : "cooked ") + std::to_string(image.raw_mode) + " " +
           std::to_string(image.sectors) + " " + std::to_string(image.bytes);
}

// Numbers joined by spaces, after a key.
template <typename... Numbers>
void append_line(std::string& out, std::string_view key, Numbers... numbers) {
    out += key;
    ((out += ' ', out += std::to_string(numbers)), ...);
    out += '\n';
}

void append_text_line(std::string& out, std::string_view key, std::string_view text) {
    out += key;
    out += ' ';
    append_escaped(out, text);
    out += '\n';
}

// Flags are written as int{...} so that to_string gives the 0 or 1 that `flag` requires.
void append_iso(std::string& out, const disc_file_systems& fs) {
    const iso_volume& iso = fs.iso;
    append_line(out, "iso", int{iso.found}, iso.descriptors_end, int{iso.udf}, int{iso.second_layer},
                int{fs.udf_present}, fs.volume_sectors);
    for (const volume_descriptor& d : iso.descriptors) {
        append_line(out, "v", d.sector, d.type, int{d.joliet}, d.volume_sectors, d.root_extent, d.root_length,
                    d.path_table_size, d.path_tables[0], d.path_tables[1], d.path_tables[2], d.path_tables[3]);
    }
    for (const fs_record& r : iso.records) {
        // Written by hand rather than by append_line, because the name goes last and escaped;
        // being last, it may hold spaces.
        out += "r ";
        out += std::to_string(r.record_sector) + ' ' + std::to_string(r.record_offset) + ' ' +
               std::to_string(r.extent) + ' ' + std::to_string(r.length) + ' ' + (r.directory ? '1' : '0') + ' ' +
               std::to_string(r.tree) + ' ' + std::to_string(r.parent) + ' ';
        append_escaped(out, r.name);
        out += '\n';
    }
    for (auto [first, end] : iso.directory_extents) append_line(out, "d", first, end);
    for (const std::string& problem : iso.problems) append_text_line(out, "p", problem);
}

void append_udf(std::string& out, const udf_volume& udf) {
    append_line(out, "udf", int{udf.usable}, udf.partition_start, udf.partition_length, udf.integrity_sector,
                udf.partition_index, udf.anchor_model);
    // Written only when there is a reason; with no such line, `stopped` stays empty when read
    // back.
    if (!udf.stopped.empty()) append_text_line(out, "stopped", udf.stopped);
    for (std::int64_t sector : udf.partition_descriptors) append_line(out, "pd", sector);
    for (std::int64_t sector : udf.anchors) append_line(out, "a", sector);
    for (const udf_file& f : udf.files) {
        append_line(out, "f", f.entry_sector, int{f.extended}, f.length, f.first, f.descriptor_room);
    }
    for (auto [first, end] : udf.structures) append_line(out, "s", first, end);
    for (const std::string& problem : udf.problems) append_text_line(out, "up", problem);
}

// The reading of a record's lines: every number bounded, every sector that
// the repack reads or writes inside the image, every record's tree and
// parent among those read before it.
struct decoding {
    // The image's sector count, the bound of every sector read.
    std::int64_t sectors = 0;
    disc_file_systems fs;
    // Each of the "iso" and "udf" lines is allowed once, and each also marks where the lines of
    // its part begin.
    bool iso_seen = false, udf_seen = false;
};

bool flag(record_line& in) {
    const int value = in.number<int>();
    // Any value but 0 or 1 marks the line bad; the value returned is then only "false".
    if (value != 0 && value != 1) in.ok = false;
    return value == 1;
}

std::int64_t count(record_line& in) {
    const auto value = in.number<std::int64_t>();
    // A count is 0 to 2^48; anything outside marks the line bad.
    if (value < 0 || value > max_number) in.ok = false;
    return value;
}

// A sector of the image, or -1 where `none_allowed`.
std::int64_t sector(record_line& in, const decoding& d, bool none_allowed = false) {
    const auto value = in.number<std::int64_t>();
    // A sector is from 0 to one less than the count, or -1 where allowed.
    if (!(value >= 0 && value < d.sectors) && !(none_allowed && value == -1)) in.ok = false;
    return value;
}

std::pair<std::int64_t, std::int64_t> sector_span(record_line& in, const decoding& d) {
    const std::int64_t first = count(in), end = count(in);
    // A half-open span, `end` at most the sector count: with 1000 sectors, "990 1000" is good and
    // "990 1001" is bad.
    if (first > end || end > d.sectors) in.ok = false;
    return {first, end};
}

bool read_text(record_line& in, std::string& text) {
    // The whole rest of the line is the text; it is used up so nothing is left over.
    if (!unescaped(in.rest, text)) return false;
    in.rest = {};
    return in.ok;
}

bool read_descriptor(record_line& in, decoding& d) {
    volume_descriptor v;
    v.sector = sector(in, d);
    v.type = in.number<int>();
    v.joliet = flag(in);
    v.volume_sectors = count(in);
    v.root_extent = count(in);
    v.root_length = count(in);
    v.path_table_size = count(in);
    for (std::int64_t& table : v.path_tables) table = count(in);
    d.fs.iso.descriptors.push_back(v);
    return in.ok && in.rest.empty();
}

bool read_record(record_line& in, decoding& d) {
    fs_record r;
    r.record_sector = sector(in, d);
    r.record_offset = in.number<int>();
    r.extent = count(in);
    r.length = count(in);
    r.directory = flag(in);
    r.tree = in.number<int>();
    r.parent = in.number<std::int64_t>();
    // The record's bytes that the repack rewrites (its extent and length)
    // lie inside the sector.
    const bool placed = r.record_offset >= 0 && r.record_offset <= sector_size - 34 && r.tree >= 0 &&
                        static_cast<std::size_t>(r.tree) < d.fs.iso.descriptors.size() && r.parent >= -1 &&
                        r.parent < static_cast<std::int64_t>(d.fs.iso.records.size());
    // The name is the unescaped rest of the line, so it may hold spaces.
    if (!placed || !in.ok || !unescaped(in.rest, r.name)) return false;
    d.fs.iso.records.push_back(std::move(r));
    return true;
}

bool read_udf_line(record_line& in, decoding& d) {
    udf_volume& udf = d.fs.udf;
    udf.usable = flag(in);
    udf.partition_start = count(in);
    udf.partition_length = count(in);
    // The integrity sector and the anchor model may be -1.
    udf.integrity_sector = sector(in, d, true);
    udf.partition_index = in.number<int>();
    udf.anchor_model = sector(in, d, true);
    return in.ok && in.rest.empty() && udf.partition_index >= 0;
}

bool read_file_entry(record_line& in, decoding& d) {
    udf_file f;
    f.entry_sector = sector(in, d);
    f.extended = flag(in);
    f.length = count(in);
    // The first sector may be -1.
    f.first = sector(in, d, true);
    f.descriptor_room = count(in);
    d.fs.udf.files.push_back(f);
    return in.ok && in.rest.empty();
}

bool read_iso_line(record_line& in, decoding& d) {
    iso_volume& iso = d.fs.iso;
    iso.found = flag(in);
    iso.descriptors_end = count(in);
    iso.udf = flag(in);
    iso.second_layer = flag(in);
    d.fs.udf_present = flag(in);
    d.fs.volume_sectors = count(in);
    return in.ok && in.rest.empty();
}

// One line of the trees; the ISO 9660 lines first, then the UDF ones.
bool read_tree_line(std::string_view line, decoding& d) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, space);
    record_line in{line.substr(space + 1)};
    if (key == "iso") {
        if (d.iso_seen) return false;
        d.iso_seen = true;
        return read_iso_line(in, d);
    }
    if (!d.iso_seen) return false;
    if (key == "udf") {
        if (d.udf_seen) return false;
        d.udf_seen = true;
        return read_udf_line(in, d);
    }
    if (!d.udf_seen) {
        if (key == "r") return read_record(in, d);
        if (key == "v") return read_descriptor(in, d);
        if (key == "d") {
            d.fs.iso.directory_extents.push_back(sector_span(in, d));
            return in.ok && in.rest.empty();
        }
        if (key == "p") return read_text(in, d.fs.iso.problems.emplace_back());
        return false;
    }
    udf_volume& udf = d.fs.udf;
    if (key == "f") return read_file_entry(in, d);
    if (key == "s") {
        udf.structures.push_back(sector_span(in, d));
        return in.ok && in.rest.empty();
    }
    if (key == "pd" || key == "a") {
        (key == "pd" ? udf.partition_descriptors : udf.anchors).push_back(sector(in, d));
        return in.ok && in.rest.empty();
    }
    if (key == "stopped") return read_text(in, udf.stopped);
    if (key == "up") return read_text(in, udf.problems.emplace_back());
    return false;
}

bool identity_line(std::string_view line, const image_record& identity) {
    if (!line.starts_with("image ")) return false;
    record_line in{line.substr(6)};
    const platform::file_stamp stamp = in.stamp();
    // The stamp and the full path must both match, the path exactly as the rest of the line.
    return in.ok && stamp == identity.stamp && in.rest == identity.path;
}

}  // namespace

image_record record_of_image(const std::string& path, platform::file f) {
    image_record record;
    if (int code = platform::full_path(path, record.path)) raise_file_error(path, code);
    if (int code = platform::stamp_of_file(f, record.stamp)) raise_file_error(path, code);
    return record;
}

std::string file_systems_text(const image_record& identity, const disc_image& image, const disc_file_systems& fs) {
    std::string text(header);
    // Room guessed at 64 bytes a line for the longest lists, and 4096 for the rest, to avoid
    // growing the string many times.
    text.reserve(64 * (fs.iso.records.size() + fs.udf.files.size() + fs.udf.structures.size()) + 4096);
    text += "image " + record_stamp_text(identity.stamp) + " " + identity.path + "\n";
    text += "layout " + layout_text(image) + "\n";
    append_iso(text, fs);
    append_udf(text, fs.udf);
    // The CRC covers the header too, so the bytes checked on reading are the text from its very
    // first byte.
    const std::uint32_t check =
        crc32(0, reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::int64_t>(text.size()));
    text += std::string(check_key) + crc32_text(check) + "\nend\n";
    return text;
}

std::optional<disc_file_systems> file_systems_from_text(std::string_view text, const image_record& identity,
                                                        const disc_image& image) {
    std::vector<std::string_view> lines;
    if (!record_lines(text, header, lines) || lines.size() < 5) return std::nullopt;
    // The check covers every byte before its own line, the next to last.
    const std::string_view checked = text.substr(0, text.size() - check_line_size - 4);
    // The 19 bytes cut off above are the 15 of a well-formed check line and the 4 of "end\n"; a
    // check line of another length cannot equal the 8 digits, so it is refused.
    const std::string_view check_line = lines.back();
    if (!check_line.starts_with(check_key) ||
        check_line.substr(check_key.size()) !=
            crc32_text(crc32(0, reinterpret_cast<const unsigned char*>(checked.data()),
                             static_cast<std::int64_t>(checked.size())))) {
        return std::nullopt;
    }
    // Identity and layout are checked only after the CRC has shown the text whole.
    if (!identity_line(lines[0], identity) || lines[1] != "layout " + layout_text(image)) return std::nullopt;
    decoding d;
    d.sectors = image.sectors;
    // From the line after the layout to the one before the check line.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        if (!read_tree_line(lines[i], d)) return std::nullopt;
    }
    // A record without its "udf" line is incomplete; one without "iso" never reaches here, since
    // every line before an "iso" line is refused.
    if (!d.udf_seen) return std::nullopt;
    return std::move(d.fs);
}

std::optional<disc_file_systems> read_file_systems_record(const std::string& record, const image_record& identity,
                                                          const disc_image& image) {
    std::string text;
    // A path that is not a regular file is not read at all.
    if (platform::type_of_path(record) != platform::entry_type::regular ||
        !read_record_file(record, header, max_record_bytes, text)) {
        return std::nullopt;
    }
    return file_systems_from_text(text, identity, image);
}

void write_file_systems_record(const std::string& record, const image_record& identity, const disc_image& image,
                               const disc_file_systems& fs) {
    const std::string text = file_systems_text(identity, image, fs);
    // A record past its cap would never be read: none is written.
    if (static_cast<std::int64_t>(text.size()) > max_record_bytes) return;
    temporary_file temp;
    write_record_file(temp, record, text);
}

}  // namespace drovenna
