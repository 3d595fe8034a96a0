// Linked into every fuzz target: log lines are captured, not echoed, so the
// fuzzer's output is its own (parse failures log a line each).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kavro_fuzz::quietLog();
    return 0;
}
