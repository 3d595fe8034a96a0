// JPEG images generated for the digest cases (deterministic coefficient blocks,
// entropy-coded with the example tables of the JPEG standard) and their decode into
// a buffer of the format's size.
#pragma once

#include "tests/jpeg/support/jpeg_builder.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <random>
#include <vector>

namespace kavro_digest_jpeg {

using namespace kavro_jpeg_test;

// An image of `comps` components (luma h0 x v0, chroma 1 x 1) whose blocks are drawn
// from a fixed random sequence; a restart marker every `restartInterval` MCUs when not 0.
inline std::vector<uint8_t> generated(int width, int height, int comps, int h0, int v0, uint32_t seed,
                                      int restartInterval = 0) {
    // One generator feeds the blocks in MCU, component and block order, so changing that order or
    // adding a draw changes the image a seed gives.
    std::mt19937 rng(seed);
    const int mcuW = 8 * (comps == 3 ? h0 : 1), mcuH = 8 * (comps == 3 ? v0 : 1);
    // Rounds up to whole MCUs: 45x29 with 2x2 luma has 16x16 MCUs, so 3 across and 2 down.
    const int mcusX = (width + mcuW - 1) / mcuW, mcusY = (height + mcuH - 1) / mcuH;
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    int pred[3] = {0, 0, 0};
    int mcu = 0;
    for (int my = 0; my < mcusY; ++my)
        for (int mx = 0; mx < mcusX; ++mx, ++mcu) {
            if (restartInterval != 0 && mcu > 0 && mcu % restartInterval == 0) {
                // Marker numbers cycle through 0 to 7. With an interval of 3, MCU 3 gets 0xD0 and
                // MCU 27 gets (9 - 1) & 7 = 0, so 0xD0 again.
                w.marker(static_cast<uint8_t>(0xD0 + ((mcu / restartInterval - 1) & 7)));
                // A decoder restarts DC prediction at zero after a restart marker, so the
                // differences coded here must start from zero too.
                pred[0] = pred[1] = pred[2] = 0;
            }
            for (int c = 0; c < comps; ++c) {
                // Gray images have one block per MCU whatever h0 and v0 say.
                int blocks = c == 0 && comps == 3 ? h0 * v0 : 1;
                for (int b = 0; b < blocks; ++b) {
                    Block block = randomBlock(rng, 15);
                    block[0] = static_cast<int16_t>(block[0] / 4);
                    for (int k = 1; k < 64; ++k) block[k] = static_cast<int16_t>(block[k] / 8);
                    encodeBlock(w, block.data(), &pred[c], dc, ac);
                }
            }
        }
    w.flush();
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2);
    if (restartInterval != 0) b.dri(restartInterval);
    if (comps == 3)
        b.sof(0xC0, width, height,
              {{1, static_cast<uint8_t>(h0), static_cast<uint8_t>(v0), 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    else
        b.sof(0xC0, width, height, {{1, 1, 1, 0}});
    // The chroma blocks were coded with the luma codes as well, so the scan header points every
    // component at table 0.
    b.standardLumaTables();
    if (comps == 3) b.sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    else b.sos({{1, 0, 0}});
    return b.raw(w.bytes).eoi().bytes;
}

inline size_t bytesOf(uint32_t format, int w, int h) {
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_RGBA8888: case KAVROFENK_FORMAT_BGRA8888: return 4 * W * H;
        case KAVROFENK_FORMAT_GRAY8: return W * H;
        // Chroma sides round up: 45x29 takes 1305 luma bytes plus 2 * 23 * 15 = 690, 1995 in all.
        case KAVROFENK_FORMAT_I420: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        case KAVROFENK_FORMAT_YUV444P: return 3 * W * H;
        default: return 0;
    }
}

inline bool decodeTo(const std::vector<uint8_t>& jpeg, uint32_t format, uint32_t options, int w, int h,
              std::vector<uint8_t>* out) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, options);
    if (ctx == nullptr) return false;
    // Replaces what `out` held, so a case can make only one such decode per digest. The buffer
    // keeps its contents even when the decode fails.
    out->assign(bytesOf(format, w, h), 0);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

}  // namespace kavro_digest_jpeg
