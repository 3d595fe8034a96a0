// Kernel getters of the scaled iMCU-row engines: the reduced kernel of each scale and
// the slot index of a block (by its last coefficient, or always the first slot).
#include "jpeg/common/mode_capability.h"
#include "jpeg/idct/idct.h"

#include <iterator>

extern "C" {

IdctKernel FENKJ_GetDctMethod2to1(JpegDecoder*, int) { return FENKJ_DoIdct_4x4; }
IdctKernel FENKJ_GetDctMethod4to1(JpegDecoder*, int) { return FENKJ_DoIdct_2x2; }
IdctKernel FENKJ_GetDctMethod8to1(JpegDecoder*, int) { return FENKJ_DoIdct_1x1; }
IdctKernel FENKJ_GetDctMethod8to3(JpegDecoder*, int) { return FENKJ_DoIdct_8to3; }
int FENKJ_GetDctMethodIndex(int lastIndex) { return lastIndex < 6 ? lastIndex : 6; }
int FENKJ_GetDctMethodIndexFirst(int) { return 0; }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kGetters[] = {routineAddress(&FENKJ_GetDctMethodIndex), routineAddress(&FENKJ_GetDctMethodIndexFirst),
                                routineAddress(&FENKJ_GetDctMethod2to1), routineAddress(&FENKJ_GetDctMethod4to1),
                                routineAddress(&FENKJ_GetDctMethod8to1), routineAddress(&FENKJ_GetDctMethod8to3)};
}  // namespace

extern const ModeCapability kBandKernelGetters = {"scaled-engine kernel getters", true, kGetters, std::size(kGetters)};

}  // namespace kavro_jpeg
