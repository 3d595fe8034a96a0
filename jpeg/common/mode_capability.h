// Capabilities of the decoding modes that are not built yet. The routines of such a
// mode are clean-failing stand-ins; beside them, the mode declares its capability:
// whether it is built and which of its routines a decode path can install. The decode
// set-up refuses a decode that would reach a routine of a mode not built, so such an
// image ends with result 0 and an error code instead of a blank picture. The work that
// builds a mode replaces its stand-ins and sets `built` in the same place.
#pragma once

#include <cstddef>

namespace kavro_jpeg {

struct ModeCapability {
    const char* mode;             // the decoding mode, as a developer names it
    bool built;                   // false while the routines below are stand-ins
    const void* const* routines;  // the mode's routines a decode path can install
    size_t routineCount;
};

template <class Fn>
inline const void* routineAddress(Fn* fn) {
    return reinterpret_cast<const void*>(fn);
}

// The modes with stand-ins, or built since, each declared beside its routines.
extern const ModeCapability kScaledMcuDecoding;        // entropy/mcu_scaled.cpp (built)
extern const ModeCapability kRegionScaledMcuDecoding;  // entropy/mcu_scaled.cpp (built)
extern const ModeCapability kProgressiveMcuDecoding;   // entropy/prog_first_scan.cpp (built)
extern const ModeCapability kBandKernelGetters;        // idct/kernel_getters.cpp (built)
extern const ModeCapability kScaledRowDecoding;        // control/imcu_scaled_engines.cpp (built)
extern const ModeCapability kRegionScaledRowDecoding;  // control/imcu_region_scaled.cpp (built)
extern const ModeCapability kSixteenthScaleDecoding;   // control/imcu_dc_only.cpp (built)
extern const ModeCapability kBandEngines;              // control/imcu_band_engines.cpp (built)
extern const ModeCapability kProgressiveDecoding;      // control/row_group_drivers.cpp (built)
extern const ModeCapability kScaledProgressiveDecoding;  // control/row_group_drivers.cpp
extern const ModeCapability kTwoThreadDecoding;        // control/split_handoff.cpp (built)
extern const ModeCapability kRegionMapDecoding;        // control/region_map.cpp (built)
extern const ModeCapability kRgbColour;                // output/rgb_drivers.cpp (built)
extern const ModeCapability kCmykColour;               // output/cmyk_ycck_drivers.cpp (built)
extern const ModeCapability kYcckColour;               // output/cmyk_ycck_drivers.cpp (built)

}  // namespace kavro_jpeg
