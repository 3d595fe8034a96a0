// Band decoding: the picture delivered N rows at a time with guard rows above and
// below each band (one for the packed formats, two for I420), as a filter that reads
// the rows around each row needs them. The drivers write into a private scratch of a
// few rows; each row then goes to its place in the band and into a small ring, from
// which the next band takes the rows it shares with this one. The first band's top
// guard repeats the picture's first row, the last band's bottom guard its last row;
// rows further below are 0 (I420 chroma 128).
#include "codec/last_error.h"
#include "jpeg/control/iter.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kError = FENKJ_STATUS_ERROR;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kCancelled = FENKJ_STATUS_CANCELLED;

// Bytes of one band row by output format; 0 for the formats without band rows.
int64_t bandRowBytes(uint32_t format, int64_t w) {
    switch (format) {
        case KAVROFENK_FORMAT_RGB565:
        case KAVROFENK_FORMAT_RGB565B: return 2 * w;
        case KAVROFENK_FORMAT_ARGB:
        case KAVROFENK_FORMAT_RGBA8888:
        case KAVROFENK_FORMAT_BGRA8888: return 4 * w;
        case KAVROFENK_FORMAT_I420: return w;
        default: return 0;
    }
}

bool isI420(const JpegIterRecord* rec) { return rec->guard == 2; }

// Chroma rows of an I420 band area, guards included.
int32_t chromaBandRows(int32_t n) { return (n + 3) / 2 + 1; }

// The band record of a state at its first band call; false when the band cannot be
// made (the caller ends the decode).
bool setUpBands(DecInfo* ctx, JpegDecoder* d, int32_t w, int32_t n, int32_t bandStart) {
    JpegIterRecord* rec = d->iterRecord;
    const int64_t rowBytes = bandRowBytes(d->outputFormat, w);
    if (rowBytes <= 0 || n <= 0 || n > 0xFFFF || d->rotation != FENKJ_ROTATE_0 || w != d->requestedWidth ||
        d->finalHeight <= 0 || d->finalWidth <= 0 || d->finalWidth > w)
        return false;
    const bool i420 = d->outputFormat == KAVROFENK_FORMAT_I420;
    const uint32_t fit = ctx->options & KAVROFENK_OPT_FIT_MASK;
    const int64_t offX =
        fit == KAVROFENK_OPT_FIT_KEEP || fit == KAVROFENK_OPT_FIT_NO_CENTRE ? 0 : (int64_t{w} - d->finalWidth) >> 1;
    rec->bandRows = n;
    rec->guard = i420 ? 2 : 1;
    rec->width = w;
    rec->pitch = static_cast<int32_t>(rowBytes);
    rec->chromaPitch = i420 ? (w + 1) / 2 : 0;
    rec->offset = static_cast<int32_t>(i420 ? offX : rowBytes / w * offX);
    rec->chromaOffset = static_cast<int32_t>(offX / 2);
    rec->height = d->finalHeight;
    rec->chromaHeight = (d->finalHeight + 1) / 2;
    rec->bandStart = bandStart;
    // A driver call writes at most two rows, or a few more where the output is larger
    // than the decoded image.
    int64_t scratch = 2;
    if (d->outputHeight > d->scaledHeight && d->scaledHeight > 0)
        scratch += (int64_t{d->outputHeight} + d->scaledHeight - 1) / d->scaledHeight + 1;
    rec->scratchRows = static_cast<int32_t>(scratch);
    rec->ringRows = 2 * rec->guard + rec->scratchRows + 2;
    rec->ringChromaRows = i420 ? rec->scratchRows + 4 : 0;
    const int64_t lumaBytes = (scratch + rec->ringRows) * rowBytes;
    const int64_t chromaBytes = 2 * (scratch + rec->ringChromaRows) * int64_t{rec->chromaPitch};
    const int64_t tagBytes = (int64_t{rec->ringRows} + rec->ringChromaRows) * int64_t{sizeof(int32_t)};
    const int64_t total = lumaBytes + chromaBytes + tagBytes;
    if (total > 0x7FFFFFFF) return false;
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(total)));
    if (block == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return false;
    }
    std::memset(block, 0, static_cast<size_t>(total));
    rec->bandBlock = block;
    rec->ringTags = reinterpret_cast<int32_t*>(block);
    rec->ringChromaTags = rec->ringTags + rec->ringRows;
    uint8_t* p = block + tagBytes;
    rec->scratchY = p;
    p += scratch * rowBytes;
    rec->ringY = p;
    p += int64_t{rec->ringRows} * rowBytes;
    rec->scratchU = p;
    p += scratch * rec->chromaPitch;
    rec->scratchV = p;
    p += scratch * rec->chromaPitch;
    rec->ringU = p;
    p += int64_t{rec->ringChromaRows} * rec->chromaPitch;
    rec->ringV = p;
    for (int32_t i = 0; i < rec->ringRows; ++i) rec->ringTags[i] = -1;
    for (int32_t i = 0; i < rec->ringChromaRows; ++i) rec->ringChromaTags[i] = -1;
    // Chroma rows come with every second picture row.
    rec->nextChroma = (rec->nextRow + 1) / 2;
    return true;
}

struct BandView {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int64_t lo, hi;    // picture rows at the first and last band row
    int64_t clo, chi;  // chroma rows of the same
};

BandView viewOf(const JpegIterRecord* rec, uint8_t* band) {
    BandView b{};
    const int32_t n = rec->bandRows, g = rec->guard;
    b.y = band;
    b.lo = int64_t{rec->bandStart} - g;
    b.hi = int64_t{rec->bandStart} + n + g - 1;
    if (isI420(rec)) {
        b.u = band + int64_t{n + 4} * rec->pitch;
        b.v = b.u + int64_t{chromaBandRows(n)} * rec->chromaPitch;
        b.clo = rec->bandStart / 2 - 1;
        b.chi = b.clo + chromaBandRows(n) - 1;
    } else {
        b.u = b.v = nullptr;
        b.clo = 0;
        b.chi = -1;
    }
    return b;
}

void lumaRow(const JpegIterRecord* rec, const BandView& b, int64_t row, const uint8_t* src) {
    if (row >= b.lo && row <= b.hi) std::memcpy(b.y + (row - b.lo) * rec->pitch, src, static_cast<size_t>(rec->pitch));
}

void chromaRow(const JpegIterRecord* rec, const BandView& b, int64_t row, const uint8_t* u, const uint8_t* v) {
    if (row < b.clo || row > b.chi) return;
    const int64_t at = (row - b.clo) * rec->chromaPitch;
    std::memcpy(b.u + at, u, static_cast<size_t>(rec->chromaPitch));
    std::memcpy(b.v + at, v, static_cast<size_t>(rec->chromaPitch));
}

// The rows written earlier that belong to this band.
void fromRing(const JpegIterRecord* rec, const BandView& b) {
    for (int32_t i = 0; i < rec->ringRows; ++i)
        if (rec->ringTags[i] >= 0) lumaRow(rec, b, rec->ringTags[i], rec->ringY + int64_t{i} * rec->pitch);
    for (int32_t i = 0; i < rec->ringChromaRows; ++i)
        if (rec->ringChromaTags[i] >= 0)
            chromaRow(rec, b, rec->ringChromaTags[i], rec->ringU + int64_t{i} * rec->chromaPitch,
                      rec->ringV + int64_t{i} * rec->chromaPitch);
}

// Rows the last driver call wrote into the scratch: to the ring and the band.
void takeRows(JpegIterRecord* rec, const BandView& b, int32_t luma, int32_t chroma) {
    for (int32_t i = 0; i < luma; ++i, ++rec->nextRow) {
        if (rec->nextRow >= rec->height) continue;
        const uint8_t* src = rec->scratchY + int64_t{i} * rec->pitch;
        const int32_t slot = rec->nextRow % rec->ringRows;
        std::memcpy(rec->ringY + int64_t{slot} * rec->pitch, src, static_cast<size_t>(rec->pitch));
        rec->ringTags[slot] = rec->nextRow;
        lumaRow(rec, b, rec->nextRow, src);
    }
    for (int32_t i = 0; i < chroma; ++i, ++rec->nextChroma) {
        if (rec->nextChroma >= rec->chromaHeight) continue;
        const int64_t at = int64_t{i} * rec->chromaPitch;
        const int32_t slot = rec->nextChroma % rec->ringChromaRows;
        const int64_t to = int64_t{slot} * rec->chromaPitch;
        std::memcpy(rec->ringU + to, rec->scratchU + at, static_cast<size_t>(rec->chromaPitch));
        std::memcpy(rec->ringV + to, rec->scratchV + at, static_cast<size_t>(rec->chromaPitch));
        rec->ringChromaTags[slot] = rec->nextChroma;
        chromaRow(rec, b, rec->nextChroma, rec->scratchU + at, rec->scratchV + at);
    }
}

// Guard rows outside the picture: above it the first row, right below it the last
// row, further below 0 (chroma 128).
void fillEdges(const JpegIterRecord* rec, const BandView& b) {
    const size_t pitch = static_cast<size_t>(rec->pitch);
    const int64_t h = rec->height;
    for (int64_t row = b.lo; row <= b.hi; ++row) {
        uint8_t* dst = b.y + (row - b.lo) * rec->pitch;
        if (row < 0) std::memcpy(dst, b.y + (0 - b.lo) * rec->pitch, pitch);
        else if (rec->finished && row >= h && row < h + rec->guard) std::memcpy(dst, b.y + (h - 1 - b.lo) * rec->pitch, pitch);
        else if (rec->finished && row >= h) std::memset(dst, 0, pitch);
    }
    if (!isI420(rec)) return;
    const size_t cp = static_cast<size_t>(rec->chromaPitch);
    const int64_t ch = rec->chromaHeight;
    for (int64_t row = b.clo; row <= b.chi; ++row) {
        const int64_t at = (row - b.clo) * rec->chromaPitch;
        int64_t from = -1;
        if (row < 0) from = 0;
        else if (rec->finished && row == ch) from = ch - 1;
        if (from >= 0) {
            std::memcpy(b.u + at, b.u + (from - b.clo) * rec->chromaPitch, cp);
            std::memcpy(b.v + at, b.v + (from - b.clo) * rec->chromaPitch, cp);
        } else if (rec->finished && row > ch) {
            std::memset(b.u + at, 128, cp);
            std::memset(b.v + at, 128, cp);
        }
    }
}

// One band of a state; 4 more bands follow, 1 the last band, 0 failed, 6 cancelled.
// `owned`: the context's own iterative state (ended on every result but 4); a
// mid-point state only loses its band rows at the end.
int decodeBand(DecInfo* ctx, JpegDecoder* d, bool owned, uint8_t* band, int32_t w, uint32_t flags, int32_t n,
               int32_t bandStart) {
    auto end = [&](int result) {
        if (owned) {
            releaseIterState(ctx);
        } else if (d->iterRecord != nullptr) {
            KAVROFENK_OsFree(d->iterRecord->bandBlock);
            d->iterRecord->bandBlock = nullptr;
        }
        return result;
    };
    JpegIterRecord* rec = d->iterRecord;
    if (rec == nullptr || (flags & 1u) == 0 || band == nullptr || n <= 0) return end(0);
    iterRestorePosition(d);
    if (rec->bandBlock == nullptr) {
        if (owned && !iterScansReady(d)) return end(0);
        if (!setUpBands(ctx, d, w, n, bandStart)) return end(0);
        if (owned && !rec->started) {
            int status = iterStart(ctx, d);
            if (status == kCancelled) return end(kCancelled);
            if (status == kError || status == kScanDone) return end(0);
        }
        rec->started = true;
    } else if (n != rec->bandRows || w != rec->width) {
        return end(0);
    }
    if ((flags & 2u) != 0 && owned && d->componentCount <= 3) rec->wantTable = true;

    const BandView b = viewOf(rec, band);
    fromRing(rec, b);
    const RowGroupDriver driver = iterDriver(d);
    const int64_t limit = iterRowLimit(d);
    uint8_t* const startY = rec->scratchY + rec->offset;
    uint8_t* const startU = rec->scratchU + rec->chromaOffset;
    uint8_t* const startV = rec->scratchV + rec->chromaOffset;
    // Rows of the scratch, pixels side by side (the steps of an unturned picture).
    d->pixelStep = isI420(rec) || d->outputFormat == KAVROFENK_FORMAT_RGB565 || d->outputFormat == KAVROFENK_FORMAT_RGB565B
                       ? 1
                       : 4;
    int idle = 0;
    while (!rec->finished &&
           (rec->nextRow <= b.hi || (isI420(rec) && rec->nextChroma <= b.chi && rec->nextChroma < rec->chromaHeight))) {
        if (abortRequested(ctx)) return end(kCancelled);
        const IterMark before = IterMark::of(d);
        d->outPixels = startY;
        d->outU = isI420(rec) ? startU : nullptr;
        d->outV = isI420(rec) ? startV : nullptr;
        d->rowStep = rec->pitch;
        uint8_t* out[1] = {d->outPixels};
        uint32_t counter = 0;
        int status = driver(d, out, &counter, 1);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        const int64_t luma = (d->outPixels - startY) / rec->pitch;
        const int64_t chroma = isI420(rec) ? (d->outU - startU) / rec->chromaPitch : 0;
        if (status == kError || d->outputFailed != 0 || luma < 0 || luma > rec->scratchRows || chroma < 0 ||
            chroma > rec->scratchRows)
            return end(0);
        takeRows(rec, b, static_cast<int32_t>(luma), static_cast<int32_t>(chroma));
        if (status == kScanDone || d->outputRow >= limit || d->outputRow >= d->frameHeight ||
            rec->nextRow >= rec->height)
            rec->finished = true;
        idle = IterMark::of(d) == before ? idle + 1 : 0;
        if (idle >= 4) return end(0);
    }
    if (rec->finished && rec->nextRow < rec->height) {
        // The picture ended early: its last row is the last one written.
        if (rec->nextRow <= 0) return end(0);
        rec->height = rec->nextRow;
        rec->chromaHeight = isI420(rec) ? (rec->nextRow + 1) / 2 : 0;
    }
    fillEdges(rec, b);
    if (!rec->finished || int64_t{rec->bandStart} + rec->bandRows < rec->height) {
        rec->bandStart += rec->bandRows;
        iterSavePosition(d);
        return 4;
    }
    if (owned) return iterFinish(ctx);
    return end(1);
}

// The first band row of mid-point j (1-based) as the state of that mid-point sees
// it, or -1 when the mid-point cannot be used: its record, its state made by an
// iterative start over this context's stream, a window inside the input and a state
// that has not yet passed the rows the first band needs.
int64_t midPointStart(DecInfo* ctx, int32_t j, int32_t guard) {
    if (j < 1 || j > ctx->midpointCount || j > KAVROFENK_MAX_MIDPOINTS) return -1;
    const auto* record = static_cast<const uint32_t*>(ctx->midpoints[j - 1]);
    JpegDecoder* s = ctx->midpointStates[j - 1];
    if (record == nullptr || s == nullptr || s->decInfo != ctx || s->io != ctx->io || s->iterRecord == nullptr ||
        s->streamBuffer == nullptr || s->mcuHeight == 0 || s->cropY != 0 || !s->iterRecord->started ||
        s == activeIterState(ctx))
        return -1;
    const StreamBuffer* sb = s->streamBuffer;
    const IOStream* io = ctx->io;
    if (sb->readIndex < 0 || sb->available < 0 || sb->buffer == nullptr) return -1;
    const int64_t position = s->iterRecord->ioPosition >= 0 ? s->iterRecord->ioPosition : io->position;
    if (position < 0 || position > io->size) return -1;
    if (io->type == KAVROFENK_IO_MEMORY || io->type == KAVROFENK_IO_OWNED_MEMORY) {
        const auto* source = static_cast<const uint8_t*>(io->source);
        if (source == nullptr || sb->buffer < source) return -1;
        const int64_t at = (sb->buffer - source) + int64_t{sb->readIndex};
        if (at + sb->available > io->size) return -1;
    } else if (int64_t{sb->readIndex} + sb->available > KAVROFENK_BLOCK_SIZE) {
        return -1;
    }
    const uint32_t s3 = s->scaleShift;
    int64_t ratio = s3 <= 3 ? (int64_t{1} << s3) : (s->outputWidth > 0 ? s->frameWidth / s->outputWidth : 0);
    if (ratio <= 0) return -1;
    const int64_t first = int64_t{record[11]} * s->mcuHeight / ratio;
    if (first < guard || first >= s->finalHeight || s->iterRecord->nextRow > first - guard) return -1;
    return first;
}

}  // namespace

extern "C" {

int KAVROFENK_DecodeJPEGIter4ZOQ(DecInfo* ctx, uint8_t* band, int32_t w, int32_t /*h*/, uint32_t flags,
                                 int32_t rows) {
    JpegDecoder* d = activeIterState(ctx);
    if (d == nullptr) return 0;
    return decodeBand(ctx, d, true, band, w, flags, rows, 0);
}

int KAVROFENK_DecodeJPEGMidpIter4ZOQ(DecInfo* ctx, uint8_t* band, int32_t w, int32_t /*h*/, uint32_t flags,
                                     int32_t k, int32_t rows) {
    if (ctx == nullptr) return 0;
    if (ctx->midpoints[0] == nullptr || ctx->midpointCount == 0 || k <= 1) {
        JpegDecoder* d = activeIterState(ctx);
        if (d == nullptr) return 0;
        return decodeBand(ctx, d, true, band, w, flags, rows, 0);
    }
    const int32_t j = k - 1;
    if (j > ctx->midpointCount || j > KAVROFENK_MAX_MIDPOINTS) return 0;
    JpegDecoder* s = ctx->midpointStates[j - 1];
    if (s == nullptr || s->iterRecord == nullptr) return 0;
    if (s->iterRecord->bandBlock != nullptr) return decodeBand(ctx, s, false, band, w, flags, rows, 0);
    const int32_t guard = s->outputFormat == KAVROFENK_FORMAT_I420 ? 2 : 1;
    const int64_t first = midPointStart(ctx, j, guard);
    if (first < 0) return 0;
    ctx->midpointRow = static_cast<int32_t>(first);
    s->midpointFirstBand = 1;
    // The state continues from where it stopped; its first rows may lie above the band.
    s->iterRecord->finished = false;
    return decodeBand(ctx, s, false, band, w, flags & ~2u, rows, static_cast<int32_t>(first));
}

int32_t KAVROFENK_GetJPEGMidPoint(DecInfo* ctx, int32_t divisor, int32_t k) {
    if (ctx == nullptr || divisor <= 0) return 0;
    if (k < 1) k = 1;
    if (ctx->midpointCount < k || k > KAVROFENK_MAX_MIDPOINTS) return 0;
    const auto* record = static_cast<const uint32_t*>(ctx->midpoints[k - 1]);
    const JpegDecoder* s = ctx->midpointStates[k - 1];
    if (record == nullptr || s == nullptr) return 0;
    return static_cast<int32_t>(int64_t{record[11]} * s->mcuHeight / divisor);
}

}  // extern "C"
