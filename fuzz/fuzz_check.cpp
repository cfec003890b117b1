// libFuzzer entry of the check target (see fuzz_targets.hpp).

#include "fuzz_files.hpp"
#include "fuzz_targets.hpp"

// The checker prints a report on every run: standard output goes to
// /dev/null once for all, so that the fuzzer spends its time in the checker
// and not on the terminal. libFuzzer's own messages are on standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_target(data, size);
    return 0;
}
