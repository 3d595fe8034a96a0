// The worker pool for the parallel path's fault tests: the library's own pool,
// compiled in here, except that the chosen call of kavro_threadpool_add_task
// (counted from 1) fails. Linked into the test executable, it takes the place
// of the library's pool.
#define kavro_threadpool_add_task kavro_threadpool_add_task_unfailing
#include "platform/threadpool.cpp"
#undef kavro_threadpool_add_task

#include <atomic>
#include <kavro_internal/kavro_threadpool.h>

namespace {
std::atomic<long> gAdds{0};
std::atomic<long> gFailAddAt{0};
}  // namespace

void kavroFailTaskAdd(long nth) {
    gAdds = 0;
    gFailAddAt = nth;
}

extern "C" int kavro_threadpool_add_task(kavro_threadpool* pool, kavro_threadpool_routine routine, void* argument,
                                         int blocking) {
    if (++gAdds == gFailAddAt.load()) return -1;
    return kavro_threadpool_add_task_unfailing(pool, routine, argument, blocking);
}
