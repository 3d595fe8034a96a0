// The instruction sets a kernel record can be made for (kavro_idct::idctDspFor,
// kavro_output::outputDspFor); a set the processor or the build lacks gives the
// scalar record, and the vector-kernel tests skip it.
#pragma once

#include <stdint.h>

#include "platform/cpu_features.h"

namespace kavro_jpeg_test {

struct KernelSet {
    const char* name;
    uint32_t features;
};
inline constexpr KernelSet kKernelSets[] = {{"sse2", kavro_platform::kCpuSse2},
                                            {"avx2", kavro_platform::kCpuSse2 | kavro_platform::kCpuAvx2},
                                            {"neon", kavro_platform::kCpuNeon}};

}  // namespace kavro_jpeg_test
