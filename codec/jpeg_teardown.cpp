// Deleting the JPEG decoder state of a context.
//
// The JPEG decoder owns its state and provides FENKJ_DestroyJpegInfo. Until it
// is linked in, the weak definition below serves contexts that carry no JPEG
// state: it frees nothing and reports success. A strong definition elsewhere
// in the library replaces it.
#include <kavrofenk.h>

extern "C" __attribute__((weak)) int32_t FENKJ_DestroyJpegInfo(DecInfo* d) { return d != nullptr ? 1 : 0; }

extern "C" int32_t KAVROFENK_DestroyJpegInfo(DecInfo* d) { return FENKJ_DestroyJpegInfo(d); }
