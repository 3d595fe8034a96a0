// The progress check that the decoders call per output row: the external
// status word first, then the caller's callback on every third call.
#include <kavrofenk.h>
#include <kavro_internal/fenk_os.h>

extern "C" {
int gKAVROFENK_ProgressCount = 0;
}

namespace {

// The callback runs when the counter stands here.
constexpr int kCallbackTurn = 3;

int loadCount() { return __atomic_load_n(&gKAVROFENK_ProgressCount, __ATOMIC_RELAXED); }

void storeCount(int value) { __atomic_store_n(&gKAVROFENK_ProgressCount, value, __ATOMIC_RELAXED); }

// row * 100 / outputHeight; 0 while the output height is not known yet.
int32_t percentOf(uint32_t row, int32_t outputHeight) {
    if (outputHeight == 0) return 0;
    return static_cast<int32_t>(row * 100u / static_cast<uint32_t>(outputHeight));
}

}  // namespace

extern "C" int32_t KAVROFENK_CheckFn(DecInfo* d, uint32_t row) {
    int status = 0;
    KAVROFENK_CheckExStatus(&status);
    if (status < 0) return 0;
    if (status > 0) KAVROFENK_OsSleep(static_cast<uint32_t>(status));
    if (d == nullptr || d->progressInfo == nullptr) return 1;
    // One counter for the whole process: the 4th call and every 3rd after it.
    int count = loadCount();
    if (count < kCallbackTurn) {
        storeCount(count + 1);
        return 1;
    }
    DecProgressInfo* progress = d->progressInfo;
    if (progress->callback != nullptr &&
        progress->callback(progress->user, percentOf(row, d->outputHeight)) == 0) {
        return 0;
    }
    storeCount(1);
    return 1;
}

extern "C" int32_t KAVROFENK_ZoomCheckFn(DecInfo* d, uint32_t row) {
    (void)d;
    (void)row;
    return 1;
}
