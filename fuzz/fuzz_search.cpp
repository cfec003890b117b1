// libFuzzer entry of the search target (see fuzz_road_targets.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_road_targets.hpp"

// The search reports what it met in the file systems on standard output:
// it goes to /dev/null once for all. libFuzzer's own messages are on
// standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::perror("standard output to /dev/null");
        std::abort();
    }
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::search_target(data, size);
    return 0;
}
