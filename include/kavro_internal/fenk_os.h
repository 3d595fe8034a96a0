/* The platform layer's file, thread, sleep and clock wrappers over libc and
 * POSIX threads, the external status hook, and the live-object count the tests
 * read. Exported under their own names; a caller of the public headers does
 * not need them. Compiles as C. */
#ifndef KAVRO_INTERNAL_FENK_OS_H
#define KAVRO_INTERNAL_FENK_OS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <kavro_export.h>

#include <kavrofenk_os.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What KAVROFENK_OsFwrite returns for a refused call (all bits set). */
#define KAVROFENK_FWRITE_REFUSED ((size_t)-1)

/* What KAVROFENK_OpenFile returns when the open fails (callers compare with it). */
#define KAVROFENK_OPEN_FAILED ((FILE*)(intptr_t)-1)

KAVRO_EXPORT int KAVROFENK_OsSleep(uint32_t microseconds);
KAVRO_EXPORT int KAVROFENK_CheckExStatus(int* status);
KAVRO_EXPORT int32_t KAVROFENK_OsClock(void);

KAVRO_EXPORT FILE* KAVROFENK_OsFopen(const char* path, const char* mode);
KAVRO_EXPORT FILE* KAVROFENK_OpenFile(const char* path);
KAVRO_EXPORT int KAVROFENK_OsFclose(FILE* stream);
KAVRO_EXPORT int KAVROFENK_CloseFile(FILE* stream);
KAVRO_EXPORT int KAVROFENK_OsFseek(FILE* stream, int32_t offset, int whence);
KAVRO_EXPORT int32_t KAVROFENK_OsFtell(FILE* stream);
KAVRO_EXPORT int32_t KAVROFENK_SeekFile(FILE* stream, int32_t offset, int whence);
KAVRO_EXPORT size_t KAVROFENK_OsFread(void* buffer, size_t itemSize, size_t itemCount, FILE* stream);
KAVRO_EXPORT size_t KAVROFENK_ReadFile(FILE* stream, void* buffer, size_t count);
KAVRO_EXPORT size_t KAVROFENK_OsFwrite(const void* buffer, size_t itemSize, size_t itemCount, FILE* stream);

KAVRO_EXPORT int KAVROFENK_OsThreadCreate(OsThreadRoutine routine, void* argument, OsThreadId* identifier);
KAVRO_EXPORT int KAVROFENK_OsThreadWait(OsThreadId identifier, int seed);
KAVRO_EXPORT int KAVROFENK_OsThreadMutex_Init(OsThreadMutex* mutex, const pthread_mutexattr_t* attributes);
KAVRO_EXPORT int KAVROFENK_OsThreadMutex_Lock(OsThreadMutex* mutex);
KAVRO_EXPORT int KAVROFENK_OsThreadMutex_Unlock(OsThreadMutex* mutex);
KAVRO_EXPORT int KAVROFENK_OsThreadMutex_Close(OsThreadMutex* mutex);

/* Count of live native records handed to callers (decoding contexts, JNI copies),
 * for tests that check the bindings release what they take. */
KAVRO_EXPORT void KAVRO_LiveObjectCreated(void);
KAVRO_EXPORT void KAVRO_LiveObjectReleased(void);
KAVRO_EXPORT int KAVRO_LiveObjectCount(void);

#ifdef __cplusplus
}
#endif

#endif
