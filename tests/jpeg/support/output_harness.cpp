/*
 * Fills a JpegDecoder by hand, starts the output stage on it and feeds that stage sample rows
 * until the scaled picture is used up. The constructor resolves the sizes, derives the geometry,
 * picks a colour driver, calls FENKJ_InitUpsampler and, if that succeeds, points the decoder into
 * a guarded destination buffer. run() then loads one iMCU row of each plane into the main buffer's
 * row lists and calls FENKJ_SetupUpsample until those rows are consumed. A test checks
 * initStatus() first, shapes its planes with emptyPlanes(), fills them with randomPlanes(), and
 * reads the buffer after run().
 */
#include "tests/jpeg/support/output_harness.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/output/output.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace jpeg_output_test {

namespace {

// Adding b - 1 before the truncating division rounds up, which holds for a >= 0 and b > 0: 17 over
// 8 becomes 24 / 8 = 3. The 64-bit operands keep products such as width times sampling factor from
// overflowing.
int ceilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// No constructor runs here, so T has to be a plain type for which all-zero bytes are a valid
// start.
template <class T>
T* fakeZeroed(size_t count) {
    T* p = static_cast<T*>(FENK_FakeMalloc(nullptr, count * sizeof(T)));
    std::memset(p, 0, count * sizeof(T));
    return p;
}

// Reads the scaled and output sizes, the decode mode and the region mode, so all of them have to
// be in place before the call. Upscaling is tested before region, so an enlarged picture gets no
// _Partial driver. The constructor clears the whole context and sets no regionMode, so a test that
// wants a _Partial driver passes it in the setup.
ColorDriverFn chooseDriver(const JpegDecoder* d) {
    bool upscale = d->outputWidth > d->scaledWidth || d->outputHeight > d->scaledHeight;
    // In mode 1 the fast path needs a reduction of at most 12/7 in both directions: for an output
    // width of 700 the scaled width may be up to 1200.
    bool fast = (d->outputWidth <= 99 && d->outputHeight <= 99) || d->decodeMode >= 2 ||
                (d->decodeMode == 1 && 7 * d->scaledWidth <= 12 * d->outputWidth &&
                 7 * d->scaledHeight <= 12 * d->outputHeight);
    bool region = d->decInfo->regionMode != 0;
    switch (d->colorSpace) {
        case FENKJ_CS_GRAY:
            return upscale ? FENKJ_DoGrayUpscaleConvert : region ? FENKJ_DoGrayConvert_Partial : FENKJ_DoGrayConvert;
        case FENKJ_CS_YCBCR:
            // Upscaling looks at the decode mode alone, so a 99 x 99 output in mode 0 still takes
            // the regular upscaler although fast is true.
            if (upscale) return d->decodeMode >= 2 ? FENKJ_DoFastYcbcrToUpscaleRgb : FENKJ_DoYcbcrToUpscaleRgb;
            if (fast) return region ? FENKJ_DoFastYcbcrToRgb_Partial : FENKJ_DoFastYcbcrToRgb;
            return region ? FENKJ_DoYcbcrToRgb_Partial : FENKJ_DoYcbcrToRgb;
        case FENKJ_CS_RGB: return upscale ? FENKJ_DoRgbUpscaleConvert : FENKJ_DoRgbConvert;
        case FENKJ_CS_CMYK: return FENKJ_DoCMYKToRgb;
        default: return FENKJ_DoYCCKToRgb;
    }
}

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size) {
    // The data is pushed against the end of its pages, with an inaccessible page behind it and at
    // least one whole filled page in front. With 4096-byte pages and size 5000, dataPages is 2 + 1
    // = 3, the mapping is 16384 bytes and the data starts at 12288 - 5000 = 7288.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t dataPages = (size + page - 1) / page + 1;
    mapBytes_ = (dataPages + 1) * page;
    void* m = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. It is turned into null so that the destructor
    // can test for it; data() then stays null while size() still gives the requested size.
    map_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (map_ == nullptr) return;
    mprotect(map_ + dataPages * page, page, PROT_NONE);
    // The end is what gets aligned, so the start address has no alignment beyond what the size
    // happens to give.
    data_ = map_ + dataPages * page - size;
    std::memset(map_, 0xC3, static_cast<size_t>(data_ - map_));
    std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
    if (map_ != nullptr) munmap(map_, mapBytes_);
}

// A write past the end faults at once on the protected page, but one before the start shows up
// only when this is called, so call it after the output has run.
bool GuardedBuffer::frontIntact() const {
    for (const uint8_t* p = map_; p < data_; ++p)
        if (*p != 0xC3) return false;
    return true;
}

size_t bufferBytes(uint32_t format, int w, int h) {
    size_t wh = static_cast<size_t>(w) * h;
    // Halved chroma sizes round up, so an odd last column or row keeps its sample: format 2 at 5 x
    // 3 takes 15 + 2 * 3 * 2 = 27 bytes.
    size_t cw = static_cast<size_t>((w + 1) / 2), ch = static_cast<size_t>((h + 1) / 2);
    switch (format) {
        case 0:
        case 9: return 2 * wh;
        case 5:
        case 7:
        case 8: return 4 * wh;
        case 2:
        case 18:
        case 19: return wh + 2 * cw * ch;
        case 3: return wh + 2 * cw * h;
        case 14: return wh + 2 * w * ch;
        case 15: return 3 * wh;
        // Each row is rounded up to a multiple of four bytes, a whole number of two-pixel groups:
        // a width of 5 gives 13 & ~3 = 12 bytes.
        case 17: return static_cast<size_t>((2 * w + 3) & ~3) * h;
        default: return wh;
    }
}

Harness::Harness(const StageSetup& setup) : s_(setup) {
    std::memset(&ctx_, 0, sizeof ctx_);
    const int W = s_.width, H = s_.height;
    // The request is settled before the output size, because an output size of 0 falls back to the
    // resolved request.
    if (s_.reqW == 0) s_.reqW = W;
    if (s_.reqH == 0) s_.reqH = H;
    if (s_.outW == 0) s_.outW = s_.reqW;
    if (s_.outH == 0) s_.outH = s_.reqH;

    d_ = static_cast<JpegDecoder*>(KAVROFENK_OsMalloc(sizeof(JpegDecoder)));
    std::memset(d_, 0, sizeof(JpegDecoder));
    JpegDecoder* d = d_;
    d->decInfo = &ctx_;
    ctx_.outputFormat = s_.format;
    ctx_.options = s_.options;
    ctx_.decodeMode = s_.decodeMode;
    d->outputFormat = s_.format;
    d->decodeMode = s_.decodeMode;
    d->colorSpace = s_.colorSpace;
    d->componentCount = static_cast<uint8_t>(s_.comps);
    d->frameWidth = static_cast<uint16_t>(W);
    d->frameHeight = static_cast<uint16_t>(H);
    // The maxima start at 0 from the memset. Factors of 2, 1, 1 both ways give 16 x 16 MCUs, and a
    // height of 50 then needs ceil(50 / 16) = 4 iMCU rows.
    for (int c = 0; c < s_.comps; ++c) {
        d->maxH = std::max<uint8_t>(d->maxH, s_.h[c]);
        d->maxV = std::max<uint8_t>(d->maxV, s_.v[c]);
    }
    d->mcuWidth = static_cast<uint8_t>(8 * d->maxH);
    d->mcuHeight = static_cast<uint8_t>(8 * d->maxV);
    d->iMcuRows = static_cast<uint32_t>(ceilDiv(H, d->mcuHeight));
    d->markerRecord = fakeZeroed<MarkerRecord>(1);
    d->markerRecord->frameKind = 1;
    // The process's shared clamp table, as the scan set-up installs it.
    d->rangeLimit = d->chromaRangeLimit = kavro_jpeg::sharedSampleClampTable();

    // Geometry as the decoding control chooses it.
    const uint32_t sh = s_.scaleShift, num = s_.numerator;
    d->scaleShift = sh;
    d->scaleNumerator = num;
    // With no shift the numerator enlarges directly; otherwise the size is num / 2^sh of the
    // frame, rounded up. A width of 101 at shift 1 gives 51.
    int scaledW = sh == 0 ? static_cast<int>(num) * W : ceilDiv(static_cast<int64_t>(num) * W, 1 << sh);
    int scaledH = sh == 0 ? static_cast<int>(num) * H : ceilDiv(static_cast<int64_t>(num) * H, 1 << sh);
    // Rounding up can leave the scaled size one above the output. Snapping it, as with 51 against
    // an output of 50, lets the picture count as one to one instead of being resampled.
    if (scaledW == s_.outW + 1) scaledW = s_.outW;
    if (scaledH == s_.outH + 1) scaledH = s_.outH;
    d->scaledWidth = static_cast<uint16_t>(scaledW);
    d->scaledHeight = static_cast<uint16_t>(scaledH);
    d->outputWidth = s_.outW;
    d->outputHeight = s_.outH;
    d->requestedWidth = s_.reqW;
    d->requestedHeight = s_.reqH;
    d->rotation = s_.rotation;
    d->oneToOne = scaledW == s_.outW && scaledH == s_.outH;
    d->dctScaling = s_.comps > 1 && sh != 0 && sh != 3 && num == 1;
    d->idctBlockWidth = d->idctBlockHeight = 8;
    if (d->oneToOne) {
        if (s_.outW >= 8 && s_.decodeMode == 0) {
            // The block size follows the whole-number reduction: 100 to 50 gives 8 / 2 = 4. A
            // frame narrower than the output would divide by zero and takes 8 instead, and a ratio
            // above 8 would give 0 and is raised to 1.
            int q = W / s_.outW == 0 ? 8 : 8 / (W / s_.outW);
            if (q == 0) q = 1;
            d->idctBlockWidth = d->idctBlockHeight = d->baseIdctWidth = d->baseIdctHeight = q;
            if (d->dctScaling) d->idctBlockWidth = 2 * q;
        }
    } else if (s_.decodeMode == 0 && d->dctScaling && sh <= 2) {
        int q = 8 >> sh;
        d->idctBlockHeight = d->baseIdctWidth = d->baseIdctHeight = q;
        d->idctBlockWidth = 2 * q;
    }
    d->spanWidth = scaledW;
    d->spanHeight = scaledH;
    d->finalWidth = s_.outW;
    d->finalHeight = s_.outH;
    // A covering output is larger than the request, so only a centred part of the scaled picture
    // is used. With scaledW 200, outW 100 and reqW 60 the span is 200 * 60 / 100 = 120 columns,
    // starting at (200 - 120) / 2 = 40.
    if (s_.cover) {
        if (s_.outW > s_.reqW) {
            d->finalWidth = s_.reqW;
            d->spanWidth = ceilDiv(static_cast<int64_t>(scaledW) * s_.reqW, s_.outW);
            d->cropX = (scaledW - d->spanWidth) >> 1;
        }
        if (s_.outH > s_.reqH) {
            d->finalHeight = s_.reqH;
            d->spanHeight = ceilDiv(static_cast<int64_t>(scaledH) * s_.reqH, s_.outH);
            d->cropY = (scaledH - d->spanHeight) >> 1;
        }
    }
    d->rowGroupStep = num == 3 ? 3 : 1u << sh;
    d->outputRowLimit = s_.outH + 1;
    d->checkpointRows[0] = 0;
    d->checkpointRows[1] = H >> 2;
    d->checkpointRows[2] = (3 * H) >> 2;
    // One 32-bit entry per output column. One-to-one output leaves both pointers null.
    if (!d->oneToOne) {
        for (int i = 0; i < 2; ++i) {
            d->accumRows[i] = static_cast<uint32_t*>(KAVROFENK_OsMalloc(4 * static_cast<size_t>(s_.outW)));
            std::memset(d->accumRows[i], 0, 4 * static_cast<size_t>(s_.outW));
        }
    }

    d->components = fakeZeroed<ComponentInfo>(static_cast<size_t>(s_.comps));
    for (int c = 0; c < s_.comps; ++c) {
        ComponentInfo& comp = d->components[c];
        comp.id = static_cast<uint8_t>(c + 1);
        comp.index = static_cast<uint8_t>(c);
        comp.h = s_.h[c];
        comp.v = s_.v[c];
        // Component sizes round up from the frame size: a width of 101 with factor 1 of 2 gives 51
        // samples. At shift 1 the scaled width below becomes (1 + 51) >> 1 = 26.
        comp.downsampledWidth = static_cast<uint16_t>(ceilDiv(static_cast<int64_t>(W) * comp.h, d->maxH));
        comp.downsampledHeight = static_cast<uint16_t>(ceilDiv(static_cast<int64_t>(H) * comp.v, d->maxV));
        comp.scaledComponentWidth =
            static_cast<uint16_t>(((1u << sh) - 1 + num * comp.downsampledWidth) >> sh);
        // Counts the blocks that cover the component itself, without padding to whole MCUs: a
        // width of 101 with factor 2 and 16-pixel MCUs gives ceil(202 / 16) = 13, not 14.
        comp.widthInBlocks = static_cast<uint32_t>(ceilDiv(static_cast<int64_t>(W) * comp.h, d->mcuWidth));
        comp.heightInBlocks = static_cast<uint32_t>(ceilDiv(static_cast<int64_t>(H) * comp.v, d->mcuHeight));
        d->scanComponents[c] = &comp;
    }
    d->scanComponentCount = static_cast<uint8_t>(s_.comps);

    // Whole-image region defaults.
    ctx_.regionWidth = s_.decodeMode != 0 ? W : s_.reqW;
    ctx_.regionHeight = s_.decodeMode != 0 ? H : s_.reqH;

    d->outputDrivers = fakeZeroed<OutputDrivers>(1);
    // Has to come after the geometry and the region mode, since chooseDriver() decides from them.
    d->outputDrivers->colorDriver = s_.driver != nullptr ? s_.driver : chooseDriver(d);
    status_ = FENKJ_InitUpsampler(d);
    // Allocated even when the start-up failed, so buffer() can be called either way; the output
    // pointers are set only on success.
    buffer_ = new GuardedBuffer(bufferBytes(s_.format, s_.reqW, s_.reqH));
    if (status_ == FENKJ_STATUS_OK) place();
}

Harness::~Harness() {
    // The decoder's contents are released while the struct and ctx_, which it points to, still
    // exist; the struct itself goes back to the allocator it came from.
    FENKJ_DeleteDecoderInfo(d_);
    KAVROFENK_OsFree(d_);
    delete buffer_;
}

// Centres the final picture in the request: a 60-pixel picture in a 100-pixel buffer starts at
// column 20. A covering output was already cut to the request, so its offset is 0.
void Harness::place() {
    JpegDecoder* d = d_;
    uint8_t* b = buffer_->data();
    const int w = s_.reqW, h = s_.reqH;
    const int offX = (w - d->finalWidth) >> 1, offY = (h - d->finalHeight) >> 1;
    const int fw = d->finalWidth, fh = d->finalHeight;
    const size_t wh = static_cast<size_t>(w) * h;
    switch (s_.format) {
        case 0:
        case 9:
        case 5:
        case 7:
        case 8: {
            int bpp = s_.format == 0 || s_.format == 9 ? 2 : 4;
            // pixelStep is 1 for the two-byte formats and 4 for the four-byte ones, while rowStep
            // is in bytes for both.
            int unit = bpp == 2 ? 1 : 4;
            d->outPixels = b + bpp * (offX + static_cast<ptrdiff_t>(offY) * w);
            d->pixelStep = unit;
            d->rowStep = bpp * w;
            // A half turn starts at the picture's last pixel and walks backwards. For 10 x 4 in a
            // 12-wide four-byte buffer the start moves by 4 * (9 + 3 * 12) = 180 bytes. The planar
            // and luma formats below take no account of the rotation.
            if (s_.rotation == 8) {
                d->outPixels += bpp * (fw - 1 + static_cast<ptrdiff_t>(fh - 1) * w);
                d->pixelStep = -unit;
                d->rowStep = -bpp * w;
            }
            break;
        }
        case 2:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            // The offsets are halved along with the plane, and the chroma rows are (w + 1) / 2
            // bytes apart.
            d->outU = b + wh + offX / 2 + static_cast<ptrdiff_t>((w + 1) / 2) * (offY / 2);
            d->outV = d->outU + static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
            d->pixelStep = 1;
            d->rowStep = w;
            break;
        case 18:
        case 19:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            // Cb and Cr share one plane, so a chroma row holds w bytes rounded up to even, and
            // halving the column while doubling the bytes leaves offX as it is.
            d->outU = b + wh + offX + static_cast<ptrdiff_t>((w + 1) & ~1) * (offY / 2);
            d->outV = d->outU + 1;
            d->pixelStep = 1;
            d->rowStep = w;
            break;
        case 3:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            d->outU = b + wh + offX / 2 + static_cast<ptrdiff_t>(offY) * ((w + 1) / 2);
            d->outV = d->outU + static_cast<size_t>((w + 1) / 2) * h;
            d->rowStep = w;
            break;
        case 14:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            // Chroma is halved vertically only, so rows keep the full width and just the row
            // offset is divided.
            d->outU = b + wh + offX + static_cast<ptrdiff_t>(offY / 2) * w;
            d->outV = d->outU + static_cast<size_t>(w) * ((h + 1) / 2);
            d->rowStep = w;
            break;
        case 15:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            // All three planes have the same size, so adding wh carries the centring offset over
            // to each.
            d->outU = d->outPixels + wh;
            d->outV = d->outU + wh;
            break;
        case 17: {
            // Bytes run Y, Cb, Y, Cr for two pixels, which puts the first Cb at 1 and the first Cr
            // at 3. The pitch has to match the one in bufferBytes().
            ptrdiff_t pitch = (2 * w + 3) & ~3;
            d->outPixels = b + 2 * offX + pitch * offY;
            d->outU = d->outPixels + 1;
            d->outV = d->outPixels + 3;
            break;
        }
        default:
            d->outPixels = b + offX + static_cast<ptrdiff_t>(offY) * w;
            d->rowStep = w;
            break;
    }
}

// Sample rows that one block gives at this scale: shifts 0 to 3 give 8, 4, 2 and 1, and larger
// shifts stay at 1. Under DCT scaling the component's own dctHeight decides, which the constructor
// does not fill in itself.
int Harness::cellHeight(int c) const {
    if (d_->dctScaling) return d_->components[c].dctHeight;
    if (s_.numerator == 3) return 3;
    return s_.scaleShift <= 3 ? 8 >> s_.scaleShift : 1;
}

std::vector<Plane> Harness::emptyPlanes() const {
    std::vector<Plane> planes(static_cast<size_t>(s_.comps));
    for (int c = 0; c < s_.comps; ++c) {
        const ComponentInfo& comp = d_->components[c];
        Plane& p = planes[static_cast<size_t>(c)];
        // Under DCT scaling a component may have its own block size, so its plane is sized from
        // that: 51 samples with 4-wide blocks give ceil(204 / 8) = 26.
        if (d_->dctScaling) {
            p.w = ceilDiv(static_cast<int64_t>(comp.downsampledWidth) * comp.dctWidth, 8);
            p.h = ceilDiv(static_cast<int64_t>(comp.downsampledHeight) * comp.dctHeight, 8);
        } else {
            p.w = comp.scaledComponentWidth;
            p.h = static_cast<int>(((1u << s_.scaleShift) - 1 + s_.numerator * comp.downsampledHeight) >> s_.scaleShift);
        }
        p.px.assign(static_cast<size_t>(p.w) * p.h, 0);
    }
    return planes;
}

// Needs a successful initStatus() and non-empty planes, one per component, shaped as emptyPlanes()
// gives them. Success means that outputRow reached the scaled height, not the output height.
bool Harness::run(const std::vector<Plane>& planes) {
    JpegDecoder* d = d_;
    MainBuffer* mb = d->mainBuffer;
    const uint32_t target = d->scaledHeight;
    uint32_t iMcu = 0;
    bool full = false;
    int idle = 0;
    d->outputRow = 0;
    while (d->outputRow < target) {
        if (!full) {
            // The stage wants more rows than the frame has, so stop instead of reading on.
            if (iMcu >= d->iMcuRows) return false;
            // One iMCU row of every component into the current list, the last sample
            // row and column repeated past the plane's edge.
            for (int c = 0; c < s_.comps; ++c) {
                const Plane& p = planes[static_cast<size_t>(c)];
                int rows = cellHeight(c) * d->components[c].v;
                // The list is looked up again for each fill, so a switch of listSelector by the
                // stage is followed.
                uint8_t** list = mb->pointerLists[mb->listSelector][c];
                const uint32_t width = mb->sampleRowWidth[c];
                const uint32_t copy = std::min<uint32_t>(width, static_cast<uint32_t>(p.w));
                for (int i = 0; i < rows; ++i) {
                    uint8_t* dst = list[i];
                    // Rows past the plane's end repeat its last row: with 16 rows per iMCU row and
                    // a plane of 50, the fourth fill asks for 48 to 63 and gets 49 from the second
                    // row on.
                    int y = std::min(static_cast<int>(iMcu) * rows + i, p.h - 1);
                    std::memcpy(dst, &p.px[static_cast<size_t>(y) * p.w], copy);
                    std::memset(dst + copy, p.px[static_cast<size_t>(y) * p.w + p.w - 1], width - copy);
                }
            }
            ++iMcu;
            // Marks the new rows as unread. This loop does not advance the count itself; it relies
            // on the stage to bring it to 8, the sign to refill.
            mb->rowGroupCount = 0;
            full = true;
        }
        uint32_t counter = 0;
        FENKJ_SetupUpsample(d, nullptr, &counter, 1);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        // A call may deliver no rows, for instance around a refill, but five such calls in a row
        // end the run so that a stuck stage cannot hang the test.
        idle = counter == 0 ? idle + 1 : 0;
        if (idle > 4) return false;
        if (mb->rowGroupCount >= 8) full = false;
    }
    return true;
}

std::vector<Plane> randomPlanes(const std::vector<Plane>& shapes, uint32_t seed, bool noisy) {
    // The generator's sequence is fixed by the C++ standard and is reduced with plain remainders,
    // so a seed gives the same planes on every platform. Changing the order of the draws changes
    // all of them.
    std::mt19937 rng(seed);
    std::vector<Plane> out = shapes;
    for (size_t c = 0; c < out.size(); ++c) {
        Plane& p = out[c];
        int base = static_cast<int>(rng() % 256), gx = static_cast<int>(rng() % 9) - 4, gy = static_cast<int>(rng() % 9) - 4;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                // Smooth content is a slope of -4 to 4 per sample in each direction plus 0 to 4 of
                // noise, clamped: base 250 with gx 4 reaches 258 at x = 2 and is stored as 255.
                int v = noisy ? static_cast<int>(rng() % 256) : base + gx * x + gy * y + static_cast<int>(rng() % 5);
                p.px[static_cast<size_t>(y) * p.w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
    return out;
}

}  // namespace jpeg_output_test
