// Windows side of the platform layer: files (opening, reading and writing
// at 64-bit offsets, copies, stamps, folders) and the system's error codes
// (see platform_windows.hpp for the three files).
#include "file_times.hpp"
#include "platform.hpp"
#include "platform_windows.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace drovenna::platform {

using namespace windows;

namespace {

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
    HANDLE h;
    if (held_copy(path, h)) {
        result = file_of(h);
        return 0;
    }
    // Others may go on reading, writing, renaming or deleting the file while
    // we read it, as on POSIX. A directory cannot be opened this way (no
    // backup semantics): the system refuses it with "access denied".
    h = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    result = file_of(h);
    return 0;
}

int open_for_writing(const std::string& path, file& result) {
    HANDLE h;
    if (held_copy(path, h)) {
        result = file_of(h);
        return set_file_size(result, 0);
    }
    // Created with default security and attributes, emptied if present.
    // Other programs may read it meanwhile, not write it.
    h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, update_sharing, nullptr, CREATE_ALWAYS,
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
    HANDLE h;
    if (held_copy(path, h)) {
        const bool known = identity_from_handle(h, result);
        CloseHandle(h);
        return known;
    }
    // No access rights asked for: this works on any file, even one open for
    // writing elsewhere, and with backup semantics on a directory too.
    h = CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_from_handle(h, result);
    CloseHandle(h);
    return known;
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
    HANDLE h;
    if (held_copy(path, h)) {
        result = file_of(h);
        return 0;
    }
    h = CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing, nullptr,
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

int clone_file(const std::string& from, file target, const std::atomic<bool>* cancel,
               const std::function<void()>&) {
    // Copied through the handle of the file just made, in large blocks:
    // the system's own copy (CopyFileEx) makes the target by its name, and
    // the target here is an output under way, which only its handles reach.
    // The copy runs whole before anything else is written: `copying` is
    // never called.
    file source;
    if (int code = open_for_reading(from, source)) return code;
    std::int64_t size = 0, copied = 0;
    int code = size_of_file(source, size);
    if (code == 0) code = copy_range(source, 0, target, 0, size, copied, cancel);
    close_file(source);
    return code;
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
    HANDLE held;
    if (held_copy(path, held)) {
        const int code = stamp_of_file(file_of(held), stamp);
        CloseHandle(held);
        return code == 0 ? entry_type::regular : entry_type::missing;
    }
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
    if (is_output_file(path)) return entry_type::regular;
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

entry_type type_of_entry(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_type::missing;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) return entry_type::other;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_type::directory;
    return entry_type::regular;
}

entry_type type_and_size_of_path(const std::string& path, std::int64_t& size) {
    size = 0;
    HANDLE held;
    if (held_copy(path, held)) {
        const int code = size_of_file(file_of(held), size);
        CloseHandle(held);
        return code == 0 ? entry_type::regular : entry_type::missing;
    }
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

}  // namespace drovenna::platform
