/* Fixed-capacity worker thread pool: 2000 task records circulate between a
 * free-record ring and a task ring; workers run tasks in arrival order. The
 * encoder's worker path runs on it. Exported under its own names; a caller of
 * the public headers does not need it. Compiles as C. */
#ifndef KAVRO_THREADPOOL_H
#define KAVRO_THREADPOOL_H

#include <pthread.h>
#include <stdint.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAVRO_THREADPOOL_CAPACITY 2000
/* Largest worker count a pool accepts. */
#define KAVRO_THREADPOOL_MAX_WORKERS 64

typedef void* (*kavro_threadpool_routine)(void* argument);

typedef struct kavro_threadpool_task {
    kavro_threadpool_routine routine;
    void* argument;
} kavro_threadpool_task;

typedef struct kavro_threadpool_queue {
    uint32_t head;
    uint32_t tail;
    uint32_t count;
    kavro_threadpool_task* slots[KAVRO_THREADPOOL_CAPACITY];
} kavro_threadpool_queue;

typedef struct kavro_threadpool {
    kavro_threadpool_queue taskQueue;
    kavro_threadpool_queue freeQueue;
    kavro_threadpool_task records[KAVRO_THREADPOOL_CAPACITY];
    uint16_t threadCount;
    uint16_t shutdown; /* written and read under taskMutex */
    pthread_t* threads;
    pthread_mutex_t recordMutex;
    pthread_mutex_t taskMutex;
    pthread_cond_t recordFreed;
    pthread_cond_t taskQueued;
} kavro_threadpool;

KAVRO_EXPORT kavro_threadpool* kavro_threadpool_init(int32_t workers);
KAVRO_EXPORT int kavro_threadpool_add_task(kavro_threadpool* pool, kavro_threadpool_routine routine,
                              void* argument, int blocking);
KAVRO_EXPORT void kavro_threadpool_free(kavro_threadpool* pool, int blocking);
KAVRO_EXPORT kavro_threadpool_task* kavro_threadpool_task_get_task(kavro_threadpool* pool);
KAVRO_EXPORT void kavro_threadpool_task_init(kavro_threadpool_task* task);
KAVRO_EXPORT int kavro_threadpool_queue_enqueue(kavro_threadpool_queue* queue, kavro_threadpool_task* task);
KAVRO_EXPORT kavro_threadpool_task* kavro_threadpool_queue_dequeue(kavro_threadpool_queue* queue);
KAVRO_EXPORT int kavro_threadpool_queue_is_empty(const kavro_threadpool_queue* queue);
KAVRO_EXPORT uint32_t kavro_threadpool_queue_getsize(const kavro_threadpool_queue* queue);

#ifdef __cplusplus
}
#endif

#endif
