/* The fixed-size IDCT family: fast inverse DCTs of the kernel type of the dispatch
 * tables (range, mult, coef, rows, col), on the Arai-Agui-Nakajima factorisation
 * with 8-bit constants. Exported for outside callers; no table, driver or other
 * routine of the library calls them.
 *
 * Multipliers are AAN-prescaled, mult[i] = (FENKJ_AAN_SCALES[i] * q[i]) >> 2, except
 * for the For4x4 members, which take mult[i] = (FENKJ_AAN_SCALES_4X4[i] * q[i]) >> 2.
 * Products and sums are formed in wrapping 32-bit arithmetic: any block and any
 * multiplier give defined results (valid data with 16-bit quantisers stays exact).
 *
 * FENKJ_DoIdctDither keeps two process-wide counters (the dither row and column
 * phase), updated as relaxed atomics and never reset: successive calls alternate
 * between the two 8 x 8 windows of its dither matrix; concurrent callers interleave
 * their phases. Every other member is reentrant. */
#ifndef KAVRO_IDCT_FIXED_H
#define KAVRO_IDCT_FIXED_H

#include <stdint.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 4 x 4 scale table of the For4x4 members, 14 fraction bits, natural order
 * (0 outside the top-left 4 x 4). */
KAVRO_EXPORT extern const int16_t FENKJ_AAN_SCALES_4X4[64];

/* 8 x 8 output from all coefficients; Dither adds its matrix before descaling,
 * 8By8 skips the zero-column shortcut (same results). */
KAVRO_EXPORT void FENKJ_DoIdct(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                               uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdctDither(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                     uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct8By8(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
/* 8 x 8 output from the top-left N x N coefficients. */
KAVRO_EXPORT void FENKJ_DoIdct7By7(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct6By6(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct5By5(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct4By4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct3By3(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
/* 8 x 8 output from (0,0), (0,1), (1,0), (1,1); 2By2 picks 1By2 when coef[1] and
 * coef[9] are 0; 1By2 reads (0,0), (1,0); 2By1 reads (0,0), (0,1); 1By1 the DC. */
KAVRO_EXPORT void FENKJ_DoIdct2By2All(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                      uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct2By2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct1By2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct2By1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct1By1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                   uint8_t** rows, uint32_t col);
/* One sample from the DC (the two are identical). */
KAVRO_EXPORT void FENKJ_DoIdct1x1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                  uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_8to1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                    uint8_t** rows, uint32_t col);
/* 4 x 4 at half scale from the top-left 4 x 4 coefficients. */
KAVRO_EXPORT void FENKJ_DoIdct_2to1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                    uint8_t** rows, uint32_t col);
/* 2 x 2 at quarter scale from the top-left 2 x 2 coefficients (the two are
 * identical); _CBCR writes only the top row of it. */
KAVRO_EXPORT void FENKJ_DoIdct_4to1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                    uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoProgIdct_4to1(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct_4to1_CBCR(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                         uint8_t** rows, uint32_t col);
/* 4 x 4 by the 4-point transform, on 4 x 4 multipliers. */
KAVRO_EXPORT void FENKJ_DoIdct4x4For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct3x3For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct2x2AllFor4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                           uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct2x2For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct1x2For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct2x1For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);
KAVRO_EXPORT void FENKJ_DoIdct1x1For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_IDCT_FIXED_H */
