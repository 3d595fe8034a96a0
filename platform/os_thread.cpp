// Thread and mutex wrappers of the platform layer.
#include <kavro_internal/fenk_os.h>

// Maps threads and mutexes onto pthreads with two result conventions: creating a thread returns 1
// for success and 0 for failure, while waiting and the mutex calls return the pthread code, where
// 0 is success. Threads start joinable, so a caller that means to wait must ask for the
// identifier.
extern "C" int KAVROFENK_OsThreadCreate(OsThreadRoutine routine, void* argument,
                                        OsThreadId* identifier) {
    if (routine == nullptr) return 0;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, routine, argument);
    // The attributes can go at once, since destroying them does not affect a thread already
    // created.
    pthread_attr_destroy(&attributes);
    if (result != 0) return 0;
    if (identifier != nullptr) *identifier = thread;
    return 1;
}

// The second word only seeds the local that receives the exit value.
extern "C" int KAVROFENK_OsThreadWait(OsThreadId identifier, int seed) {
    void* exitValue = reinterpret_cast<void*>(static_cast<intptr_t>(seed));
    return pthread_join(identifier, &exitValue);
}

extern "C" int KAVROFENK_OsThreadMutex_Init(OsThreadMutex* mutex,
                                            const pthread_mutexattr_t* attributes) {
    return pthread_mutex_init(mutex, attributes);
}

extern "C" int KAVROFENK_OsThreadMutex_Lock(OsThreadMutex* mutex) { return pthread_mutex_lock(mutex); }

extern "C" int KAVROFENK_OsThreadMutex_Unlock(OsThreadMutex* mutex) {
    return pthread_mutex_unlock(mutex);
}

extern "C" int KAVROFENK_OsThreadMutex_Close(OsThreadMutex* mutex) {
    return pthread_mutex_destroy(mutex);
}
