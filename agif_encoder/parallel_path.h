// The parallel path: frames quantised on the worker pool, written in order.
//
// Per-frame scheme (every transparency mode but automatic): one task per frame
// encodes on a private handle and writes straight to the parent's sink once
// the previous frame has been written. Group scheme (automatic transparency):
// frames are collected in groups of 8; one task per group encodes them on a
// private handle whose canvas starts afresh with the group, into the group's
// own memory buffer, and the buffers go out in order through the parent's
// sink, one flusher at a time.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>
#include <kavro_internal/fenk_os.h>
#include <kavro_internal/kavro_threadpool.h>

#include <pthread.h>

constexpr int32_t kParallelRecords = 2000;  // frames per encode
constexpr int32_t kGroupFrames = 8;
// Copies of frames handed to the pool and not yet encoded: beyond these an add
// waits until the workers catch up.
constexpr int32_t kQueuedFramesLimit = 64;
constexpr int64_t kQueuedBytesLimit = int64_t{256} << 20;
// Largest worker count a caller may ask for (one more runs in automatic mode).
constexpr int32_t kParallelMaxWorkers = KAVRO_THREADPOOL_MAX_WORKERS - 1;

// Group states, on a group's first record.
constexpr int32_t kGroupPending = 0;
constexpr int32_t kGroupReady = 1;
constexpr int32_t kGroupWritten = 2;
constexpr int32_t kGroupFailed = 3;

// One frame added to the parallel path. The settings that shape its encoding
// are captured when it is queued, so the caller may change the handle's
// settings meanwhile.
struct FrameRecord {
    uint8_t* pixels;  // private copy of frameWidth x frameHeight pixels, freed once encoded
    int32_t format;   // 1 RGBA_8888 or 4 RGB_565
    int32_t width, height;
    AGIFEncHandle* parent;
    int32_t state;  // atomic. Per frame: 0 queued, 1 done. Group (first record): kGroup*
    int32_t lastGroup;
    int32_t index;
    EncodeBufferCtx* groupBuffer;  // group's first record: its memory buffer
    int32_t count;                 // group's first record: index of its last frame + 1
    int32_t delay, threshold, transPair;
    // The rest of the handle's settings at queue time.
    int32_t frameLeft, frameTop;
    int32_t dispose;
    int32_t transparent, transparentIndex, transparentIndexSet;
    int32_t quality, qualitySet;
    int32_t repeat;
    int32_t dither;
    int32_t globalWidth, globalHeight;
    uint8_t* userTable;  // private copy of the caller palette, or null
    int32_t userTableBytes;
    int64_t pixelBytes;
    int32_t counted;  // the copy counts against the budget until it is released
};

struct TPCtx {
    int32_t taskCount;      // workers of the pool
    FrameRecord* records;   // kParallelRecords
    int32_t framesAdded;    // the next frame's index (caller's thread only)
    int32_t automatic;      // the scheme, fixed when the path was prepared
    int32_t failed;         // atomic: a queued frame or group did not reach the stream
    int32_t broken;         // atomic: a write to the sink failed; nothing more is written
    // The screen descriptor is out: set before the first frame is queued (frames
    // the calling thread added before), then per frame by the writing task only.
    int32_t headerWritten;
    int32_t nextGroup;      // group scheme: next group to write out (the flusher's only)
    int32_t groupsQueued;   // atomic: groups handed to the pool (or run in place)
    // Bound on the copies waiting for the workers.
    pthread_mutex_t budgetMutex;
    pthread_cond_t budgetFreed;
    int32_t queuedFrames;  // copies alive (under budgetMutex)
    int64_t queuedBytes;   // their bytes (under budgetMutex)
    int32_t heldFrames;    // of which the group being collected, not yet the workers'
    int64_t heldBytes;
};

inline int32_t loadAcquire(const int32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
inline void storeRelease(int32_t* word, int32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

extern "C" {

KAVRO_EXPORT int32_t setMaxTaskTP(AGIFEncHandle* handle, int32_t workers);
KAVRO_EXPORT int32_t addFrameTP(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height);
// Task routines (argument: a FrameRecord; the group's first record for groups).
KAVRO_EXPORT void* _addFrameTP(void* record);
KAVRO_EXPORT void* _addTranspFrameTP(void* record);
// Writes out the groups queued so far, in order, waiting for the ones still
// being encoded, and ends with the last queued group. Result 0.
KAVRO_EXPORT int32_t _writeToFile(AGIFEncHandle* handle);

}  // extern "C"

namespace kavro_agif {
// Finish: runs what is still queued on the calling thread, joins the pool and
// writes out what it produced. A lost frame or group makes the finish fail.
void drainParallelPath(AGIFEncHandle* handle);
// Finish: frees the parallel context and its frame records.
void freeParallelContext(AGIFEncHandle* handle);

// Shared by the two task schemes.
// A private handle prepared for the record's frame (sizes, settings, canvas in
// automatic mode); null when it cannot be made.
AGIFEncHandle* newPrivateHandle(const FrameRecord* record, int32_t delay);
// Applies the record's own settings to a private handle (position, disposal,
// transparency, quantiser, palette).
void applyRecordSettings(AGIFEncHandle* priv, const FrameRecord* record);
// Captures the parent's settings into the record; 0 when the palette copy fails.
int32_t captureRecordSettings(const AGIFEncHandle* parent, FrameRecord* record);
// Frees the record's copies and returns their bytes to the budget.
void releaseRecordCopy(TPCtx* ctx, FrameRecord* record);
// Releases a private handle's buffers and the handle.
void dropPrivateHandle(AGIFEncHandle* priv);
void markFailed(TPCtx* ctx);
void markBroken(TPCtx* ctx);
// Group scheme: the first record of group g.
inline FrameRecord* groupRecord(TPCtx* ctx, int32_t g) { return &ctx->records[g * kGroupFrames]; }
// Group scheme: writes out the ready groups in order, from the next one to
// write; called by the flusher that holds the writer flag, or after the join.
void writeOutGroups(AGIFEncHandle* parent, TPCtx* ctx);
// Group scheme: takes the writer flag and writes out what is ready, again
// while more becomes ready; returns at once when another thread holds the flag.
void flushGroups(AGIFEncHandle* parent, TPCtx* ctx);
}  // namespace kavro_agif
