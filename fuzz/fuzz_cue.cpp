// libFuzzer entry of the cue sheet target (see fuzz_disc_targets.hpp).
#include "fuzz_disc_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::cue_target(data, size);
    return 0;
}
