// Integer helpers of the decoding framework: sums that input can drive past
// the 32-bit range are computed wrapped or saturated, never overflowed.
#pragma once

#include <climits>
#include <cstdint>

// a + b with two's-complement wrap-around.
inline int32_t kavroWrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a + b clamped to the i32 range.
inline int32_t kavroSaturatingAdd(int32_t a, int32_t b) {
    int64_t sum = static_cast<int64_t>(a) + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// Sample sizes a caller may give (every divisor of a size by a sample size passes
// this check first): 1 to 64. A context's sample size of 0 means "none" and is not
// passed here.
inline bool kavroSampleSizeAccepted(int64_t sample) { return sample >= 1 && sample <= 64; }
