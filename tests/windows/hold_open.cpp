// A program that holds a file open, as an emulator holds the image it
// runs: opens the file for reading, says "held", and keeps it open until
// its standard input ends.
//
//   hold_open FILE
#include <cstdio>
#include <iostream>
#include <string>

#include "platform.hpp"

namespace platform = drovenna::platform;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    platform::file f;
    if (int code = platform::open_for_reading(argv[1], f)) {
        std::printf("cannot open %s: %s\n", argv[1], platform::error_reason(code).c_str());
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    platform::close_file(f);
    return 0;
}
