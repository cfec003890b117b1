/*
 * Windows path syntax as plain string work: root_length sorts out how a path starts, with
 * server_and_share_length measuring the server and share of a UNC form, and the other functions
 * build on it or test names and UTF-8 bytes without asking the system.
 */
#include "platform_path_syntax.hpp"

#include "ascii.hpp"

namespace drovenna::platform::windows_path {

namespace {

// substr clamps to the text's size, so a text shorter than the prefix simply compares unequal.
bool has_prefix(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "server\share\" of a UNC path after its two leading separators: the
// server's name, the share's name and the separator after it, if any.
std::size_t server_and_share_length(std::string_view path) {
    // Two parts are skipped, each up to and past its separator; a missing part stops at the end,
    // as in "srv\sh\x", which gives 7.
    std::size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        while (at < path.size() && !is_separator(path[at])) ++at;
        if (at < path.size()) ++at;
    }
    return at;
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t root_length(std::string_view path) {
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        // "C:\x" gives 3, while "C:x" gives 2, a drive's working folder.
        return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // "\\?\" and "\\.\" put a whole path or a device behind them.
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
            std::string_view rest = path.substr(4);
            if (rest.size() >= 4 && ascii_lower(rest[0]) == 'u' && ascii_lower(rest[1]) == 'n' &&
                ascii_lower(rest[2]) == 'c' && is_separator(rest[3])) {
                // The 8 covers "\\?\" and "UNC\": "\\?\UNC\srv\sh\" gives 8 + 7 = 15.
                return 8 + server_and_share_length(rest.substr(4));
            }
            if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
                // "\\?\C:\" gives 4 + 3 = 7.
                return 4 + (rest.size() > 2 && is_separator(rest[2]) ? 3 : 2);
            }
            // Any other name after the prefix is a device up to its separator: "\\.\COM1\" gives 4
            // + 4 + 1 = 9.
            std::size_t device = 0;
            while (device < rest.size() && !is_separator(rest[device])) ++device;
            return 4 + device + (device < rest.size() ? 1 : 0);
        }
        // A plain share: "\\srv\sh\f" gives 2 + 7 = 9.
        return 2 + server_and_share_length(path.substr(2));
    }
    if (!path.empty() && is_separator(path[0])) return 1;
    return 0;
}

bool same_part(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Separators match each other in any mix, so "a/b" and "A\B" are one part; the sizes were
        // compared first because folding never changes length.
        if (is_separator(a[i]) && is_separator(b[i])) continue;
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool goes_on_from_working_folder(std::string_view path) {
    const std::size_t root = root_length(path);
    // The path[1] test keeps a bare "\\", whose root is also 2, out.
    return root == 0 || (root == 2 && path[1] == ':');
}

bool is_taken_as_is(std::wstring_view name) { return has_prefix(name, L"\\\\?\\") || has_prefix(name, L"\\\\.\\"); }

std::wstring long_form(std::wstring_view full) {
    // "\\srv\sh" becomes "\\?\UNC\srv\sh", its two leading separators dropped.
    if (has_prefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
    return L"\\\\?\\" + std::wstring(full);
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // `at` must be below text.size(): the first byte is read before any bounds check.
    const unsigned char first = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;   // no overlong forms
        if (first == 0xED) high = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is no UTF-8.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

bool is_utf8_beyond_ascii(std::string_view text, bool& beyond_ascii) {
    beyond_ascii = false;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(text, i);
        // On failure, beyond_ascii tells only of the valid sequences before the bad one.
        if (length == 0) return false;
        beyond_ascii = true;
        i += length;
    }
    return true;
}

bool is_utf8(std::string_view text) {
    bool beyond_ascii = false;
    // An empty or all-ASCII text counts as valid.
    return is_utf8_beyond_ascii(text, beyond_ascii);
}

}  // namespace drovenna::platform::windows_path
