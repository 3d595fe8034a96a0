/*
 * Works out, pixel by pixel, the bytes that the output stage should leave in a destination buffer.
 * upsampleByReplication() brings the component planes to full size, one of the three picture
 * models turns a span of that image into a ModelPicture, and expectedBuffer() lays the picture out
 * in the wanted format. Chroma for pixel pairs is kept apart from the per-pixel chroma, because
 * the models differ in how they derive it. Spans have to lie inside the image, since only the
 * plane lookup clamps its coordinates.
 */
#include "tests/jpeg/support/output_model.h"

#include <algorithm>

namespace jpeg_output_test {

namespace {

// C++ division truncates towards zero, which would round negative chroma terms the wrong way: -1 /
// 65536 is 0, while the floor is -1.
int floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int>(q);
}
uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// JFIF conversion in 16-bit fixed point, where 91881 / 65536 is about 1.402. Both green terms are
// summed before the one rounding; flooring them separately could be off by one. For Y 100, Cb 128,
// Cr 100, red is 100 + floor(-39.26) = 60 and green is 100 + floor(19.996) = 119.
void rgbOf(int y, int cb, int cr, int out[3]) {
    out[0] = clamp255(y + floorDiv(91881LL * (cr - 128), 65536));
    out[1] = clamp255(y + floorDiv(-22554LL * (cb - 128) - 46802LL * (cr - 128), 65536));
    out[2] = clamp255(y + floorDiv(116130LL * (cb - 128), 65536));
}

// Chroma starts at the neutral 128, so gray pictures need no further work on their pairs.
ModelPicture blank(int w, int h, bool gray) {
    ModelPicture p;
    p.w = w;
    p.h = h;
    p.gray = gray;
    size_t n = static_cast<size_t>(w) * h, pairs = static_cast<size_t>((w + 1) / 2) * h;
    p.y.assign(n, 0);
    p.cb.assign(n, 128);
    p.cr.assign(n, 128);
    p.pcb.assign(pairs, 128);
    p.pcr.assign(pairs, 128);
    return p;
}

// Leaves the pair chroma alone, so it has to be derived once the pixels are set.
void set(ModelPicture& p, int x, int y, int Y, int Cb, int Cr) {
    size_t i = static_cast<size_t>(y) * p.w + x;
    p.y[i] = static_cast<uint8_t>(Y);
    p.cb[i] = static_cast<uint8_t>(Cb);
    p.cr[i] = static_cast<uint8_t>(Cr);
}

// Run this after the last set(). With an odd width the last pair is a single pixel: width 5 has 3
// pairs, and pair 2 reads column 4, still inside the row.
void pairsFromFirstPixel(ModelPicture& p) {
    int pw = (p.w + 1) / 2;
    for (int y = 0; y < p.h; ++y)
        for (int k = 0; k < pw; ++k) {
            p.pcb[static_cast<size_t>(y) * pw + k] = p.Cb(2 * k, y);
            p.pcr[static_cast<size_t>(y) * pw + k] = p.Cr(2 * k, y);
        }
}

// Adding s / 2 samples at the middle of each target cell: 10 onto 4 picks 1, 3, 6 and 8. For k
// below d the result stays below s.
int nearest(int k, int s, int d) { return static_cast<int>((static_cast<int64_t>(k) * s + s / 2) / d); }

}  // namespace

FullImage upsampleByReplication(const std::vector<Plane>& planes, const uint8_t* h, const uint8_t* v, int maxH,
                                int maxV, int w, int height) {
    FullImage img;
    img.w = w;
    img.h = height;
    img.comps = static_cast<int>(planes.size());
    for (int k = 0; k < img.comps; ++k) {
        img.c[k].resize(static_cast<size_t>(w) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x)
                img.c[k][static_cast<size_t>(y) * w + x] =
                    planes[static_cast<size_t>(k)].at(x * h[k] / maxH, y * v[k] / maxV);
    }
    return img;
}

static void fromImage(const FullImage& img, ModelPicture& p, int x, int y, int sx, int sy) {
    // A gray image has no second or third component to read, so neutral chroma is put in instead.
    if (img.comps == 1) set(p, x, y, img.at(0, sx, sy), 128, 128);
    else set(p, x, y, img.at(0, sx, sy), img.at(1, sx, sy), img.at(2, sx, sy));
}

ModelPicture wholeModel(const FullImage& img, int x0, int y0, int w, int h, PairChroma pairs) {
    ModelPicture p = blank(w, h, img.comps == 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fromImage(img, p, x, y, x0 + x, y0 + y);
    pairsFromFirstPixel(p);
    // Replaces the first-pixel chroma for complete pairs only, so the lone last column of an odd
    // width keeps its own. The mean truncates: 51 and 52 give 51.
    if (pairs == PairChroma::kPairMean) {
        int pw = (w + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int k = 0; 2 * k + 1 < w; ++k) {
                p.pcb[static_cast<size_t>(y) * pw + k] = static_cast<uint8_t>((p.Cb(2 * k, y) + p.Cb(2 * k + 1, y)) >> 1);
                p.pcr[static_cast<size_t>(y) * pw + k] = static_cast<uint8_t>((p.Cr(2 * k, y) + p.Cr(2 * k + 1, y)) >> 1);
            }
    }
    return p;
}

ModelPicture fourPointModel(const FullImage& img, int x0, int y0, int sw, int sh, int tw, int th) {
    ModelPicture p = blank(tw, th, img.comps == 1);
    // Each target pixel averages the samples at one quarter and three quarters of its cell in both
    // directions. Halving 100 to 50 reads columns 0 and 1 for pixel 0, and 2 and 3 for pixel 1, a
    // plain 2 x 2 mean. When enlarging, the two positions can coincide, and that sample then
    // counts twice.
    for (int j = 0; j < th; ++j) {
        int ya = y0 + floorDiv((sh >> 2) + static_cast<int64_t>(j) * sh, th);
        int yb = y0 + floorDiv(((3 * sh) >> 2) + static_cast<int64_t>(j) * sh, th);
        for (int k = 0; k < tw; ++k) {
            int xa = x0 + floorDiv((sw >> 2) + static_cast<int64_t>(k) * sw, tw);
            int xb = x0 + floorDiv(((3 * sw) >> 2) + static_cast<int64_t>(k) * sw, tw);
            int mean[3];
            for (int c = 0; c < img.comps; ++c)
                mean[c] = (img.at(c, xa, ya) + img.at(c, xb, ya) + img.at(c, xa, yb) + img.at(c, xb, yb)) >> 2;
            if (img.comps == 1) set(p, k, j, mean[0], 128, 128);
            else set(p, k, j, mean[0], mean[1], mean[2]);
        }
    }
    // Pairs take the averaged chroma of their first pixel, not a new sample from the source.
    pairsFromFirstPixel(p);
    return p;
}

ModelPicture nearestModel(const FullImage& img, int x0, int y0, int sw, int sh, int tw, int th) {
    ModelPicture p = blank(tw, th, img.comps == 1);
    int pw = (tw + 1) / 2;
    for (int j = 0; j < th; ++j) {
        int sy = y0 + nearest(j, sh, th);
        for (int k = 0; k < tw; ++k) fromImage(img, p, k, j, x0 + nearest(k, sw, tw), sy);
        // Pairs are sampled from the source on their own grid, which can differ from the first
        // pixel's chroma: 10 columns onto 5 give pixel 4 column 9, but pair 2 of 3 gets (20 + 5) /
        // 3 = 8. Gray pictures skip this and keep 128.
        for (int k = 0; k < pw && img.comps == 3; ++k) {
            int sx = x0 + nearest(k, sw, pw);
            p.pcb[static_cast<size_t>(j) * pw + k] = img.at(1, sx, sy);
            p.pcr[static_cast<size_t>(j) * pw + k] = img.at(2, sx, sy);
        }
    }
    return p;
}

std::vector<uint8_t> expectedBuffer(uint32_t format, const ModelPicture& pic, int bufW, int bufH, int offX,
                                    int offY, uint8_t fill, uint32_t rotation) {
    // Bytes that the picture does not cover keep the fill, so comparing whole buffers also shows
    // stray writes into the margins.
    std::vector<uint8_t> out(bufferBytes(format, bufW, bufH), fill);
    const size_t wh = static_cast<size_t>(bufW) * bufH;
    const int cw = (bufW + 1) / 2, ch = (bufH + 1) / 2;
    for (int y = 0; y < pic.h; ++y) {
        for (int x = 0; x < pic.w; ++x) {
            int px = offX + x, py = offY + y;
            // The turn stays within the picture's own rectangle: with offX 1 and a width of 10,
            // column 0 lands on 10 and column 9 on 1.
            if (rotation == 8) {
                px = offX + pic.w - 1 - x;
                py = offY + pic.h - 1 - y;
            }
            size_t at = static_cast<size_t>(py) * bufW + px;
            int Y = pic.Y(x, y), Cb = pic.Cb(x, y), Cr = pic.Cr(x, y);
            int rgb[3];
            if (pic.gray) rgb[0] = rgb[1] = rgb[2] = Y;
            else rgbOf(Y, Cb, Cr, rgb);
            switch (format) {
                case 0:
                case 9: {
                    // Packed as 5-6-5 bits and stored low byte first: 255, 128, 0 gives 0xFC00,
                    // written as 00 FC.
                    int v = ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3);
                    out[2 * at] = static_cast<uint8_t>(v);
                    out[2 * at + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                case 7: out[4 * at] = rgb[0], out[4 * at + 1] = rgb[1], out[4 * at + 2] = rgb[2], out[4 * at + 3] = 255; break;
                case 8: out[4 * at] = rgb[2], out[4 * at + 1] = rgb[1], out[4 * at + 2] = rgb[0], out[4 * at + 3] = 255; break;
                case 5: out[4 * at] = 255, out[4 * at + 1] = rgb[0], out[4 * at + 2] = rgb[1], out[4 * at + 3] = rgb[2]; break;
                case 4: out[at] = static_cast<uint8_t>(Y); break;
                case 2:
                case 18:
                case 19:
                case 3:
                case 14:
                case 15: out[at] = static_cast<uint8_t>(Y); break;
                case 17: {
                    size_t pitch = static_cast<size_t>((2 * bufW + 3) & ~3);
                    // Two pixels share four bytes, with luma at 0 and 2, Cb at 1 and Cr at 3.
                    // Column 5 has base 8 and puts its luma at byte 10 of the row.
                    size_t base = static_cast<size_t>(py) * pitch + 4 * static_cast<size_t>(px / 2);
                    out[base + ((px & 1) ? 2 : 0)] = static_cast<uint8_t>(Y);
                    if ((x & 1) == 0) {
                        out[base + 1] = pic.pairCb(x / 2, y);
                        out[base + 3] = pic.pairCr(x / 2, y);
                        // The last pixel of an odd width has no partner, so its luma also fills
                        // the second slot: at width 5, bytes 8 and 10 are equal.
                        if (x + 1 == pic.w) out[base + 2] = static_cast<uint8_t>(Y);
                    }
                    break;
                }
                default: break;
            }
            // Chroma planes.
            if (format == 14 && (y & 1) == 0) {
                out[wh + static_cast<size_t>(py / 2) * bufW + px] = static_cast<uint8_t>(Cb);
                out[wh + static_cast<size_t>(bufW) * ch + static_cast<size_t>(py / 2) * bufW + px] = static_cast<uint8_t>(Cr);
            } else if (format == 15) {
                out[wh + at] = static_cast<uint8_t>(Cb);
                out[2 * wh + at] = static_cast<uint8_t>(Cr);
            } else if ((x & 1) == 0 && (format == 2 || format == 18 || format == 19 || format == 3)) {
                int k = x / 2, kx = px / 2;
                uint8_t u = pic.pairCb(k, y), v = pic.pairCr(k, y);
                if (format == 3) {
                    out[wh + static_cast<size_t>(py) * cw + kx] = u;
                    out[wh + static_cast<size_t>(cw) * bufH + static_cast<size_t>(py) * cw + kx] = v;
                } else if ((y & 1) == 0) {
                    if (format == 2) {
                        out[wh + static_cast<size_t>(py / 2) * cw + kx] = u;
                        out[wh + static_cast<size_t>(cw) * ch + static_cast<size_t>(py / 2) * cw + kx] = v;
                    } else {
                        // A row of interleaved chroma is 2 * cw bytes, 6 for a buffer width of 5.
                        // Format 18 stores Cr first, format 19 Cb first.
                        size_t base = wh + static_cast<size_t>(py / 2) * (2 * cw) + 2 * kx;
                        out[base + (format == 18 ? 1 : 0)] = u;
                        out[base + (format == 18 ? 0 : 1)] = v;
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace jpeg_output_test
