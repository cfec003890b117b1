// Windows side of the platform layer.
//
// Files are Win32 HANDLEs, read and written as raw bytes: the C runtime's
// stdio and its text mode are never involved. Only the standard streams
// translate line ends, here in write_all. The command line is taken from
// the system as one string and split by our own rules (command_line.cpp),
// so the C runtime's argv, and its wildcard expansion, play no part.
#include "ascii.hpp"
#include "command_line.hpp"
#include "file_times.hpp"
#include "platform.hpp"

#include <windows.h>

#include <utility>

// The MinGW-w64 start-up code expands wildcards in argv when this is
// non-zero. The programs never look at argv, but the expansion would still
// list directories (and could fail) before main: turn it off.
extern "C" {
int _dowildcard = 0;
}

namespace drovenna::platform {

namespace {

HANDLE handle_of(file f) { return reinterpret_cast<HANDLE>(f.handle); }

file file_of(HANDLE h) { return file{reinterpret_cast<std::intptr_t>(h)}; }

int last_error() { return static_cast<int>(GetLastError()); }

// ReadFile and WriteFile take a DWORD count; one call never needs more.
constexpr std::int64_t max_transfer = std::int64_t{1} << 30;

DWORD transfer_size(std::int64_t count) { return static_cast<DWORD>(count < max_transfer ? count : max_transfer); }

// Writes all bytes; `written` tells how many reached the system.
int write_bytes(HANDLE h, const unsigned char* data, std::int64_t count, std::int64_t& written) {
    written = 0;
    while (written < count) {
        DWORD n = 0;
        if (!WriteFile(h, data + written, transfer_size(count - written), &n, nullptr)) return last_error();
        // A zero-byte write that claims success would loop forever.
        if (n == 0) return ERROR_WRITE_FAULT;
        written += n;
    }
    return 0;
}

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

// The length of the valid UTF-8 sequence of two or more bytes that starts
// at `at`, or 0 (an ASCII byte, or bytes that are no UTF-8).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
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
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// Valid UTF-8, and something other than ASCII in it.
bool is_utf8_beyond_ascii(std::string_view text, bool& beyond_ascii) {
    beyond_ascii = false;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        beyond_ascii = true;
        i += length;
    }
    return true;
}

bool is_utf8(std::string_view text) {
    bool beyond_ascii = false;
    return is_utf8_beyond_ascii(text, beyond_ascii);
}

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

// From this length on, a full path takes the long form: 248 is the longest
// folder CreateDirectory makes in the short one (MAX_PATH less room for an
// 8.3 name), and files go a little further.
constexpr std::size_t long_path_length = 248;

bool has_prefix(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
    if (has_prefix(name, L"\\\\?\\") || has_prefix(name, L"\\\\.\\")) return name;
    std::size_t length = name.size();
    const std::size_t root = path_root_length(path);
    if (root == 0 || (root == 2 && path[1] == ':')) length += GetCurrentDirectoryW(0, nullptr);
    if (length < long_path_length) return name;
    std::wstring full = full_wide_path(name);
    if (full.empty() || has_prefix(full, L"\\\\?\\") || has_prefix(full, L"\\\\.\\")) return name;
    if (has_prefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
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

bool identity_from_handle(HANDLE h, file_identity& result) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    result.volume = info.dwVolumeSerialNumber;
    result.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// The system says "exists" two ways (ERROR_FILE_EXISTS from CreateFile and
// CopyFile, ERROR_ALREADY_EXISTS from CreateDirectory): callers see one code.
int exists_as_one(DWORD code) {
    return static_cast<int>(code == ERROR_FILE_EXISTS ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : code);
}

OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

// A ReadFile or WriteFile at an offset on a handle not opened for
// overlapped work still moves the handle's file position; this puts it back
// where it was, so that a positioned transfer leaves it alone as on POSIX.
// A handle without a position (a pipe) has nothing to put back.
class position_kept {
  public:
    explicit position_kept(HANDLE h) : h_(h) {
        LARGE_INTEGER none;
        none.QuadPart = 0;
        known_ = SetFilePointerEx(h, none, &position_, FILE_CURRENT) != 0;
    }
    position_kept(const position_kept&) = delete;
    position_kept& operator=(const position_kept&) = delete;
    // Puts the position back; `code` is the transfer's outcome, kept if it failed.
    int restore(int code) {
        if (known_ && !SetFilePointerEx(h_, position_, nullptr, FILE_BEGIN) && code == 0) code = last_error();
        known_ = false;
        return code;
    }
    ~position_kept() { restore(0); }

  private:
    HANDLE h_;
    LARGE_INTEGER position_{};
    bool known_ = false;
};

int read_at_moving(HANDLE h, std::int64_t offset, unsigned char* buffer, std::int64_t count, std::int64_t& got) {
    got = 0;
    if (offset < 0 || count < 0) return ERROR_INVALID_PARAMETER;
    while (got < count) {
        OVERLAPPED at = at_offset(offset + got);
        DWORD n = 0;
        if (!ReadFile(h, buffer + got, transfer_size(count - got), &n, &at)) {
            DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) return 0;  // the end of the file
            return static_cast<int>(code);
        }
        if (n == 0) return 0;
        got += n;
    }
    return 0;
}

int write_at_moving(HANDLE h, std::int64_t offset, const unsigned char* data, std::int64_t count) {
    if (offset < 0 || count < 0) return ERROR_INVALID_PARAMETER;
    std::int64_t written = 0;
    while (written < count) {
        OVERLAPPED at = at_offset(offset + written);
        DWORD n = 0;
        if (!WriteFile(h, data + written, transfer_size(count - written), &n, &at)) return last_error();
        // A zero-byte write that claims success would loop forever.
        if (n == 0) return ERROR_WRITE_FAULT;
        written += n;
    }
    return 0;
}

// The block that copies go through.
constexpr std::int64_t copy_block = std::int64_t{1} << 20;

// New files and files opened for update may be deleted while they are open
// (FILE_SHARE_DELETE): that is what lets the console handler of
// remove_on_interrupt remove one that the program still writes. Other
// programs may read them meanwhile, as with open_for_writing, not write them.
constexpr DWORD update_sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The files that an interrupted run removes. The console handler runs on a
// thread of its own: the lock keeps it from reading a half-changed name.
SRWLOCK interrupt_lock = SRWLOCK_INIT;
std::wstring* interrupt_paths[interrupt_slots] = {};

BOOL WINAPI on_console_event(DWORD) {
    AcquireSRWLockExclusive(&interrupt_lock);
    for (std::wstring* path : interrupt_paths) {
        if (path != nullptr && !path->empty()) DeleteFileW(path->c_str());
    }
    ReleaseSRWLockExclusive(&interrupt_lock);
    // The next handler (the system's) ends the process as it would have.
    return FALSE;
}

}  // namespace

void prepare_process() {
    // A missing drive or a damaged medium must come back as an error code,
    // never as a dialog box that waits for someone to click. A closed pipe
    // already shows up as a failed write on Windows.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// The system's heap asks for nothing here: first touches of memory are left
// as they are.
void prepare_memory() {}

int open_for_reading(const std::string& path, file& result) {
    // Others may go on reading and writing the file while we read it, as on
    // POSIX. A directory cannot be opened this way (no backup semantics):
    // the system refuses it with "access denied".
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int open_for_writing(const std::string& path, file& result) {
    // Created with default security and attributes, emptied if present.
    // Other programs may read it meanwhile, not write it.
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int read_some(file f, unsigned char* buffer, std::int64_t capacity, std::int64_t& got) {
    got = 0;
    DWORD n = 0;
    if (!ReadFile(handle_of(f), buffer, transfer_size(capacity), &n, nullptr)) {
        DWORD code = GetLastError();
        // The writer of a pipe closed its end: that is the end of the input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        return static_cast<int>(code);
    }
    got = n;
    return 0;
}

namespace {

// One piece of text for a standard stream: bytes for WriteFile, or wide
// characters for WriteConsoleW; `source_end` is where its line ends in the
// text the program gave.
struct text_piece {
    std::string bytes;
    std::wstring wide;
    bool to_console = false;
    bool as_is = false;  // the line's own bytes, a line feed as CR LF
    std::int64_t source_end = 0;
};

// The line as it goes out, CR LF at its end. Lines of ASCII, and lines that
// are no UTF-8 (bytes from a table), go as they are. A UTF-8 line beyond
// ASCII (a path as typed) goes to a console as wide characters, so that
// the console shows each character; elsewhere in the ANSI code page when
// the whole line fits it (the bytes the programs always wrote), else as
// UTF-8.
text_piece piece_of_line(std::string_view line, bool console) {
    text_piece piece;
    std::string_view body = line;
    const bool line_end = !body.empty() && body.back() == '\n';
    if (line_end) body.remove_suffix(1);
    bool beyond_ascii = false;
    if (is_utf8_beyond_ascii(body, beyond_ascii) && beyond_ascii) {
        std::wstring wide = wide_from(CP_UTF8, body);
        if (console) {
            piece.wide = std::move(wide);
            if (line_end) piece.wide += L"\r\n";
            piece.to_console = true;
            return piece;
        }
        if (!ansi_from(wide, piece.bytes)) piece.bytes.assign(body);
    } else {
        piece.bytes.assign(body);
        piece.as_is = true;
    }
    if (line_end) piece.bytes += "\r\n";
    return piece;
}

int write_wide(HANDLE h, std::wstring_view text) {
    while (!text.empty()) {
        DWORD n = 0;
        const DWORD size = static_cast<DWORD>(text.size() < 16384 ? text.size() : 16384);
        if (!WriteConsoleW(h, text.data(), size, &n, nullptr)) return last_error();
        if (n == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(n);
    }
    return 0;
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

int write_all(file f, const unsigned char* data, std::int64_t count, bool text, std::int64_t& written) {
    if (!text) return write_bytes(handle_of(f), data, count, written);

    // Standard output and error are text: each line goes out as
    // piece_of_line makes it, a line feed as CR LF. Lines that go the same
    // way are gathered into one write. `written` counts the source bytes of
    // the whole lines that are out (and, in a line of bytes kept as they
    // were, those of its bytes that are out, a line feed only once both its
    // bytes are), so that a retry after a failure never doubles anything.
    written = 0;
    const HANDLE h = handle_of(f);
    const bool console = is_console(h);
    const std::string_view source(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    std::string bytes;
    std::vector<text_piece> lines;  // the lines gathered in `bytes`, their own bytes left empty
    std::vector<std::size_t> ends;  // where each of them ends in `bytes`
    const auto send_bytes = [&]() {
        std::int64_t out = 0;
        int code = write_bytes(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<std::int64_t>(bytes.size()), out);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (static_cast<std::int64_t>(ends[i]) <= out) {
                written = lines[i].source_end;
                continue;
            }
            // The line that was cut: its bytes count when they were its own.
            if (lines[i].as_is) {
                std::int64_t sent = i == 0 ? 0 : static_cast<std::int64_t>(ends[i - 1]);
                while (written < lines[i].source_end) {
                    sent += source[static_cast<std::size_t>(written)] == '\n' ? 2 : 1;
                    if (sent > out) break;
                    ++written;
                }
            }
            break;
        }
        bytes.clear();
        lines.clear();
        ends.clear();
        return code;
    };
    for (std::size_t start = 0; start < source.size();) {
        std::size_t end = source.find('\n', start);
        end = end == std::string_view::npos ? source.size() : end + 1;
        text_piece piece = piece_of_line(source.substr(start, end - start), console);
        piece.source_end = static_cast<std::int64_t>(end);
        start = end;
        if (piece.to_console) {
            if (int code = send_bytes()) return code;
            if (int code = write_wide(h, piece.wide)) return code;
            written = piece.source_end;
            continue;
        }
        bytes += piece.bytes;
        piece.bytes.clear();
        lines.push_back(std::move(piece));
        ends.push_back(bytes.size());
    }
    return send_bytes();
}

int seek_to(file f, std::int64_t offset) {
    LARGE_INTEGER target;
    target.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(f), target, nullptr, FILE_BEGIN)) return last_error();
    return 0;
}

int close_file(file f) {
    if (!CloseHandle(handle_of(f))) return last_error();
    return 0;
}

file standard_output() { return file_of(GetStdHandle(STD_OUTPUT_HANDLE)); }
file standard_error() { return file_of(GetStdHandle(STD_ERROR_HANDLE)); }

std::string error_reason(int code) {
    // The same families the C runtime folds system errors into (ENOENT,
    // EACCES, EMFILE, ENOSPC); every other failure, an invalid name or a
    // closed pipe among them, reads as EINVAL does.
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED:
            return "Permission denied";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "Too many open files";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        // Only the file operations added for disc images meet these.
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_DIR_NOT_EMPTY:
            return "Directory not empty";
        default:
            break;
    }
    // Write protection, sharing and lock violations and the other medium
    // errors that lie between them.
    if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return "Permission denied";
    return "Invalid argument";
}

bool identity_of_file(file f, file_identity& result) { return identity_from_handle(handle_of(f), result); }

bool identity_of_path(const std::string& path, file_identity& result) {
    // No access rights asked for: this works on any file, even one open for
    // writing elsewhere, and with backup semantics on a directory too.
    HANDLE h = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_from_handle(h, result);
    CloseHandle(h);
    return known;
}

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

bool matching_entries(const std::string& pattern, std::vector<std::string>& names) {
    // The system matches the whole pattern (its own rules, short names
    // included) and lists the entries in its order, "." and ".." too.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(system_path(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do names.push_back(program_name(entry.cFileName));
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return true;
}

// Large files ------------------------------------------------------------

int size_of_file(file f, std::int64_t& size) {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(handle_of(f), &bytes)) return last_error();
    size = bytes.QuadPart;
    return 0;
}

int read_at(file f, std::int64_t offset, unsigned char* buffer, std::int64_t count, std::int64_t& got) {
    position_kept position(handle_of(f));
    return position.restore(read_at_moving(handle_of(f), offset, buffer, count, got));
}

int write_at(file f, std::int64_t offset, const unsigned char* data, std::int64_t count) {
    position_kept position(handle_of(f));
    return position.restore(write_at_moving(handle_of(f), offset, data, count));
}

int copy_range(file from, std::int64_t from_offset, file to, std::int64_t to_offset, std::int64_t count,
               std::int64_t& copied, const std::atomic<bool>* cancel) {
    copied = 0;
    if (from_offset < 0 || to_offset < 0 || count < 0) return ERROR_INVALID_PARAMETER;
    if (count == 0) return 0;
    // Restored in the reverse order, so that one file as both ends ends up
    // where it was too.
    position_kept from_position(handle_of(from));
    position_kept to_position(handle_of(to));
    std::vector<unsigned char> block(static_cast<std::size_t>(count < copy_block ? count : copy_block));
    unsigned char* bytes = block.data();
    int code = 0;
    while (copied < count) {
        if (cancel && cancel->load()) {
            code = ERROR_REQUEST_ABORTED;
            break;
        }
        std::int64_t want = count - copied < copy_block ? count - copied : copy_block;
        std::int64_t got = 0;
        code = read_at_moving(handle_of(from), from_offset + copied, bytes, want, got);
        if (code != 0 || got == 0) break;
        code = write_at_moving(handle_of(to), to_offset + copied, bytes, got);
        if (code != 0) break;
        copied += got;
        if (got < want) break;  // the source has ended
    }
    code = to_position.restore(code);
    return from_position.restore(code);
}

int open_for_update(const std::string& path, file& result) {
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

// Shared with nobody: the system refuses the open with a sharing violation
// while any other handle to the file is open, whatever that handle allows.
int open_for_update_alone(const std::string& path, file& result) {
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int held_open_code() { return ERROR_SHARING_VIOLATION; }

int set_file_size(file f, std::int64_t size) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handle_of(f), FileEndOfFileInfo, &end, sizeof end)) return last_error();
    return 0;
}

namespace {

// The system counts file times in units of 100 nanoseconds from 1601; the
// stamps count nanoseconds from 1970 (file_times.hpp).
std::int64_t file_time_units(const FILETIME& t) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

}  // namespace

int create_new_file(const std::string& path, file& result) {
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return exists_as_one(GetLastError());
    result = file_of(h);
    return 0;
}

namespace {

// Asked by the system between the chunks of a copy: go on, or stop.
DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                             LPVOID cancel) {
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

}  // namespace

int clone_file(const std::string& from, const std::string& to, const std::atomic<bool>* cancel,
               const std::function<void()>&) {
    // The system copies the whole file at once: `copying` is never called.
    // The system's own copy: block cloning where the volume has it (ReFS),
    // else a copy inside the system. A copy that fails part way is the
    // system's to remove: after a failure nothing tells our half copy from a
    // file that was there before (a missing source fails before the target
    // is looked at), so nothing is removed here. A cancelled copy is ours
    // all the same (one that finds the name taken fails before it begins).
    const std::wstring source = system_path(from), target = system_path(to);
    const BOOL copied = cancel ? CopyFileExW(source.c_str(), target.c_str(), copy_progress,
                                             const_cast<std::atomic<bool>*>(cancel), nullptr, COPY_FILE_FAIL_IF_EXISTS)
                               : CopyFileW(source.c_str(), target.c_str(), TRUE);
    if (!copied) {
        const DWORD error = GetLastError();
        if (error == ERROR_REQUEST_ABORTED) DeleteFileW(target.c_str());
        return exists_as_one(error);
    }
    // CopyFile takes the source's attributes along. A source from a CD is
    // read-only; the copy is made to be written, as on POSIX (0666).
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (!SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            int code = last_error();
            DeleteFileW(target.c_str());
            return code;
        }
    }
    return 0;
}

int sync_file(file f) {
    if (!FlushFileBuffers(handle_of(f))) return last_error();
    return 0;
}

// File names -------------------------------------------------------------

int stamp_of_file(file f, file_stamp& stamp) {
    stamp = {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(f), &info)) return last_error();
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(handle_of(f), FileBasicInfo, &basic, sizeof basic)) return last_error();
    stamp.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    stamp.modified = file_times::nanoseconds_of_file_time(file_time_units(info.ftLastWriteTime));
    stamp.changed = file_times::change_time_of_file_time(basic.ChangeTime.QuadPart, stamp.modified);
    stamp.identity.volume = info.dwVolumeSerialNumber;
    stamp.identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return 0;
}

entry_type stamp_of_path(const std::string& path, file_stamp& stamp) {
    stamp = {};
    const std::wstring name = system_path(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_type::missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_type::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_type::other;
    // Opened for no access at all, as type_of_path does: that disturbs no
    // one, and the handle gives the change time and the identity too.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return entry_type::missing;
    entry_type type = entry_type::other;
    if (GetFileType(h) == FILE_TYPE_DISK && stamp_of_file(file_of(h), stamp) == 0) type = entry_type::regular;
    CloseHandle(h);
    return type;
}

entry_type type_of_path(const std::string& path) {
    const std::wstring name = system_path(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_type::missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_type::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_type::other;
    // Device names ("NUL", "COM1") pass for plain files here: what is behind
    // the name tells. Opening it for no access at all disturbs no one.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) return entry_type::other;
    }
    return entry_type::regular;
}

entry_type type_and_size_of_path(const std::string& path, std::int64_t& size) {
    size = 0;
    entry_type type = type_of_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (type != entry_type::regular) return type;
    if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return entry_type::missing;
    size = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    return type;
}

int make_directory(const std::string& path) {
    if (!CreateDirectoryW(system_path(path).c_str(), nullptr)) return exists_as_one(GetLastError());
    return 0;
}

int remove_directory(const std::string& path) {
    if (!RemoveDirectoryW(system_path(path).c_str())) return last_error();
    return 0;
}

int remove_file(const std::string& path) {
    if (!DeleteFileW(system_path(path).c_str())) return last_error();
    return 0;
}

int rename_file(const std::string& from, const std::string& to) {
    if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return last_error();
    return 0;
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
    // No name is no directory, as on POSIX (and "\*" would be the drive's root).
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    char last = path.back();
    std::string pattern = path + (last == '\\' || last == '/' || last == ':' ? "*" : "\\*");
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(system_path(pattern).c_str(), &entry);
    std::vector<std::string> found;
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // Nothing matched: a directory without even "." and ".." (a drive's root).
        if (code == ERROR_FILE_NOT_FOUND && type_of_path(path) == entry_type::directory) {
            names = std::move(found);
            return 0;
        }
        return static_cast<int>(code);
    }
    DWORD code = 0;
    for (;;) {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") found.push_back(program_name(name));
        if (!FindNextFileW(search, &entry)) {
            code = GetLastError();
            break;
        }
    }
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return static_cast<int>(code);
    names = std::move(found);
    return 0;
}

int file_exists_code() { return ERROR_ALREADY_EXISTS; }

char path_separator() { return '\\'; }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "server\share\" of a UNC path after its two leading separators: the
// server's name, the share's name and the separator after it, if any.
std::size_t server_and_share_length(std::string_view path) {
    std::size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        while (at < path.size() && !is_path_separator(path[at])) ++at;
        if (at < path.size()) ++at;
    }
    return at;
}

}  // namespace

std::size_t path_root_length(std::string_view path) {
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        return path.size() > 2 && is_path_separator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
        // "\\?\" and "\\.\" put a whole path or a device behind them.
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_path_separator(path[3])) {
            std::string_view rest = path.substr(4);
            if (rest.size() >= 4 && ascii_lower(rest[0]) == 'u' && ascii_lower(rest[1]) == 'n' &&
                ascii_lower(rest[2]) == 'c' && is_path_separator(rest[3])) {
                return 8 + server_and_share_length(rest.substr(4));
            }
            if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
                return 4 + (rest.size() > 2 && is_path_separator(rest[2]) ? 3 : 2);
            }
            std::size_t device = 0;
            while (device < rest.size() && !is_path_separator(rest[device])) ++device;
            return 4 + device + (device < rest.size() ? 1 : 0);
        }
        return 2 + server_and_share_length(path.substr(2));
    }
    if (!path.empty() && is_path_separator(path[0])) return 1;
    return 0;
}

bool same_path_part(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (is_path_separator(a[i]) && is_path_separator(b[i])) continue;
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

int full_path(const std::string& path, std::string& result) {
    std::wstring full = full_wide_path(path.empty() ? std::wstring(L".") : wide_name(path));
    if (full.empty()) return last_error();
    result = program_name(full);
    return 0;
}

// The console ------------------------------------------------------------

bool is_terminal(file f) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(f), &mode) != 0;
}

console_facts facts_of_console() {
    console_facts facts;
    DWORD processes[4];
    facts.processes = static_cast<int>(GetConsoleProcessList(processes, 4));
    facts.input_is_console = is_console(GetStdHandle(STD_INPUT_HANDLE));
    facts.output_is_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    return facts;
}

void wait_for_enter(std::string_view prompt) {
    write_wide(GetStdHandle(STD_OUTPUT_HANDLE), wide_from(CP_UTF8, prompt));
    // The console hands over a line once Enter is pressed.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t typed[64];
    for (;;) {
        DWORD n = 0;
        if (!ReadConsoleW(input, typed, 64, &n, nullptr) || n == 0) return;
        if (std::wstring_view(typed, n).find(L'\n') != std::wstring_view::npos) return;
        if (std::wstring_view(typed, n).find(L'\r') != std::wstring_view::npos) return;
    }
}

void remove_on_interrupt(int slot, const std::string& path) {
    static bool installed = false;  // under the lock: slots are set from more than one thread
    if (slot < 0 || slot >= interrupt_slots) return;
    AcquireSRWLockExclusive(&interrupt_lock);
    // Kept for the life of the process: the handler may run at its very end.
    if (interrupt_paths[slot] == nullptr) interrupt_paths[slot] = new std::wstring;
    *interrupt_paths[slot] = path.empty() ? std::wstring() : system_path(path);
    if (!installed && !path.empty()) installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    ReleaseSRWLockExclusive(&interrupt_lock);
}

}  // namespace drovenna::platform
