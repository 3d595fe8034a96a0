// Dispatch tables of the inverse-DCT kernels. A row decoder picks a kernel with one
// clipped index per block: min(k, 28) into a 29-entry table or min(k, 6) into a
// 7-entry one, k being the block's last stored zigzag index. Every entry that such an
// index can reach holds the same kernel, so the choice never changes the result.
#include "jpeg/idct/idct.h"

#define FENKJ_REPEAT7(k) k, k, k, k, k, k, k
#define FENKJ_REPEAT29(k) FENKJ_REPEAT7(k), FENKJ_REPEAT7(k), FENKJ_REPEAT7(k), FENKJ_REPEAT7(k), k

extern "C" {

const IdctKernel pIDctFunc[FENKJ_IDCT_SLOTS] = {FENKJ_REPEAT29(FENKJ_DoIdct_islow)};
const IdctKernel pIDctFuncIslow[FENKJ_IDCT_SLOTS] = {FENKJ_REPEAT29(FENKJ_DoIdct_islow)};
const IdctKernel pIDctResizeFunc2to1[FENKJ_RESIZE_SLOTS] = {FENKJ_REPEAT7(FENKJ_DoIdct_4x4)};
const IdctKernel pIDctResizeFunc4to1[FENKJ_RESIZE_SLOTS] = {FENKJ_REPEAT7(FENKJ_DoIdct_2x2)};
const IdctKernel pIDctResizeFunc8to1[FENKJ_RESIZE_SLOTS] = {FENKJ_REPEAT7(FENKJ_DoIdct_1x1)};
const IdctKernel pIDctResizeFunc8to3[FENKJ_RESIZE_SLOTS] = {FENKJ_REPEAT7(FENKJ_DoIdct_8to3)};
const IdctKernel pIDctResizeFunc[FENKJ_RESIZE_SLOTS] = {
    FENKJ_DoIdct_1x1,  FENKJ_DoIdct_2x2,  FENKJ_DoIdct_2x2, FENKJ_DoIdct_8to3,
    FENKJ_DoIdct_8to3, FENKJ_DoIdct_8to3, FENKJ_DoIdct_4x4};
const IdctKernel pIDctProgRegionFunc[4] = {FENKJ_DoIdct_islow, FENKJ_DoIdct_4x4, FENKJ_DoIdct_2x2,
                                           FENKJ_DoIdct_1x1};

}  // extern "C"
