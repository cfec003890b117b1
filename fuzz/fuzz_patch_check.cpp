// libFuzzer entry of the patch_check target (see fuzz_road_targets.hpp).
#include "fuzz_road_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::patch_check_target(data, size);
    return 0;
}
