// libFuzzer entry of the work folder's record of the file systems (see
// fuzz_road_targets.hpp).
#include "fuzz_road_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::records_target(data, size);
    return 0;
}
