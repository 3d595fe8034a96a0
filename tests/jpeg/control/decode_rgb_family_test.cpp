// RGB, CMYK and YCCK JPEG images decoded end to end, against libjpeg-turbo as the
// oracle (accurate integer IDCT, replicated chroma): RGB pixels exactly equal its RGB
// output at full size, CMYK and YCCK pixels equal its component samples through this
// decoder's conversions, the YUV layouts equal the 12-bit matrix over those pixels,
// and resampled, enlarged and region outputs equal per-pixel models of the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg/output/rgb_family.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/support/test_support.h"

using namespace kavro_decode_test;

namespace {

// ---- fixtures written and read by libjpeg-turbo ----------------------------------

enum class Family { kRgb, kCmyk, kYcck };

struct Fixture {
    Family family = Family::kRgb;
    int width = 37, height = 29;
    int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};
    int quality = 90;
    unsigned restart = 0;
    uint32_t seed = 1;
    // Flat picture of one colour instead of noise (when solid is set).
    bool solid = false;
    uint8_t colour[4] = {0, 0, 0, 0};
    bool progressive = false;
};

std::string describe(const Fixture& f) {
    char b[128];
    snprintf(b, sizeof b, "%s %dx%d %dx%d,%dx%d,%dx%d,%dx%d q%d rst%u",
             f.family == Family::kRgb ? "RGB" : f.family == Family::kCmyk ? "CMYK" : "YCCK", f.width, f.height,
             f.h[0], f.v[0], f.h[1], f.v[1], f.h[2], f.v[2], f.h[3], f.v[3], f.quality, f.restart);
    return b;
}

// Smooth colour fields with detail, as the encoder's input samples.
std::vector<uint8_t> pictureOf(const Fixture& f, int comps) {
    std::vector<uint8_t> px(static_cast<size_t>(f.width) * f.height * comps);
    std::mt19937 rng(f.seed);
    std::uniform_int_distribution<int> noise(-30, 30);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < comps; ++c) {
                int v = f.solid ? f.colour[c] : (x * (40 + 50 * c) / (f.width + 1) + y * (200 - 45 * c) / (f.height + 1) + noise(rng) + 20 * c) & 255;
                px[(static_cast<size_t>(y) * f.width + x) * comps + c] = static_cast<uint8_t>(v);
            }
    return px;
}

// The JPEG of a fixture: RGB as `cjpeg -rgb` writes it (no colour transform,
// component ids R, G, B), CMYK and YCCK with the Adobe marker libjpeg-turbo adds.
std::vector<uint8_t> encodeFixture(const Fixture& f) {
    const int comps = f.family == Family::kRgb ? 3 : 4;
    std::vector<uint8_t> px = pictureOf(f, comps);
    return kavro_jpeg_test::withMemoryCompressor([&](jpeg_compress_struct* c) {
        c->image_width = static_cast<JDIMENSION>(f.width);
        c->image_height = static_cast<JDIMENSION>(f.height);
        c->input_components = comps;
        c->in_color_space = comps == 3 ? JCS_RGB : JCS_CMYK;
        jpeg_set_defaults(c);
        jpeg_set_colorspace(c, f.family == Family::kRgb ? JCS_RGB : f.family == Family::kCmyk ? JCS_CMYK : JCS_YCCK);
        jpeg_set_quality(c, f.quality, TRUE);
        for (int i = 0; i < comps; ++i) {
            c->comp_info[i].h_samp_factor = f.h[i];
            c->comp_info[i].v_samp_factor = f.v[i];
        }
        c->restart_interval = f.restart;
        if (f.progressive) jpeg_simple_progression(c);
        jpeg_start_compress(c, TRUE);
        const size_t stride = static_cast<size_t>(f.width) * comps;
        while (c->next_scanline < c->image_height) {
            JSAMPROW row = px.data() + c->next_scanline * stride;
            jpeg_write_scanlines(c, &row, 1);
        }
        jpeg_finish_compress(c);
        return true;
    });
}

// libjpeg-turbo's full-size samples: RGB for an RGB image; for four-component images
// the stored components themselves (CMYK, or Y, Cb, Cr, K without conversion).
struct Samples {
    int width = 0, height = 0, comps = 0, colorSpace = 0;
    std::vector<uint8_t> px;  // comps per pixel
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * comps]; }
};

bool oracleSamples(const std::vector<uint8_t>& jpeg, Samples* out) {
    return kavro_jpeg_test::withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* c) {
        out->colorSpace = c->jpeg_color_space;
        if (c->jpeg_color_space == JCS_RGB) c->out_color_space = JCS_RGB;
        else if (c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK)
            c->out_color_space = c->jpeg_color_space;
        else
            return false;
        c->dct_method = JDCT_ISLOW;
        c->do_fancy_upsampling = FALSE;
        jpeg_start_decompress(c);
        out->width = static_cast<int>(c->output_width);
        out->height = static_cast<int>(c->output_height);
        out->comps = c->output_components;
        out->px.assign(static_cast<size_t>(out->width) * out->height * out->comps, 0);
        while (c->output_scanline < c->output_height) {
            JSAMPROW row = out->px.data() + static_cast<size_t>(c->output_scanline) * out->width * out->comps;
            jpeg_read_scanlines(c, &row, 1);
        }
        jpeg_finish_decompress(c);
        return true;
    });
}

// ---- this decoder's conversions, written out independently ------------------------

// The 1408-byte clamp table: entry i (i from -256) is 0 below 0, i up to 255, 255 up to
// 639, 0 up to 1023 and i - 1024 above.
std::vector<uint8_t> rangeTable() {
    std::vector<uint8_t> t(1408);
    for (int i = -256; i < 1152; ++i) {
        int v = i < 0 ? 0 : i < 256 ? i : i < 640 ? 255 : i < 1024 ? 0 : i - 1024;
        t[static_cast<size_t>(i + 256)] = static_cast<uint8_t>(v);
    }
    return t;
}
int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int floorShift16(int64_t v) { return static_cast<int>(v >= 0 ? v / 65536 : -((-v + 65535) / 65536)); }

void ycckModel(int y, int cb, int cr, int k, int rgb[3], int* pre = nullptr) {
    int r = clamp255(433 - (y + floorShift16(91881LL * cr)));
    int g = clamp255(120 - (y + floorShift16(-22554LL * cb - 46802LL * cr)));
    int b = clamp255(481 - (y + floorShift16(116130LL * cb)));
    if (pre != nullptr) {
        pre[0] = r;
        pre[1] = g;
        pre[2] = b;
    }
    rgb[0] = r * k / 256;
    rgb[1] = g * k / 256;
    rgb[2] = b * k / 256;
}

// The RGB picture that this decoder makes of libjpeg-turbo's samples.
Picture rgbOf(const Samples& s) {
    Picture p;
    p.width = s.width;
    p.height = s.height;
    p.components = 3;
    for (auto& c : p.c) c.resize(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint8_t* q = s.at(x, y);
            int rgb[3];
            if (s.colorSpace == JCS_RGB) {
                rgb[0] = q[0];
                rgb[1] = q[1];
                rgb[2] = q[2];
            } else if (s.colorSpace == JCS_CMYK) {
                for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::floor(q[i] * q[3] / 255.0));
            } else {
                ycckModel(q[0], q[1], q[2], q[3], rgb);
            }
            for (int i = 0; i < 3; ++i) p.c[i][static_cast<size_t>(y) * s.width + x] = static_cast<uint8_t>(rgb[i]);
        }
    return p;
}

// Packed pixels of an RGB picture: RGB565 (little-endian), RGBA or BGRA.
std::vector<uint8_t> packRgb(const Picture& p, uint32_t format) {
    std::vector<uint8_t> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int r = p.at(0, x, y), g = p.at(1, x, y), b = p.at(2, x, y);
            if (format == 0 || format == 9) {
                const unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
                out.push_back(static_cast<uint8_t>(v & 255));
                out.push_back(static_cast<uint8_t>(v >> 8));
            } else if (format == 7) {
                out.insert(out.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255});
            } else {
                out.insert(out.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255});
            }
        }
    return out;
}

int yOf(int r, int g, int b) { return static_cast<int>(std::floor((1225.0 * r + 2404.0 * g + 467.0 * b) / 4096.0)); }
int uOf(int r, int g, int b) { return static_cast<int>(std::floor((-691.0 * r - 1357.0 * g + 2048.0 * b) / 4096.0)) + 128; }
int vOf(int r, int g, int b) { return static_cast<int>(std::floor((2048.0 * r - 1715.0 * g - 333.0 * b) / 4096.0)) + 128; }

// The buffer of a picture in a format: packed layouts, or the YUV layouts with every
// pixel's Y and the U, V of the first pixel of each pair (chroma rows on even rows).
std::vector<uint8_t> layout(const Picture& p, uint32_t format) {
    const int w = p.width, h = p.height;
    auto px = [&](int x, int y, int k) { return p.at(k, x, y); };
    if (format == 0 || format == 7 || format == 8 || format == 9) return packRgb(p, format);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out;
    auto Y = [&](int x, int y) { return static_cast<uint8_t>(yOf(px(x, y, 0), px(x, y, 1), px(x, y, 2))); };
    auto U = [&](int x, int y) { return static_cast<uint8_t>(uOf(px(x, y, 0), px(x, y, 1), px(x, y, 2))); };
    auto V = [&](int x, int y) { return static_cast<uint8_t>(vOf(px(x, y, 0), px(x, y, 1), px(x, y, 2))); };
    if (format == 2 || format == 18 || format == 19) {
        out.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = Y(x, y);
        uint8_t* c = out.data() + static_cast<size_t>(w) * h;
        for (int j = 0; j < ch; ++j)
            for (int k = 0; k < cw; ++k) {
                uint8_t u = U(2 * k, 2 * j), v = V(2 * k, 2 * j);
                if (format == 2) {
                    c[static_cast<size_t>(j) * cw + k] = u;
                    c[static_cast<size_t>(cw) * ch + static_cast<size_t>(j) * cw + k] = v;
                } else {
                    // NV21: V, U; NV12: U, V; the row of pairs is w rounded up to even.
                    uint8_t* pair = c + static_cast<size_t>(j) * 2 * cw + 2 * k;
                    pair[0] = format == 18 ? v : u;
                    pair[1] = format == 18 ? u : v;
                }
            }
        return out;
    }
    if (format == 17) {
        const size_t pitch = (2 * static_cast<size_t>(w) + 3) & ~static_cast<size_t>(3);
        out.assign(pitch * h, 0xA5);
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < cw; ++k) {
                uint8_t* q = out.data() + y * pitch + 4 * k;
                q[0] = Y(2 * k, y);
                q[1] = U(2 * k, y);
                q[2] = 2 * k + 1 < w ? Y(2 * k + 1, y) : Y(2 * k, y);
                q[3] = V(2 * k, y);
            }
        return out;
    }
    return out;
}

Picture crop(const Picture& p, int x0, int y0, int w, int h) {
    Picture out;
    out.width = w;
    out.height = h;
    out.components = p.components;
    for (int k = 0; k < p.components; ++k) {
        out.c[k].resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.c[k][static_cast<size_t>(y) * w + x] = p.at(k, x0 + x, y0 + y);
    }
    return out;
}

// The formats each path lays out; every other format is refused at set-up.
const std::vector<uint32_t> kRgbFullSize = {0, 2, 7, 8, 9, 17, 18, 19};
const std::vector<uint32_t> kFourFullSize = {0, 2, 7, 8, 18};
const std::vector<uint32_t> kResampled = {0, 2, 7, 8, 9, 18};

bool contains(const std::vector<uint32_t>& set, uint32_t f) {
    for (uint32_t g : set)
        if (g == f) return true;
    return false;
}

DecodeResult decodeTo(const std::vector<uint8_t>& jpeg, int w, int h, uint32_t format, uint32_t options = 0) {
    DecodeOptions o;
    o.format = format;
    o.options = options;
    return decode(jpeg, w, h, o);
}

Family familyOf(int libjpegColorSpace) {
    return libjpegColorSpace == JCS_RGB ? Family::kRgb : libjpegColorSpace == JCS_CMYK ? Family::kCmyk : Family::kYcck;
}

// Every sampling cjpeg can write for three and four components within the ten blocks
// of an MCU, as far as libjpeg-turbo itself decodes it (integral ratios).
std::vector<Fixture> samplingFixtures(Family family) {
    std::vector<Fixture> out;
    const int comps = family == Family::kRgb ? 3 : 4;
    const int kFactors[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {1, 4}, {3, 1}, {4, 2}};
    for (const auto& lead : kFactors) {
        for (int other = 0; other < 2; ++other) {
            Fixture f;
            f.family = family;
            f.h[0] = lead[0];
            f.v[0] = lead[1];
            // The others at 1 x 1, or (second case) the last component at the lead's
            // sampling too.
            if (other == 1 && lead[0] * lead[1] == 1) continue;
            if (other == 1) {
                f.h[comps - 1] = lead[0];
                f.v[comps - 1] = lead[1];
            }
            int blocks = 0;
            for (int c = 0; c < comps; ++c) blocks += f.h[c] * f.v[c];
            if (blocks > 10) continue;
            out.push_back(f);
        }
    }
    // Chroma-like subsampling of the middle components alone.
    Fixture f;
    f.family = family;
    f.h[0] = f.v[0] = 2;
    f.h[comps - 1] = f.v[comps - 1] = 2;
    f.h[1] = 2;
    int blocks = 0;
    for (int c = 0; c < comps; ++c) blocks += f.h[c] * f.v[c];
    if (blocks <= 10) out.push_back(f);
    return out;
}

const int kSizes[][2] = {{37, 29}, {64, 48}, {1, 1}, {17, 17}, {130, 33}};

// Decodes a fixture at full size in every format and compares each with the model
// over libjpeg-turbo's samples (or expects a clean refusal).
void expectFullSize(const std::vector<uint8_t>& jpeg, const std::string& what, Family family) {
    Samples s;
    ASSERT_TRUE(oracleSamples(jpeg, &s)) << what;
    const Picture pic = rgbOf(s);
    const std::vector<uint32_t>& produced = family == Family::kRgb ? kRgbFullSize : kFourFullSize;
    for (uint32_t format = 0; format < 20; ++format) {
        DecodeResult r = decodeTo(jpeg, s.width, s.height, format);
        if (!contains(produced, format)) {
            EXPECT_EQ(r.result, 0) << what << " format " << format;
            if (r.result == 0) {
                EXPECT_EQ(r.error, KAVROFENK_ERR_DECODER_SETUP) << what << " format " << format;
            }
            continue;
        }
        ASSERT_EQ(r.result, 1) << what << " format " << format << " error " << r.error;
        // (The YUYV pitch padding keeps the buffer's fill, 0xA5.)
        EXPECT_EQ(r.pixels, layout(pic, format)) << what << " format " << format;
    }
}

// Every sampling of a family at every size, restart interval `restart(width)`:
// each fixture libjpeg-turbo reads back is checked at full size; the count checked.
template <class Restart>
int checkEverySampling(Family family, int libjpegSpace, Restart restart) {
    int checked = 0;
    for (Fixture f : samplingFixtures(family)) {
        for (const auto& size : kSizes) {
            f.width = size[0];
            f.height = size[1];
            f.seed = static_cast<uint32_t>(size[0] * 31 + size[1] * 13 + f.h[0] * 7 + f.v[0]);
            f.restart = restart(size[0]);
            std::vector<uint8_t> jpeg = encodeFixture(f);
            EXPECT_FALSE(jpeg.empty()) << describe(f);
            Samples s;
            if (!oracleSamples(jpeg, &s)) continue;  // a sampling libjpeg-turbo refuses
            EXPECT_EQ(s.colorSpace, libjpegSpace) << describe(f);
            expectFullSize(jpeg, describe(f), family);
            ++checked;
        }
    }
    return checked;
}

// ---- tests ------------------------------------------------------------------------

// RGB images written as `cjpeg -rgb` writes them, at every sampling and several sizes
// and restart intervals: RGBA equals libjpeg-turbo's RGB output exactly, and every
// other format is that picture in its layout (YUV through the 12-bit matrix).
TEST(JpegRgbFamily, RgbFixturesEqualLibjpegRgbAtFullSize) {
    EXPECT_GT(checkEverySampling(Family::kRgb, JCS_RGB, [](int w) { return w == 64 ? 1u : w == 130 ? 7u : 0u; }), 40);
}

// Progressive RGB, CMYK and YCCK images (libjpeg-turbo's simple progression) decode
// at full size exactly like the baseline ones.
TEST(JpegRgbFamily, ProgressiveFixturesEqualTheModelAtFullSize) {
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        for (int lead : {1, 2}) {
            for (const auto& size : kSizes) {
                Fixture f;
                f.family = family;
                f.width = size[0];
                f.height = size[1];
                f.h[0] = f.v[0] = lead;
                f.progressive = true;
                f.seed = static_cast<uint32_t>(size[0] + lead);
                std::vector<uint8_t> jpeg = encodeFixture(f);
                ASSERT_FALSE(jpeg.empty());
                expectFullSize(jpeg, describe(f) + " progressive", family);
            }
        }
    }
}

// The 12-bit matrix: white, blue and red, as the writers compute them and through a
// whole decode of flat pictures of those colours.
TEST(JpegRgbFamily, RgbToYuvKnownAnswers) {
    struct Known {
        int r, g, b, y, u, v;
    };
    const Known kKnown[] = {{255, 255, 255, 255, 128, 128}, {0, 0, 255, 29, 255, 107}, {255, 0, 0, 76, 84, 255}};
    for (const Known& k : kKnown) {
        EXPECT_EQ(kavro_output::rgbToY(k.r, k.g, k.b), k.y);
        EXPECT_EQ(kavro_output::rgbToU(k.r, k.g, k.b), k.u);
        EXPECT_EQ(kavro_output::rgbToV(k.r, k.g, k.b), k.v);
        Fixture f;
        f.width = 16;
        f.height = 8;
        f.quality = 100;
        f.solid = true;
        f.colour[0] = static_cast<uint8_t>(k.r);
        f.colour[1] = static_cast<uint8_t>(k.g);
        f.colour[2] = static_cast<uint8_t>(k.b);
        std::vector<uint8_t> jpeg = encodeFixture(f);
        DecodeResult r = decodeTo(jpeg, 16, 8, KAVROFENK_FORMAT_RGBA8888);
        ASSERT_EQ(r.result, 1);
        ASSERT_EQ(r.pixels[0], k.r);
        ASSERT_EQ(r.pixels[1], k.g);
        ASSERT_EQ(r.pixels[2], k.b);
        DecodeResult i420 = decodeTo(jpeg, 16, 8, 2);
        ASSERT_EQ(i420.result, 1);
        EXPECT_EQ(i420.pixels[0], k.y);
        EXPECT_EQ(i420.pixels[16 * 8], k.u);
        EXPECT_EQ(i420.pixels[16 * 8 + 32], k.v);
    }
    // Every colour: the matrix never leaves 0..255 and floors like the real formula.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7) {
                ASSERT_EQ(kavro_output::rgbToY(r, g, b), yOf(r, g, b));
                ASSERT_EQ(kavro_output::rgbToU(r, g, b), uOf(r, g, b));
                ASSERT_EQ(kavro_output::rgbToV(r, g, b), vOf(r, g, b));
            }
}

// CMYK written by libjpeg-turbo (JCS_CMYK with its Adobe marker, transform 0): every
// output equals libjpeg-turbo's CMYK samples through floor(c k / 255) exactly.
TEST(JpegRgbFamily, CmykFixturesEqualLibjpegPlanesThroughTheKScaling) {
    EXPECT_GT(checkEverySampling(Family::kCmyk, JCS_CMYK, [](int w) { return w == 37 ? 3u : 0u; }), 40);
}

// YCCK written by libjpeg-turbo (jpeg_set_colorspace(JCS_YCCK)) and by ImageMagick:
// every output equals the raw Y, Cb, Cr, K samples through the YCCK formula.
TEST(JpegRgbFamily, YcckFixturesEqualRawPlanesThroughTheFormula) {
    EXPECT_GT(checkEverySampling(Family::kYcck, JCS_YCCK, [](int w) { return w == 17 ? 2u : 0u; }), 40);
    // Committed fixtures: ImageMagick's CMYK pictures (it writes them as YCCK) and the
    // small libjpeg-turbo files that also seed the fuzzer.
    for (const char* name : {"ycck_magick_444.jpg", "ycck_magick_luma2x2.jpg", "ycck_magick_2x2k.jpg",
                             "ycck_h2v2.jpg", "cmyk_444.jpg", "cmyk_h2v2.jpg", "rgb_h2v1.jpg"}) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, &jpeg));
        Samples s;
        ASSERT_TRUE(oracleSamples(jpeg, &s));
        expectFullSize(jpeg, name, familyOf(s.colorSpace));
    }
}

// The YCCK conversion keeps its constants: 433 (not 434) for red, the floor of the
// negative green product, and k scaling by (v k) >> 8, so the largest value is 254.
TEST(JpegRgbFamily, YcckKeepsThe433ConstantAndTheShiftBy8) {
    std::vector<uint8_t> table = rangeTable();
    const uint8_t* range = table.data() + 256;
    int rgb[3], pre[3];
    // y = 255, cb = cr = 0: R' = RL[433 - 255] = 178, G' = RL[120 - 255] = 0 and
    // B' = RL[481 - 255] = 226 before the k scaling.
    ycckModel(255, 0, 0, 256, rgb, pre);
    EXPECT_EQ(pre[0], 178);
    EXPECT_EQ(pre[1], 0);
    EXPECT_EQ(pre[2], 226);
    kavro_output::ycckToRgb(range, 255, 0, 0, 255, rgb);
    EXPECT_EQ(rgb[0], (178 * 255) >> 8);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], (226 * 255) >> 8);
    // k = 255 with a clamped R' of 255 gives 254.
    kavro_output::ycckToRgb(range, 0, 0, 0, 255, rgb);
    EXPECT_EQ(rgb[0], 254);
    // Every input against the formula written with exact floors.
    for (int y = 0; y < 256; y += 3)
        for (int cb = 0; cb < 256; cb += 5)
            for (int cr = 0; cr < 256; cr += 7)
                for (int k : {0, 1, 128, 254, 255}) {
                    int want[3];
                    ycckModel(y, cb, cr, k, want);
                    kavro_output::ycckToRgb(range, y, cb, cr, k, rgb);
                    ASSERT_EQ(rgb[0], want[0]);
                    ASSERT_EQ(rgb[1], want[1]);
                    ASSERT_EQ(rgb[2], want[2]);
                }
    // CMYK: the exact truncated division for every c and k; c = k = 255 is 255, k = 0 black.
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 256; ++k) {
            kavro_output::cmykToRgb(c, c, c, k, rgb);
            ASSERT_EQ(rgb[0], c * k / 255);
        }
}

// Resampled output (the four-point rule) of every family and its enlargement (RGB
// only): each pixel equals the model over the full-size picture, whole image and
// cover crop, in every format the resampling writer lays out; the others are refused.
TEST(JpegRgbFamily, ResampledOutputsEqualTheFourPointModel) {
    struct Size {
        int tw, th;
        uint32_t options;
    };
    const Size kSizesOut[] = {{50, 37, 0x700}, {33, 40, 0x700}, {64, 25, 0x700}, {40, 30, 0x300}, {40, 40, 0x300}, {97, 71, 0x700},
                              {64, 97, 0x700}, {130, 48, 0x700}};
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = 64;
        f.height = 48;
        f.h[0] = f.v[0] = 2;
        f.seed = 99;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        Samples s;
        ASSERT_TRUE(oracleSamples(jpeg, &s));
        const Picture full = rgbOf(s);
        for (const Size& z : kSizesOut) {
            const bool enlarge = z.tw > f.width || z.th > f.height;
            // The cover fit of 64 x 48 into 40 x 40 makes a 54 x 40 picture: a span
            // of 48 x 48 from column 8 goes onto the 40 x 40 request.
            const Picture src = z.options == 0x300 && z.tw == 40 && z.th == 40 ? crop(full, 8, 0, 48, 48) : full;
            const Picture want = fourPoint(src, z.tw, z.th);
            for (uint32_t format = 0; format < 20; ++format) {
                DecodeResult r = decodeTo(jpeg, z.tw, z.th, format, z.options);
                const bool produced = contains(kResampled, format) && (family == Family::kRgb || !enlarge);
                const std::string what = describe(f) + " to " + std::to_string(z.tw) + "x" + std::to_string(z.th) +
                                         " format " + std::to_string(format);
                if (!produced) {
                    EXPECT_EQ(r.result, 0) << what;
                    if (r.result == 0) {
                        EXPECT_EQ(r.error, KAVROFENK_ERR_DECODER_SETUP) << what;
                    }
                    continue;
                }
                ASSERT_EQ(r.result, 1) << what << " error " << r.error;
                EXPECT_EQ(r.pixels, layout(want, format)) << what;
            }
        }
    }
}

// A cover fit whose picture has the image's size writes the centred span at full
// size: 64 x 48 into 40 x 48 keeps columns 12 to 51.
TEST(JpegRgbFamily, FullSizeCoverCropWritesTheCentredSpan) {
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = 64;
        f.height = 48;
        f.h[0] = 2;
        f.seed = 77;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        Samples s;
        ASSERT_TRUE(oracleSamples(jpeg, &s));
        const Picture want = crop(rgbOf(s), 12, 0, 40, 48);
        for (uint32_t format : family == Family::kRgb ? kRgbFullSize : kFourFullSize) {
            DecodeResult r = decodeTo(jpeg, 40, 48, format, 0x300);
            ASSERT_EQ(r.result, 1) << describe(f) << " format " << format;
            EXPECT_EQ(r.pixels, layout(want, format)) << describe(f) << " format " << format;
        }
    }
}

// Requests at or below half the image go through the scaled decode (1/2 to 1/8 in
// the inverse DCT) and then these drivers: every family and layout decodes inside its
// buffer or fails cleanly.
TEST(JpegRgbFamily, ScaledDecodesStayInsideTheBuffer) {
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        for (int lead : {1, 2}) {
            Fixture f;
            f.family = family;
            f.width = 130;
            f.height = 97;
            f.h[0] = f.v[0] = lead;
            f.seed = 3;
            std::vector<uint8_t> jpeg = encodeFixture(f);
            for (auto size : {std::pair<int, int>{65, 49}, {33, 25}, {17, 13}, {9, 7}, {40, 40}}) {
                for (uint32_t format : {7u, 0u, 2u, 18u}) {
                    for (int32_t mode : {0, 1}) {
                        DecodeOptions o;
                        o.format = format;
                        o.options = size.first == 40 ? 0x300 : 0;
                        o.mode = mode;
                        DecodeResult r = decode(jpeg, size.first, size.second, o);
                        EXPECT_TRUE(r.result == 1 || (r.result == 0 && r.error != 0))
                            << describe(f) << " " << size.first << "x" << size.second << " format " << format;
                    }
                }
            }
        }
    }
}

// A four-component image asked for a picture larger than the decoded image fails
// cleanly instead of leaving rows and pixels of the buffer unwritten.
TEST(JpegRgbFamily, FourComponentOutputLargerThanTheImageFailsCleanly) {
    for (Family family : {Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = 20;
        f.height = 12;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        for (auto size : {std::pair<int, int>{40, 24}, {21, 12}, {20, 13}}) {
            DecodeResult r = decodeTo(jpeg, size.first, size.second, KAVROFENK_FORMAT_RGBA8888, 0x700);
            EXPECT_EQ(r.result, 0) << describe(f) << " " << size.first << "x" << size.second;
            EXPECT_EQ(r.error, KAVROFENK_ERR_DECODER_SETUP);
        }
    }
}

// The enlarging RGB driver handles every target row of a source row in one call and
// always moves on: a single source row stretched over hundreds of rows, and one
// column over many, come out whole and equal the model.
TEST(JpegRgbFamily, UpscaleLoopAlwaysAdvances) {
    struct Case {
        int w, h, tw, th;
    };
    for (const Case& c : {Case{3, 1, 5, 400}, Case{1, 1, 300, 7}, Case{2, 2, 2, 255}, Case{5, 3, 7, 5}}) {
        Fixture f;
        f.width = c.w;
        f.height = c.h;
        f.seed = static_cast<uint32_t>(c.th);
        std::vector<uint8_t> jpeg = encodeFixture(f);
        Samples s;
        ASSERT_TRUE(oracleSamples(jpeg, &s));
        DecodeResult r = decodeTo(jpeg, c.tw, c.th, KAVROFENK_FORMAT_RGBA8888, 0x700);
        ASSERT_EQ(r.result, 1) << c.tw << "x" << c.th;
        EXPECT_EQ(r.pixels, packRgb(fourPoint(rgbOf(s), c.tw, c.th), KAVROFENK_FORMAT_RGBA8888)) << c.tw << "x" << c.th;
    }
}

// ---- region decoding --------------------------------------------------------------

struct RegionResult {
    int result = 0, error = 0;
    std::vector<uint8_t> pixels;
};

RegionResult decodeRegion(const std::vector<uint8_t>& jpeg, int w, int h, uint32_t format, int rx, int ry, int rw,
                          int rh, uint32_t options = 0) {
    RegionResult r;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, options);
    if (ctx == nullptr) return r;
    ctx->regionMode = 1;
    ctx->regionX = rx;
    ctx->regionY = ry;
    ctx->regionWidth = rw;
    ctx->regionHeight = rh;
    // The buffer holds the region alone, in every layout.
    GuardedBuffer buffer(outputBytes(format, rw, rh));
    r.result = KAVROFENK_DecodeJPEG(ctx, buffer.data(), w, h);
    r.error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
    r.pixels = buffer.bytes();
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return r;
}


// A full-size region decode writes the region's pixels of the picture: the
// region's rows only, from the region's column on, for odd and MCU-unaligned
// columns too.
TEST(JpegRgbFamily, FullSizeRegionIsTheRegionOfThePicture) {
    struct Region {
        int x, y, w, h;
    };
    const Region kRegions[] = {{0, 0, 96, 64}, {21, 5, 30, 20}, {37, 17, 40, 33}, {64, 32, 32, 32}, {1, 1, 9, 6}};
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        for (int lead : {1, 2}) {
            Fixture f;
            f.family = family;
            f.width = 96;
            f.height = 64;
            f.h[0] = f.v[0] = lead;
            f.seed = 5;
            std::vector<uint8_t> jpeg = encodeFixture(f);
            Samples s;
            ASSERT_TRUE(oracleSamples(jpeg, &s));
            const Picture full = rgbOf(s);
            for (const Region& g : kRegions) {
                for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_BGRA8888, KAVROFENK_FORMAT_RGB565}) {
                    RegionResult r = decodeRegion(jpeg, 96, 64, format, g.x, g.y, g.w, g.h);
                    const std::string what = describe(f) + " region " + std::to_string(g.x) + "," +
                                             std::to_string(g.y) + " format " + std::to_string(format);
                    ASSERT_EQ(r.result, 1) << what << " error " << r.error;
                    EXPECT_EQ(r.pixels, packRgb(crop(full, g.x, g.y, g.w, g.h), format)) << what;
                }
            }
        }
    }
}

// A resampled region decode follows the four-point rule over the whole span with its
// columns taken from the region's column of the decoded rows (every family reads
// from regionX itself while that lies in the first four MCUs), and writes the
// region's rows: target rows regionY on, at most regionHeight of them, each at most
// regionWidth wide. (The regions here need no column beyond the decoded rows, which
// hold the region's width and 16 more columns.)
TEST(JpegRgbFamily, ResampledRegionEqualsTheModelOfTheRule) {
    struct Region {
        int x, y, w, h;
    };
    const Region kRegions[] = {{5, 3, 40, 20}, {0, 0, 80, 56}, {3, 10, 17, 9}, {12, 50, 24, 6}};
    const int sw = 96, sh = 64, tw = 80, th = 56;
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = sw;
        f.height = sh;
        f.seed = 21;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        Samples s;
        ASSERT_TRUE(oracleSamples(jpeg, &s));
        const Picture full = rgbOf(s);
        for (const Region& g : kRegions) {
            Picture want;
            want.width = g.w;
            want.height = g.h;
            want.components = 3;
            for (int k = 0; k < 3; ++k) want.c[k].resize(static_cast<size_t>(g.w) * g.h);
            for (int j = 0; j < g.h; ++j) {
                const int64_t t = g.y + j;
                const int y1 = static_cast<int>(((sh >> 2) + t * sh) / th), y2 = static_cast<int>((((3 * sh) >> 2) + t * sh) / th);
                for (int i = 0; i < g.w; ++i) {
                    const int x1 = g.x + static_cast<int>(((sw >> 2) + int64_t{i} * sw) / tw);
                    const int x2 = g.x + static_cast<int>((((3 * sw) >> 2) + int64_t{i} * sw) / tw);
                    for (int k = 0; k < 3; ++k)
                        want.c[k][static_cast<size_t>(j) * g.w + i] = static_cast<uint8_t>(
                            (full.at(k, x1, y1) + full.at(k, x2, y1) + full.at(k, x1, y2) + full.at(k, x2, y2)) >> 2);
                }
            }
            for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565}) {
                RegionResult r = decodeRegion(jpeg, tw, th, format, g.x, g.y, g.w, g.h, 0x700);
                const std::string what = describe(f) + " region " + std::to_string(g.x) + "," + std::to_string(g.y) +
                                         " " + std::to_string(g.w) + "x" + std::to_string(g.h);
                ASSERT_EQ(r.result, 1) << what << " error " << r.error;
                const std::vector<uint8_t> expected = packRgb(want, format);
                size_t first = 0;
                while (first < expected.size() && first < r.pixels.size() && expected[first] == r.pixels[first]) ++first;
                EXPECT_EQ(r.pixels, expected) << what << " first difference at byte " << first << " of "
                                              << expected.size();
            }
        }
    }
}

// Region decodes in the YUV layouts and through the resampler, with odd and large
// region columns: the rows are read only inside the decoded row and the accumulator
// row (odd regionX in I420 and NV21 shifts the row by one entry), nothing is written
// outside the region's buffer, and the decode ends cleanly.
TEST(JpegRgbFamily, OddRegionXAndRegionColumnStartsStayInsideTheRow) {
    struct Region {
        int x, y, w, h;
    };
    const Region kRegions[] = {{1, 1, 80, 30}, {21, 3, 11, 9}, {79, 7, 1, 5}, {33, 0, 47, 56}, {63, 11, 17, 41}};
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = 96;
        f.height = 64;
        f.h[0] = 2;
        f.seed = 8;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        for (const Region& g : kRegions) {
            for (uint32_t format : {2u, 18u, 7u, 0u}) {
                for (auto size : {std::pair<int, int>{96, 64}, {80, 56}}) {
                    RegionResult r = decodeRegion(jpeg, size.first, size.second, format, g.x, g.y, g.w, g.h, 0x700);
                    EXPECT_TRUE(r.result == 0 || r.result == 1) << describe(f);
                    if (size.first == 96 && format != 7 && format != 0) {
                        // Full-size YUV region rows: the region's luma and the chroma
                        // of each pair's first pixel.
                        EXPECT_EQ(r.result, 1) << describe(f) << " format " << format;
                    }
                }
            }
        }
    }
}

// ---- corpus, bad input ------------------------------------------------------------

// Every RGB, CMYK and YCCK file of the corpus decodes at full size exactly like the
// model over libjpeg-turbo's samples (a file the corpus lists as disabled only has to
// end cleanly).
TEST(JpegRgbFamily, CorpusFilesOfTheseColourSpacesDecode) {
    KAVRO_REQUIRE_CORPUS();
    std::vector<std::string> disabled;
    {
        std::vector<uint8_t> list;
        std::string dir = kavro_test::corpusFiles("jpeg", ".jpg").empty()
                              ? std::string()
                              : kavro_test::corpusFiles("jpeg", ".jpg")[0].substr(
                                    0, kavro_test::corpusFiles("jpeg", ".jpg")[0].find_last_of('/') + 1);
        if (kavro_test::readFile(dir + "disabled.list", &list)) {
            std::string text(list.begin(), list.end()), line;
            for (char ch : text) {
                if (ch == '\n') {
                    if (!line.empty() && line[0] != '#') disabled.push_back(line.substr(line.find_last_of('/') + 1));
                    line.clear();
                } else {
                    line += ch;
                }
            }
        }
    }
    int decoded = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(path, &jpeg));
        OracleInfo info = oracleInfo(jpeg);
        if (!info.ok || (info.colorSpace != JCS_RGB && info.colorSpace != JCS_CMYK && info.colorSpace != JCS_YCCK))
            continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        bool isDisabled = false;
        for (const std::string& d : disabled) isDisabled = isDisabled || d == name;
        if (isDisabled) {
            DecodeResult r = decodeTo(jpeg, info.width, info.height, KAVROFENK_FORMAT_RGBA8888);
            EXPECT_TRUE(r.result == 0 || r.result == 1) << name;
            continue;
        }
        expectFullSize(jpeg, name, familyOf(info.colorSpace));
        ++decoded;
    }
    EXPECT_GE(decoded, 3);
}

// Truncated and damaged RGB, CMYK and YCCK streams end with result 0 or 1, never a
// crash, a hang or a write outside the buffer.
TEST(JpegRgbFamily, BadInputAndTruncationsEndCleanly) {
    for (Family family : {Family::kRgb, Family::kCmyk, Family::kYcck}) {
        Fixture f;
        f.family = family;
        f.width = 40;
        f.height = 24;
        f.h[0] = f.v[0] = 2;
        f.restart = 2;
        std::vector<uint8_t> jpeg = encodeFixture(f);
        std::mt19937 rng(4);
        for (size_t cut = 2; cut < jpeg.size(); cut += 1 + jpeg.size() / 97) {
            std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            for (uint32_t format : {7u, 2u}) {
                DecodeResult r = decodeTo(part, 40, 24, format);
                EXPECT_TRUE(r.result == 0 || r.result == 1) << describe(f) << " cut " << cut;
                DecodeResult q = decodeTo(part, 30, 18, format);
                EXPECT_TRUE(q.result == 0 || q.result == 1) << describe(f) << " cut " << cut;
            }
        }
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> bad = jpeg;
            for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
            DecodeResult r = decodeTo(bad, 40, 24, 7);
            EXPECT_TRUE(r.result == 0 || r.result == 1) << describe(f);
        }
    }
    // Four components without an Adobe marker have no colour space: refused.
    Fixture f;
    f.family = Family::kCmyk;
    f.width = 16;
    f.height = 16;
    std::vector<uint8_t> jpeg = encodeFixture(f);
    for (size_t i = 2; i + 16 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xEE) {
            const size_t len = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
            jpeg.erase(jpeg.begin() + static_cast<long>(i), jpeg.begin() + static_cast<long>(i + 2 + len));
            break;
        }
    }
    DecodeResult r = decodeTo(jpeg, 16, 16, 7);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.error, 0);
}

}  // namespace
