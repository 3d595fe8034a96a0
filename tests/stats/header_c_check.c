/* Compiled as C: the statistics header must be valid C. */
#include <stddef.h>

#include <kavro_stats.h>

size_t kavroCheckStatInfoSize(void) { return sizeof(StatInfo); }
size_t kavroCheckEntriesOffset(void) { return offsetof(StatInfo, entries); }
int kavroCheckLookUp(void) { return get_method_call_times(&jsInfo, "KAVROFENK_DecodeJPEG"); }
