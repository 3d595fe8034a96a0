// The fast YCbCr path: whole source rows and columns picked by centre-phase nearest
// neighbour instead of averaged, downscaling and upscaling.
#include "jpeg/output/yuv_rows.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

// The chroma of output pair k: columns chosen by the same rule over the whole source
// row with D = ceil(Wo / 2), each column walked once per pair.
class ChromaPick {
public:
    ChromaPick(int32_t source, int32_t pairs) : walk_(source, pairs) {}
    int32_t at(int32_t k) {
        if (k != last_) {
            x_ = walk_.next();
            last_ = k;
        }
        return x_;
    }

private:
    NearestWalk walk_;
    int32_t last_ = -1, x_ = 0;
};

// One output row of Wo = finalWidth pixels from a source row of ws samples.
void writeNearestRow(JpegDecoder* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t ws) {
    // Columns are chosen across the whole target width; a region row takes its width.
    const int32_t target = d->finalWidth;
    const int32_t wo = destinationWidth(d, target);
    const uint32_t f = d->outputFormat;
    if (ws > 0 && wo > 0) {
        if (f == kRgb565 || f == kRgba || f == kBgra) {
            withPackedLayout(f, [&](auto layout) {
                using L = decltype(layout);
                outputDsp().yccNearest[L::index](d->outPixels, pixelBytes<L>(d), y, cb, cr, ws, target, wo,
                                                 d->rangeLimit);
            });
            d->outPixels += d->rowStep;
        } else if (f == kI420 || f == kNv21 || f == kNv12 || f == kYuv422p) {
            NearestWalk walk(ws, target);
            ChromaPick chroma(ws, (target + 1) / 2);
            writeSubsampledYuvRow(
                d, wo, [&](int32_t) { return y[walk.next()]; }, [&](int32_t k) { return cb[chroma.at(k)]; },
                [&](int32_t k) { return cr[chroma.at(k)]; });
        }
    }
    d->outputRowCounter += 1;
}

// The span's rows and columns (the cover crop) and the rows handed over so far.
struct FastSpan {
    int64_t r;  // source row within the span
    int32_t hs, ho, ws, x0;
    bool valid;
};

FastSpan fastSpan(const JpegDecoder* d) {
    Span sp = resampleSpan(d);
    FastSpan s;
    s.r = static_cast<int64_t>(d->sourceRow) - sp.y0;
    s.hs = sp.sh;
    s.ho = sp.th;
    s.ws = sp.sw;
    s.x0 = sp.x0;
    s.valid = sp.valid && s.r >= 0 && s.r < sp.sh;
    return s;
}

}  // namespace

extern "C" {

void FENKJ_FastYcbcrWriteOutput(JpegDecoder* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                int32_t width) {
    writeNearestRow(d, y, cb, cr, width);
}

void FENKJ_FastYcbcrUpscaleWriteOutput(JpegDecoder* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                       int32_t width) {
    writeNearestRow(d, y, cb, cr, width);
}

void FENKJ_DoFastYcbcrToRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount > 0) {
        SourceRow row = sourceRow(d, 0);
        FastSpan s = fastSpan(d);
        if (d->oneToOne != 0) {
            if (s.valid && s.r < d->finalHeight)
                FENKJ_YcbcrWriteOutput1to1(d, row.c0 + s.x0, row.c1 + s.x0, row.c2 + s.x0,
                                           destinationWidth(d, s.ws < d->finalWidth ? s.ws : d->finalWidth));
        } else if (s.valid) {
            // The row is used when output row k = floor((k Hs + Hs / 2) / Ho) names it.
            int64_t q = (s.r * s.ho) % s.hs;
            int64_t p = s.hs / 2 - q;
            bool used = (p >= 0 && p < s.ho) || (p < 0 && p + s.hs >= 0 && p + s.hs < s.ho);
            if (used) FENKJ_FastYcbcrWriteOutput(d, row.c0 + s.x0, row.c1 + s.x0, row.c2 + s.x0, s.ws);
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

void FENKJ_DoFastYcbcrToUpscaleRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount > 0) {
        SourceRow row = sourceRow(d, 0);
        FastSpan s = fastSpan(d);
        if (s.valid) {
            int64_t q = (s.r * s.ho) % s.hs;
            int64_t p = s.hs / 2 - q;
            if (p < 0) p += s.hs;
            // The source row is written once for every output row that selects it.
            const uint32_t rows = destinationRows(d);
            for (; p >= 0 && p < s.ho && d->outputRowCounter < rows; p += s.hs)
                FENKJ_FastYcbcrUpscaleWriteOutput(d, row.c0 + s.x0, row.c1 + s.x0, row.c2 + s.x0, s.ws);
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

}  // extern "C"
