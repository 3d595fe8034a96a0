// Deleting the JPEG decoder state of a context.
//
// The JPEG decoder owns its state: when it creates state for a context it
// registers the routine that deletes it (jpegStateRelease), so this layer never
// calls up into the decoder.
#include <kavrofenk.h>

extern "C" int32_t KAVROFENK_DestroyJpegInfo(DecInfo* d) {
    if (d == nullptr) return 0;
    return d->jpegStateRelease != nullptr ? d->jpegStateRelease(d) : 1;
}
