/* Test access to the lines the log stand-in has captured. */
#ifndef KAVRO_STANDIN_CAPTURE_H
#define KAVRO_STANDIN_CAPTURE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lines captured since the last clear (at most KAVRO_LOG_CAPTURE_MAX are kept;
 * later lines still go to stderr). A process that runs many inputs (a fuzz
 * target) clears the capture per input, so it never holds lines of an input
 * already finished. */
#define KAVRO_LOG_CAPTURE_MAX 1024

int kavro_log_capture_count(void);

/* Copies line `index` (0 = oldest). Tag and text are truncated to their
 * capacities and always terminated. Returns 1, or 0 when there is no such line. */
int kavro_log_capture_get(int index, int* prio, char* tag, size_t tagCapacity,
                          char* text, size_t textCapacity);

void kavro_log_capture_clear(void);

/* 0 silences the stderr copy (the capture still records); 1 restores it. */
void kavro_log_capture_set_echo(int enabled);

#ifdef __cplusplus
}
#endif

#endif
