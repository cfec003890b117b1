// The lines of the work folder's records (file_stamps.hpp,
// last_repack.hpp): words parted by one space, numbers in decimal or
// hexadecimal, a path last (it may hold spaces). A word that is missing or
// not what was asked for leaves `ok` false, and the record is then taken as
// damaged.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"
#include "platform.hpp"

namespace drovenna {

struct record_line {
    std::string_view rest;
    bool ok = true;

    std::string_view word() {
        const std::size_t space = rest.find(' ');
        std::string_view w = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (w.empty()) ok = false;
        return w;
    }
    template <typename Number>
    Number number(int base = 10) {
        const std::string_view w = word();
        Number value{};
        auto [end, problem] = std::from_chars(w.data(), w.data() + w.size(), value, base);
        if (problem != std::errc() || end != w.data() + w.size()) ok = false;
        return value;
    }
    // A file's stamp: size, modification and change times, identity.
    platform::file_stamp stamp() {
        platform::file_stamp s;
        s.size = number<std::int64_t>();
        s.modified = number<std::int64_t>();
        // "=": the change time is the modification time (a file written once).
        if (rest.starts_with("= ")) {
            rest.remove_prefix(2);
            s.changed = s.modified;
        } else {
            s.changed = number<std::int64_t>();
        }
        s.identity.volume = number<std::uint64_t>();
        s.identity.index = number<std::uint64_t>();
        if (s.size < 0) ok = false;
        return s;
    }
};

// The lines of a record between its header line (`header`, with its line
// feed) and its last line, "end"; false when the record is not whole.
inline bool record_lines(std::string_view text, std::string_view header, std::vector<std::string_view>& lines) {
    lines.clear();
    if (!text.starts_with(header)) return false;
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line == "end") return text.empty();
        lines.push_back(line);
    }
    return false;
}

inline std::string record_stamp_text(const platform::file_stamp& s) {
    return std::to_string(s.size) + " " + std::to_string(s.modified) + " " +
           (s.changed == s.modified ? std::string("=") : std::to_string(s.changed)) + " " +
           std::to_string(s.identity.volume) + " " + std::to_string(s.identity.index);
}

// A 64-bit digest as 16 hexadecimal digits.
inline std::string record_digest_text(std::uint64_t digest) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, digest >>= 4) text[static_cast<std::size_t>(i)] = lower_hex_digits[digest & 15];
    return text;
}

}  // namespace drovenna
