// MCU decoders of modes not built yet: region-scaled decoding. Each returns 0 (MCU
// failed) when called; the
// capability of each mode says it is not built, so the decode set-up never installs
// one on a decode it lets through.
#include "jpeg/common/mode_capability.h"
#include "jpeg/entropy/entropy.h"

#include <iterator>

extern "C" {

int FENKJ_DecodeMcu_2to1Region(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_4to1Region(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_8to1Region(JpegDecoder*, int16_t**) { return 0; }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRegionScaled[] = {routineAddress(&FENKJ_DecodeMcu_2to1Region),
                                     routineAddress(&FENKJ_DecodeMcu_4to1Region),
                                     routineAddress(&FENKJ_DecodeMcu_8to1Region)};
}  // namespace

extern const ModeCapability kRegionScaledMcuDecoding = {"region-scaled MCU decoding", false, kRegionScaled,
                                                        std::size(kRegionScaled)};

}  // namespace kavro_jpeg
