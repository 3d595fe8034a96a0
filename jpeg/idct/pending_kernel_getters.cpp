// Kernel getters of the band engines, not built yet: index 0 and no kernel. The band
// engines that would call them are stand-ins too (control/pending_engines.cpp).
#include "jpeg/common/mode_capability.h"
#include "jpeg/idct/idct.h"

#include <iterator>

extern "C" {

int FENKJ_GetDctMethodIndex(int) { return 0; }
int FENKJ_GetDctMethodIndexFirst(int) { return 0; }
IdctKernel FENKJ_GetDctMethod2to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod4to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod8to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod8to3(JpegDecoder*, int) { return nullptr; }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kGetters[] = {routineAddress(&FENKJ_GetDctMethodIndex), routineAddress(&FENKJ_GetDctMethodIndexFirst),
                                routineAddress(&FENKJ_GetDctMethod2to1), routineAddress(&FENKJ_GetDctMethod4to1),
                                routineAddress(&FENKJ_GetDctMethod8to1), routineAddress(&FENKJ_GetDctMethod8to3)};
}  // namespace

extern const ModeCapability kBandKernelGetters = {"band-engine kernel getters", false, kGetters, std::size(kGetters)};

}  // namespace kavro_jpeg
