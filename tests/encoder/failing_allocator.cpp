// The platform allocator for the allocation-failure test: the same wrappers over
// libc, except that the chosen allocation (counted from 1) returns null. Linked
// into the test executable, it takes the place of the library's own.
#include <kavrofenk_os.h>

#include <cstdlib>
#include <cstring>

namespace {
long gAllocations = 0;
long gFailAt = 0;
bool shouldFail() { return ++gAllocations == gFailAt; }
}  // namespace

void kavroFailAllocation(long nth) {
    gAllocations = 0;
    gFailAt = nth;
}
long kavroAllocationCount() { return gAllocations; }

extern "C" void* KAVROFENK_OsMalloc(size_t size) { return shouldFail() ? nullptr : std::malloc(size); }

extern "C" void* KAVROFENK_OsRealloc(void* block, size_t size) {
    return shouldFail() ? nullptr : std::realloc(block, size);
}

extern "C" void* KAVROFENK_OsMemset(void* destination, int value, size_t count) {
    return std::memset(destination, value, count);
}

extern "C" void* KAVROFENK_OsMemcpy(void* destination, const void* source, size_t count) {
    return std::memcpy(destination, source, count);
}

extern "C" void KAVROFENK_OsFree(void* block) { std::free(block); }
