// remove_on_interrupt on Windows: creates the file it is given, names it
// for removal (or not), and sends its console a Ctrl-C, which should end it.
//
//   interrupt_probe open|closed|cleared FILE
//
// open: the file is still open when the event comes; closed: it was closed
// before; cleared: an empty path was given after the file's, so the file
// stays. Prints "no-console" and exits 4 when the event cannot be sent (no
// console attached), "survived" and exits 5 when the event did not end it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.hpp"

namespace platform = drovenna::platform;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string mode = argv[1];
    std::string path = argv[2];
    platform::file f;
    if (int code = platform::create_new_file(path, f)) {
        std::printf("cannot create %s: %s\n", path.c_str(), platform::error_reason(code).c_str());
        return 3;
    }
    const unsigned char half[] = "half a file";
    platform::write_at(f, 0, half, sizeof half - 1);
    if (mode == "closed") platform::close_file(f);
    platform::remove_on_interrupt(0, path);
    if (mode == "cleared") platform::remove_on_interrupt(0, "");
    std::printf("interrupting\n");
    std::fflush(stdout);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::printf("no-console (error %lu)\n", GetLastError());
        return 4;
    }
    Sleep(30000);
    std::printf("survived\n");
    return 5;
}
