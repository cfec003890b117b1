// Windows side of the platform layer.
//
// Files are Win32 HANDLEs, read and written as raw bytes: the C runtime's
// stdio and its text mode are never involved. Only the standard streams
// translate line ends, here in write_all. The command line is taken from
// the system as one string and split by our own rules (command_line.cpp),
// so the C runtime's argv, and its wildcard expansion, play no part.
#include "command_line.hpp"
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

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

std::string module_file_name() {
    std::string name(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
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
std::string* interrupt_paths[interrupt_slots] = {};

BOOL WINAPI on_console_event(DWORD) {
    AcquireSRWLockExclusive(&interrupt_lock);
    for (std::string* path : interrupt_paths) {
        if (path != nullptr && !path->empty()) DeleteFileA(path->c_str());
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
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int open_for_writing(const std::string& path, file& result) {
    // Created with default security and attributes, emptied if present.
    // Other programs may read it meanwhile, not write it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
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

int write_all(file f, const unsigned char* data, std::int64_t count, bool text, std::int64_t& written) {
    if (!text) return write_bytes(handle_of(f), data, count, written);

    // Standard output and error are text: each line feed goes out as CR LF.
    // `written` counts source bytes, a line feed only once both of its bytes
    // are out, so that a retry after a failure never doubles the CR.
    written = 0;
    std::string line_ends;
    line_ends.reserve(static_cast<std::size_t>(count) + 64);
    for (std::int64_t i = 0; i < count; ++i) {
        if (data[i] == '\n') line_ends += '\r';
        line_ends += static_cast<char>(data[i]);
    }
    std::int64_t out = 0;
    int code = write_bytes(handle_of(f), reinterpret_cast<const unsigned char*>(line_ends.data()),
                           static_cast<std::int64_t>(line_ends.size()), out);
    if (code == 0) {
        written = count;
        return 0;
    }
    for (std::int64_t sent = 0; written < count; ++written) {
        sent += data[written] == '\n' ? 2 : 1;
        if (sent > out) break;
    }
    return code;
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
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_from_handle(h, result);
    CloseHandle(h);
    return known;
}

std::vector<std::string> raw_arguments(int, char**) {
    // The command line exactly as the starting program passed it. A program
    // started with an empty one still has a name: its own file.
    const char* line = GetCommandLineA();
    if (line == nullptr || *line == '\0') return {module_file_name()};
    return split_command_line(line, is_lead_byte);
}

bool matching_entries(const std::string& pattern, std::vector<std::string>& names) {
    // The system matches the whole pattern (its own rules, short names
    // included) and lists the entries in its order, "." and ".." too.
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    do names.emplace_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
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
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int create_new_file(const std::string& path, file& result) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing, nullptr, CREATE_NEW,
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
    const BOOL copied = cancel ? CopyFileExA(from.c_str(), to.c_str(), copy_progress,
                                             const_cast<std::atomic<bool>*>(cancel), nullptr, COPY_FILE_FAIL_IF_EXISTS)
                               : CopyFileA(from.c_str(), to.c_str(), TRUE);
    if (!copied) {
        const DWORD error = GetLastError();
        if (error == ERROR_REQUEST_ABORTED) DeleteFileA(to.c_str());
        return exists_as_one(error);
    }
    // CopyFile takes the source's attributes along. A source from a CD is
    // read-only; the copy is made to be written, as on POSIX (0666).
    DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        if (!SetFileAttributesA(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
            int code = last_error();
            DeleteFileA(to.c_str());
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

entry_type type_of_path(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_type::missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_type::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_type::other;
    // Device names ("NUL", "COM1") pass for plain files here: what is behind
    // the name tells. Opening it for no access at all disturbs no one.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return entry_type::missing;
    size = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    return type;
}

int make_directory(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr)) return exists_as_one(GetLastError());
    return 0;
}

int remove_directory(const std::string& path) {
    if (!RemoveDirectoryA(path.c_str())) return last_error();
    return 0;
}

int remove_file(const std::string& path) {
    if (!DeleteFileA(path.c_str())) return last_error();
    return 0;
}

int rename_file(const std::string& from, const std::string& to) {
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
    return 0;
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
    // No name is no directory, as on POSIX (and "\*" would be the drive's root).
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    char last = path.back();
    std::string pattern = path + (last == '\\' || last == '/' || last == ':' ? "*" : "\\*");
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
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
        std::string name = entry.cFileName;
        if (name != "." && name != "..") found.push_back(std::move(name));
        if (!FindNextFileA(search, &entry)) {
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

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
            if (rest.size() >= 4 && folded(rest[0]) == 'u' && folded(rest[1]) == 'n' && folded(rest[2]) == 'c' &&
                is_path_separator(rest[3])) {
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
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}

int full_path(const std::string& path, std::string& result) {
    const char* name = path.empty() ? "." : path.c_str();
    std::string full(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetFullPathNameA(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return last_error();
        if (n < full.size()) {
            full.resize(n);
            result = std::move(full);
            return 0;
        }
        // Too small: n is the size needed, the final NUL included.
        full.resize(n);
    }
}

// The console ------------------------------------------------------------

bool is_terminal(file f) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(f), &mode) != 0;
}

void remove_on_interrupt(int slot, const std::string& path) {
    static bool installed = false;  // under the lock: slots are set from more than one thread
    if (slot < 0 || slot >= interrupt_slots) return;
    AcquireSRWLockExclusive(&interrupt_lock);
    // Kept for the life of the process: the handler may run at its very end.
    if (interrupt_paths[slot] == nullptr) interrupt_paths[slot] = new std::string;
    *interrupt_paths[slot] = path;
    if (!installed && !path.empty()) installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    ReleaseSRWLockExclusive(&interrupt_lock);
}

}  // namespace drovenna::platform
