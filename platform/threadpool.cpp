// Worker thread pool with a fixed set of task records.
#include <kavro_internal/kavro_threadpool.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs submitted routines on a fixed set of workers without allocating per task. The task records
// circulate: adding a task takes one from the free queue, fills it and puts it in the task queue;
// a worker takes it out, runs it, clears it and returns it. Each queue has its own mutex and
// condition, and a routine runs with neither mutex held by its worker. Freeing the pool sets the
// shutdown flag, and the workers finish what is queued before they leave.
void* workerMain(void* argument);
void* destroyMain(void* argument);

void emptyQueue(kavro_threadpool_queue* queue) {
    queue->head = 0;
    queue->tail = 0;
    queue->count = 0;
    for (auto& slot : queue->slots) slot = nullptr;
}

// Sets the shutdown flag, wakes every worker, joins them and frees the pool.
void stopAndRelease(kavro_threadpool* pool) {
    if (pthread_mutex_lock(&pool->taskMutex) != 0) return;
    // Set under taskMutex so that a worker cannot test the flag, then miss the broadcast before it
    // starts waiting.
    pool->shutdown = 1;
    int woke = pthread_cond_broadcast(&pool->taskQueued);
    if (pthread_mutex_unlock(&pool->taskMutex) != 0 || woke != 0) return;
    // The joins come before the frees because workers use the pool until they return. A pooled
    // routine must therefore not free its own pool with blocking set: its worker would be joining
    // itself.
    for (uint16_t i = 0; i < pool->threadCount; ++i) pthread_join(pool->threads[i], nullptr);
    std::free(pool->threads);
    std::free(pool);
}

// Returns a record to the free ring, waking blocked adders on empty-to-one.
bool returnRecord(kavro_threadpool* pool, kavro_threadpool_task* task) {
    if (pthread_mutex_lock(&pool->recordMutex) != 0) return false;
    bool ok = kavro_threadpool_queue_enqueue(&pool->freeQueue, task) == 0;
    // Adders start waiting only while the free queue is empty, so the step from 0 to 1 is the one
    // that needs a wake-up.
    if (ok && pool->freeQueue.count == 1) ok = pthread_cond_broadcast(&pool->recordFreed) == 0;
    return pthread_mutex_unlock(&pool->recordMutex) == 0 && ok;
}

void* workerMain(void* argument) {
    auto* pool = static_cast<kavro_threadpool*>(argument);
    for (;;) {
        kavro_threadpool_task* task = kavro_threadpool_task_get_task(pool);
        if (task == nullptr) break;
        if (task->routine != nullptr) task->routine(task->argument);
        // Cleared before it goes back, since an adder may take and fill the record as soon as it
        // is in the free queue.
        kavro_threadpool_task_init(task);
        if (!returnRecord(pool, task)) break;
    }
    return nullptr;
}

void* destroyMain(void* argument) {
    stopAndRelease(static_cast<kavro_threadpool*>(argument));
    return nullptr;
}

}  // namespace

extern "C" int kavro_threadpool_queue_enqueue(kavro_threadpool_queue* queue,
                                              kavro_threadpool_task* task) {
    if (queue == nullptr || queue->count >= KAVRO_THREADPOOL_CAPACITY ||
        queue->slots[queue->tail] != nullptr) {
        return -1;
    }
    queue->slots[queue->tail] = task;
    queue->tail = (queue->tail + 1) % KAVRO_THREADPOOL_CAPACITY;
    queue->count++;
    return 0;
}

extern "C" kavro_threadpool_task* kavro_threadpool_queue_dequeue(kavro_threadpool_queue* queue) {
    if (queue == nullptr || queue->count == 0) return nullptr;
    kavro_threadpool_task* task = queue->slots[queue->head];
    queue->slots[queue->head] = nullptr;
    queue->count--;
    // An emptied ring restarts at slot 0, with head and tail equal again. Otherwise only head
    // moves on, wrapping from the last slot to 0.
    if (queue->count == 0) {
        queue->head = 0;
        queue->tail = 0;
    } else {
        queue->head = (queue->head + 1) % KAVRO_THREADPOOL_CAPACITY;
    }
    return task;
}

extern "C" int kavro_threadpool_queue_is_empty(const kavro_threadpool_queue* queue) {
    return queue->count == 0 ? 1 : 0;
}

extern "C" uint32_t kavro_threadpool_queue_getsize(const kavro_threadpool_queue* queue) {
    return queue->count;
}

extern "C" void kavro_threadpool_task_init(kavro_threadpool_task* task) {
    task->routine = nullptr;
    task->argument = nullptr;
}

extern "C" kavro_threadpool* kavro_threadpool_init(int32_t workers) {
    if (workers > KAVRO_THREADPOOL_MAX_WORKERS) return nullptr;
    auto* pool = static_cast<kavro_threadpool*>(std::malloc(sizeof(kavro_threadpool)));
    if (pool == nullptr) return nullptr;
    std::memset(pool, 0, sizeof(*pool));
    pool->shutdown = 0;
    if (pthread_mutex_init(&pool->recordMutex, nullptr) != 0) {
        std::free(pool);
        return nullptr;
    }
    if (pthread_mutex_init(&pool->taskMutex, nullptr) != 0 ||
        pthread_cond_init(&pool->recordFreed, nullptr) != 0 ||
        pthread_cond_init(&pool->taskQueued, nullptr) != 0) {
        std::free(pool);
        return nullptr;
    }
    emptyQueue(&pool->taskQueue);
    emptyQueue(&pool->freeQueue);
    for (auto& record : pool->records) {
        kavro_threadpool_task_init(&record);
        kavro_threadpool_queue_enqueue(&pool->freeQueue, &record);
    }
    // Zero or fewer workers still get one slot, so malloc is not asked for 0 bytes, but no thread
    // starts and added tasks stay queued until something calls kavro_threadpool_task_get_task.
    size_t slots = workers > 0 ? static_cast<size_t>(workers) : 1;
    pool->threads = static_cast<pthread_t*>(std::malloc(slots * sizeof(pthread_t)));
    if (pool->threads == nullptr) {
        std::free(pool);
        return nullptr;
    }
    pool->threadCount = 0;
    for (int32_t i = 0; i < workers; ++i) {
        if (pthread_create(&pool->threads[i], nullptr, workerMain, pool) != 0) {
            kavro_threadpool_free(pool, 0);
            return nullptr;
        }
        // Counted one by one so that a failed start joins exactly the threads already created.
        pool->threadCount++;
    }
    return pool;
}

extern "C" int kavro_threadpool_add_task(kavro_threadpool* pool, kavro_threadpool_routine routine,
                                         void* argument, int blocking) {
    if (pool == nullptr || routine == nullptr) return -1;
    if (pthread_mutex_lock(&pool->recordMutex) != 0) return -1;
    // Tested again after each wait, because a broadcast wakes several adders and another may have
    // taken the record first.
    while (kavro_threadpool_queue_is_empty(&pool->freeQueue)) {
        if (!blocking) {
            pthread_mutex_unlock(&pool->recordMutex);
            return -2;
        }
        if (pthread_cond_wait(&pool->recordFreed, &pool->recordMutex) != 0) {
            pthread_mutex_unlock(&pool->recordMutex);
            return -1;
        }
    }
    kavro_threadpool_task* task = kavro_threadpool_queue_dequeue(&pool->freeQueue);
    if (pthread_mutex_unlock(&pool->recordMutex) != 0) return -1;

    // The record is in neither queue here, so this thread alone owns it and needs no lock.
    task->routine = routine;
    task->argument = argument;

    if (pthread_mutex_lock(&pool->taskMutex) != 0) {
        kavro_threadpool_task_init(task);
        returnRecord(pool, task);
        return -1;
    }
    int result = 1;
    bool queued = kavro_threadpool_queue_enqueue(&pool->taskQueue, task) == 0;
    if (!queued) {
        result = -1;
    } else if (pool->taskQueue.count == 1 && pthread_cond_broadcast(&pool->taskQueued) != 0) {
        result = -1;
    }
    if (pthread_mutex_unlock(&pool->taskMutex) != 0) result = -1;
    if (!queued) {
        // Never queued: the record goes back rather than being lost.
        kavro_threadpool_task_init(task);
        returnRecord(pool, task);
    }
    return result;
}

extern "C" kavro_threadpool_task* kavro_threadpool_task_get_task(kavro_threadpool* pool) {
    if (pool == nullptr || pthread_mutex_lock(&pool->taskMutex) != 0) return nullptr;
    // Shutdown ends the wait but does not drop queued work: the dequeue below gives null only once
    // the queue is empty, and the worker then leaves.
    while (kavro_threadpool_queue_is_empty(&pool->taskQueue) && !pool->shutdown) {
        if (pthread_cond_wait(&pool->taskQueued, &pool->taskMutex) != 0) {
            pthread_mutex_unlock(&pool->taskMutex);
            return nullptr;
        }
    }
    kavro_threadpool_task* task = kavro_threadpool_queue_dequeue(&pool->taskQueue);
    if (pthread_mutex_unlock(&pool->taskMutex) != 0) return nullptr;
    return task;
}

// Without blocking the call can return while workers still run. Either way the caller must not use
// the pool afterwards.
extern "C" void kavro_threadpool_free(kavro_threadpool* pool, int blocking) {
    if (pool == nullptr) return;
    if (!blocking) {
        // Stop the pool on a detached thread of its own; when that thread cannot
        // start, stop it here instead so nothing is left hanging or leaked.
        pthread_t stopper;
        if (pthread_create(&stopper, nullptr, destroyMain, pool) == 0) {
            pthread_detach(stopper);
            return;
        }
    }
    stopAndRelease(pool);
}
