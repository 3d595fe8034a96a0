/* Internals of the integer decoder handles: the handle records, the table and
 * the routines behind KAVROFENK_OpenDecHandle and its siblings. Exported under
 * their own names; a caller of the handle functions in kavrofenk.h does not need
 * them. Compiles as C. */
#ifndef KAVRO_INTERNAL_FENK_HANDLES_H
#define KAVRO_INTERNAL_FENK_HANDLES_H

#include <stdint.h>
#include <stdio.h>

#include <kavro_export.h>

#include <kavrofenk.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KAVROFENK_HANDLE_CREATE = 0,
    KAVROFENK_HANDLE_GET = 1,
    KAVROFENK_HANDLE_DESTROY = 2
};

typedef struct enk_dec_info {
    DecOption options;
    DecInfo* decInfo;
} enk_dec_info;

typedef struct enk_dec_handle {
    int32_t mode;              /* 0 file path, 1 memory, 4 callbacks */
    FILE* file;                /* opened for mode 0 */
    void* source;              /* mode 0: the handle's copy of the path */
    int32_t size;
    OutputFormat outputFormat;
    int32_t width;
    int32_t height;
    ImageType imageType;       /* 0: not detected yet */
    enk_dec_info* info;
    IOReadFn read;
    IOSkipFn skip;
    IORewindFn rewind;
    int32_t contextFilled;     /* 1 once a set has filled the context */
} enk_dec_handle;

/* The handle table: slot 0 is never used. */
KAVRO_EXPORT extern enk_dec_handle* enk_dec_handle_table[KAVROFENK_HANDLE_SLOTS];

KAVRO_EXPORT int32_t __enk_dec_handle_contorl(int32_t number, int32_t* outNumber, enk_dec_handle** outHandle,
                                 int32_t operation);
KAVRO_EXPORT int32_t enk_dec_handle_create(void);
KAVRO_EXPORT enk_dec_handle* enk_dec_handle_get_struct(int32_t number);
KAVRO_EXPORT int32_t enk_dec_handle_destory(int32_t number);
KAVRO_EXPORT enk_dec_info* enk_create_dec_info(void);
KAVRO_EXPORT int32_t enk_destroy_dec_info(enk_dec_info* info);
KAVRO_EXPORT int32_t enk_dec_handle_open(const void* source, int32_t size, int32_t mode);
KAVRO_EXPORT int32_t enk_dec_handle_open_stream(const void* source, int32_t size, int32_t mode,
                                   IOReadFn read, IOSkipFn skip, IORewindFn rewind);
KAVRO_EXPORT int32_t enk_dec_handle_close(int32_t number);
KAVRO_EXPORT DecInfo* enk_get_decinfo_from_handle(enk_dec_handle* handle);
KAVRO_EXPORT DecInfo* enk_set_decinfo_from_handle(enk_dec_handle* handle, OutputFormat format);
KAVRO_EXPORT DecInfo* __enk_codec_ctrl_set_dec_info(enk_dec_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
