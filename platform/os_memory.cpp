// Memory wrappers of the platform layer.
#include <kavrofenk_os.h>

#include <cstdlib>
#include <cstring>

// Passes each request straight to the C library, whose rules hold unchanged: a failed realloc
// leaves the old block valid, and the ranges given to memcpy must not overlap.
extern "C" void* KAVROFENK_OsMalloc(size_t size) { return std::malloc(size); }

extern "C" void* KAVROFENK_OsRealloc(void* block, size_t size) { return std::realloc(block, size); }

extern "C" void* KAVROFENK_OsMemset(void* destination, int value, size_t count) {
    return std::memset(destination, value, count);
}

extern "C" void* KAVROFENK_OsMemcpy(void* destination, const void* source, size_t count) {
    return std::memcpy(destination, source, count);
}

extern "C" void KAVROFENK_OsFree(void* block) { std::free(block); }
