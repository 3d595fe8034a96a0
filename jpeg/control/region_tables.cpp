// The region iMCU-row decoders of the scaled engines by resize slot (the same
// clipped index the scaled kernel tables use): the region row loop picks its row
// decoder here.
#include "jpeg/control/control.h"

extern "C" {

const iMcuDecodeFn pRegionDecodingResize[FENKJ_RESIZE_SLOTS] = {
    FENKJ_RegionDecodeSingleiMcuResize2to1,   FENKJ_RegionDecodeSingleiMcuResize2to1,
    FENKJ_RegionDecodeSingleiMcuResize4to1,   FENKJ_RegionDecodeSingleiMcuResize8to1,
    FENKJ_RegionDecodeSingleiMcuResizeMore16, FENKJ_RegionDecodeSingleiMcuResizeMore16,
    FENKJ_RegionDecodeSingleiMcuResizeMore16};

}  // extern "C"
