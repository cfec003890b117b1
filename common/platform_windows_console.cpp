// Windows side of the platform layer: console text (the standard streams,
// their line ends and code pages), the console's own calls and the removal
// of outputs on an interrupt (see platform_windows.hpp for the three files).
#include "platform.hpp"
#include "platform_windows.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace drovenna::platform {

using namespace windows;
using namespace windows_path;

namespace {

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

// The files that an interrupted run removes. The console handler runs on a
// thread of its own: the lock keeps it from reading a half-changed name.
SRWLOCK interrupt_lock = SRWLOCK_INIT;
std::wstring* interrupt_paths[interrupt_slots] = {};
bool interrupt_slot_taken[interrupt_slots] = {};  // handed out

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

file standard_output() { return file_of(GetStdHandle(STD_OUTPUT_HANDLE)); }
file standard_error() { return file_of(GetStdHandle(STD_ERROR_HANDLE)); }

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

int take_interrupt_slot() {
    AcquireSRWLockExclusive(&interrupt_lock);
    int found = -1;
    for (int slot = 0; slot < interrupt_slots && found < 0; ++slot) {
        if (!interrupt_slot_taken[slot]) found = slot;
    }
    if (found >= 0) interrupt_slot_taken[found] = true;
    ReleaseSRWLockExclusive(&interrupt_lock);
    return found;
}

void give_back_interrupt_slot(int slot) {
    if (slot < 0 || slot >= interrupt_slots) return;
    remove_on_interrupt(slot, "");
    AcquireSRWLockExclusive(&interrupt_lock);
    interrupt_slot_taken[slot] = false;
    ReleaseSRWLockExclusive(&interrupt_lock);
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
