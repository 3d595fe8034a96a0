// The decode set-up's view of the modes not built yet: a routine is pending when it
// belongs to a mode whose capability (declared beside its stand-ins) says it is not
// built.
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control_internal.h"

namespace kavro_jpeg {

bool isPendingRoutine(const void* routine) {
    static const ModeCapability* const kModes[] = {
        &kScaledMcuDecoding, &kRegionScaledMcuDecoding, &kProgressiveMcuDecoding, &kBandKernelGetters,
        &kScaledRowDecoding, &kRegionScaledRowDecoding, &kSixteenthScaleDecoding,  &kBandEngines,
        &kProgressiveDecoding, &kScaledProgressiveDecoding, &kTwoThreadDecoding,     &kRegionMapDecoding,       &kRgbColour,
        &kCmykColour,         &kYcckColour};
    for (const ModeCapability* mode : kModes) {
        if (mode->built) continue;
        for (size_t i = 0; i < mode->routineCount; ++i)
            if (mode->routines[i] == routine) return true;
    }
    return false;
}

}  // namespace kavro_jpeg
