// Windows side of the platform layer: names and long paths, and the
// command line (see platform_windows.hpp for the three files).
#include "command_line.hpp"
#include "platform.hpp"
#include "platform_windows.hpp"

#include <windows.h>

// The MinGW-w64 start-up code expands wildcards in argv when this is
// non-zero. The programs never look at argv, but the expansion would still
// list directories (and could fail) before main: turn it off.
extern "C" {
int _dowildcard = 0;
}

namespace drovenna::platform {

using namespace windows_path;

namespace windows {

// Names and text --------------------------------------------------------
//
// Inside the programs a path is UTF-8, as the command line gives it (read
// as wide characters, so that any name typed reaches the program whole).
// Game file names come from the table as bytes, as they always have, and
// are joined to those folders: a path may hold both. Each part of a path
// (between separators) is therefore read as UTF-8 when it is valid UTF-8,
// and otherwise in the ANSI code page, which is how the system has always
// read such bytes. Names the system hands back go the other way: in the
// ANSI code page where they fit it (so that a name unpacked from the table
// is listed back with the table's bytes), as UTF-8 where they do not.

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

bool ansi_is_utf8() { return GetACP() == CP_UTF8; }

std::wstring wide_from(UINT code_page, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    return wide;
}

std::string utf8_from(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// The text in the ANSI code page when every character has its own byte or
// bytes there (no "best fit" stand-ins, no default character).
bool ansi_from(std::wstring_view wide, std::string& bytes) {
    if (ansi_is_utf8()) {
        bytes = utf8_from(wide);
        return true;
    }
    bytes.clear();
    if (wide.empty()) return true;
    const int size = static_cast<int>(wide.size());
    BOOL defaulted = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    bytes.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), n, nullptr, &defaulted);
    return !defaulted;
}

std::wstring wide_part(std::string_view part) { return wide_from(is_utf8(part) ? CP_UTF8 : CP_ACP, part); }

// The path in wide characters, part by part (see above). A separator is
// looked for only between characters: never inside a UTF-8 sequence, nor
// after a double-byte character's first byte (whose second may be "\").
std::wstring wide_name(std::string_view path) {
    if (is_utf8(path)) return wide_from(CP_UTF8, path);
    std::wstring wide;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size();) {
        const char c = path[i];
        if (c == '\\' || c == '/') {
            wide += wide_part(path.substr(start, i - start));
            wide += static_cast<wchar_t>(c);
            start = ++i;
        } else if (std::size_t length = utf8_sequence_length(path, i)) {
            i += length;
        } else if (is_lead_byte(static_cast<unsigned char>(c)) && i + 1 < path.size()) {
            i += 2;
        } else {
            ++i;
        }
    }
    return wide + wide_part(path.substr(start));
}

// A name the system gave, as the programs hold it (see above): each part in
// the ANSI code page where it fits and cannot be taken for UTF-8, else UTF-8.
std::string program_name(std::wstring_view wide) {
    std::string name;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= wide.size(); ++i) {
        if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/') continue;
        std::wstring_view part = wide.substr(start, i - start);
        std::string ansi;
        bool beyond_ascii = false;
        if (ansi_from(part, ansi) && (!is_utf8_beyond_ascii(ansi, beyond_ascii) || !beyond_ascii || ansi_is_utf8())) {
            name += ansi;
        } else {
            name += utf8_from(part);
        }
        if (i < wide.size()) name += static_cast<char>(wide[i]);
        start = i + 1;
    }
    return name;
}

std::wstring full_wide_path(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return {};
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        // Too small: n is the size needed, the final NUL included.
        full.resize(n);
    }
}

// The name handed to the system's wide-character calls. A path that is long
// (itself, or once the working folder is put before it) goes in the long
// form, "\\?\" before its full path ("\\?\UNC\" for a server's share): the
// system then takes it as it stands, with no length limit, so the full path
// is first made as the system makes one ("." and ".." taken away, "/" as
// "\"). Shorter paths go as typed, read exactly as they always were.
std::wstring system_path(const std::string& path) {
    std::wstring name = wide_name(path);
    if (is_taken_as_is(name)) return name;
    std::size_t length = name.size();
    if (goes_on_from_working_folder(path)) length += GetCurrentDirectoryW(0, nullptr);
    if (length < long_path_length) return name;
    std::wstring full = full_wide_path(name);
    if (full.empty() || is_taken_as_is(full)) return name;
    return long_form(full);
}

std::string module_file_name() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            return program_name(name);
        }
        // Truncated: try again with room to spare.
        name.resize(name.size() * 2);
    }
}

}  // namespace windows

using namespace windows;

std::vector<std::string> raw_arguments(int, char**) {
    // The command line exactly as the starting program passed it, in wide
    // characters so that no name is lost to the ANSI code page. A program
    // started with an empty one still has a name: its own file. Split as
    // UTF-8: no byte of a UTF-8 sequence is a blank, quote or backslash, so
    // the words are those the wide characters give.
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || *line == L'\0') return {module_file_name()};
    return split_command_line(utf8_from(line), nullptr);
}

std::vector<std::string> response_file_arguments(std::string_view contents) {
    // Split first, then converted: the words are exactly those that the
    // bytes always gave.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (contents.substr(0, byte_order_mark.size()) == byte_order_mark) {
        return split_response_file(contents.substr(byte_order_mark.size()));
    }
    std::vector<std::string> args = split_response_file(contents);
    if (!ansi_is_utf8()) {
        for (std::string& arg : args) arg = utf8_from(wide_from(CP_ACP, arg));
    }
    return args;
}

char path_separator() { return '\\'; }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::size_t path_root_length(std::string_view path) { return root_length(path); }

bool same_path_part(std::string_view a, std::string_view b) { return same_part(a, b); }

int full_path(const std::string& path, std::string& result) {
    std::wstring full = full_wide_path(path.empty() ? std::wstring(L".") : wide_name(path));
    if (full.empty()) return last_error();
    result = program_name(full);
    return 0;
}

}  // namespace drovenna::platform
