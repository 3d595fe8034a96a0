// Iterative decoding against the one-shot decode of the same context settings: rows
// asked for a few at a time, bands with guard rows, progressive scans read in steps,
// mid-points made by the caller's recipe, abort at every stage and cancellation.
#include "jpeg/control/control.h"
#include "tests/jpeg/support/decode_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using namespace kavro_decode_test;

namespace {

using Bytes = std::vector<uint8_t>;

// One chroma layout for the encoder. The two factors reach it for three-component pictures alone,
// as image() puts 1 and 1 in their place for gray.
struct Layout {
    const char* name;
    int comps, h0, v0;
};
// Tests also pick entries by position: kLayouts[1] is used as 444 and kLayouts[3] as 420, so a new
// layout belongs at the end. The floor on the number of decodes in the band test counts five
// layouts and has to follow the table.
const Layout kLayouts[] = {{"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"422", 3, 2, 1}, {"420", 3, 2, 2}, {"440", 3, 1, 2}};

// Makes a test picture that depends on the arguments alone, so a failure can be repeated and two
// decodes can be compared byte for byte.
Bytes image(const Layout& l, int w, int h, bool progressive, unsigned restart = 0) {
    Image im;
    im.width = w;
    im.height = h;
    im.components = l.comps;
    im.h0 = l.comps == 3 ? l.h0 : 1;
    im.v0 = l.comps == 3 ? l.v0 : 1;
    im.progressive = progressive;
    im.restartInterval = restart;
    // The seed differs by size and layout but not by progressive or restart. A 61x45 picture in
    // 420 gets 61 * 31 + 45 + 2 * 7 + 2 = 1952 for both the sequential and the progressive file.
    im.seed = static_cast<uint32_t>(w * 31 + h + l.h0 * 7 + l.v0);
    return encodeImage(im);
}

// Opens a context that reads the JPEG from memory. The result is passed on unchecked, and the
// tests keep the byte vector alive until the context is closed.
DecInfo* open(const Bytes& jpeg, uint32_t format, uint32_t options = 0) {
    return KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()), format,
                                   options);
}

// Ends a context in whatever stage it is. The abort comes first and drops a decode in progress or
// a kept region base; with neither it just returns 3, so tests may call this after their own
// abort.
void close(DecInfo* ctx) {
    KAVROFENK_AbortJPEGIter(ctx);
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
}

// The reference for the step by step decodes. Any result but 1 gives an empty vector, which
// callers read as a combination the decoder does not write, so they have to test for it before
// they compare.
Bytes oneShot(const Bytes& jpeg, uint32_t format, int w, int h, uint32_t options = 0) {
    DecodeOptions o;
    o.format = format;
    o.options = options;
    DecodeResult r = decode(jpeg, w, h, o);
    return r.result == 1 ? r.pixels : Bytes{};
}

// The whole picture through KAVROFENK_DecodeJPEGIter, `rows` a call; empty when a
// call failed. `calls` counts the calls.
Bytes iterative(const Bytes& jpeg, uint32_t format, int w, int h, int rows, uint32_t options = 0,
                int* calls = nullptr, int* last = nullptr) {
    DecInfo* ctx = open(jpeg, format, options);
    if (ctx == nullptr) return {};
    GuardedBuffer out(outputBytes(format, w, h));
    Bytes result;
    // If the start fails, the loop below is skipped, zero calls are reported, and the result of
    // the start is what `last` receives.
    int r = KAVROFENK_InitJPEGIter(ctx, out.data(), w, h);
    int n = 0;
    if (r == 1) {
        int32_t previous = 0;
        // A result of 4 means more rows are to come and 1 means the picture is complete; anything
        // else ends the decode. The cap on calls turns a decoder that makes no progress into a
        // failed test instead of a hang.
        do {
            r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), w, h, 0, rows);
            ++n;
            if (r == 4) {
                // The row counter is read only while the decode goes on, since it belongs to the
                // running state. It may stand still between calls but must not go back.
                EXPECT_GE(KAVROFENK_GetCurOutputRow(ctx), previous);
                previous = KAVROFENK_GetCurOutputRow(ctx);
            }
        } while (r == 4 && n < 100000);
        // Pixels are handed out for a complete picture only. Reaching the cap leaves r at 4, so
        // that case gives an empty result as well.
        if (r == 1) result = out.bytes();
    }
    if (calls != nullptr) *calls = n;
    if (last != nullptr) *last = r;
    close(ctx);
    return result;
}

// Empty when equal, else where the bytes first differ.
std::string difference(const Bytes& got, const Bytes& want) {
    // Sizes are compared first, which keeps the index in the loop below inside both vectors. A
    // failed decode shows up here as size 0 against the expected size, while two empty vectors
    // count as equal.
    if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
    return "";
}

// The band the band calls deliver at band `b` (N rows from picture row `start`),
// built from the one-shot picture.
Bytes expectedBand(const Bytes& pic, uint32_t format, int w, int h, int n, int64_t start) {
    // An I420 band has n + 4 luma rows, two of them guard rows above and two below, followed by
    // the U rows and then the V rows.
    if (format == KAVROFENK_FORMAT_I420) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Chroma rows per plane, guard rows included: n = 7 gives 5 + 1 = 6 and n = 16 gives 9 + 1
        // = 10. bandBytes() repeats this formula and must change with it.
        const int cr = (n + 3) / 2 + 1;
        Bytes band(static_cast<size_t>(n + 4) * w + 2 * static_cast<size_t>(cr) * cw, 0);
        for (int i = 0; i < n + 4; ++i) {
            // Row 0 is repeated above the picture and the last row up to two times below it; what
            // lies further down stays zero. With h = 47, n = 16 and start = 32 the band covers
            // rows 30 to 49: 47 and 48 repeat row 46, and 49 is zero.
            int64_t y = start - 2 + i;
            if (y < 0) y = 0;
            else if (y >= h && y < h + 2) y = h - 1;
            else if (y >= h) continue;
            std::memcpy(&band[static_cast<size_t>(i) * w], &pic[static_cast<size_t>(y) * w], w);
        }
        const uint8_t* u = pic.data() + static_cast<size_t>(w) * h;
        const uint8_t* v = u + static_cast<size_t>(cw) * ch;
        uint8_t* bu = band.data() + static_cast<size_t>(n + 4) * w;
        uint8_t* bv = bu + static_cast<size_t>(cr) * cw;
        for (int j = 0; j < cr; ++j) {
            // Chroma starts one row above the row of the band's first luma line, rounded down for
            // an odd start: start = 7 gives 3 - 1 = 2.
            int64_t c = start / 2 - 1 + j;
            if (c < 0) c = 0;
            else if (c == ch) c = ch - 1;
            // One row below the plane repeats the last one, and rows beyond that are 128, neutral
            // chroma, not zero as in luma. With ch = 24, n = 7 and start = 42 the rows are 20 to
            // 25: 24 repeats 23, and 25 is filled with 128.
            if (c > ch) {
                std::memset(bu + static_cast<size_t>(j) * cw, 128, cw);
                std::memset(bv + static_cast<size_t>(j) * cw, 128, cw);
                continue;
            }
            std::memcpy(bu + static_cast<size_t>(j) * cw, u + static_cast<size_t>(c) * cw, cw);
            std::memcpy(bv + static_cast<size_t>(j) * cw, v + static_cast<size_t>(c) * cw, cw);
        }
        return band;
    }
    // Packed formats have a single guard row on each side, so a band is n + 2 rows of the size
    // outputBytes() gives for one row.
    const size_t pitch = outputBytes(format, w, 1);
    Bytes band(static_cast<size_t>(n + 2) * pitch, 0);
    for (int i = 0; i < n + 2; ++i) {
        // Here just one row below the picture repeats the last. With h = 47, n = 7 and start = 42
        // the rows are 41 to 49: 47 repeats 46, while 48 and 49 stay zero.
        int64_t y = start - 1 + i;
        if (y < 0) y = 0;
        else if (y == h) y = h - 1;
        else if (y > h) continue;
        std::memcpy(&band[i * pitch], &pic[static_cast<size_t>(y) * pitch], pitch);
    }
    return band;
}

// Must agree with the size expectedBand() builds, because difference() compares sizes before
// bytes. For I420 with w = 53 and n = 7 it is 11 * 53 + 2 * 6 * 27 = 907 bytes.
size_t bandBytes(uint32_t format, int w, int n) {
    if (format == KAVROFENK_FORMAT_I420) return static_cast<size_t>(n + 4) * w + 2 * static_cast<size_t>((n + 3) / 2 + 1) * ((w + 1) / 2);
    return static_cast<size_t>(n + 2) * outputBytes(format, w, 1);
}

// Every band of a decode compared with the model; `call` decodes one band.
template <class Call>
void checkBands(const Bytes& pic, uint32_t format, int w, int h, int n, int64_t first, Call call,
                const std::string& what) {
    GuardedBuffer band(bandBytes(format, w, n));
    int b = 0;
    for (;; ++b) {
        // The filler is renewed before each band, so a row the decoder leaves unwritten differs
        // from the model instead of passing with the bytes of the band before. This also means the
        // zero rows below the picture have to be written.
        std::memset(band.data(), 0x5A, band.size());
        const int64_t start = first + static_cast<int64_t>(b) * n;
        int r = call(band.data());
        // The band that reaches the bottom must return 1, and the ones before it 4. With h = 47
        // and n = 16 the bands start at 0, 16 and 32, and the third ends the decode because 32 +
        // 16 is at least 47.
        const bool last = start + n >= h;
        // A failed assertion leaves this helper but not the test that called it, so the caller
        // still goes on to release its context.
        ASSERT_EQ(r, last ? 1 : 4) << what << " band " << b;
        ASSERT_EQ(difference(band.bytes(), expectedBand(pic, format, w, h, n, start)), "") << what << " band " << b;
        if (last) break;
    }
}

// A reduced output size, given as the divisor of both picture sides.
struct Scale {
    const char* name;
    int div;
};
const Scale kScales[] = {{"full", 1}, {"half", 2}, {"quarter", 4}};

// These two formats are tried with one-component pictures only; the tests skip them for the colour
// layouts.
bool grayOnly(uint32_t f) { return f == KAVROFENK_FORMAT_GRAY8 || f == KAVROFENK_FORMAT_RGB565B; }

}  // namespace

TEST(JpegIter, RowsEqualTheOneShotDecode) {
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_BGRA8888,
                                KAVROFENK_FORMAT_ARGB,     KAVROFENK_FORMAT_I420,   KAVROFENK_FORMAT_GRAY8,
                                KAVROFENK_FORMAT_RGB565B};
    for (bool progressive : {false, true}) {
        for (const Layout& l : kLayouts) {
            // Sequential pictures carry a restart interval of 3 and progressive ones none.
            const Bytes jpeg = image(l, 61, 45, progressive, progressive ? 0 : 3);
            for (uint32_t f : formats) {
                if (grayOnly(f) && l.comps != 1) continue;
                for (const Scale& s : kScales) {
                    // Sizes are rounded up: 61x45 becomes 31x23 at half and 16x12 at quarter size.
                    const int w = (61 + s.div - 1) / s.div, h = (45 + s.div - 1) / s.div;
                    const Bytes want = oneShot(jpeg, f, w, h);
                    if (want.empty()) {
                        // A layout the decoder does not write fails in steps too.
                        EXPECT_TRUE(iterative(jpeg, f, w, h, 16).empty()) << l.name << " " << f;
                        continue;
                    }
                    // Row counts have to be even, so the whole height is raised to the next even
                    // number: 45 becomes 46 and 23 becomes 24. That entry asks for the picture in
                    // a single call.
                    for (int rows : {2, 8, 16, h + (h & 1)}) {
                        int calls = 0;
                        const Bytes got = iterative(jpeg, f, w, h, rows, 0, &calls);
                        EXPECT_EQ(difference(got, want), "") << l.name << (progressive ? " progressive" : "") << " format " << f
                                             << " " << s.name << " rows " << rows;
                        // At least `rows` rows a call until the last one.
                        EXPECT_LE(calls, (h + rows - 1) / rows + 1);
                    }
                }
            }
        }
    }
}

// An odd, zero or negative row count is refused, and the refusal drops the whole decode, not just
// that call.
TEST(JpegIter, OddRowCountsEndTheDecode) {
    const Bytes jpeg = image(kLayouts[3], 40, 32, false);
    for (int rows : {1, 7, -2, 0}) {
        DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 40, 32));
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 40, 32), 1);
        EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 40, 32, 0, rows), 0) << rows;
        EXPECT_EQ(KAVROFENK_GetCurOutputRow(ctx), 0);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << "the state is gone";
        // A valid count does not bring the decode back: without a new start the call is refused.
        EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 40, 32, 0, 2), 0);
        close(ctx);
    }
}

// Decoding in steps must place the picture as the one-shot decode does when options turn, crop or
// stretch it. For the 50x34 picture, options 4 and 12 are given the swapped size 34x50, while 8
// keeps 50x34.
TEST(JpegIter, TurnedCroppedAndStretchedPicturesKeepTheirPlacement) {
    const Bytes jpeg = image(kLayouts[3], 50, 34, false);
    struct Case {
        uint32_t options;
        int w, h;
    } cases[] = {{4, 34, 50}, {8, 50, 34}, {12, 34, 50}, {KAVROFENK_OPT_FIT_COVER, 30, 30},
                 {KAVROFENK_OPT_FIT_COVER, 50, 20}, {KAVROFENK_OPT_FIT_EXACT, 70, 41}, {0, 80, 40}};
    for (const Case& c : cases) {
        for (uint32_t f : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565}) {
            const Bytes want = oneShot(jpeg, f, c.w, c.h, c.options);
            // Combinations the one-shot decode refuses have no reference and are passed over.
            if (want.empty()) continue;
            EXPECT_EQ(difference(iterative(jpeg, f, c.w, c.h, 4, c.options), want), "") << c.options << " " << c.w << "x" << c.h;
        }
    }
}

// With flag 1 a call may bring a different buffer, and its rows then start at the top of that
// buffer. Joining the rows of all the strips must give the one-shot picture.
TEST(JpegIter, ANewBufferTakesTheNextRowsAtItsTopRow) {
    const Bytes jpeg = image(kLayouts[1], 48, 40, false);
    const Bytes want = oneShot(jpeg, KAVROFENK_FORMAT_RGBA8888, 48, 40);
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    const size_t pitch = 48 * 4;
    GuardedBuffer whole(outputBytes(KAVROFENK_FORMAT_RGBA8888, 48, 40));
    ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, whole.data(), 48, 40), 1);
    Bytes got;
    int r;
    int32_t row = 0;
    do {
        // Each pass has its own strip, large enough for the whole picture, because a call may
        // deliver more rows than the 8 it was asked for.
        GuardedBuffer strip(outputBytes(KAVROFENK_FORMAT_RGBA8888, 48, 40));
        r = KAVROFENK_DecodeJPEGIter(ctx, strip.data(), 48, 40, 1, 8);
        // After the last call the row counter no longer tells the position, so the picture height
        // stands in for it.
        const int32_t now = r == 1 ? 40 : KAVROFENK_GetCurOutputRow(ctx);
        // The counter's advance is the number of rows in this strip. Going from 0 to 8, for
        // example, takes 8 * 192 = 1536 bytes.
        got.insert(got.end(), strip.data(), strip.data() + (now - row) * pitch);
        row = now;
    } while (r == 4);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(got, want);
    close(ctx);

    // A turned picture cannot move to another buffer: the decode ends cleanly.
    ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888, 4);
    ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, whole.data(), 40, 48), 1);
    // The first call stays with the buffer given at the start and succeeds, so the refusal that
    // follows comes from the flag and not from the size or the option.
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, whole.data(), 40, 48, 0, 8), 4);
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, whole.data(), 40, 48, 1, 8), 0);
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
    close(ctx);
}

TEST(JpegIterBands, BandRowsAndGuardRowsFollowTheOneShotRows) {
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_BGRA8888,
                                KAVROFENK_FORMAT_ARGB, KAVROFENK_FORMAT_I420, KAVROFENK_FORMAT_RGB565B};
    int decodes = 0;
    for (bool progressive : {false, true}) {
        for (const Layout& l : kLayouts) {
            const Bytes jpeg = image(l, 53, 47, progressive);
            for (uint32_t f : formats) {
                if (grayOnly(f) && l.comps != 1) continue;
                for (const Scale& s : kScales) {
                    const int w = (53 + s.div - 1) / s.div, h = (47 + s.div - 1) / s.div;
                    const Bytes pic = oneShot(jpeg, f, w, h);
                    if (pic.empty()) continue;
                    // Unlike row counts, band heights may be odd. The last value delivers the
                    // picture as one band with guard rows on both sides.
                    for (int n : {1, 2, 7, 16, h}) {
                        DecInfo* ctx = open(jpeg, f);
                        ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, w, h) != 0, true);
                        // Bands need a fully prepared decode, and a progressive picture takes
                        // several calls to get there. Calling again when it is ready does no harm,
                        // as the result is then 1 again.
                        while (KAVROFENK_PrepareJPEGIter(ctx, w, h) == 4) {
                        }
                        const std::string what = std::string(l.name) + (progressive ? " progressive" : "") +
                                                 " format " + std::to_string(f) + " " + s.name + " N " +
                                                 std::to_string(n);
                        checkBands(pic, f, w, h, n, 0,
                                   [&](uint8_t* band) { return KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band, w, h, 1, n); },
                                   what);
                        // The last band already released the state, so the abort finds nothing.
                        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << what;
                        close(ctx);
                        ++decodes;
                    }
                }
            }
        }
    }
    // Every layout and scale of both kinds in the four written packed formats and I420.
    EXPECT_GE(decodes, 2 * 5 * 3 * 5 * 4);
}

// The filled buffer is compared after each refusal to show that nothing was written, and the abort
// result 3 shows that the refusal also released the decode.
TEST(JpegIterBands, RefusedCallsEndBeforeAnyWrite) {
    const Bytes jpeg = image(kLayouts[3], 40, 32, false);
    // Formats without band rows, a band of no rows, a call without bit 0, a width
    // other than the start's.
    struct Case {
        uint32_t format;
        int n;
        uint32_t flags;
        int w;
    } cases[] = {{KAVROFENK_FORMAT_RGB888, 8, 1, 40}, {KAVROFENK_FORMAT_YUV422P, 8, 1, 40},
                 {KAVROFENK_FORMAT_NV21, 8, 1, 40},   {KAVROFENK_FORMAT_YUV444P, 8, 1, 40},
                 {KAVROFENK_FORMAT_GRAY8, 8, 1, 40},  {KAVROFENK_FORMAT_YUYV, 8, 1, 40},
                 {KAVROFENK_FORMAT_NV12, 8, 1, 40},   {KAVROFENK_FORMAT_YUV440P, 8, 1, 40},
                 {KAVROFENK_FORMAT_RGBA8888, 0, 1, 40}, {KAVROFENK_FORMAT_RGBA8888, -3, 1, 40},
                 {KAVROFENK_FORMAT_RGBA8888, 8, 0, 40}, {KAVROFENK_FORMAT_RGBA8888, 8, 1, 39}};
    for (const Case& c : cases) {
        DecInfo* ctx = open(jpeg, c.format);
        // Formats that already fail to start are passed over, since they never reach the band call
        // under test.
        if (KAVROFENK_PrepareJPEGIter(ctx, 40, 32) != 1) {
            close(ctx);
            continue;
        }
        Bytes band(64 * 40 * 4, 0x33);
        EXPECT_EQ(KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), c.w, 32, c.flags, c.n), 0);
        EXPECT_EQ(band, Bytes(64 * 40 * 4, 0x33));
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
        close(ctx);
    }
    // A turned picture has no band rows.
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888, 4);
    // The target size is swapped to 32x40 so that the start succeeds and the band call is what
    // refuses.
    ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 32, 40), 1);
    Bytes band(64 * 40 * 4, 0x33);
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 32, 40, 1, 8), 0);
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
    close(ctx);
    // The band size stays the first call's.
    ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 40, 32), 1);
    // This call fixes the band height at 8. The next one asks for 9, which is refused and ends the
    // decode although the first band was good.
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 40, 32, 1, 8), 4);
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 40, 32, 1, 9), 0);
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
    close(ctx);
}

TEST(JpegIterProgressive, ScansPreparedInStepsGiveTheSameImage) {
    const Bytes jpeg = image(kLayouts[3], 64, 48, true);
    const Bytes want = oneShot(jpeg, KAVROFENK_FORMAT_RGBA8888, 64, 48);
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    std::vector<int> steps;
    int r;
    // Each call does a limited part of the scans, and the results are recorded to check how the
    // work is split. The cap of 100 keeps a decode that is never ready from looping.
    do {
        r = KAVROFENK_PrepareJPEGIter(ctx, 64, 48);
        steps.push_back(r);
    } while (r == 4 && steps.size() < 100);
    // The planes, after the first scan, after the fourth, then the rest (an input of
    // at most 4 MiB).
    EXPECT_EQ(steps, (std::vector<int>{4, 4, 4, 1}));
    EXPECT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 64, 48), 1) << "ready stays ready";
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 64, 48));
    do {
        r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 0, 16);
    } while (r == 4);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out.bytes(), want);
    close(ctx);

    // A sequential image has nothing to prepare; rows may follow a bare start too.
    const Bytes seq = image(kLayouts[3], 64, 48, false);
    ctx = open(seq, KAVROFENK_FORMAT_RGBA8888);
    EXPECT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 64, 48), 1);
    close(ctx);
    // This is the progressive picture once more, now without any prepare call: the row calls must
    // read the remaining scans themselves and reach the same pixels.
    EXPECT_EQ(iterative(jpeg, KAVROFENK_FORMAT_RGBA8888, 64, 48, 48), want);
}

// A first component with factors 4x1 is refused at the prepare call, which must leave no state
// behind.
TEST(JpegIterProgressive, LargeSamplingFactorsAreRefusedAndReleased) {
    Image im;
    im.width = 64;
    im.height = 32;
    im.components = 3;
    im.h0 = 4;
    im.v0 = 1;
    const Bytes jpeg = encodeImage(im);
    if (jpeg.empty()) GTEST_SKIP() << "the encoder refuses 4x1";
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    EXPECT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 64, 32), 0);
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << "nothing is left";
    close(ctx);
}

// Abort results tell what was found: 3 for nothing, 4 for a decode in progress that was dropped.
// One context goes through all the stages in turn, so leftovers of one stage would disturb the
// next.
TEST(JpegIterAbort, EveryStageEndsCleanlyAndTheContextIsReusable) {
    for (bool progressive : {false, true}) {
        const Bytes jpeg = image(kLayouts[3], 64, 48, progressive);
        const Bytes want = oneShot(jpeg, KAVROFENK_FORMAT_RGB565, 64, 48);
        DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGB565);
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGB565, 64, 48));
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << "never started";
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(nullptr), 3);
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 64, 48), 1);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 4) << "started";
        // The abort above removed the started decode, so this prepare call begins a new one with
        // no start call before it.
        ASSERT_NE(KAVROFENK_PrepareJPEGIter(ctx, 64, 48), 0);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 4) << "preparing";
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 64, 48), 1);
        ASSERT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 0, 8), 4);
        // At least the 8 rows asked for are done; the decoder may be ahead of that.
        EXPECT_GE(KAVROFENK_GetCurOutputRow(ctx), 8);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 4) << "decoding";
        // Without a state the counter reads 0, not the last row reached.
        EXPECT_EQ(KAVROFENK_GetCurOutputRow(ctx), 0);
        // Bands in progress.
        ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 64, 48) != 0, true);
        while (KAVROFENK_PrepareJPEGIter(ctx, 64, 48) == 4) {
        }
        Bytes band(bandBytes(KAVROFENK_FORMAT_RGB565, 64, 8));
        ASSERT_EQ(KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 64, 48, 1, 8), 4);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 4) << "bands";
        // Finished without a snapshot table: nothing is left to abort; a further
        // call is refused.
        EXPECT_EQ(iterative(jpeg, KAVROFENK_FORMAT_RGB565, 64, 48, 16), want);
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 64, 48), 1);
        int r;
        do {
            r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 0, 16);
        } while (r == 4);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(out.bytes(), want) << "the context decodes again after every abort";
        // Finishing ends the decode for good: more rows need a new start, even with the same
        // buffer and size.
        EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 0, 16), 0);
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << "finished";
        // A decode left in progress is released by the destroy.
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 64, 48), 1);
        ASSERT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 0, 8), 4);
        // The helper close() would abort first, so the two destroy calls are made directly to
        // leave the release to them.
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

// With flag 2 a finished decode stays in the context as the base for region decodes, instead of
// being released as with flag 0.
TEST(JpegIterAbort, FinishedDecodeWithASnapshotTableServesRegionDecodes) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const Bytes jpeg = image(kLayouts[3], 96, 80, progressive, progressive ? 0 : 2);
    const Bytes want = oneShot(jpeg, KAVROFENK_FORMAT_RGBA8888, 96, 80);
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 96, 80));
    ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 96, 80), 1);
    int r;
    do {
        r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), 96, 80, 2, 16);
    } while (r == 4);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(out.bytes(), want);
    // On finishing, the state moves from activeState to jpegState beside the region map. Were it
    // still in both places, it could be released twice.
    ASSERT_NE(ctx->regionMap, nullptr);
    EXPECT_EQ(ctx->regionMap[0], 1u);
    ASSERT_NE(ctx->jpegState, nullptr);
    EXPECT_EQ(ctx->activeState, nullptr) << "the finished state has one owner";
    // A region from the map equals the crop of the whole picture.
    const int x = 24, y = 32, rw = 40, rh = 24;
    // The region lies wholly inside the picture: columns 24 to 63 and rows 32 to 55 of 96x80.
    GuardedBuffer region(outputBytes(KAVROFENK_FORMAT_RGBA8888, rw, rh));
    ASSERT_EQ(KAVROFENK_DecodeRegion(ctx, region.data(), 96, 80, x, y, rw, rh, 1), 1);
    // Rows are compared one by one because the strides differ: 160 bytes in the region, 384 in the
    // picture. Region row 0 is found at (32 * 96 + 24) * 4 = 12384.
    for (int row = 0; row < rh; ++row)
        ASSERT_EQ(std::memcmp(region.data() + row * rw * 4, want.data() + ((y + row) * 96 + x) * 4, rw * 4), 0) << row;
    // Result 1 stands for a kept base that was dropped. Both pointers are cleared with it, so the
    // second abort finds nothing.
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 1) << "finished as a region base";
    EXPECT_EQ(ctx->regionMap, nullptr);
    EXPECT_EQ(ctx->jpegState, nullptr);
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
    close(ctx);
  }
}

TEST(JpegIterAbort, CancelFromAnotherThreadReturnsSix) {
    const Bytes jpeg = image(kLayouts[3], 640, 480, false);
    // Set before the call.
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 640, 480));
    ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 640, 480), 1);
    // The request is an atomic store because another thread may set it while a decode runs. Set
    // before the first rows, it must still be noticed by the next call.
    __atomic_store_n(&ctx->abortRequest, 1, __ATOMIC_RELAXED);
    EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 640, 480, 0, 16), 6);
    // The cancelled call released the state itself, so there is nothing left to abort.
    EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
    close(ctx);
    // Set by another thread between two calls of a decode in progress, in rows and in
    // bands: the next call ends with 6 and releases the decode. (The other thread is
    // joined before that call, so the outcome does not depend on scheduling.)
    for (int bands = 0; bands < 2; ++bands) {
        // Each round opens its own context, so a request set earlier plays no part.
        ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
        ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 640, 480), 1);
        Bytes band(bandBytes(KAVROFENK_FORMAT_RGBA8888, 640, 2));
        // The same call is made twice, and the request is the one thing that changes between the
        // result 4 and the result 6.
        auto call = [&] {
            return bands ? KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 640, 480, 1, 2)
                         : KAVROFENK_DecodeJPEGIter(ctx, out.data(), 640, 480, 0, 2);
        };
        ASSERT_EQ(call(), 4) << "bands " << bands;
        std::thread t([&] { __atomic_store_n(&ctx->abortRequest, 1, __ATOMIC_RELAXED); });
        // The join orders the store before the next call, so a relaxed store is enough here.
        t.join();
        EXPECT_EQ(call(), 6) << "bands " << bands;
        EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3) << "released on cancel";
        close(ctx);
    }
}

namespace {

// The caller's recipe for a mid-point: start an iterative decode of the context with
// the band's size, decode rows until just above the mid-point's first band (its
// iMCU row less the guard rows, in pairs), then take the state out of activeState.
// The record is 12 words; word 11 holds the iMCU row. The caller owns both: the
// state is released with FENKJ_DeleteDecoderInfo and KAVROFENK_OsFree (its window
// goes with it), the record by the context's destroy.
JpegDecoder* midPointState(DecInfo* ctx, int w, int h, int32_t firstRow, int guard) {
    // The rows decoded here are thrown away; what counts is how far the state has moved through
    // the input.
    GuardedBuffer scratch(outputBytes(ctx->outputFormat, w, h));
    if (KAVROFENK_InitJPEGIter(ctx, scratch.data(), w, h) != 1) return nullptr;
    // Row counts must be even, so the value is rounded down and the guard rows are still ahead of
    // the rows asked for. A first row of 16 gives 14 with one guard row or with two; a first row
    // of 8 with one guard row gives 6.
    const int rows = (firstRow - guard) & ~1;
    // A count of zero would be refused and end the decode, so the call is left out then. The
    // result has to be 4, as a finished decode has no state to take.
    if (rows > 0 && KAVROFENK_DecodeJPEGIter(ctx, scratch.data(), w, h, 0, rows) != 4) return nullptr;
    auto* s = static_cast<JpegDecoder*>(ctx->activeState);
    // Both fields are cleared together: the context must neither release a state it no longer owns
    // nor keep a release function for it. The empty slot is then free for another decode.
    ctx->activeState = nullptr;
    ctx->activeStateRelease = nullptr;
    return s;
}

void* midPointRecord(uint32_t iMcuRow) {
    // The record comes from the library's allocator because the context's destroy frees it.
    auto* record = static_cast<uint32_t*>(KAVROFENK_OsMalloc(12 * sizeof(uint32_t)));
    std::memset(record, 0, 12 * sizeof(uint32_t));
    record[11] = iMcuRow;
    return record;
}

}  // namespace

TEST(JpegIterMidPoints, BandsFromAMidPointEqualTheOneShotRows) {
    for (const Layout& l : kLayouts) {
        for (uint32_t f : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420}) {
          for (int div : {1, 2}) {
            const Bytes jpeg = image(l, 72, 100, false, 5);
            const int w = 72 / div, h = 100 / div;
            const Bytes pic = oneShot(jpeg, f, w, h);
            ASSERT_FALSE(pic.empty());
            // Height of one iMCU row in output rows: 16 for 420 at full size, 8 at half size, and
            // 4 for 444 at half size.
            const int mcu = 8 * (l.comps == 3 ? l.v0 : 1) / div;
            // The guard rows above a band, as in expectedBand(): the state must not have passed
            // them, since the first band delivers them too.
            const int guard = f == KAVROFENK_FORMAT_I420 ? 2 : 1;
            for (uint32_t row : {2u, 3u}) {
                const int32_t first = static_cast<int32_t>(row) * mcu;
                if (first >= h) continue;
                DecInfo* ctx = open(jpeg, f);
                // The mid-point state is taken out before the prepare call below, which then gives
                // the context a second state of its own. Both are made for the same output size.
                JpegDecoder* s = midPointState(ctx, w, h, first, guard);
                ASSERT_NE(s, nullptr);
                ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, w, h), 1);
                // Slot 0 is number 1 for KAVROFENK_GetJPEGMidPoint but number 2 for the band call,
                // where number 1 means the start of the picture.
                ctx->midpoints[0] = midPointRecord(row);
                ctx->midpointStates[0] = s;
                ctx->midpointCount = 1;
                // The mid-point is reported in output rows of the given divisor: iMCU row 3 of a
                // 420 picture is 48 at full size, and twice the divisor gives 24.
                EXPECT_EQ(KAVROFENK_GetJPEGMidPoint(ctx, div, 1), first);
                EXPECT_EQ(KAVROFENK_GetJPEGMidPoint(ctx, 2 * div, 1), first / 2);
                EXPECT_EQ(KAVROFENK_GetJPEGMidPoint(ctx, 0, 1), 0) << "no division by zero";
                EXPECT_EQ(KAVROFENK_GetJPEGMidPoint(ctx, 1, 2), 0) << "no second mid-point";
                const std::string what = std::string(l.name) + " format " + std::to_string(f) + " 1/" +
                                         std::to_string(div) + " row " + std::to_string(row);
                for (int n : {7, 16}) {
                    // With iMCU row 3 only N = 7 is run; the state made afterwards is then just
                    // released at the end.
                    if (n == 16 && row == 3) continue;
                    checkBands(pic, f, w, h, n, first,
                               [&](uint8_t* band) { return KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band, w, h, 1, 2, n); },
                               what + " from the mid-point N " + std::to_string(n));
                    if (n == 7) {
                        // The state went on to the end: a second mid-point decode needs a
                        // new state.
                        FENKJ_DeleteDecoderInfo(s);
                        KAVROFENK_OsFree(s);
                        // The slot is emptied at once so that the context does not hold a pointer
                        // to freed memory while the new state is made.
                        ctx->midpointStates[0] = nullptr;
                        // The context's own state and its release function are set aside, because
                        // midPointState() starts a decode in that same slot and takes the result
                        // out of it. They are put back below, since the run from the start still
                        // needs them, untouched by the mid-point bands.
                        JpegDecoder* active = static_cast<JpegDecoder*>(ctx->activeState);
                        ctx->activeState = nullptr;
                        auto release = ctx->activeStateRelease;
                        ctx->activeStateRelease = nullptr;
                        s = midPointState(ctx, w, h, first, guard);
                        ASSERT_NE(s, nullptr);
                        ctx->midpointStates[0] = s;
                        ctx->activeState = active;
                        ctx->activeStateRelease = release;
                    }
                }
                // k = 1 decodes from the start with the context's own state.
                checkBands(pic, f, w, h, 16, 0,
                           [&](uint8_t* band) { return KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band, w, h, 1, 1, 16); },
                           what + " from the start");
                // The delete call releases what the state holds and the second call the structure
                // itself, so the order matters. The slot is emptied before the context is closed.
                FENKJ_DeleteDecoderInfo(s);
                KAVROFENK_OsFree(s);
                ctx->midpointStates[0] = nullptr;
                close(ctx);
            }
          }
        }
    }
}

TEST(JpegIterMidPoints, UnusableMidPointsAreRefused) {
    const Bytes jpeg = image(kLayouts[3], 64, 96, false);
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    // For this 420 picture output row 48 is iMCU row 3, so 46 rows are asked for before the state
    // is taken.
    JpegDecoder* s = midPointState(ctx, 64, 96, 48, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(KAVROFENK_PrepareJPEGIter(ctx, 64, 96), 1);
    Bytes band(bandBytes(KAVROFENK_FORMAT_RGBA8888, 64, 8), 0x11);
    // Copied before the first call and compared after the refusals, to show that none of them
    // wrote to the band.
    const Bytes untouched = band;
    ctx->midpointCount = 1;
    ctx->midpointStates[0] = s;
    // The record says a row the state has passed already, or one below the picture.
    for (uint32_t row : {1u, 2u, 6u, 40u}) {
        // The context frees only the record it holds when it is destroyed, so a record that is
        // replaced has to be freed here.
        KAVROFENK_OsFree(ctx->midpoints[0]);
        ctx->midpoints[0] = midPointRecord(row);
        EXPECT_EQ(KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), 64, 96, 1, 2, 8), 0) << row;
        EXPECT_EQ(band, untouched);
    }
    // A mid-point beyond the count, or without a state.
    EXPECT_EQ(KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), 64, 96, 1, 3, 8), 0);
    // The local pointer still owns the state while the slot is empty, and it is put back below.
    ctx->midpointStates[0] = nullptr;
    EXPECT_EQ(KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), 64, 96, 1, 2, 8), 0);
    EXPECT_EQ(KAVROFENK_GetJPEGMidPoint(ctx, 1, 1), 0);
    // A window outside the input.
    ctx->midpointStates[0] = s;
    KAVROFENK_OsFree(ctx->midpoints[0]);
    ctx->midpoints[0] = midPointRecord(3);
    // The whole structure is saved, so the altered window can be restored exactly before the state
    // is used again.
    StreamBuffer saved = *s->streamBuffer;
    // The window now claims 100 bytes more than the whole input holds, so it must be refused
    // before anything is read through it.
    s->streamBuffer->available = static_cast<int32_t>(jpeg.size()) + 100;
    EXPECT_EQ(KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), 64, 96, 1, 2, 8), 0);
    *s->streamBuffer = saved;
    EXPECT_EQ(band, untouched);
    // The refusals left the state as it was: with its window restored it delivers rows 48 to 55,
    // and 4 says more follow.
    EXPECT_EQ(KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), 64, 96, 1, 2, 8), 4) << "usable again";
    FENKJ_DeleteDecoderInfo(s);
    KAVROFENK_OsFree(s);
    ctx->midpointStates[0] = nullptr;
    close(ctx);
}

// The input is cut at a third, at half and 40 bytes before its end. A cut decode may finish or
// fail; what matters is that it ends and leaves the context in a known condition.
TEST(JpegIterAbort, CutInputEndsTheDecodeWithoutAHang) {
    for (bool progressive : {false, true}) {
        const Bytes whole = image(kLayouts[3], 96, 80, progressive, progressive ? 0 : 4);
        for (size_t keep : {whole.size() / 3, whole.size() / 2, whole.size() - 40}) {
            Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
            // Flag 2 would keep a finished decode as a region base, so the release is checked with
            // and without it.
            for (uint32_t flags : {0u, 2u}) {
                DecInfo* ctx = open(cut, KAVROFENK_FORMAT_RGBA8888);
                GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 96, 80));
                int r = KAVROFENK_InitJPEGIter(ctx, out.data(), 96, 80);
                int calls = 0;
                // The start's result 1 lets the loop begin, while a 1 from a row call leaves it
                // through the break. A failed start skips it altogether.
                while (r == 1 || r == 4) {
                    r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), 96, 80, flags, 8);
                    if (r != 4 || ++calls > 100) break;
                }
                // 80 rows in steps of 8 need about ten calls, so 100 is reached only by a decode
                // that does not advance.
                EXPECT_LE(calls, 100) << "no hang";
                EXPECT_NE(r, 4);
                EXPECT_EQ(KAVROFENK_GetCurOutputRow(ctx), 0) << "the state is gone";
                const int a = KAVROFENK_AbortJPEGIter(ctx);
                // Both results are right: 3 when nothing was kept, and 1 when the decode finished
                // as a region base under flag 2.
                EXPECT_TRUE(a == 3 || a == 1) << a;
                close(ctx);
            }
            // Bands too.
            DecInfo* ctx = open(cut, KAVROFENK_FORMAT_I420);
            // The scans may already fail here, and then no band is asked for.
            int r = KAVROFENK_PrepareJPEGIter(ctx, 96, 80);
            while (r == 4) r = KAVROFENK_PrepareJPEGIter(ctx, 96, 80);
            GuardedBuffer band(bandBytes(KAVROFENK_FORMAT_I420, 96, 5));
            int calls = 0;
            while (r == 1 || r == 4) {
                r = KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), 96, 80, 1, 5);
                if (r != 4 || ++calls > 100) break;
            }
            EXPECT_NE(r, 4);
            // Band decodes are expected to leave no region base, so 3 is the one result accepted
            // here, unlike for the rows above.
            EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
            close(ctx);
        }
    }
}

TEST(JpegIterAbort, TheFinishedRegionBaseIsReleasedOnce) {
    const Bytes jpeg = image(kLayouts[1], 64, 48, false);
    // The base released by DestroyJpegInfo, then an abort; and the other way round.
    for (int order = 0; order < 2; ++order) {
        DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 64, 48));
        ASSERT_EQ(KAVROFENK_InitJPEGIter(ctx, out.data(), 64, 48), 1);
        int r;
        do {
            r = KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 2, 48);
        } while (r == 4);
        ASSERT_EQ(r, 1);
        // The refused call must leave the kept base alone: in the second order the abort below
        // still finds it and returns 1.
        EXPECT_EQ(KAVROFENK_DecodeJPEGIter(ctx, out.data(), 64, 48, 2, 48), 0) << "a call after the finish";
        if (order == 0) {
            // This releases the base and clears it from the context, which is why the abort after
            // it returns 3.
            KAVROFENK_DestroyJpegInfo(ctx);
            EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 3);
        } else {
            EXPECT_EQ(KAVROFENK_AbortJPEGIter(ctx), 1);
            KAVROFENK_DestroyJpegInfo(ctx);
        }
        KAVROFENK_DestroyDecInfo(ctx);
    }
}
