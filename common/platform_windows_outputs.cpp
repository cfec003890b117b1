// Windows side of the platform layer: outputs under way (see platform.hpp).
//
// An output is made under its temporary name with a delete disposition set
// at once: the system deletes it when its last handle closes, and a process
// that ends in any way (a kill, a closed console window) closes them all.
// Naming it clears the disposition and renames it, with the handle still
// open: every handle to it shares delete, which is what lets the rename
// (and the console handler's removal of a named file) through.
//
// While the disposition is set, Windows refuses every new opening of the
// file by its name (Wine allows it): this process reaches it through
// duplicates of the handle kept here (held_copy), never by its name.
//
// A file whose disposition could not be set, or that a power cut left
// behind, carries the mark of an unfinished output from its making until it
// is named: the attributes "hidden" (which FAT, NTFS and Wine all keep) and
// "temporary" (where it is kept). A later run removes a hidden file under
// one of our temporary names when nothing holds it open
// (remove_unfinished_output).
#include "platform.hpp"
#include "platform_held_outputs.hpp"
#include "platform_windows.hpp"

#include <windows.h>

#include <cstdint>
#include <mutex>

namespace drovenna::platform {

using namespace windows;

namespace {

using held::held_output;

HANDLE kept_handle(const held_output& h) { return reinterpret_cast<HANDLE>(h.handle); }

bool set_disposition(HANDLE h, bool delete_it) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = delete_it ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

constexpr DWORD mark_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;

// Sets or clears the mark of an unfinished output.
bool set_mark(HANDLE h, bool marked) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    DWORD attributes = basic.FileAttributes;
    attributes = marked ? attributes | mark_attributes : attributes & ~mark_attributes;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    basic.FileAttributes = attributes;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
        basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool duplicate(HANDLE h, HANDLE& copy) {
    return DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
}

}  // namespace

bool windows::held_copy(const std::string& path, HANDLE& copy) {
    std::lock_guard<std::mutex> guard(held::lock());
    const held_output* h = held::find(path);
    if (h == nullptr || !duplicate(kept_handle(*h), copy)) return false;
    // A duplicate shares the file's position: an opening starts at the start.
    LARGE_INTEGER start;
    start.QuadPart = 0;
    SetFilePointerEx(copy, start, nullptr, FILE_BEGIN);
    return true;
}

int make_output_file(const std::string& name, file& result) {
    const HANDLE made = CreateFileW(system_path(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, mark_attributes, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return static_cast<int>(error == ERROR_FILE_EXISTS ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : error);
    }
    held_output h;
    h.name = name;
    h.handle = reinterpret_cast<std::intptr_t>(made);
    h.self_removing = set_disposition(made, true);
    // Without its disposition (a file system without one), an interrupt
    // still removes it.
    if (!h.self_removing) {
        h.slot = take_interrupt_slot();
        remove_on_interrupt(h.slot, name);
    }
    HANDLE own;
    if (!duplicate(made, own)) {
        const int code = last_error();
        if (!h.self_removing) DeleteFileW(system_path(name).c_str());
        give_back_interrupt_slot(h.slot);
        CloseHandle(made);
        return code;
    }
    result = file_of(own);
    std::lock_guard<std::mutex> guard(held::lock());
    held::add(std::move(h));
    return 0;
}

int name_output_file(const std::string& name, const std::string& target) {
    std::lock_guard<std::mutex> guard(held::lock());
    held_output* h = held::find(name);
    if (h == nullptr) return ERROR_FILE_NOT_FOUND;
    const HANDLE kept = kept_handle(*h);
    if (h->self_removing && !set_disposition(kept, false)) return last_error();
    set_mark(kept, false);
    if (!MoveFileExW(system_path(name).c_str(), system_path(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const int code = last_error();
        set_mark(kept, true);
        if (h->self_removing) h->self_removing = set_disposition(kept, true);
        return code;
    }
    give_back_interrupt_slot(h->slot);
    CloseHandle(kept);
    held::forget(name);
    return 0;
}

void drop_output_file(const std::string& name) {
    std::lock_guard<std::mutex> guard(held::lock());
    held_output* h = held::find(name);
    if (h == nullptr) return;
    // With its disposition set, the last handle's closing deletes it; a
    // handle of the caller's still open keeps it until then.
    if (!h->self_removing) DeleteFileW(system_path(name).c_str());
    give_back_interrupt_slot(h->slot);
    CloseHandle(kept_handle(*h));
    held::forget(name);
}

bool remove_unfinished_output(const std::string& name) {
    const std::wstring path = system_path(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        (attributes & FILE_ATTRIBUTE_HIDDEN) == 0) {
        return false;
    }
    // Shared with nobody: a run that still holds the file (or any other
    // program) makes this fail, and the file stays.
    HANDLE h = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool removed = GetFileType(h) == FILE_TYPE_DISK && set_disposition(h, true);
    CloseHandle(h);
    return removed;
}

}  // namespace drovenna::platform
