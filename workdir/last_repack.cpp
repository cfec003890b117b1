/*
 * Reads and writes the text record of the last repack. read_last_repack reads the file whole under
 * its header and size cap. parse_last_repack then takes the status, image and new lines in that
 * order, and the plan lines after them in any order. record_text writes the same fields back as
 * lines, with "end" last. The line readers fill `last` as they go, and the first line that fails
 * ends the parse; read_last_repack then empties `last` again, so a caller gets either a whole
 * record or none.
 */
#include "last_repack.hpp"

#include <charconv>

#include "channel.hpp"
#include "record_file.hpp"
#include "record_line.hpp"

namespace drovenna {

namespace {

constexpr std::string_view header = "drovenna last repack 1\n";
// 256 MiB, the most text read_record_file will take for this record.
constexpr std::int64_t max_record_bytes = std::int64_t{256} << 20;
// 2^40 sectors: keeping both numbers below it keeps their sum far inside std::int64_t.
constexpr std::int64_t max_sector = std::int64_t{1} << 40;

bool valid_range(std::int64_t first, std::int64_t count) {
    return first >= 0 && count >= 0 && first < max_sector && count < max_sector;
}

// The key must be followed by a space, so "image" does not match a line starting "imagex". The
// size test keeps line[key.size()] in range, and the path is the rest of the line, spaces and all.
bool read_image_line(std::string_view line, std::string_view key, image_record& image) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') return false;
    record_line in{line.substr(key.size() + 1)};
    image.stamp = in.stamp();
    image.path = std::string(in.rest);
    return in.ok && !image.path.empty();
}

bool read_file_line(record_line in, last_repack& last) {
    file_write_record f;
    f.first = in.number<std::int64_t>();
    f.count = in.number<std::int64_t>();
    f.size = in.number<std::int64_t>();
    f.marks = in.number<int>();
    // Read as a plain number and checked below for exactly 0 or 1, so a "2" makes the record
    // damaged instead of counting as true.
    const int zero_tail = in.number<int>();
    f.digest = in.number<std::uint64_t>(16);
    f.zero_tail = zero_tail == 1;
    f.path = std::string(in.rest);
    const bool ok =
        in.ok && valid_range(f.first, f.count) && f.size >= 0 && (zero_tail == 0 || zero_tail == 1) && !f.path.empty();
    // Pushed even when a check fails; the failed parse makes read_last_repack clear `last`
    // afterwards.
    last.files.push_back(std::move(f));
    return ok;
}

bool read_other_line(record_line in, last_repack& last) {
    // A braced list evaluates its elements left to right, so the first word becomes `first` and
    // the second `end`. valid_range here bounds the end, not a count.
    const sector_range range{in.number<std::int64_t>(), in.number<std::int64_t>()};
    last.others.push_back(range);
    return in.ok && in.rest.empty() && valid_range(range.first, range.end) && range.first <= range.end;
}

// Hexadecimal digits into `bytes` (count of them, two digits each).
bool read_hex_bytes(std::string_view digits, unsigned char* bytes, std::size_t count) {
    if (digits.size() != 2 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned value = 0;
        // Each pair of digits is parsed on its own, so "a0" gives 160; the end test rejects a pair
        // that from_chars stops inside.
        auto [end, problem] = std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, value, 16);
        if (problem != std::errc() || end != digits.data() + 2 * i + 2) return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return true;
}

bool read_base_line(record_line in, last_repack& last) {
    image_hashes base;
    base.bytes = in.number<std::int64_t>();
    // The CRC is split off as one word and parsed by itself, then checked for exactly 8 lowercase
    // digits; from_chars alone would accept uppercase or fewer digits.
    const std::string_view crc = in.word();
    base.crc32 = record_line{crc}.number<std::uint32_t>(16);
    const std::string_view md5 = in.word(), sha1 = in.word();
    const bool ok = in.ok && in.rest.empty() && base.bytes >= 0 && crc.size() == 8 &&
                    crc.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
                    read_hex_bytes(md5, base.md5.data(), base.md5.size()) &&
                    read_hex_bytes(sha1, base.sha1.data(), base.sha1.size());
    // Only a whole base line sets `base`. A later base line replaces an earlier one, as a later
    // length line replaces `length`.
    if (ok) last.base = base;
    return ok;
}

bool read_plan_line(std::string_view line, last_repack& last) {
    if (line.starts_with("base ")) return read_base_line(record_line{line.substr(5)}, last);
    if (line.starts_with("file ")) return read_file_line(record_line{line.substr(5)}, last);
    if (line.starts_with("other ")) return read_other_line(record_line{line.substr(6)}, last);
    if (line.starts_with("length ")) {
        record_line in{line.substr(7)};
        last.length = in.number<std::int64_t>();
        return in.ok && in.rest.empty() && last.length >= 0;
    }
    return false;
}

bool parse_last_repack(std::string_view text, last_repack& last) {
    std::vector<std::string_view> lines;
    // The status, image and new lines must all come before "end".
    if (!record_lines(text, header, lines) || lines.size() < 3) return false;
    if (lines[0] != "status done" && lines[0] != "status updating") return false;
    last.done = lines[0] == "status done";
    if (!read_image_line(lines[1], "image", last.image) || !read_image_line(lines[2], "new", last.new_image)) {
        return false;
    }
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (!read_plan_line(lines[i], last)) return false;
    }
    return true;
}

// Plan lines are written as length, files, others, then base when it is known. The parser takes
// them in any order, but record_lines needs "end" as the last line.
std::string record_text(const last_repack& last) {
    std::string text(header);
    text += last.done ? "status done\n" : "status updating\n";
    text += "image " + record_stamp_text(last.image.stamp) + " " + last.image.path + "\n";
    text += "new " + record_stamp_text(last.new_image.stamp) + " " + last.new_image.path + "\n";
    text += "length " + std::to_string(last.length) + "\n";
    for (const file_write_record& f : last.files) {
        text += "file " + std::to_string(f.first) + " " + std::to_string(f.count) + " " + std::to_string(f.size) + " " +
                std::to_string(f.marks) + " " + (f.zero_tail ? "1" : "0") + " " + record_digest_text(f.digest) + " " +
                f.path + "\n";
    }
    for (const sector_range& r : last.others) {
        text += "other " + std::to_string(r.first) + " " + std::to_string(r.end) + "\n";
    }
    if (last.base) {
        text += "base " + std::to_string(last.base->bytes) + " " + crc32_text(last.base->crc32) + " " +
                digest_text(last.base->md5.data(), last.base->md5.size()) + " " +
                digest_text(last.base->sha1.data(), last.base->sha1.size()) + "\n";
    }
    return text + "end\n";
}

}  // namespace

bool read_last_repack(const std::string& record, last_repack& last, std::string& why) {
    last = {};
    std::string text;
    // A missing record gets its own reason, apart from a damaged one.
    if (platform::type_of_path(record) == platform::entry_type::missing) {
        why = "no earlier repack of this work folder is recorded";
        return false;
    }
    if (!read_record_file(record, header, max_record_bytes, text) || !parse_last_repack(text, last)) {
        why = "the record of the last repack (" + record + ") is damaged or of another version";
        last = {};
        return false;
    }
    return true;
}

void write_last_repack(const std::string& record, const last_repack& last) {
    // A temporary_file not begun here, so write_record_file makes it now, beside the record, and
    // commits it over the record once written.
    temporary_file temp;
    write_record_file(temp, record, record_text(last));
}

}  // namespace drovenna
