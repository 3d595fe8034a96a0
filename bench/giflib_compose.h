// The composition a caller of giflib has to write: every frame of an animated
// GIF slurped by giflib and composed onto an RGBA canvas. Header-only, shared
// by the GIF decode benchmarks.
#pragma once

#include <gif_lib.h>

#include "tests/support/giflib_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavro_bench {

// Keeps the composed pixels observable.
inline volatile uint32_t giflibSink;

// giflib: slurp, then compose each frame onto an RGBA canvas by the GIF89a
// rules (disposal of the previous frame, transparency, local tables).
inline int decodeGiflib(const std::vector<uint8_t>& bytes) {
    kavro_giflib::detail::Source m{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, kavro_giflib::detail::readMemory, &error);
    if (gif == nullptr) return -1;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return -1;
    }
    uint32_t sink = 0;
    const int sw = gif->SWidth, sh = gif->SHeight;
    std::vector<uint32_t> canvas(size_t(sw) * sh, 0), saved;
    int prevDisposal = 0, px = 0, py = 0, pw = 0, ph = 0;
    for (int n = 0; n < gif->ImageCount; ++n) {
        const SavedImage& s = gif->SavedImages[n];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, n, &gcb);
        // The previous frame's disposal.
        if (prevDisposal == DISPOSE_BACKGROUND || prevDisposal == DISPOSE_PREVIOUS) {
            for (int y = py; y < py + ph; ++y) {
                uint32_t* row = canvas.data() + size_t(y) * sw;
                if (prevDisposal == DISPOSE_BACKGROUND) {
                    std::fill(row + px, row + px + pw, 0u);
                } else {
                    std::memcpy(row + px, saved.data() + size_t(y - py) * pw, size_t(pw) * 4);
                }
            }
        }
        const GifImageDesc& desc = s.ImageDesc;
        const int x0 = std::min(desc.Left, sw), y0 = std::min(desc.Top, sh);
        const int x1 = std::min(desc.Left + desc.Width, sw), y1 = std::min(desc.Top + desc.Height, sh);
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            saved.resize(size_t(x1 - x0) * (y1 - y0));
            for (int y = y0; y < y1; ++y) {
                std::memcpy(saved.data() + size_t(y - y0) * (x1 - x0), canvas.data() + size_t(y) * sw + x0,
                            size_t(x1 - x0) * 4);
            }
        }
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        uint32_t lut[256] = {0};
        for (int i = 0; map != nullptr && i < map->ColorCount && i < 256; ++i) {
            const GifColorType& c = map->Colors[i];
            lut[i] = 0xFF000000u | uint32_t(c.Blue) << 16 | uint32_t(c.Green) << 8 | c.Red;
        }
        const int ti = gcb.TransparentColor;
        for (int y = y0; y < y1; ++y) {
            const GifByteType* src = s.RasterBits + size_t(y - desc.Top) * desc.Width - desc.Left;
            uint32_t* row = canvas.data() + size_t(y) * sw;
            if (ti < 0) {
                for (int x = x0; x < x1; ++x) row[x] = lut[src[x]];
            } else {
                for (int x = x0; x < x1; ++x) {
                    if (src[x] != ti) row[x] = lut[src[x]];
                }
            }
        }
        // canvas now holds the frame as shown.
        sink = sink + canvas[size_t(n) % canvas.size()];
        prevDisposal = gcb.DisposalMode;
        px = x0, py = y0, pw = x1 - x0, ph = y1 - y0;
    }
    giflibSink = sink;
    const int frames = gif->ImageCount;
    DGifCloseFile(gif, &error);
    return frames;
}

}  // namespace kavro_bench
