// Count of live native records, read by tests of the bindings.
#include <kavro_internal/fenk_os.h>

#include <atomic>

namespace {
std::atomic<int> liveObjects{0};
}

extern "C" void KAVRO_LiveObjectCreated(void) { liveObjects.fetch_add(1, std::memory_order_relaxed); }

extern "C" void KAVRO_LiveObjectReleased(void) { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

extern "C" int KAVRO_LiveObjectCount(void) { return liveObjects.load(std::memory_order_relaxed); }
