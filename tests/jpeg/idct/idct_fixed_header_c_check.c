/* Compiled as C: the fixed-size IDCT header must be valid C. */
#include "jpeg/idct/idct_fixed.h"

typedef void (*KavroFixedIdct)(const uint8_t*, const int32_t*, const int16_t*, uint8_t**, uint32_t);

KavroFixedIdct kavroCheckFixedIdct(void) { return FENKJ_DoIdct4x4For4x4; }
int kavroCheckFourByFourScale(void) { return FENKJ_AAN_SCALES_4X4[0]; }
