// Sleeping, the processor clock and the external status word.
#include <kavro_internal/fenk_os.h>

#include <ctime>
#include <unistd.h>

extern "C" int KAVROFENK_OsSleep(uint32_t microseconds) {
    return usleep(static_cast<useconds_t>(microseconds));
}

// The external status read by the progress check: there is no external source
// on this platform, so the word always reads "go on".
extern "C" int KAVROFENK_CheckExStatus(int* status) {
    if (status != nullptr) *status = 0;
    return 0;
}

extern "C" int32_t KAVROFENK_OsClock(void) { return static_cast<int32_t>(clock()); }
