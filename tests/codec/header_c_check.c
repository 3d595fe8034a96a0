/* Compiled as C: the decoding library's public header must be valid C. */
#include <kavrofenk.h>
#include <kavro_internal/fenk_handles.h>
#include <kavro_internal/fenk_os.h>
#include <kavro_internal/fenk_stream.h>
#include <kavro_internal/kavro_threadpool.h>

size_t kavroCheckDecInfoSize(void) { return sizeof(DecInfo); }
size_t kavroCheckIOStreamSize(void) { return sizeof(IOStream); }
size_t kavroCheckChildrenOffset(void) { return offsetof(DecInfo, children); }
int kavroCheckErrorWord(void) { return gKAVROFENK_Error; }
