// The inverse DCT: the kernels, their dispatch tables by clipped last index, and the
// kernel getters of the band engines.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT void FENKJ_DoIdct_islow(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                        uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_2x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_1x1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_8x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_4x8(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_4x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_2x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_2x1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_1x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col);
/* 3/8 scale; its multipliers carry the AAN factors ((FENKJ_AAN_SCALES[i] x q[i]) >> 2). */
KAVRO_EXPORT void FENKJ_DoIdct_8to3(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                       uint32_t col);

KAVRO_EXPORT extern const IdctKernel pIDctFunc[FENKJ_IDCT_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctFuncIslow[FENKJ_IDCT_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctResizeFunc2to1[FENKJ_RESIZE_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctResizeFunc4to1[FENKJ_RESIZE_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctResizeFunc8to1[FENKJ_RESIZE_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctResizeFunc8to3[FENKJ_RESIZE_SLOTS];
KAVRO_EXPORT extern const IdctKernel pIDctResizeFunc[FENKJ_RESIZE_SLOTS];
/* By log2 of the sample ratio (0..3), for the progressive region pass; not exported. */
extern const IdctKernel pIDctProgRegionFunc[4] __attribute__((visibility("hidden")));

/* Progressive output pass over the one-iMCU-row coefficient planes: 100 more rows,
 * 101 the last row done. */
KAVRO_EXPORT int FENKJ_ProgIDct(JpegDecoder* decoder, uint8_t*** rows);
/* Windowed passes: without a region map (a window of the whole width), and from a
 * region map at sample ratios 1, 2, 4, 8 (201 for any other) and 16 or more. */
KAVRO_EXPORT int FENKJ_ProgIDctPartial(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionProgIDct(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionProgIDctMore16(JpegDecoder* decoder, uint8_t*** rows);
/* floor(log2 |n|), -1 for 0. */
KAVRO_EXPORT int32_t FENKJ_LOGN(int32_t n);

/* Kernel getters of the band engines, not built yet (index 0, no kernel). */
KAVRO_EXPORT int FENKJ_GetDctMethodIndex(int lastIndex);
KAVRO_EXPORT int FENKJ_GetDctMethodIndexFirst(int lastIndex);
KAVRO_EXPORT IdctKernel FENKJ_GetDctMethod2to1(JpegDecoder* decoder, int slot);
KAVRO_EXPORT IdctKernel FENKJ_GetDctMethod4to1(JpegDecoder* decoder, int slot);
KAVRO_EXPORT IdctKernel FENKJ_GetDctMethod8to1(JpegDecoder* decoder, int slot);
KAVRO_EXPORT IdctKernel FENKJ_GetDctMethod8to3(JpegDecoder* decoder, int slot);

#ifdef __cplusplus
}
#endif
