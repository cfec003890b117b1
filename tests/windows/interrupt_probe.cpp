// What an interrupted or killed program leaves on Windows: the probe makes
// a file as the mode says, and then sends its own console a Ctrl-C, which
// should end it (or, in the "killed" modes, waits to be killed).
//
//   interrupt_probe MODE FILE
//
// Modes:
//   open     a file watched for removal (remove_on_interrupt), still open;
//   closed   the same, closed before the event;
//   cleared  watched, then an empty path given: the file stays;
//   writing  a file opened with open_for_writing and again with
//            open_for_reading, both open: the handler's removal must get
//            past both;
//   output   an output under way (output_file.hpp) beside FILE, open, and
//            opened again by its temporary name as the programs read one
//            back: nothing of it may stay;
//   killed   the same output, then FILE.made is written and the probe waits
//            to be killed: nothing of the output may stay.
// Prints "no-console" and exits 4 when the event cannot be sent (no console
// attached), "survived" and exits 5 when the event did not end it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.hpp"
#include "platform.hpp"

namespace platform = drovenna::platform;

namespace {

const unsigned char half[] = "half a file";

int cannot(const std::string& what, const std::string& path, int code) {
    std::printf("cannot %s %s: %s\n", what.c_str(), path.c_str(), platform::error_reason(code).c_str());
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];
    platform::file f, reader;
    drovenna::temporary_file output;
    if (mode == "output" || mode == "killed") {
        f = drovenna::make_new(output, path, "probe");
        platform::write_at(f, 0, half, sizeof half - 1);
        if (int code = platform::open_for_reading(output.path, reader)) return cannot("open again", output.path, code);
    } else if (mode == "writing") {
        if (int code = platform::open_for_writing(path, f)) return cannot("open", path, code);
        platform::write_at(f, 0, half, sizeof half - 1);
        if (int code = platform::open_for_reading(path, reader)) return cannot("open again", path, code);
        platform::remove_on_interrupt(0, path);
    } else {
        if (int code = platform::create_new_file(path, f)) return cannot("create", path, code);
        platform::write_at(f, 0, half, sizeof half - 1);
        if (mode == "closed") platform::close_file(f);
        platform::remove_on_interrupt(0, path);
        if (mode == "cleared") platform::remove_on_interrupt(0, "");
    }
    if (mode == "killed") {
        platform::file made;
        if (int code = platform::create_new_file(path + ".made", made)) return cannot("create", path + ".made", code);
        platform::close_file(made);
        Sleep(60000);
        std::printf("survived\n");
        return 5;
    }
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
