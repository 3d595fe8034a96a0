// Scaled progressive decoding at 1/2 and 1/4. A baseline decode at these scales keeps
// only the low-frequency coefficients its entropy decoder reaches and scales chroma
// DCTs per component, so the progressive twin is compared instead with the model of
// every coefficient (libjpeg-turbo's jpeg_read_coefficients) through this library's
// reduced kernels; and every scan script of the same coefficients, with restart
// intervals, at the fixed scales and resampled at or below half the source, must give
// the same bytes.
#include "tests/jpeg/support/decode_fixtures.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/progressive_support.h"
#include "tests/jpeg/support/scaled_model.h"

#include <gtest/gtest.h>

#include <string>

using namespace kavro_decode_test;
using namespace kavro_prog_test;

namespace {

// A gray output is the model's first plane as it stands; any other format goes through packed, so
// both sides compare as one byte vector.
std::vector<uint8_t> modelOutput(const Picture& p, uint32_t format) {
    if (format == KAVROFENK_FORMAT_GRAY8) return p.c[0];
    return packed(p, format);
}

// Picks the script table by component count: gray layouts take the one-component scripts, all
// others the colour ones. The order matters when reading a failure, since the caller prints a
// twin's index.
std::vector<std::string> scriptsFor(const Layout& l) {
    std::vector<std::string> s;
    if (l.components == 1)
        for (size_t i = 0; i < kGrayScriptCount; ++i) s.push_back(kGrayScripts[i].text);
    else
        for (size_t i = 0; i < kColourScriptCount; ++i) s.push_back(kColourScripts[i].text);
    return s;
}

// The size printed is that of the source image, not of the output; callers append the scale or
// target size to what.
std::string label(const Layout& l, Size s, const char* what) {
    return std::string(l.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " " + what;
}

}  // namespace

TEST(JpegProgressiveScaled, HalfAndQuarterEqualTheAllCoefficientModel) {
    int compared = 0;
    for (const Layout& l : kLayouts)
        for (Size s : kSizes) {
            Bytes prog = jpegtran(fixture(l, s), {"-progressive"});
            ASSERT_FALSE(prog.empty());
            Coefficients k;
            // The coefficients come from the very file decoded below, so a mismatch cannot stem
            // from the re-encoding.
            ASSERT_TRUE(readCoefficients(prog, &k));
            // Shift 3 adds 1/8 to the two scales in the test's name.
            for (int shift : {1, 2, 3}) {
                Scale scale;
                scale.shift = shift;
                scale.allCoefficients = true;
                const ModelPlanes m = reducedModel(k, scale);
                // Output sides round up, so a partial last cell still gets a pixel: 37x29 at shift
                // 2 gives (37+3)/4 = 10 by (29+3)/4 = 8.
                const int div = 1 << shift, w = (s.w + div - 1) / div, h = (s.h + div - 1) / div;
                DecodeOptions o;
                o.options = KAVROFENK_OPT_FIT_EXACT;
                o.format = l.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
                DecodeResult r = decode(prog, w, h, o);
                const std::string what = label(l, s, "1/") + std::to_string(div);
                ASSERT_EQ(r.result, 1) << what;
                EXPECT_EQ(r.pixels, modelOutput(pictureOf(m), o.format)) << what;
                ++compared;
            }
        }
    // Three shifts for each of 25 layout and size pairs; adding a layout, size or shift means
    // changing this number.
    EXPECT_EQ(compared, 75);
}

TEST(JpegProgressiveScaled, EveryScanScriptGivesTheSameScaledBytes) {
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_GRAY8,
                                KAVROFENK_FORMAT_I420};
    int compared = 0;
    for (const Layout& l : {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]})
        for (Size s : {Size{130, 101}, Size{37, 29}}) {
            Bytes base = fixture(l, s);
            Bytes ref = jpegtran(base, {"-progressive"});
            std::vector<Bytes> twins;
            for (const std::string& script : scriptsFor(l)) twins.push_back(jpegtran(base, {}, script));
            // The twins after the scripts are the last two indices: a restart every MCU row, then
            // every 7 MCUs (the B suffix counts blocks instead of rows).
            twins.push_back(jpegtran(base, {"-progressive", "-restart", "1"}));
            twins.push_back(jpegtran(base, {"-progressive", "-restart", "7B"}));
            // The first two sizes round up and the last two truncate: 130x101 gives 65x51, 33x26,
            // 52x40 and 39x33. The last one also scales width and height by different ratios.
            const Size outs[] = {{(s.w + 1) / 2, (s.h + 1) / 2},
                                 {(s.w + 3) / 4, (s.h + 3) / 4},
                                 {s.w * 2 / 5, s.h * 2 / 5},
                                 {s.w * 3 / 10, s.h / 3}};
            for (Size o : outs)
                for (uint32_t f : formats) {
                    if (outputBytes(f, o.w, o.h) == 0) continue;
                    DecodeOptions opt;
                    opt.format = f;
                    DecodeResult a = decode(ref, o.w, o.h, opt);
                    const std::string what = label(l, s, "to ") + std::to_string(o.w) + "x" + std::to_string(o.h) +
                                             " format " + std::to_string(f);
                    // Only RGBA has to decode at every size. Another format may be refused, but
                    // then each twin must return the same result.
                    if (f == KAVROFENK_FORMAT_RGBA8888) {
                        ASSERT_EQ(a.result, 1) << what;
                    }
                    for (size_t t = 0; t < twins.size(); ++t) {
                        ASSERT_FALSE(twins[t].empty());
                        DecodeResult b = decode(twins[t], o.w, o.h, opt);
                        ASSERT_EQ(a.result, b.result) << what << " twin " << t;
                        if (a.result == 1) {
                            // Comparing inside ASSERT_TRUE keeps a failure message to the label
                            // and twin index instead of printing both pixel vectors.
                            ASSERT_TRUE(a.pixels == b.pixels) << what << " twin " << t;
                            ++compared;
                        }
                    }
                }
        }
    // Refused decodes are not counted, so this catches a run in which too few pixels were really
    // compared.
    EXPECT_GT(compared, 300);
}
