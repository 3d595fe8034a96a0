/* Profiling statistics of the JPEG decoder: a table of named timing entries with
 * look-ups, accumulation, sorting and report printers that log under the tag
 * "JSTAT" at info priority. The library never records into it itself: whoever
 * profiles the decoder fills entries through jpeg_get_index. Compiles as C.
 *
 * Every operation has two forms: the jpeg_ forms (and the look-ups) take a
 * StatInfo by pointer; the stat_ forms work on the process-wide table jsInfo.
 *
 * Threads: nothing here takes a lock. jsInfo is one process-wide record, zero at
 * load; callers that record into or print a table from several threads serialise
 * those calls themselves.
 *
 * Limits: at most KAVRO_STAT_MAX_ENTRIES entries, names of at most 127 characters,
 * file names of at most 511 characters (a longer one is stored cut to 511), prefix
 * and suffix arguments of at most 511 characters (a longer suffix, or a prefix
 * longer than any name, matches nothing). A table whose count lies outside
 * 0..KAVRO_STAT_MAX_ENTRIES is read as far as its entries go. */
#ifndef KAVRO_STATS_H
#define KAVRO_STATS_H

#include <stdint.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAVRO_STAT_MAX_ENTRIES 1024
#define KAVRO_STAT_NAME_BYTES 128
#define KAVRO_STAT_FILE_BYTES 512

/* One named entry; the name is the key. */
typedef struct MethodStat {
    int32_t time;  /* accumulated, in the recorder's clock units; reported divided by 1000 */
    int32_t calls; /* number of calls */
    char name[KAVRO_STAT_NAME_BYTES];
} MethodStat;

typedef struct StatInfo {
    char file[KAVRO_STAT_FILE_BYTES]; /* the decoded file's name */
    int32_t resolutionWidth;
    int32_t resolutionHeight;
    int32_t sampleSize;
    int32_t decodingWidth;
    int32_t decodingHeight;
    int32_t count; /* entries in use, in the order they were added until sorted */
    MethodStat entries[KAVRO_STAT_MAX_ENTRIES];
} StatInfo;

/* The process-wide table of the stat_ forms (unlocked, see above). */
KAVRO_EXPORT extern StatInfo jsInfo;

/* Zeroes the whole record. */
KAVRO_EXPORT void jpeg_set_stat_info(StatInfo* stat);
KAVRO_EXPORT void stat_set_info(void);

/* Stores the file name and the five sizes; returns stat. */
KAVRO_EXPORT StatInfo* jpeg_set_argument(StatInfo* stat, const char* file, int32_t resolutionWidth,
                                         int32_t resolutionHeight, int32_t sampleSize,
                                         int32_t decodingWidth, int32_t decodingHeight);
KAVRO_EXPORT StatInfo* stat_set_argument(const char* file, int32_t resolutionWidth, int32_t resolutionHeight,
                                         int32_t sampleSize, int32_t decodingWidth, int32_t decodingHeight);

/* Index of the entry named name, adding it at the end when there is none (its time
 * and calls keep what the record holds there). -1 when the name has 128 characters
 * or more, or the table is full. */
KAVRO_EXPORT int32_t jpeg_get_index(StatInfo* stat, const char* name);

/* Sorts the entries by time, largest first (qsort with sort_func). */
KAVRO_EXPORT void jpeg_stat_sort(StatInfo* stat);
/* qsort comparator over two MethodStat: -1 when the first time is greater. */
KAVRO_EXPORT int sort_func(const void* first, const void* second);

/* Adds source into target: a target with count 0 becomes a copy of source (result
 * 0); tables with the same names in the same order are summed (result 1); any
 * other pair gives -1 and leaves target unchanged. Sums wrap at 32 bits. */
KAVRO_EXPORT int accumulate_stat_info(StatInfo* target, const StatInfo* source);
KAVRO_EXPORT int stat_accumulate(StatInfo* target);

/* Look-ups. Times are divided by 1000 (truncating toward zero). Absence gives -1
 * (times and calls), null (names) or 0 (match counts); n counts matches from 0 in
 * table order. A returned name points into the table. */
KAVRO_EXPORT int32_t get_method_time(const StatInfo* stat, const char* name);
KAVRO_EXPORT int32_t get_method_call_times(const StatInfo* stat, const char* name);
KAVRO_EXPORT int32_t get_method_time_prefix(const StatInfo* stat, const char* prefix, int32_t n);
KAVRO_EXPORT const char* get_method_name_prefix(const StatInfo* stat, const char* prefix, int32_t n);
KAVRO_EXPORT int32_t get_method_num_of_prefix(const StatInfo* stat, const char* prefix);
KAVRO_EXPORT int32_t get_method_time_postfix(const StatInfo* stat, const char* suffix, int32_t n);
KAVRO_EXPORT const char* get_method_name_postfix(const StatInfo* stat, const char* suffix, int32_t n);
KAVRO_EXPORT int32_t get_method_num_of_postfix(const StatInfo* stat, const char* suffix);

/* Reverses a NUL-terminated string in place and returns it. */
KAVRO_EXPORT char* reverse_string(char* text);

/* Logs the file name and sizes of jsInfo. */
KAVRO_EXPORT void stat_print_argument(void);
/* Logs the timing report of a table (nothing for an empty one). */
KAVRO_EXPORT void jpeg_print_fenk_info(const StatInfo* stat);
KAVRO_EXPORT void stat_acc_print_fenk_info(const StatInfo* stat);
KAVRO_EXPORT void stat_print_fenk_info(void);

/* Report forms that print nothing. */
KAVRO_EXPORT void jpeg_print_stat_simple_info(const StatInfo* stat);
KAVRO_EXPORT void jpeg_print_stat_all_info(const StatInfo* stat);
KAVRO_EXPORT void jpeg_print_stat_simple_fenk_info(const StatInfo* stat);
KAVRO_EXPORT void stat_acc_print_simple_info(const StatInfo* stat);
KAVRO_EXPORT void stat_acc_print_all_info(const StatInfo* stat);
KAVRO_EXPORT void stat_acc_print_simple_fenk_info(const StatInfo* stat);
KAVRO_EXPORT void stat_print_simple_info(void);
KAVRO_EXPORT void stat_print_all_info(void);
KAVRO_EXPORT void stat_print_simple_fenk_info(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVRO_STATS_H */
