// libFuzzer's start for the targets that print a report on every run, as
// the programs do (the checker, the search for the table): standard output
// goes to /dev/null once for all, so that the fuzzer spends its time in the
// code and not on the terminal. libFuzzer's own messages are on standard
// error. Linked into those harnesses only (fuzz/CMakeLists.txt).
#include "fuzz_files.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_standard_output();
    return 0;
}
