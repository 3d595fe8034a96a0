/* Desktop stand-in for the Android log interface used by the library.
 * Lines go to stderr and into an in-process capture (see android_standin/capture.h). */
#ifndef KAVRO_STANDIN_ANDROID_LOG_H
#define KAVRO_STANDIN_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Log priorities, lowest to highest. */
typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8
} android_LogPriority;

/* Formats one log line with printf rules; returns the number of bytes written
 * to stderr (or a negative value when nothing could be written). */
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
