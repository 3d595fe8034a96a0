// Region decoding entry points: one rectangle of the image decoded through a region
// instance (a child context holding the rectangle, sharing the parent's region map),
// on the calling thread, in two parts on two threads, or in row bands that two
// workers take from a job list.
#include "codec/last_error.h"
#include "jpeg/control/control.h"
#include "jpeg/control/region.h"
#include "jpeg/control/split_decode.h"

#include <android/log.h>
#include <kavrofenk_os.h>

#include <cstring>

namespace {

void logLine(const char* function, int line) {
    __android_log_print(ANDROID_LOG_INFO, "JSTAT", "[%s:%d]\n", function, line);
}

// Bytes per pixel that place a part or band in the caller's buffer; 0 for formats the
// threaded schemes do not serve.
int32_t bytesPerPixel(uint32_t format) {
    switch (format) {
        case 0: case 2: case 3: case 9: case 14: case 18: return 2;
        case 1: case 6: case 15: return 3;
        case 5: case 7: case 8: return 4;
        default: return 0;
    }
}

// Planar layouts: a part of the region is not a run of rows of the caller's buffer.
bool planar(uint32_t format) {
    return format == 2 || format == 3 || format == 14 || format == 15 || format == 18;
}

bool sequentialState(const DecInfo* d) {
    const JpegDecoder* s = d->jpegState;
    return s != nullptr && s->markerRecord != nullptr && s->markerRecord->frameKind == 1;
}

// The rectangle must lie inside the image at the scale of the sample size.
bool regionInside(DecInfo* d, int32_t x, int32_t y, int32_t rw, int32_t rh, int32_t sample) {
    if (sample < 1 || x < 0 || y < 0 || rw < 1 || rh < 1) return false;
    if (d->imageWidth <= 0 || d->imageHeight <= 0) {
        ImageInfo info;
        if (KAVROFENK_JpgParser(d, &info) == 0) return false;
    }
    const int64_t sw = (static_cast<int64_t>(d->imageWidth) + sample - 1) / sample;
    const int64_t sh = (static_cast<int64_t>(d->imageHeight) + sample - 1) / sample;
    return static_cast<int64_t>(x) + rw <= sw && static_cast<int64_t>(y) + rh <= sh;
}

// The end of a region instance's decode: a child drops the state it shares with its
// parent and releases a state of its own; the map's owner keeps its state.
void releaseRegionState(DecInfo* d) {
    DecInfo* parent = d->parent;
    if (parent == nullptr || d->jpegState == nullptr) return;
    if (d->jpegState == parent->jpegState) d->jpegState = nullptr;
    else FENKJ_DestroyJpegInfo(d);
}

void destroyChild(DecInfo* c) { kavro_jpeg::destroyChildContext(c); }

// A region is decoded in its context's decode mode of scale (2, 3 or 4), as the whole
// image is: the mode applies only to images of at least 1024 samples a side (the
// whole decode sets it to 0 for smaller ones, and for one whose size is not known).
// The quality clamp (mode 1) is left to whole decodes: its ratios live in the
// quantisation tables that a map's clones share.
DecInfo* withDecodeMode(DecInfo* child, const DecInfo* parent) {
    if (child == nullptr) return nullptr;
    const int32_t mode = parent->decodeMode;
    const bool scaleMode =
        mode == KAVROFENK_MODE_HALVE || mode == KAVROFENK_MODE_THREE_EIGHTHS || mode == KAVROFENK_MODE_EIGHTH;
    child->decodeMode = scaleMode && parent->imageWidth >= 1024 && parent->imageHeight >= 1024 ? mode : 0;
    return child;
}

// Claims a part of the two-part decode under the owner's mutex; false when another
// thread has claimed it already.
bool claim(DecInfo* owner, DecInfo* part) {
    KAVROFENK_OsThreadMutex_Lock(&owner->mutex);
    const bool mine = part->splitState != KAVROFENK_SPLIT_REGION_CLAIMED;
    if (mine) part->splitState = KAVROFENK_SPLIT_REGION_CLAIMED;
    KAVROFENK_OsThreadMutex_Unlock(&owner->mutex);
    return mine;
}

void* runTwoPartWorker(void* argument) {
    decode_jpeg2(static_cast<DecodeJobParam*>(argument));
    return nullptr;
}

void* runBandWorker(void* argument) {
    decode_jpeg_greedy(static_cast<DecodeJobParam*>(argument));
    return nullptr;
}

void fillParam(DecodeJobParam* p, DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t sample, int32_t index) {
    set_parameter(p, d, out, x, y, w, h, sample, index);
    p->result = 1;
}

// The two-part decode proper; 1 when both parts decoded, 0 when the region must be
// decoded again on one thread.
int twoParts(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw, int32_t rh,
             int32_t sample, int32_t bytes) {
    const int32_t upper = rh / 2 + (rh / 2) % 16;
    const int32_t lower = rh - upper;
    const int64_t offset = static_cast<int64_t>(bytes) * rw * upper;
    if (offset > INT32_MAX) return 0;
    DecInfo* child = withDecodeMode(FENKJ_CreateTemporaryDecInfo(d, x, y + upper, rw, lower, sample), d);
    d->regionX = x;
    d->regionY = y;
    d->regionWidth = rw;
    d->regionHeight = upper;
    d->sampleSize = sample;
    d->regionMode = 1;
    if (child == nullptr) return 0;
    if (d->io->type == KAVROFENK_IO_FILE && child->io->file == d->io->file) {
        destroyChild(child);
        return 0;
    }
    d->outputWidth = child->outputWidth = w;
    d->outputHeight = child->outputHeight = h;
    d->partner = child;
    d->splitRole = 1;
    d->partnerOffset = static_cast<int32_t>(-offset);
    d->splitState = 0;
    child->partner = d;
    child->splitRole = 2;
    child->partnerOffset = static_cast<int32_t>(offset);
    child->splitState = 0;
    DecodeJobParam param;
    fillParam(&param, child, out + offset, x, y + upper, rw, lower, sample, 0);
    OsThreadId worker;
    if (KAVROFENK_OsThreadCreate(runTwoPartWorker, &param, &worker) == 0) {
        destroyChild(child);
        return 0;
    }
    KAVROFENK_OsSleep(1);
    int result = 1;
    if (claim(d, d)) {
        result &= KAVROFENK_DecodeJPEG(d, out, w, h) == 1 ? 1 : 0;
        if (claim(d, child)) result &= KAVROFENK_DecodeJPEG(child, out + offset, w, h) == 1 ? 1 : 0;
    }
    // A worker that claimed both parts decoded them both; its results join ours.
    KAVROFENK_OsThreadWait(worker, 0);
    result &= param.result;
    destroyChild(child);
    d->partner = nullptr;
    d->splitRole = 0;
    return result;
}

}  // namespace

extern "C" {

DecInfo* KAVROFENK_CreateRegionDecoderInstance(DecInfo* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                               int32_t sample) {
    if (parent == nullptr || parent->io == nullptr) return nullptr;
    if (!regionInside(parent, x, y, w, h, sample)) return nullptr;
    return withDecodeMode(FENKJ_CreateTemporaryDecInfo(parent, x, y, w, h, sample), parent);
}

int KAVROFENK_DecodeRegionBase(DecInfo* d, uint8_t* out, int32_t w, int32_t h) {
    if (d == nullptr || out == nullptr) return 0;
    int r = KAVROFENK_DecodeJPEG(d, out, w, h);
    releaseRegionState(d);
    return r;
}

int KAVROFENK_DecodeRegion(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw,
                           int32_t rh, int32_t sample) {
    if (d == nullptr || out == nullptr) return 0;
    DecInfo* child = KAVROFENK_CreateRegionDecoderInstance(d, x, y, rw, rh, sample);
    if (child == nullptr) return 0;
    int r = KAVROFENK_DecodeRegionBase(child, out, w, h);
    destroyChild(child);
    return r;
}

int KAVROFENK_PDecodeRegion(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw,
                            int32_t rh, int32_t sample) {
    if (d == nullptr || out == nullptr) return 0;
    DecInfo* instance = KAVROFENK_CreateRegionDecoderInstance(d, x, y, rw, rh, sample);
    if (instance == nullptr) return 0;
    int r = KAVROFENK_PDecodeRegionBase(instance, out, w, h, x, y, rw, rh, sample);
    destroyChild(instance);
    return r;
}

int KAVROFENK_PDecodeRegionBase(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw,
                                int32_t rh, int32_t sample) {
    if (d == nullptr || out == nullptr) return 0;
    d->splitRole = 0;
    if (!regionInside(d, x, y, rw, rh, sample)) return 0;
    if (rh < 64) {
        // The context holds the rectangle decoded here.
        d->regionX = x;
        d->regionY = y;
        d->regionWidth = rw;
        d->regionHeight = rh;
        d->sampleSize = sample;
        d->regionMode = 1;
        return KAVROFENK_DecodeRegionBase(d, out, w, h);
    }
    if (!sequentialState(d)) return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
    const int32_t bytes = bytesPerPixel(d->outputFormat);
    if (bytes == 0) return 0;
    // The parts of a planar picture are not runs of the buffer's rows: one thread.
    if (planar(d->outputFormat)) return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
    if (twoParts(d, out, w, h, x, y, rw, rh, sample, bytes) == 1) {
        releaseRegionState(d);
        return 1;
    }
    return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
}

int decode_jpeg2(DecodeJobParam* p) {
    if (p == nullptr) return logLine("decode_jpeg2", 1855), 0;
    p->result = 0;
    DecInfo* c = p->context;
    if (c == nullptr) return logLine("decode_jpeg2", 1861), 0;
    if (p->sampleSize == 0) return logLine("decode_jpeg2", 1867), 0;
    if (p->output == nullptr) return logLine("decode_jpeg2", 1873), 0;
    DecInfo* owner = c->parent;
    if (owner == nullptr) return logLine("decode_jpeg2", 1881), 0;
    p->result = 1;
    // A part's fields are read only once this thread owns it: the thread that claimed
    // it first writes them while decoding.
    if (claim(owner, c)) {
        if (c->outputWidth < 1 || c->outputHeight < 1) {
            logLine("decode_jpeg2", 1902);
            p->result = 0;
            return 0;
        }
        if (KAVROFENK_DecodeJPEG(c, p->output, c->outputWidth, c->outputHeight) != 1) {
            logLine("decode_jpeg2", 1908);
            p->result = 0;
            return 0;
        }
    }
    DecInfo* partner = c->partner;
    if (partner != nullptr && claim(owner, partner) &&
        KAVROFENK_DecodeJPEG(partner, p->output + partner->partnerOffset, partner->outputWidth,
                             partner->outputHeight) != 1) {
        logLine("decode_jpeg2", 1929);
        p->result = 0;
    }
    return 0;
}

int FENKJ_MakeRDJobList(DecInfo* d, uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (d == nullptr || out == nullptr) return 0;
    if (x < 0 || y < 0 || w < 1 || h < 1) return 0;
    const int64_t band = d->sampleSize == 1 ? 128 : d->sampleSize == 2 ? 64 : 16;
    const int32_t bytes = bytesPerPixel(d->outputFormat);
    if (bytes == 0) return 0;
    const int64_t end = static_cast<int64_t>(y) + h;
    const int64_t e = band * (y / band + 1);
    if (e >= end) return 0;
    const int64_t rest = end - e;
    const int64_t count = 1 + rest / band + (rest % band != 0 ? 1 : 0);
    auto* jobs = static_cast<RegionJob*>(KAVROFENK_OsMalloc(static_cast<size_t>(count) * sizeof(RegionJob)));
    if (jobs == nullptr) return 0;
    std::memset(jobs, 0, static_cast<size_t>(count) * sizeof(RegionJob));
    int64_t top = y;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t height = i == 0 ? e - y : (end - top < band ? end - top : band);
        jobs[i].x = x;
        jobs[i].y = static_cast<int32_t>(top);
        jobs[i].width = w;
        jobs[i].height = static_cast<int32_t>(height);
        jobs[i].output = out + static_cast<size_t>(bytes) * static_cast<size_t>(w) * static_cast<size_t>(top - y);
        top += height;
    }
    KAVROFENK_OsThreadMutex_Lock(&d->mutex);
    KAVROFENK_OsFree(d->jobs);
    d->jobs = jobs;
    d->jobCount = static_cast<int32_t>(count);
    d->nextJob = 0;
    d->jobsExhausted = 0;
    KAVROFENK_OsThreadMutex_Unlock(&d->mutex);
    return 1;
}

RegionJob* FENKJ_GetOneJob(DecInfo* d) {
    if (d == nullptr) return nullptr;
    RegionJob* job = nullptr;
    KAVROFENK_OsThreadMutex_Lock(&d->mutex);
    if (d->jobs != nullptr && d->jobCount > 0) {
        if (d->nextJob < d->jobCount) {
            job = &d->jobs[d->nextJob++];
            job->taken = 1;
        } else {
            d->jobsExhausted = 1;
        }
    }
    KAVROFENK_OsThreadMutex_Unlock(&d->mutex);
    return job;
}

// The whole output size of the bands is the one the caller gave (kept in the second
// size of the parameter record).
int decode_jpeg_greedy(DecodeJobParam* p) {
    if (p == nullptr) return logLine("decode_jpeg_greedy", 2331), 0;
    p->result = 0;
    DecInfo* d = p->context;
    if (d == nullptr) return logLine("decode_jpeg_greedy", 2337), 0;
    if (p->sampleSize == 0) return logLine("decode_jpeg_greedy", 2345), 0;
    if (p->width2 < 1 || p->height2 < 1) return logLine("decode_jpeg_greedy", 2354), 0;
    p->result = 1;
    while (RegionJob* job = FENKJ_GetOneJob(d)) {
        if (KAVROFENK_DecodeRegion(d, job->output, p->width2, p->height2, job->x, job->y, job->width, job->height,
                                   p->sampleSize) != 1)
            p->result = 0;
    }
    return 0;
}

int KAVROFENK_P2DecodeRegion(DecInfo* d, uint8_t* out, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw,
                             int32_t rh, int32_t sample) {
    if (d == nullptr || out == nullptr) return 0;
    // Banded decodes of one context may run at once: the context is only read.
    if (d->splitRole != 0) d->splitRole = 0;
    if (!regionInside(d, x, y, rw, rh, sample)) return 0;
    if (rh < 64 || !sequentialState(d)) return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
    if (bytesPerPixel(d->outputFormat) == 0) return 0;
    if (planar(d->outputFormat)) return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
    // The job list belongs to a region instance of this call, so that banded decodes
    // of one context may run at the same time; its bands are children of it.
    DecInfo* owner = KAVROFENK_CreateRegionDecoderInstance(d, x, y, rw, rh, sample);
    if (owner == nullptr) return 0;
    if (FENKJ_MakeRDJobList(owner, out, x, y, rw, rh) == 0) {
        destroyChild(owner);
        return KAVROFENK_DecodeRegion(d, out, w, h, x, y, rw, rh, sample);
    }
    DecodeJobParam params[2];
    OsThreadId workers[2];
    bool started[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        fillParam(&params[i], owner, out, x, y, rw, rh, sample, i);
        params[i].width2 = w;
        params[i].height2 = h;
        started[i] = KAVROFENK_OsThreadCreate(runBandWorker, &params[i], &workers[i]) != 0;
        if (!started[i]) break;
    }
    int result = 1;
    for (int i = 0; i < 2; ++i) {
        if (started[i]) KAVROFENK_OsThreadWait(workers[i], 0);
        result &= started[i] ? params[i].result : 0;
    }
    destroyChild(owner);  // frees the job list with the instance
    return result;
}

}  // extern "C"
