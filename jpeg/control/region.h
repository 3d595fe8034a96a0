// Region decoding: the region map (the scan-only pass and its iMCU-row steps), child
// contexts over a parent's input, and the records of the threaded region decodes.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One band of the banded region decode. */
struct RegionJob {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint8_t* output; /* the band's first pixel in the caller's buffer */
    uint8_t taken;   /* 1 once handed out */
};

/* The argument of a region or split worker thread. Only the context, the output and
 * the sample size are read by the workers; `result` receives the worker's decode
 * results (1 when every decode it ran returned 1). */
typedef struct DecodeJobParam {
    DecInfo* context;
    uint8_t* output;
    int32_t x, y, width, height;
    int32_t sampleSize;
    int32_t x2, y2, width2, height2;
    int32_t index;
    int32_t result;
} DecodeJobParam;

/* The value of splitState of a part that a thread of the two-part region decode has
 * claimed; distinct from the take-over (1) and started (2) states of the split
 * whole-image decode, whose check reads the same field. */
#define KAVROFENK_SPLIT_REGION_CLAIMED 3

/* Region map and scan-only pass. */
KAVRO_EXPORT int FENKJ_ScanJPEG4Region(DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);
KAVRO_EXPORT int FENKJ_ScanImage(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
KAVRO_EXPORT int FENKJ_ProcessDataScan(JpegDecoder* decoder, uint32_t* rowCounter, int noMark, int mode);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuScan(JpegDecoder* decoder, uint8_t*** rows, int noMark, int mode);

typedef struct ScanJobArgs {
    JpegDecoder* decoder;
    DecInfo* context;
    int32_t mode;
} ScanJobArgs;
KAVRO_EXPORT int scan_jpeg(ScanJobArgs* args);
KAVRO_EXPORT int scan_jpeg_mid_point(ScanJobArgs* args);

/* Child contexts: a region of the parent's input (sharing the parent's map state in
 * region mode), or a context over another input. Registered in the parent under its
 * mutex; destroyed with KAVROFENK_DestroyDecInfo. */
KAVRO_EXPORT DecInfo* FENKJ_CreateTemporaryDecInfo(DecInfo* parent, int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t sampleSize);
KAVRO_EXPORT DecInfo* FENKJ_CreateTemporaryDecInfoWithIIO(DecInfo* parent, IOType type, const void* source,
                                                          int32_t size);

/* Banded region decode. */
KAVRO_EXPORT int FENKJ_MakeRDJobList(DecInfo* context, uint8_t* buffer, int32_t x, int32_t y, int32_t width,
                                     int32_t height);
KAVRO_EXPORT struct RegionJob* FENKJ_GetOneJob(DecInfo* context);
KAVRO_EXPORT int decode_jpeg2(DecodeJobParam* param);
KAVRO_EXPORT int decode_jpeg_greedy(DecodeJobParam* param);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace kavro_jpeg {
// Ends a child context: drops the JPEG state it shares with its parent, releases a
// state of its own, destroys it, and keeps the error word its decode left.
void destroyChildContext(DecInfo* child);
}  // namespace kavro_jpeg
#endif
