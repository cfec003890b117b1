// libFuzzer entry of the UDF target (see fuzz_disc_targets.hpp).
#include "fuzz_disc_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::udf_target(data, size);
    return 0;
}
