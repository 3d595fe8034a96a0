// Failure log lines of the encoder: error priority, tag "KAVRO".
#pragma once

#include <android/log.h>

#include <cstdint>

// "KAGIF - [function:line]" for a failed allocation or step.
#define KAGIF_LOG_FAIL() \
    __android_log_print(ANDROID_LOG_ERROR, "KAVRO", "KAGIF - [%s:%d]", __func__, __LINE__)

// The same with a fixed line number, where callers rely on the exact text.
#define KAGIF_LOG_FAIL_AT(line) \
    __android_log_print(ANDROID_LOG_ERROR, "KAVRO", "KAGIF - [%s:%d]", __func__, (line))

// "KAGIF - [function:line, alloc size : N]" when the requested size matters.
#define KAGIF_LOG_ALLOC(size)                                                                  \
    __android_log_print(ANDROID_LOG_ERROR, "KAVRO", "KAGIF - [%s:%d, alloc size : %d]", __func__, \
                        __LINE__, kagifLogSize(size))

inline int kagifLogSize(int64_t size) {
    return size > INT32_MAX ? INT32_MAX : (size < INT32_MIN ? INT32_MIN : static_cast<int>(size));
}
