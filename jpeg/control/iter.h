// Iterative decoding: the bookkeeping a decoder state carries between the calls of
// an iterative decode (its refill window, the rows written so far, the band rows
// and the rows carried from band to band), shared by the row and band entry points.
#pragma once

#include "jpeg/control/control_internal.h"
#include "jpeg/control/stream_window.h"

struct JpegIterRecord {
    kavro_jpeg::StreamWindow window;  // the start's refill window (ownsWindow)
    bool ownsWindow;
    bool started;      // the output is placed and the crop rows are passed
    bool scansReady;   // progressive: every scan is read and set up
    bool wantTable;    // the finished decode serves region decodes
    bool finished;     // the driver reported the end of the picture
    int32_t ioPosition;  // the stream position between calls (-1: none kept)
    // The context's output window before the start: the decode keeps the window the
    // start gave it (the whole picture) until the state ends.
    int32_t regionWidth, regionHeight;
    int32_t nextRow;     // picture rows written so far
    int32_t nextChroma;  // I420 chroma rows written so far (band decodes)

    // Band decoding (bandBlock null until the first band call).
    uint8_t* bandBlock;
    int32_t bandRows;     // N
    int32_t guard;        // guard rows on each side: 1, or 2 for I420
    int32_t width;        // the band's width in pixels
    int32_t pitch, chromaPitch;
    int32_t offset, chromaOffset;  // bytes to the picture's first column
    int32_t height, chromaHeight;  // picture rows
    int32_t bandStart;    // picture row at band row `guard` of the next band
    int32_t scratchRows, ringRows, ringChromaRows;
    uint8_t *scratchY, *scratchU, *scratchV;
    uint8_t *ringY, *ringU, *ringV;
    int32_t *ringTags, *ringChromaTags;
};

namespace kavro_jpeg {

// Releases what the record owns (band rows, the refill window it owns) and the
// record itself; the decoder teardown calls it.
void releaseIterRecord(JpegDecoder* d);

// The state of the iterative decode in progress in the context, or null.
JpegDecoder* activeIterState(DecInfo* ctx);

// Ends the iterative decode of the context: the state, its window and rows.
void releaseIterState(DecInfo* ctx);

// The row-group driver of the state (sequential or progressive, scaled or not).
RowGroupDriver iterDriver(const JpegDecoder* d);

// The row at which the picture ends for the drivers (the crop of a cover fit).
int64_t iterRowLimit(const JpegDecoder* d);

// Reads the scans a progressive state still lacks; false on failure.
bool iterScansReady(JpegDecoder* d);

// First use of a started state: passes the rows above the crop. Status of the
// skip (6 cancelled, 201 failed, 101 ended).
int iterStart(DecInfo* ctx, JpegDecoder* d);

// Puts the stream where the state left it.
void iterRestorePosition(JpegDecoder* d);
void iterSavePosition(JpegDecoder* d);

// The end of a finished iterative decode of the context's state: released, or the
// region base when a snapshot table was asked for. 1, or 0 when that base could not
// be made.
int iterFinish(DecInfo* ctx);

// Whether the driver made no progress in its last call (same rows, iMCU rows, row
// groups and buffer state as `before`).
struct IterMark {
    uint32_t outputRow, counter, iMcuRows, groups, state, list, full;
    static IterMark of(const JpegDecoder* d);
    bool operator==(const IterMark& o) const;
};

}  // namespace kavro_jpeg
