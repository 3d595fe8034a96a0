// Whole-image decoding: the public entry point (EXIF orientation, thumbnail or main
// image, decode mode of small images) and the decode of one frame through the row
// loops.
#include "codec/codec_math.h"
#include "codec/last_error.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/stream_window.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

bool portrait(int64_t w, int64_t h) { return h > w; }

// EXIF Orientation into the rotation bits of the options.
void applyOrientation(DecInfo* ctx) {
    ExifInfo* exif = FENKJ_CreatExifInfo(ctx);
    if (exif == nullptr) return;
    switch (exif->orientation) {
        case 6: ctx->options |= FENKJ_ROTATE_90; break;
        case 8: ctx->options |= FENKJ_ROTATE_270; break;
        case 3: ctx->options |= FENKJ_ROTATE_180; break;
        default: break;
    }
    FENKJ_DestroyExifInfo(exif);
}

struct Choice {
    bool thumbnail = false;
    int32_t mainWidth = 0, mainHeight = 0;
    int32_t targetWidth = 0, targetHeight = 0;
    uint32_t thumbWidth = 0, thumbHeight = 0;
    uint32_t offset = 0;
    bool failed = false;
};

// Whether the thumbnail lies inside the stream and parses as a JPEG of its own.
bool thumbnailHeader(StreamWindow& win, const ThumbnailInfo& t, FileHeaderInfo* inner) {
    if (!win.seek(static_cast<int32_t>(t.offset))) return false;
    std::memset(inner, 0, sizeof(*inner));
    return FENKJ_ParseFileHeader(win.sb, 8, inner) != FENKJ_STATUS_ERROR && inner->imageWidth > 0 &&
           inner->imageHeight > 0;
}

Choice chooseImage(DecInfo* ctx, StreamWindow& win, int32_t w, int32_t h) {
    Choice ch;
    const uint32_t choice = ctx->options & KAVROFENK_OPT_IMAGE_MASK;
    if (choice == 1) return ch;
    FileHeaderInfo info;
    std::memset(&info, 0, sizeof(info));
    if (FENKJ_ParseFileHeader(win.sb, 8, &info) == FENKJ_STATUS_ERROR) {
        ch.failed = true;
        return ch;
    }
    ch.mainWidth = info.imageWidth;
    ch.mainHeight = info.imageHeight;
    const ThumbnailInfo& t = info.thumbnail;
    const int64_t end = static_cast<int64_t>(t.offset) + t.size;
    if (!t.found || t.offset == 0 || end > win.io->size) return ch;
    const int32_t sample = ctx->sampleSize;
    if (choice == 2) {
        if (t.kind != 6 && t.kind != 7) return ch;
        ch.thumbnail = true;
        if (sample > 0) {
            ch.targetWidth = ch.mainWidth / sample;
            ch.targetHeight = ch.mainHeight / sample;
            ctx->sampleSize = 1;
        } else {
            ch.targetWidth = static_cast<int32_t>(t.width);
            ch.targetHeight = static_cast<int32_t>(t.height);
        }
    } else if (t.kind == 6) {
        FileHeaderInfo inner;
        if (!thumbnailHeader(win, t, &inner)) return ch;
        const int64_t tw = inner.imageWidth, th = inner.imageHeight;
        if (sample > 0) {
            if (tw < ch.mainWidth / sample || th < ch.mainHeight / sample) return ch;
            ch.targetWidth = ch.mainWidth / sample;
            ch.targetHeight = ch.mainHeight / sample;
            ctx->sampleSize = 1;
        } else {
            if (tw < w || th < h) return ch;
            ch.targetWidth = static_cast<int32_t>(tw);
            ch.targetHeight = static_cast<int32_t>(th);
        }
        ch.thumbnail = true;
        ch.thumbWidth = static_cast<uint32_t>(tw);
        ch.thumbHeight = static_cast<uint32_t>(th);
    } else if (t.kind == 7) {
        if (t.width == 0 || static_cast<int64_t>(t.width) <= w || static_cast<int64_t>(t.height) <= h) return ch;
        ch.thumbnail = true;
        ch.targetWidth = static_cast<int32_t>(t.width);
        ch.targetHeight = static_cast<int32_t>(t.height);
    }
    if (ch.thumbnail) {
        ch.offset = t.offset;
        if (ch.thumbWidth == 0) {
            ch.thumbWidth = t.width;
            ch.thumbHeight = t.height;
        }
    }
    return ch;
}

}  // namespace

namespace kavro_jpeg {

// One decode of the main image or the thumbnail; the context's window defaults of a
// whole-image decode do not outlive it.
int decodeFrameOnce(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h) {
    const int32_t regionWidth = ctx->regionWidth, regionHeight = ctx->regionHeight;
    int r = FENKJ_DecodeFrame(ctx, win.sb, out, w, h);
    if (ctx->regionMode == 0) {
        ctx->regionWidth = regionWidth;
        ctx->regionHeight = regionHeight;
    }
    return r;
}

}  // namespace kavro_jpeg

namespace {

int wholeFrame(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h, bool /*mainImage*/) {
    return decodeFrameOnce(ctx, win, out, w, h);
}

}  // namespace

namespace kavro_jpeg {

int decodeChosenImage(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h, FrameFn frame) {
    if ((ctx->options & KAVROFENK_OPT_EXIF_ORIENTATION) != 0) {
        applyOrientation(ctx);
        if (!win.seek(ctx->jpegOffset)) return 0;
    }
    Choice ch = chooseImage(ctx, win, w, h);
    if (ch.failed) return 0;
    const uint32_t choice = ctx->options & KAVROFENK_OPT_IMAGE_MASK;
    if (ch.thumbnail && ctx->regionMode == 0) {
        if (!win.seek(static_cast<int32_t>(ch.offset))) return 0;
        ctx->decodeMode = FENKJ_MODE_THUMBNAIL;
        ctx->imageWidth = ch.targetWidth;
        ctx->imageHeight = ch.targetHeight;
        if (choice == 3) {
            int r;
            if (portrait(ch.mainWidth, ch.mainHeight) == portrait(ch.thumbWidth, ch.thumbHeight) ||
                ch.thumbWidth == ch.thumbHeight) {
                r = frame(ctx, win, out, w, h, false);
            } else {
                r = decodeFrameOnce(ctx, win, out, h, w);
                if (r == 1) r = FENKJ_RotateImage90(out, h, w, ctx->outputFormat);
            }
            ctx->decodeMode = 0;
            return r;
        }
        if (frame(ctx, win, out, w, h, false) == 1) {
            ctx->decodeMode = 0;
            return 1;
        }
        ctx->decodeMode = 0;
    }
    if (!win.seek(ctx->jpegOffset)) return 0;
    const bool mainSizeKnown = choice != 1 && !ch.failed;
    ctx->imageWidth = mainSizeKnown ? ch.mainWidth : 0;
    ctx->imageHeight = mainSizeKnown ? ch.mainHeight : 0;
    if (ctx->imageWidth < 1024 || ctx->imageHeight < 1024) ctx->decodeMode = 0;
    return frame(ctx, win, out, w, h, true);
}

}  // namespace kavro_jpeg

namespace {

// A whole-image decode of a context with a region map writes the context's region
// into a buffer the caller sized for the w x h picture: the region must be a non-empty rectangle of that picture,
// in the image's own orientation (the request of a quarter turn is the picture
// turned, and a region inside either has no more bytes than the buffer). A context
// whose region was never set holds the window of its map's full-size pass, which a
// scaled request does not contain. Parts of a split decode place their rows by
// their owner's layout and are checked with it.
bool regionFitsRequest(const DecInfo* ctx, int32_t w, int32_t h) {
    // Without a map the caller sized the buffer for the region itself (a region may
    // then reach past the picture's edge).
    if (ctx->regionMode == 0 || ctx->regionMap == nullptr || ctx->parent != nullptr || ctx->stripChild != 0)
        return true;
    if (ctx->regionX < 0 || ctx->regionY < 0 || ctx->regionWidth < 1 || ctx->regionHeight < 1) return false;
    const int64_t right = static_cast<int64_t>(ctx->regionX) + ctx->regionWidth;
    const int64_t bottom = static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
    return (right <= w && bottom <= h) || (right <= h && bottom <= w);
}

int decodeJpeg(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h) {
    if (ctx->regionMode != 0 && ctx->regionMap != nullptr && ctx->regionMap[0] != 0 && ctx->jpegState != nullptr)
        return decodeFrameOnce(ctx, win, out, w, h);
    return decodeChosenImage(ctx, win, out, w, h, wholeFrame);
}

// Releases a state at the end of a decode (a region base is kept in the context).
void endState(DecInfo* ctx, JpegDecoder* d) {
    if (ctx->regionMode == 0 && d->entropyStates == nullptr) {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    } else if (ctx->jpegState == nullptr) {
        ctx->jpegState = d;
    } else if (ctx->jpegState != d) {
        d->entropyStates = nullptr;
        for (int i = 0; i < FENKJ_MAX_SCANS; ++i) d->scanEntropyStates[i] = nullptr;
        d->auxTable = nullptr;
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
}

void dropState(JpegDecoder* d) {
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
}

// A decoder built over the snapshot tables of the context's map owner (a progressive
// region decode) lets go of them before it is dropped: only their owner frees them.
void dropRegionState(DecInfo* ctx, JpegDecoder* d) {
    const JpegDecoder* owner = ctx->jpegState;
    if (owner != nullptr && owner != d && d->cloneLevel != 0) {
        if (d->entropyStates == owner->entropyStates) d->entropyStates = nullptr;
        for (int i = 0; i < FENKJ_SNAPSHOT_TABLE_SLOTS; ++i)
            if (d->scanEntropyStates[i] == owner->scanEntropyStates[i]) d->scanEntropyStates[i] = nullptr;
    }
    dropState(d);
}

}  // namespace

namespace kavro_jpeg {

// Rows above the crop of a cover fit are decoded without moving the output position.
int skipCropRows(DecInfo* ctx, JpegDecoder* d, RowGroupDriver driver) {
    int32_t rowStep = d->rowStep;
    d->rowStep = 0;
    uint8_t* rows[1] = {d->outPixels};
    int status = FENKJ_STATUS_ROWS_FULL;
    int idle = 0;
    while (d->outputRow < d->cropY) {
        if (abortRequested(ctx)) {
            status = FENKJ_STATUS_CANCELLED;
            break;
        }
        uint32_t counter = 0;
        status = driver(d, rows, &counter, 1);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        if (status == FENKJ_STATUS_ERROR || status == FENKJ_STATUS_SCAN_DONE) break;
        if (d->outputFailed != 0) {
            status = FENKJ_STATUS_ERROR;
            break;
        }
        idle = counter == 0 ? idle + 1 : 0;
        if (idle > 16) {
            status = FENKJ_STATUS_ERROR;
            break;
        }
    }
    d->rowStep = rowStep;
    return status;
}

}  // namespace kavro_jpeg

namespace {

int decodeSequential(DecInfo* ctx, DecodeRequest* request, JpegDecoder* d) {
    d->scanCount = 0;
    if (d->scaleShift != 0) {
        int status = skipCropRows(ctx, d, FENKJ_ProcessData_resize);
        if (status == FENKJ_STATUS_ERROR || status == FENKJ_STATUS_CANCELLED) return status;
        if (d->cloneLevel == 0 && d->regionRecording != 0) return FENKJ_STATUS_CANCELLED;
        int64_t end = d->frameHeight;
        if (d->cloneLevel != 0 && d->mcuHeight != 0) {
            int32_t sample = ctx->sampleSize > 0 ? ctx->sampleSize : 1;
            int32_t step = sample > 8 ? d->mcuHeight / 8 : d->mcuHeight / sample;
            // A decode mode sets the scale apart from the sample size: rows of an iMCU
            // row at the scale decoded (3/8 included).
            if (d->decodeMode != 0 && d->scaleShift <= 3)
                step = static_cast<int32_t>((d->mcuHeight * d->scaleNumerator) >> d->scaleShift);
            if (step < 1) step = 1;
            d->mainBuffer->iMcuRowCount = static_cast<uint32_t>(ctx->regionY / step);
            d->outputRow = static_cast<uint16_t>(d->mainBuffer->iMcuRowCount * step);
            end = static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
        }
        if (ctx->regionMode != 0 && ctx->splitRole == 2 &&
            FENKJ_CheckOtherThreadStatus(d) == FENKJ_STATUS_SCAN_DONE)
            return FENKJ_STATUS_SCAN_DONE;
        int64_t limit = static_cast<int64_t>(d->cropY) + d->spanHeight;
        if (limit > d->scaledHeight) limit = d->scaledHeight;
        return runRows(ctx, d, FENKJ_ProcessData_resize, end, limit);
    }
    int status = skipCropRows(ctx, d, FENKJ_ProcessData);
    if (status == FENKJ_STATUS_ERROR || status == FENKJ_STATUS_CANCELLED) return status;
    return FENKJ_Decode_Dualcore_1to1(ctx, request, d, d->frameHeight);
}

// Progressive: every scan is stored and set up, then the rows are produced by
// re-entering the scans once per iMCU row.
int decodeProgressive(DecInfo* ctx, JpegDecoder* d) {
    // This decode writes rows: it is not the scan-only pass of a region map, even on a
    // context opened for one whose map could not be built.
    d->regionRecording = 0;
    if (readProgressiveScans(d) != FENKJ_STATUS_OK) return FENKJ_STATUS_ERROR;
    const RowGroupDriver driver = d->scaleShift != 0 ? FENKJ_ProgProcessData_resize : FENKJ_ProgProcessData;
    int status = skipCropRows(ctx, d, driver);
    if (status == FENKJ_STATUS_CANCELLED) return status;
    if (status == FENKJ_STATUS_ERROR || status == FENKJ_STATUS_SCAN_DONE) return FENKJ_STATUS_ERROR;
    int64_t end = d->frameHeight;
    if (ctx->regionMap != nullptr && d->cloneLevel != 0 && d->mcuHeight != 0) {
        // From a region map every scan enters each row at a snapshot: the decode
        // starts at the window's iMCU row and ends below it.
        const int32_t sample = ctx->sampleSize > 0 ? ctx->sampleSize : 1;
        int32_t step = sample > 8 ? d->mcuHeight / 8 : d->mcuHeight / sample;
        if (step < 1) step = 1;
        // Below an eighth the rows are averaged down with the whole picture's grid,
        // whose accumulators the drivers advance from the first row: such a window
        // starts at the top (its rows above the window are not transformed).
        const uint32_t first = sample > 8 ? 0u : static_cast<uint32_t>(ctx->regionY / step);
        d->mainBuffer->iMcuRowCount = first;
        d->inputiMcuRow = d->outputiMcuRow = first;
        d->outputRow = static_cast<uint16_t>(first * step);
        end = (static_cast<int64_t>(ctx->regionY) + ctx->regionHeight) * (sample > 8 ? sample / 8 : 1);
    }
    int64_t limit = static_cast<int64_t>(d->cropY) + d->spanHeight;
    if (limit > d->scaledHeight) limit = d->scaledHeight;
    return runRows(ctx, d, driver, end, limit);
}

}  // namespace

extern "C" {

int FENKJ_DecodeImage(DecInfo* ctx, StreamBuffer* sb, DecodeRequest* request) {
    if (ctx == nullptr || sb == nullptr || request == nullptr) return FENKJ_STATUS_ERROR;
    JpegDecoder* d = (ctx->jpegState != nullptr && ctx->regionMode != 0) ? FENKJ_GetJpegRegionInfo(ctx, sb, request)
                                                                        : FENKJ_Initialize(ctx, sb, request);
    if (d == nullptr) {
        // A reason the header parse named (an arithmetic-coded frame) is kept.
        if (kavroGetError() == KAVROFENK_ERR_NONE) kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return FENKJ_STATUS_ERROR;
    }
    if (d->outputWidth == 0 || d->outputHeight == 0) {
        dropRegionState(ctx, d);
        return FENKJ_STATUS_OK;
    }
    if (abortRequested(ctx)) {
        dropRegionState(ctx, d);
        return FENKJ_STATUS_CANCELLED;
    }
    int status;
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 1) {
        status = decodeSequential(ctx, request, d);
    } else {
        status = decodeProgressive(ctx, d);
    }
    if (status == FENKJ_STATUS_CANCELLED) {
        if (ctx->jpegState == d) ctx->jpegState = nullptr;
        dropRegionState(ctx, d);
        return FENKJ_STATUS_CANCELLED;
    }
    endState(ctx, d);
    return status == FENKJ_STATUS_ERROR ? FENKJ_STATUS_ERROR : FENKJ_STATUS_OK;
}

int FENKJ_DecodeFrame(DecInfo* ctx, StreamBuffer* sb, uint8_t* buffer, int32_t width, int32_t height) {
    DecodeRequest request = bufferRequest(buffer, width, height);
    return FENKJ_DecodeImage(ctx, sb, &request) == FENKJ_STATUS_OK ? 1 : 0;
}

int KAVROFENK_DecodeJPEG(DecInfo* ctx, uint8_t* out, int32_t w, int32_t h) {
    kavroClearError();
    if (ctx == nullptr || ctx->io == nullptr || out == nullptr) return 0;
    if (ctx->sampleSize != 0 && !kavroSampleSizeAccepted(ctx->sampleSize)) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return 0;
    }
    if ((ctx->options & KAVROFENK_OPT_REGION_MODE) != 0 && ctx->regionMap == nullptr) {
        if (FENKJ_CreateRegionMap(ctx, out, w, h) == 0) return 0;
    }
    if (w <= 0 || h <= 0) return 0;
    if (!regionFitsRequest(ctx, w, h)) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return 0;
    }
    StreamWindow win;
    if (!win.open(ctx)) {
        win.close(ctx);
        return 0;
    }
    int result = 0;
    if (win.seek(ctx->jpegOffset)) result = decodeJpeg(ctx, win, out, w, h);
    win.close(ctx);
    return result == 1 ? 1 : 0;
}

}  // extern "C"
