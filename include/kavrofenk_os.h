/* Platform layer: the memory services a caller uses to hand memory to the
 * library (DecProgressInfo, library-owned input) and the thread types inside
 * the library's records. The file, thread and clock wrappers are internals
 * (kavro_internal/fenk_os.h). Compiles as C. */
#ifndef KAVROFENK_OS_H
#define KAVROFENK_OS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A POSIX mutex kept inside the record that owns it. */
typedef pthread_mutex_t OsThreadMutex;

/* The identifier of a started thread; wide enough for pthread_t on every target. */
typedef pthread_t OsThreadId;

typedef void* (*OsThreadRoutine)(void* argument);

/* malloc, realloc and free of the library: memory the library frees (a
 * DecProgressInfo, the input of a KAVROFENK_IO_OWNED_MEMORY stream) comes from
 * KAVROFENK_OsMalloc. Null for a failed allocation. */
KAVRO_EXPORT void* KAVROFENK_OsMalloc(size_t size);
KAVRO_EXPORT void* KAVROFENK_OsRealloc(void* block, size_t size);
/* memset and memcpy; the destination. */
KAVRO_EXPORT void* KAVROFENK_OsMemset(void* destination, int value, size_t count);
KAVRO_EXPORT void* KAVROFENK_OsMemcpy(void* destination, const void* source, size_t count);
KAVRO_EXPORT void KAVROFENK_OsFree(void* block);


#ifdef __cplusplus
}
#endif

#endif
