// Decoding a GIF in memory with giflib (the independent oracle) into its frames,
// their metadata and the composited screen after each frame. Header-only, for
// the oracle tests and the benchmarks (which link giflib).
#pragma once

#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kavro_giflib {

// The default `transparent` of -1 equals no pixel index, so a frame without a graphics control
// block is drawn fully opaque.
struct DecodedFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;  // R, G, B of the colour map in force
    bool localTable = false;
    int disposal = 0, delay = 0, transparent = -1;
    std::vector<uint8_t> screen;  // RGBA after this frame is shown (alpha 0: never painted)
};

// If giflib rejects the data, `ok` stays false and `frames` empty. `loopCount` stays -1 when no
// loop extension is found, which keeps that case apart from a stored 0.
struct DecodedGif {
    bool ok = false;
    int width = 0, height = 0, loopCount = -1;
    std::vector<DecodedFrame> frames;
};

namespace detail {
// The read position `at` never passes `size`, so the subtraction in readMemory cannot wrap.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
};
inline int readMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<Source*>(gif->UserData);
    // Hands over what is left when less than `n` remains: with size 10, at 8 and n 5 it copies 2
    // bytes. The short count tells giflib that the input has ended.
    size_t take = s->size - s->at < static_cast<size_t>(n) ? s->size - s->at : static_cast<size_t>(n);
    std::memcpy(out, s->data + s->at, take);
    s->at += take;
    return static_cast<int>(take);
}
}  // namespace detail

inline DecodedGif decode(const std::vector<uint8_t>& bytes) {
    DecodedGif result;
    // giflib keeps a pointer to this local, so it has to live until DGifCloseFile.
    detail::Source source{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, detail::readMemory, &error);
    if (gif == nullptr) return result;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return result;
    }
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    // The canvas starts fully transparent; the GIF's background colour is not painted.
    std::vector<uint8_t> screen(static_cast<size_t>(result.width) * result.height * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        DecodedFrame f;
        f.left = image.ImageDesc.Left;
        f.top = image.ImageDesc.Top;
        f.width = image.ImageDesc.Width;
        f.height = image.ImageDesc.Height;
        f.indices.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(f.width) * f.height);
        // A frame's own colour map takes precedence over the global one. With neither, the palette
        // stays empty and the bounds check below skips every pixel.
        const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        f.localTable = image.ImageDesc.ColorMap != nullptr;
        if (map != nullptr) {
            for (int c = 0; c < map->ColorCount; ++c) {
                f.palette.push_back(map->Colors[c].Red);
                f.palette.push_back(map->Colors[c].Green);
                f.palette.push_back(map->Colors[c].Blue);
            }
        }
        GraphicsControlBlock gcb;
        // Without a graphics control block this call fails and the defaults of the frame remain.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.disposal = gcb.DisposalMode;
            f.delay = gcb.DelayTime;
            f.transparent = gcb.TransparentColor;
        }
        // The loop count sits in the sub-block after the application block, so blocks are examined
        // in pairs. It is little-endian: bytes 5 and 1 give 5 + 256 = 261.
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& app = image.ExtensionBlocks[e];
            const ExtensionBlock& sub = image.ExtensionBlocks[e + 1];
            if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount >= 3) {
                result.loopCount = sub.Bytes[1] | (sub.Bytes[2] << 8);
            }
        }
        // Saved before drawing, because DISPOSE_PREVIOUS has to bring back the canvas as it was
        // without this frame.
        std::vector<uint8_t> before = screen;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                int sx = f.left + x, sy = f.top + y;
                int index = f.indices[static_cast<size_t>(y) * f.width + x];
                // Parts of a frame beyond the screen are clipped, and transparent pixels leave
                // what earlier frames painted.
                if (sx >= result.width || sy >= result.height || index == f.transparent) continue;
                // Skips indices the colour map does not cover. A 4-colour map has 12 bytes, so
                // index 3 ends at byte 11 and is drawn, while index 4 would need byte 14.
                if (static_cast<size_t>(index) * 3 + 2 >= f.palette.size()) continue;
                uint8_t* p = &screen[(static_cast<size_t>(sy) * result.width + sx) * 4];
                p[0] = f.palette[3 * index], p[1] = f.palette[3 * index + 1], p[2] = f.palette[3 * index + 2];
                p[3] = 255;
            }
        }
        // The snapshot precedes disposal, which changes only the canvas the next frame is drawn
        // on.
        f.screen = screen;
        // Clears the frame's rectangle to transparent black, clipped to the screen, rather than to
        // the background colour.
        if (f.disposal == DISPOSE_BACKGROUND) {
            for (int y = f.top; y < f.top + f.height && y < result.height; ++y) {
                for (int x = f.left; x < f.left + f.width && x < result.width; ++x) {
                    std::memset(&screen[(static_cast<size_t>(y) * result.width + x) * 4], 0, 4);
                }
            }
        } else if (f.disposal == DISPOSE_PREVIOUS) {
            screen = before;
        }
        // The move comes last because the disposal code still reads the frame's position and size.
        result.frames.push_back(std::move(f));
    }
    result.ok = true;
    DGifCloseFile(gif, &error);
    return result;
}

// PSNR of the R, G, B channels of two RGBA images of the same size (99 when equal).
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Images of different sizes, or empty ones, score 0, the worst match, instead of raising an
    // error.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    // Identical images would divide by zero below.
    if (sum == 0) return 99.0;
    // Peak squared over the mean squared error, in decibels. If every colour channel is off by 1,
    // the mean is 1 and the result is about 48.1.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

}  // namespace kavro_giflib
