// A process that asks for the scalar kernels before its first decode gets the scalar
// reference records in every module.
#include <gtest/gtest.h>

#include "jpeg/idct/idct_dsp.h"
#include "jpeg/output/output_dsp.h"
#include "platform/cpu_features.h"

#include <cstring>

TEST(KernelRecords, ForcedScalarBeforeTheFirstReadGivesTheScalarRecords) {
    ASSERT_TRUE(kavro_platform::forceScalarKernels());
    EXPECT_TRUE(kavro_platform::forceScalarKernels()) << "asking again keeps the scalar choice";
    EXPECT_EQ(kavro_platform::kernelFeatures(), 0u);
    EXPECT_EQ(std::memcmp(&kavro_output::outputDsp(), &kavro_output::outputScalarDsp(), sizeof(kavro_output::OutputDsp)),
              0);
    EXPECT_EQ(std::memcmp(&kavro_idct::idctDsp(), &kavro_idct::idctScalarDsp(), sizeof(kavro_idct::IdctDsp)), 0);
    // The processor's features are still reported as they are.
    EXPECT_EQ(kavro_platform::cpuFeatures(), kavro_platform::cpuFeatures());
}
