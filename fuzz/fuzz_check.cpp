// libFuzzer entry of the check target (see fuzz_targets.hpp); its report
// goes nowhere (fuzz_quiet_output.cpp).
#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_target(data, size);
    return 0;
}
