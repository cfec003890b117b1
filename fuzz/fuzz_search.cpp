// libFuzzer entry of the search target (see fuzz_road_targets.hpp).

#include "fuzz_files.hpp"
#include "fuzz_road_targets.hpp"

// The search reports what it met in the file systems on standard output:
// it goes to /dev/null once for all. libFuzzer's own messages are on
// standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::search_target(data, size);
    return 0;
}
