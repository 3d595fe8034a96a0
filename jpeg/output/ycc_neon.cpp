// The YCbCr row kernels on NEON: none is built yet, so the table is empty and the
// record keeps the scalar kernels.
#include "jpeg/output/ycc_vector.h"

#if (defined(__arm__) || defined(__aarch64__)) && KAVRO_VECTOR_KERNELS

namespace kavro_output {

const YccRowsFn kYccRowsNeon[kPackCount][2] = {};

}  // namespace kavro_output

#endif
