// libFuzzer entry of the search target (see fuzz_road_targets.hpp); what the
// search reports goes nowhere (fuzz_quiet_output.cpp).
#include "fuzz_road_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::search_target(data, size);
    return 0;
}
