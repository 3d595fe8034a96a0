/* Platform layer: thin wrappers over libc and POSIX threads. */
#ifndef KAVROFENK_OS_H
#define KAVROFENK_OS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A POSIX mutex kept inside the record that owns it. */
typedef pthread_mutex_t OsThreadMutex;

/* The identifier of a started thread; wide enough for pthread_t on every target. */
typedef pthread_t OsThreadId;

/* What KAVROFENK_OpenFile returns when the open fails (callers compare with it). */
#define KAVROFENK_OPEN_FAILED ((FILE*)(intptr_t)-1)

/* What KAVROFENK_OsFwrite returns for a refused call (all bits set). */
#define KAVROFENK_FWRITE_REFUSED ((size_t)-1)

typedef void* (*OsThreadRoutine)(void* argument);

void* KAVROFENK_OsMalloc(size_t size);
void* KAVROFENK_OsRealloc(void* block, size_t size);
void* KAVROFENK_OsMemset(void* destination, int value, size_t count);
void* KAVROFENK_OsMemcpy(void* destination, const void* source, size_t count);
void KAVROFENK_OsFree(void* block);

int KAVROFENK_OsSleep(uint32_t microseconds);
int KAVROFENK_CheckExStatus(int* status);
int32_t KAVROFENK_OsClock(void);

FILE* KAVROFENK_OsFopen(const char* path, const char* mode);
FILE* KAVROFENK_OpenFile(const char* path);
int KAVROFENK_OsFclose(FILE* stream);
int KAVROFENK_CloseFile(FILE* stream);
int KAVROFENK_OsFseek(FILE* stream, int32_t offset, int whence);
int32_t KAVROFENK_OsFtell(FILE* stream);
int32_t KAVROFENK_SeekFile(FILE* stream, int32_t offset, int whence);
size_t KAVROFENK_OsFread(void* buffer, size_t itemSize, size_t itemCount, FILE* stream);
size_t KAVROFENK_ReadFile(FILE* stream, void* buffer, size_t count);
size_t KAVROFENK_OsFwrite(const void* buffer, size_t itemSize, size_t itemCount, FILE* stream);

int KAVROFENK_OsThreadCreate(OsThreadRoutine routine, void* argument, OsThreadId* identifier);
int KAVROFENK_OsThreadWait(OsThreadId identifier, int seed);
int KAVROFENK_OsThreadMutex_Init(OsThreadMutex* mutex, const pthread_mutexattr_t* attributes);
int KAVROFENK_OsThreadMutex_Lock(OsThreadMutex* mutex);
int KAVROFENK_OsThreadMutex_Unlock(OsThreadMutex* mutex);
int KAVROFENK_OsThreadMutex_Close(OsThreadMutex* mutex);

/* Count of live native records handed to callers (decoding contexts, JNI copies),
 * for tests that check the bindings release what they take. */
void KAVRO_LiveObjectCreated(void);
void KAVRO_LiveObjectReleased(void);
int KAVRO_LiveObjectCount(void);

#ifdef __cplusplus
}
#endif

#endif
