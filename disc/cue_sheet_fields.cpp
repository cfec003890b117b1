// The fields and times of a cue sheet's lines: how a line splits into
// fields (blanks between them, double quotes around one with a blank), the
// small numbers of tracks and indexes, and times as mm:ss:ff.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.hpp"
#include "cue_sheet.hpp"
#include "cue_sheet_parts.hpp"

namespace drovenna {

namespace cue_parts {

// Only a space and a tab separate fields; any other byte, a control byte included, belongs to a
// field.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string two_digits(int n) {
    std::string text = std::to_string(n);
    // Only a single digit is padded: 7 gives "07", while 123 stays "123", so minutes above 99 are
    // written in full.
    if (text.size() < 2) text.insert(text.begin(), '0');
    return text;
}

std::string time_text(std::int64_t frames) {
    // For example, 4575 frames are 61 seconds and 0 frames over, which gives "01:01:00".
    std::int64_t seconds = frames / frames_per_second;
    return two_digits(static_cast<int>(seconds / 60)) + ":" + two_digits(static_cast<int>(seconds % 60)) + ":" +
           two_digits(static_cast<int>(frames % frames_per_second));
}

// Splits a line into its fields; the reason when it cannot be.
std::string split_fields(std::string_view line, std::vector<field>& fields) {
    // Control bytes are refused before any splitting, even inside quotes, so the reason names the
    // byte itself; a tab is let through.
    for (char c : line) {
        if (is_control_byte(c) && c != '\t')
            return "the line holds the control byte " + quoted_text(std::string_view(&c, 1));
    }
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) ++at;
        // Blanks at the end of a line, or a line of nothing but blanks, end the split without an
        // empty field.
        if (at == line.size()) return {};
        field f;
        f.begin = at;
        if (line[at] == '"') {
            // A quoted field has no escape: the next double quote always closes it.
            std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos)
                return "a quote opened at column " + std::to_string(at + 1) + " is not closed";
            f.quoted = true;
            f.value = line.substr(at + 1, close - at - 1);
            f.end = close + 1;
            // The closing quote must be followed by a blank or the line's end, so "a"b is refused
            // rather than split in two.
            if (f.end < line.size() && !is_blank(line[f.end])) {
                return "the quoted field " + quoted_text(line.substr(at, f.end - at)) +
                       " runs on after its closing quote";
            }
        } else {
            std::size_t end = at;
            while (end < line.size() && !is_blank(line[end])) {
                if (line[end] == '"') {
                    return "a quote in the middle of the field " +
                           quoted_text(line.substr(at, line.find_first_of(" \t", at) - at));
                }
                ++end;
            }
            f.end = end;
            f.value = line.substr(at, end - at);
        }
        fields.push_back(f);
        at = f.end;
    }
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int small_number(std::string_view text) {
    // At most two digits, so 0 to 99; an empty text or "100" gives -1.
    if (text.size() > 2 || !all_digits(text)) return -1;
    int n = 0;
    for (char c : text) n = n * 10 + (c - '0');
    return n;
}

std::int64_t frames_of(std::string_view text) {
    std::size_t first = text.find(':');
    // The second colon is looked for only after a first one; without both, the time is refused.
    std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return -1;
    std::string_view minutes = text.substr(0, first);
    std::string_view seconds = text.substr(first + 1, second - first - 1);
    std::string_view frames = text.substr(second + 1);
    if (minutes.size() > 3 || !all_digits(minutes) || seconds.size() != 2 || frames.size() != 2) return -1;
    int ss = small_number(seconds), ff = small_number(frames);
    if (ss < 0 || ss > 59 || ff < 0 || ff > 74) return -1;
    std::int64_t mm = 0;
    for (char c : minutes) mm = mm * 10 + (c - '0');
    // For example, "01:02:03" gives (1 * 60 + 2) * 75 + 3 = 4653 frames.
    return (mm * 60 + ss) * frames_per_second + ff;
}

}  // namespace cue_parts

bool is_cue_sheet_name(const std::string& path) {
    // Only the last four bytes are compared, so a path of just ".cue" counts as a sheet name.
    return path.size() >= 4 && ascii_upper_case(std::string_view(path).substr(path.size() - 4)) == ".CUE";
}

bool fits_quoted_field(std::string_view text) {
    // A tab is a byte of the field inside quotes, as split_fields takes it.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '"' || (is_control_byte(c) && c != '\t'); });
}

}  // namespace drovenna
