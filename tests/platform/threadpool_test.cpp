/*
 * Exercises the pool from its ring of task records up to concurrent producers and workers. Most
 * jobs report into a shared recorder: a start is logged under its mutex, an optional gate holds
 * the job, and a finish is counted atomically. The pool receives only a pointer to each job, so
 * jobs and recorder must outlive the tasks; the tests rely on a blocking free for that, while the
 * non-blocking case polls the finish count. The expected add results are 1 for queued, -2 for no
 * free record and -1 for a null pool or routine.
 */
#include <gtest/gtest.h>

#include <kavro_internal/kavro_threadpool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A gate that tasks wait on until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and never set back, so a task that arrives after the release passes straight
    // through.
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both a release that came before the wait and a spurious wake-up.
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// The started list is guarded by m while jobs run and may be read without it once a blocking free
// has returned. A null gate means jobs do not pause.
struct Recorder {
    std::mutex m;
    std::vector<int> started;
    std::atomic<int> finished{0};
    Gate* gate = nullptr;
};

struct Job {
    Recorder* recorder;
    int id;
};

void* recordJob(void* argument) {
    auto* job = static_cast<Job*>(argument);
    {
        // The lock ends with this block, before the gate, so a held job does not keep others from
        // recording their start.
        std::lock_guard<std::mutex> lock(job->recorder->m);
        job->recorder->started.push_back(job->id);
    }
    if (job->recorder->gate != nullptr) job->recorder->gate->wait();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    job->recorder->finished.fetch_add(1);
    return nullptr;
}

void* noop(void*) { return nullptr; }

}  // namespace

TEST(ThreadPoolQueue, RingWrapsAndRestartsAtZeroWhenEmptied) {
    auto* queue = new kavro_threadpool_queue{};
    std::vector<kavro_threadpool_task> records(KAVRO_THREADPOOL_CAPACITY + 1);
    // Fill the ring, then keep it from running empty while the tail wraps.
    for (int i = 0; i < KAVRO_THREADPOOL_CAPACITY; ++i) ASSERT_EQ(kavro_threadpool_queue_enqueue(queue, &records[i]), 0);
    EXPECT_EQ(kavro_threadpool_queue_enqueue(queue, &records[KAVRO_THREADPOOL_CAPACITY]), -1);
    EXPECT_EQ(queue->tail, 0u);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(kavro_threadpool_queue_dequeue(queue), &records[i]);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(kavro_threadpool_queue_enqueue(queue, &records[i]), 0);
    EXPECT_EQ(queue->tail, 10u);
    EXPECT_EQ(kavro_threadpool_queue_getsize(queue), static_cast<uint32_t>(KAVRO_THREADPOOL_CAPACITY));
    // The head runs from 10 to the end and wraps to 0; nine more dequeues bring it to 9 with one
    // entry left. The next one would give 10 if the ring did not restart.
    for (int i = 10; i < KAVRO_THREADPOOL_CAPACITY; ++i) ASSERT_EQ(kavro_threadpool_queue_dequeue(queue), &records[i]);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(kavro_threadpool_queue_dequeue(queue), &records[i]);
    EXPECT_EQ(queue->head, 9u);
    // The last dequeue empties the ring: both ends restart at slot 0.
    ASSERT_EQ(kavro_threadpool_queue_dequeue(queue), &records[9]);
    EXPECT_EQ(queue->head, 0u);
    EXPECT_EQ(queue->tail, 0u);
    EXPECT_EQ(kavro_threadpool_queue_is_empty(queue), 1);
    EXPECT_EQ(kavro_threadpool_queue_dequeue(queue), nullptr);
    EXPECT_EQ(kavro_threadpool_queue_dequeue(nullptr), nullptr);
    delete queue;
}

// Enqueue must look at the slot as well as the count, so that a record still stored there is not
// overwritten.
TEST(ThreadPoolQueue, OccupiedTailSlotIsRefused) {
    auto* queue = new kavro_threadpool_queue{};
    kavro_threadpool_task a{}, b{};
    queue->slots[0] = &a;  // a slot that is not null although count says empty
    EXPECT_EQ(kavro_threadpool_queue_enqueue(queue, &b), -1);
    delete queue;
}

TEST(ThreadPool, TasksStartInQueueOrderAndAllRunWhenFreedRightAfterTheLastAdd) {
    // One worker shows the order strictly; two workers show that a blocking free
    // right after the tenth add still runs every queued task. (With two workers
    // the moment a task records itself is not ordered, so only completeness counts.)
    for (int workers : {1, 2}) {
        kavro_threadpool* pool = kavro_threadpool_init(workers);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->threadCount, workers);
        Recorder recorder;
        std::vector<Job> jobs;
        // All jobs are built before the first address is handed to the pool, because growing the
        // vector can move them.
        for (int i = 0; i < 10; ++i) jobs.push_back({&recorder, i});
        for (auto& job : jobs) ASSERT_EQ(kavro_threadpool_add_task(pool, recordJob, &job, 0), 1);
        kavro_threadpool_free(pool, 1);
        EXPECT_EQ(recorder.finished.load(), 10) << workers << " workers";
        ASSERT_EQ(recorder.started.size(), 10u);
        std::vector<int> seen = recorder.started;
        if (workers == 1) {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i], i);
        } else {
            // Sorted ids equal to 0 to 9 show that each job ran exactly once, in whatever order.
            std::sort(seen.begin(), seen.end());
            for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i], i);
        }
    }
}

TEST(ThreadPool, FullPoolRefusesNonBlockingAddAndBlockingAddWaitsForARecord) {
    kavro_threadpool* pool = kavro_threadpool_init(1);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Recorder recorder;
    recorder.gate = &gate;
    std::vector<Job> jobs(KAVRO_THREADPOOL_CAPACITY + 1);
    for (int i = 0; i < KAVRO_THREADPOOL_CAPACITY; ++i) {
        jobs[i] = {&recorder, i};
        ASSERT_EQ(kavro_threadpool_add_task(pool, recordJob, &jobs[i], 0), 1) << i;
    }
    // Every record is queued or held by the blocked worker.
    EXPECT_EQ(kavro_threadpool_add_task(pool, noop, nullptr, 0), -2);

    // 0 stands for "not returned yet", since a successful add gives 1 and the refusals are
    // negative.
    std::atomic<int> blockingResult{0};
    jobs[KAVRO_THREADPOOL_CAPACITY] = {&recorder, KAVRO_THREADPOOL_CAPACITY};
    std::thread adder([&] {
        blockingResult = kavro_threadpool_add_task(pool, recordJob, &jobs[KAVRO_THREADPOOL_CAPACITY], 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(blockingResult.load(), 0) << "blocking add returned before a record was free";
    // Must come before the join: the only worker is stuck at the gate, so no record would be freed
    // and the adder would wait for ever.
    gate.release();
    adder.join();
    EXPECT_EQ(blockingResult.load(), 1);
    kavro_threadpool_free(pool, 1);
    EXPECT_EQ(recorder.finished.load(), KAVRO_THREADPOOL_CAPACITY + 1);
}

TEST(ThreadPool, ZeroWorkersGivesAPoolTheOwnerDrains) {
    kavro_threadpool* pool = kavro_threadpool_init(0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threadCount, 0);
    Recorder recorder;
    Job job{&recorder, 7};
    ASSERT_EQ(kavro_threadpool_add_task(pool, recordJob, &job, 1), 1);
    // The owner takes the task off the ring itself, as the encoder's finish does.
    pthread_mutex_lock(&pool->taskMutex);
    // The ring is shared pool state, so it is touched under taskMutex; the routine runs only after
    // the unlock.
    kavro_threadpool_task* task = kavro_threadpool_queue_dequeue(&pool->taskQueue);
    pthread_mutex_unlock(&pool->taskMutex);
    ASSERT_NE(task, nullptr);
    task->routine(task->argument);
    kavro_threadpool_task_init(task);
    EXPECT_EQ(recorder.finished.load(), 1);
    kavro_threadpool_free(pool, 1);
}

TEST(ThreadPool, RefusesNullPoolNullRoutineAndTooManyWorkers) {
    EXPECT_EQ(kavro_threadpool_add_task(nullptr, noop, nullptr, 1), -1);
    kavro_threadpool* pool = kavro_threadpool_init(1);
    ASSERT_NE(pool, nullptr);
    // Nothing is ever queued on this pool, so the free count should be the same at both readings.
    uint32_t freeBefore = pool->freeQueue.count;
    EXPECT_EQ(kavro_threadpool_add_task(pool, nullptr, nullptr, 1), -1);
    EXPECT_EQ(pool->freeQueue.count, freeBefore) << "a refused task must not lose its record";
    kavro_threadpool_free(pool, 1);
    EXPECT_EQ(kavro_threadpool_init(KAVRO_THREADPOOL_MAX_WORKERS + 1), nullptr);
    EXPECT_EQ(kavro_threadpool_init(100000), nullptr);
    kavro_threadpool_free(nullptr, 1);
}

TEST(ThreadPool, NonBlockingFreeStillRunsQueuedTasksAndDoesNotHang) {
    kavro_threadpool* pool = kavro_threadpool_init(3);
    ASSERT_NE(pool, nullptr);
    Recorder recorder;
    std::vector<Job> jobs;
    for (int i = 0; i < 20; ++i) jobs.push_back({&recorder, i});
    for (auto& job : jobs) ASSERT_EQ(kavro_threadpool_add_task(pool, recordJob, &job, 1), 1);
    kavro_threadpool_free(pool, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The free has already returned, so recorder and jobs must stay in scope until the count
    // reaches 20; the deadline turns a hang into a failure.
    while (recorder.finished.load() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(recorder.finished.load(), 20);
    // Give the detached stopper time to join the workers and release the pool.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(ThreadPool, ManyProducersManyWorkersRunEveryTaskOnce) {
    kavro_threadpool* pool = kavro_threadpool_init(4);
    ASSERT_NE(pool, nullptr);
    constexpr int kPerProducer = 3000;
    std::atomic<int> runs{0};
    auto bump = [](void* argument) -> void* {
        static_cast<std::atomic<int>*>(argument)->fetch_add(1);
        return nullptr;
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&] {
            // ASSERT_EQ returns only from this lambda, so a failed add ends one producer and shows
            // again in the final count.
            for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(kavro_threadpool_add_task(pool, bump, &runs, 1), 1);
        });
    }
    // Every add must be done before the pool is freed; 3 producers times 3000 then gives 9000
    // runs.
    for (auto& t : producers) t.join();
    kavro_threadpool_free(pool, 1);
    EXPECT_EQ(runs.load(), 3 * kPerProducer);
}
