// Private copies of caller paths, allocated through the platform layer.
#pragma once

#include <kavrofenk_os.h>

#include <cstring>

// A copy of `text` (length + 1 bytes) from KAVROFENK_OsMalloc, or null.
inline char* kavroCopyPath(const char* text) {
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(KAVROFENK_OsMalloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}
