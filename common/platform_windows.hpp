// What the four files of the Windows side of the platform layer share:
// names and long paths (platform_windows_names.cpp), console text
// (platform_windows_console.cpp), files (platform_windows_files.cpp) and
// outputs under way (platform_windows_outputs.cpp).
// Built on Windows only; nothing outside those files includes it.
//
// Files are Win32 HANDLEs, read and written as raw bytes: the C runtime's
// stdio and its text mode are never involved. Only the standard streams
// translate line ends, in write_all. The command line is taken from the
// system as one string and split by our own rules (command_line.cpp), so
// the C runtime's argv, and its wildcard expansion, play no part.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "platform_path_syntax.hpp"

namespace drovenna::platform::windows {

inline HANDLE handle_of(file f) { return reinterpret_cast<HANDLE>(f.handle); }

inline file file_of(HANDLE h) { return file{reinterpret_cast<std::intptr_t>(h)}; }

inline int last_error() { return static_cast<int>(GetLastError()); }

// ReadFile and WriteFile take a DWORD count; one call never needs more.
constexpr std::int64_t max_transfer = std::int64_t{1} << 30;

inline DWORD transfer_size(std::int64_t count) {
    return static_cast<DWORD>(count < max_transfer ? count : max_transfer);
}

// Names and text (platform_windows_names.cpp) ----------------------------

bool ansi_is_utf8();
std::wstring wide_from(UINT code_page, std::string_view bytes);
std::string utf8_from(std::wstring_view wide);
// The text in the ANSI code page when every character has its own byte or
// bytes there (no "best fit" stand-ins, no default character).
bool ansi_from(std::wstring_view wide, std::string& bytes);
// A name the system gave, as the programs hold it.
std::string program_name(std::wstring_view wide);
// The name handed to the system's wide-character calls (the long form for
// a long path).
std::wstring system_path(const std::string& path);

// Outputs under way (platform_windows_outputs.cpp) ------------------------

// A new handle to the output under way made for the temporary name `path`
// (a duplicate of the one kept, at the file's start); false when `path` is
// no such output. The system refuses to open such a file by its name.
bool held_copy(const std::string& path, HANDLE& copy);

}  // namespace drovenna::platform::windows
