// Multi-threaded whole-image decoding: strips aligned to restart intervals, one
// thread each, or an upper and a lower part on two threads for images without
// restart markers, the lower one passing over the rows above its part by adopting
// the entropy state the upper one publishes. Every part is a child context holding
// a band of rows of the region being decoded, decoded by the ordinary whole-image
// path into its slice of the caller's buffer.
#include "codec/codec_math.h"
#include "codec/last_error.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/region.h"
#include "jpeg/control/split_decode.h"
#include "jpeg/control/thread_seam.h"
#include "jpeg/entropy/entropy.h"

#include <android/log.h>
#include <kavro_internal/fenk_os.h>
#include <kavrofenk_os.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace kavro_jpeg {

namespace {
std::atomic<ThreadStarter> gStarter{nullptr};
std::atomic<HandoffObserver> gObserver{nullptr};
std::atomic<RowLoopHook> gRowLoop{nullptr};
std::atomic<DualStepHook> gDualStep{nullptr};
}  // namespace

void setRowLoopHook(RowLoopHook hook) { gRowLoop.store(hook); }
void setDualStepHook(DualStepHook hook) { gDualStep.store(hook); }
RowLoopHook rowLoopHook() { return gRowLoop.load(); }
void reportDualStep(const JpegDecoder* decoder, int event, uint32_t row) {
    DualStepHook h = gDualStep.load();
    if (h != nullptr) h(decoder, event, row);
}

void setThreadStarter(ThreadStarter starter) { gStarter.store(starter); }
void setHandoffObserver(HandoffObserver observer) { gObserver.store(observer); }

int startThread(OsThreadRoutine routine, void* argument, OsThreadId* identifier) {
    ThreadStarter s = gStarter.load();
    return s != nullptr ? s(routine, argument, identifier) : KAVROFENK_OsThreadCreate(routine, argument, identifier);
}

void reportHandoff(const DecInfo* context, int answer) {
    HandoffObserver o = gObserver.load();
    if (o != nullptr) o(context, answer);
}

int64_t stripHeight(int64_t height, int32_t maxH, int32_t maxV, int64_t imageWidth, int64_t restartInterval) {
    if (maxV < 1 || maxV > 4 || maxH < 1 || maxH > 4 || height < 1) return 0;
    const int64_t m = 8 * static_cast<int64_t>(maxV);
    int64_t strip = height / 4;
    if (strip % m != 0) strip += m - strip % m;
    if (strip == 0) return 0;
    if (restartInterval > 0 && imageWidth > 0) {
        const int64_t c = (imageWidth - 1 + 8 * maxH) / (8 * maxH);
        const int64_t k = lcm64(c, restartInterval) / c;
        const int64_t rows = strip / m;
        if (k > 0 && rows % k != 0) strip += m * (k - rows % k);
    }
    return strip;
}

int64_t splitHeight(int64_t height) {
    const float upper = static_cast<float>(height) * 0.6f;
    return static_cast<int64_t>(upper) & ~int64_t{15};
}

int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int64_t lcm64(int64_t a, int64_t b) {
    const int64_t g = gcd64(a, b);
    return g == 0 ? 0 : a / g * b;
}

}  // namespace kavro_jpeg

using namespace kavro_jpeg;

namespace {

void logLine(const char* function, int line, bool newline) {
    __android_log_print(ANDROID_LOG_INFO, "JSTAT", newline ? "[%s:%d]\n" : "[%s:%d]", function, line);
}

// Bytes per output pixel that place a part in the caller's buffer; 0 for formats the
// split decodes do not serve. Gray (one plane) is placed like the planar layouts.
int32_t bytesPerPixel(uint32_t format) {
    switch (format) {
        case 0: case 2: case 3: case 9: case 14: case 17: case 18: case 19: return 2;
        case 1: case 6: case 15: return 3;
        case 4: return 1;
        case 5: case 7: case 8: return 4;
        default: return 0;
    }
}

// Layouts whose parts are not runs of the buffer's rows: every part gets the start of
// the buffer and places its rows at their row of the whole picture.
bool wholePictureLayout(uint32_t format) {
    return format == 2 || format == 3 || format == 4 || format == 14 || format == 15 || format == 17 ||
           format == 18 || format == 19;
}

bool sharedInput(const IOStream* io) {
    return io != nullptr && (io->type == KAVROFENK_IO_MEMORY || io->type == KAVROFENK_IO_OWNED_MEMORY ||
                             io->type == KAVROFENK_IO_FILE);
}

// The rows of the split: the context's region, or the whole w x h output.
struct Area {
    int32_t x, y, width, height;
    bool region;
};

int32_t scaled(int32_t full, int32_t sample) {
    return static_cast<int32_t>((static_cast<int64_t>(full) + sample - 1) / sample);
}

// Whether the call can be split at all, and the area it splits; false sends it to one
// thread. Rotation, EXIF orientation, thumbnails and fit policies move or resample the
// output, so parts of it would not be runs of rows; callback and caller-stream inputs
// cannot be shared by several readers; progressive images decode on one thread.
bool splittable(DecInfo* d, int32_t w, int32_t h, int32_t sample, Area* a) {
    const uint32_t moving = KAVROFENK_OPT_IMAGE_MASK | KAVROFENK_OPT_ROTATION_MASK | KAVROFENK_OPT_FIT_MASK |
                            KAVROFENK_OPT_EXIF_ORIENTATION;
    if ((d->options & moving) != 0) return false;
    if (!sharedInput(d->io) || d->progressive != 0) return false;
    if (d->maxH < 1 || d->maxH > 4 || d->maxV < 1 || d->maxV > 4) return false;
    if (sample < 1 || !kavroSampleSizeAccepted(sample)) return false;
    // At 1/8 the one-thread decode writes the planes of a colour image through the
    // direct writers, which a band of rows cannot use: their chroma would differ.
    if (sample >= 8 && wholePictureLayout(d->outputFormat) && d->componentCount >= 3) return false;
    if (d->regionMode != 0) {
        if (wholePictureLayout(d->outputFormat)) return false;
        *a = {d->regionX, d->regionY, d->regionWidth, d->regionHeight, true};
        if (a->x < 0 || a->y < 0 || a->width < 1 || a->height < 1) return false;
        return static_cast<int64_t>(a->x) + a->width <= scaled(d->imageWidth, sample) &&
               static_cast<int64_t>(a->y) + a->height <= scaled(d->imageHeight, sample);
    }
    // The parts together are the picture the one-thread decode gives at this scale.
    if (w != scaled(d->imageWidth, sample) || h != scaled(d->imageHeight, sample)) return false;
    *a = {0, 0, w, h, false};
    return true;
}

bool readHeader(DecInfo* d) {
    if (d->imageWidth > 0 && d->imageHeight > 0) return true;
    ImageInfo info;
    return KAVROFENK_JpgParser(d, &info) != 0 && d->imageWidth > 0 && d->imageHeight > 0;
}

// What the one-thread decode of the same call is.
int decodeOnOneThread(DecInfo* d, uint8_t* out, int32_t w, int32_t h) { return KAVROFENK_DecodeJPEG(d, out, w, h); }

// A part: a child holding rows [top, top + rows) of the area, with the owner's
// decode settings.
DecInfo* makePart(DecInfo* d, const Area& a, int32_t top, int32_t rows, int32_t sample, int32_t w, int32_t h) {
    DecInfo* c = FENKJ_CreateTemporaryDecInfo(d, a.x, a.y + top, a.width, rows, sample);
    if (c == nullptr) return nullptr;
    c->stripChild = 1;
    c->outputWidth = w;
    c->outputHeight = h;
    c->decodeMode = d->decodeMode;
    c->checkFn = d->checkFn;
    if (d->progressInfo != nullptr) {
        c->progressInfo = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
        if (c->progressInfo == nullptr) {
            destroyChildContext(c);
            kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        *c->progressInfo = *d->progressInfo;
    }
    return c;
}

uint8_t* partOutput(DecInfo* d, uint8_t* out, const Area& a, int64_t top, int32_t w, int32_t bytes) {
    if (wholePictureLayout(d->outputFormat)) return out;
    const int64_t width = a.region ? a.width : w;
    return out + static_cast<size_t>(top) * static_cast<size_t>(width) * static_cast<size_t>(bytes);
}

void* runPart(void* argument) {
    decode_jpeg(static_cast<DecodeJobParam*>(argument));
    return nullptr;
}

// Starts one thread per part; a part whose thread cannot start is decoded on the
// calling thread once the others run. The AND of every part's result.
int runParts(std::vector<DecodeJobParam>& params, size_t onCaller) {
    const size_t n = params.size();
    std::vector<OsThreadId> ids(n);
    std::vector<bool> started(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (i == onCaller) continue;
        started[i] = startThread(runPart, &params[i], &ids[i]) != 0;
    }
    if (onCaller < n) decode_jpeg(&params[onCaller]);
    for (size_t i = 0; i < n; ++i)
        if (i != onCaller && !started[i]) decode_jpeg(&params[i]);
    int result = 1;
    for (size_t i = 0; i < n; ++i) {
        if (started[i]) KAVROFENK_OsThreadWait(ids[i], -1);
        result &= params[i].result == 1 ? 1 : 0;
    }
    return result;
}

void destroyParts(std::vector<DecInfo*>& parts) {
    for (DecInfo* c : parts) destroyChildContext(c);
    parts.clear();
}

// The checks both schemes open with: 0 refuses the call, 1 splits it, 2 sends it to
// one thread.
int prepare(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t sample, Area* a, int32_t* bytes) {
    if (d == nullptr || out == nullptr || d->io == nullptr) return 0;
    if (!readHeader(d)) return 0;
    *bytes = bytesPerPixel(d->outputFormat);
    if (*bytes == 0) return 0;
    // Parts of a region-mode context decode from its map: built once, here, before
    // the split is chosen (the map makes the context a region one, whose parts place
    // their rows by the region).
    if ((d->options & KAVROFENK_OPT_REGION_MODE) != 0 && d->regionMap == nullptr &&
        FENKJ_CreateRegionMap(d, out, w, h) == 0)
        return 0;
    if (!splittable(d, w, h, sample, a)) return 2;
    clearAbort(d);
    return 1;
}

}  // namespace

extern "C" {

int32_t GCD(int32_t a, int32_t b) { return static_cast<int32_t>(gcd64(a, b)); }

int32_t LCM(int32_t a, int32_t b) {
    const int64_t g = gcd64(a, b);
    return g == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) * b / g));
}

int32_t FENKJ_GetMcuHeight(DecInfo* d) {
    if (d == nullptr || d->jpegState == nullptr) return -1;
    return d->jpegState->mcuHeight;
}

void SetMidPoint(void) {}

void set_parameter(DecodeJobParam* p, DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h,
                   int32_t sample, int32_t index) {
    if (p == nullptr) return logLine("set_parameter", 1744, true);
    if (d == nullptr) return logLine("set_parameter", 1750, true);
    if (out == nullptr) return logLine("set_parameter", 1756, true);
    std::memset(p, 0, sizeof(*p));
    p->context = d;
    p->output = out;
    p->x = p->x2 = x;
    p->y = p->y2 = y;
    p->width = p->width2 = w;
    p->height = p->height2 = h;
    p->sampleSize = sample;
    p->index = index;
}

int decode_jpeg(DecodeJobParam* p) {
    if (p == nullptr) return logLine("decode_jpeg", 1793, true), 0;
    p->result = 0;
    DecInfo* c = p->context;
    if (c == nullptr) return logLine("decode_jpeg", 1799, true), 0;
    if (p->sampleSize == 0) return logLine("decode_jpeg", 1805, true), 0;
    if (p->output == nullptr) return logLine("decode_jpeg", 1811, true), 0;
    if (c->outputWidth < 1 || c->outputHeight < 1) return logLine("decode_jpeg", 1822, true), 0;
    p->result = KAVROFENK_DecodeJPEG(c, p->output, c->outputWidth, c->outputHeight) == 1 ? 1 : 0;
    return 0;
}

int KAVROFENK_PDecodeJPEG(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t sample) {
    if (d == nullptr || out == nullptr) return 0;
    if (!readHeader(d)) return 0;
    if (w <= 1024 || h <= 1024 || d->progressive != 0 || w > d->imageWidth || h > d->imageHeight)
        return KAVROFENK_DecodeJPEG(d, out, w, h);
    return d->restartInterval != 0 ? KAVROFENK_PDecodeJPEG_RST(d, out, w, h, sample)
                                   : KAVROFENK_PDecodeJPEG_No_RST(d, out, w, h, sample);
}

int KAVROFENK_PDecodeJPEG_RST(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t sample) {
    Area a{};
    int32_t bytes = 0;
    const int ready = prepare(d, out, w, h, sample, &a, &bytes);
    if (ready != 1) return ready == 2 ? decodeOnOneThread(d, out, w, h) : 0;
    const int64_t strip = stripHeight(a.height, d->maxH, d->maxV, d->imageWidth, d->restartInterval);
    if (strip < 1 || strip >= a.height) return decodeOnOneThread(d, out, w, h);
    const int64_t n = (a.height + strip - 1) / strip;
    std::vector<DecInfo*> parts;
    std::vector<DecodeJobParam> params(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t top = i * strip;
        const int64_t rows = a.height - top < strip ? a.height - top : strip;
        DecInfo* c = makePart(d, a, static_cast<int32_t>(top), static_cast<int32_t>(rows), sample, w, h);
        if (c == nullptr) {
            logLine("KAVROFENK_PDecodeJPEG_RST", 2853, false);
            destroyParts(parts);
            return 0;
        }
        parts.push_back(c);
        set_parameter(&params[static_cast<size_t>(i)], c, partOutput(d, out, a, top, w, bytes), 0,
                      static_cast<int32_t>(top), w, static_cast<int32_t>(rows), sample, static_cast<int32_t>(i));
    }
    const int result = runParts(params, params.size());
    destroyParts(parts);
    return result;
}

int KAVROFENK_PDecodeJPEG_No_RST(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t sample) {
    Area a{};
    int32_t bytes = 0;
    const int ready = prepare(d, out, w, h, sample, &a, &bytes);
    if (ready != 1) return ready == 2 ? decodeOnOneThread(d, out, w, h) : 0;
    const int64_t split = splitHeight(a.height);
    const int64_t lower = a.height - split;
    if (split < 16 || lower < 16) return decodeOnOneThread(d, out, w, h);
    std::vector<DecInfo*> parts;
    DecInfo* up = makePart(d, a, 0, static_cast<int32_t>(split), sample, w, h);
    if (up != nullptr) parts.push_back(up);
    DecInfo* low = up != nullptr ? makePart(d, a, static_cast<int32_t>(split), static_cast<int32_t>(lower), sample, w, h)
                                 : nullptr;
    if (low == nullptr) {
        logLine("KAVROFENK_PDecodeJPEG_No_RST", 3210, false);
        destroyParts(parts);
        return 0;
    }
    parts.push_back(low);
    uint8_t* lowOut = partOutput(d, out, a, split, w, bytes);
    up->splitState = low->splitState = 0;
    up->splitRole = 1;
    low->splitRole = 2;
    up->partner = low;
    low->partner = up;
    up->partnerOffset = static_cast<int32_t>(out - lowOut);
    low->partnerOffset = static_cast<int32_t>(lowOut - out);
    std::vector<DecodeJobParam> params(2);
    set_parameter(&params[0], up, out, 0, 0, w, static_cast<int32_t>(split), sample, 0);
    set_parameter(&params[1], low, lowOut, 0, static_cast<int32_t>(split), w, static_cast<int32_t>(lower), sample, 1);
    const int result = runParts(params, 0);
    destroyParts(parts);
    return result;
}

}  // extern "C"
