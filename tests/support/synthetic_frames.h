// Deterministic RGBA frames for the encoder's tests, digests and benchmarks
// (header-only: integer arithmetic, the same bytes on every target).
#pragma once

#include <cstdint>
#include <vector>

namespace kavro_synthetic {

inline uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

// Natural-looking content: soft gradients, a few blurred discs that move with
// `t`, and mild noise, like a photo panning slowly. RGBA, alpha 255.
inline std::vector<uint8_t> naturalFrame(int width, int height, int t, uint32_t seed = 7) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    uint32_t noise = seed * 2654435761u + static_cast<uint32_t>(t);
    struct Disc { int cx, cy, r, R, G, B; };
    Disc discs[4] = {{width / 4 + 3 * t, height / 3, height / 5, 230, 180, 60},
                     {width / 2, height / 2 + 2 * t, height / 4, 40, 120, 210},
                     {3 * width / 4 - 2 * t, 2 * height / 3, height / 6, 200, 60, 80},
                     {width / 3 - t, 3 * height / 4, height / 7, 90, 200, 110}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sx = x + 2 * t;
            int r = 60 + (sx * 120) / (width + 1) + (y * 40) / (height + 1);
            int g = 90 + (y * 110) / (height + 1);
            int b = 150 - (sx * 70) / (width + 1) + ((sx / 7 + y / 5) % 9);
            for (const Disc& d : discs) {
                int dx = x - d.cx, dy = y - d.cy;
                int dist2 = dx * dx + dy * dy;
                int r2 = d.r * d.r;
                if (dist2 < r2) {
                    int w = 256 - (dist2 * 256) / r2;  // 256 at the centre, 0 at the rim
                    r = (r * (256 - w) + d.R * w) / 256;
                    g = (g * (256 - w) + d.G * w) / 256;
                    b = (b * (256 - w) + d.B * w) / 256;
                }
            }
            int n = static_cast<int>(nextRandom(&noise) % 9) - 4;
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
            p[0] = clamp(r + n);
            p[1] = clamp(g + n);
            p[2] = clamp(b + n);
            p[3] = 255;
        }
    }
    return out;
}

// `count` colours (count <= 255), each in its own quantiser cell (channel values
// that are multiples of 8 on a coarse lattice), laid out in stripes and blocks.
inline std::vector<uint8_t> distinctColourPalette(int count, uint32_t seed) {
    std::vector<uint8_t> palette;
    uint32_t state = seed;
    std::vector<bool> taken(32 * 32 * 32, false);
    while (static_cast<int>(palette.size()) < count * 3) {
        uint32_t cell = nextRandom(&state) % (32 * 32 * 32);
        if (taken[cell]) continue;
        taken[cell] = true;
        palette.push_back(static_cast<uint8_t>((cell >> 10) * 8));
        palette.push_back(static_cast<uint8_t>(((cell >> 5) & 31) * 8));
        palette.push_back(static_cast<uint8_t>((cell & 31) * 8));
    }
    return palette;
}

inline std::vector<uint8_t> paletteFrame(int width, int height, const std::vector<uint8_t>& palette, int t) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    int colours = static_cast<int>(palette.size() / 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int k = ((x + t) / 3 + (y / 2) * 7) % colours;
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = palette[3 * k];
            p[1] = palette[3 * k + 1];
            p[2] = palette[3 * k + 2];
            p[3] = 255;
        }
    }
    return out;
}

// RGBA to RGB_565 (little-endian 16-bit values), dropping the low bits.
inline std::vector<uint8_t> toRgb565(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out(rgba.size() / 2);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        uint16_t v = static_cast<uint16_t>(((rgba[4 * i] >> 3) << 11) | ((rgba[4 * i + 1] >> 2) << 5) | (rgba[4 * i + 2] >> 3));
        out[2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

// The RGBA frame an RGB_565 encoder sees: every channel's low bits cleared.
inline std::vector<uint8_t> as565Colours(std::vector<uint8_t> rgba) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] &= 0xF8;
        rgba[i + 1] &= 0xFC;
        rgba[i + 2] &= 0xF8;
    }
    return rgba;
}

}  // namespace kavro_synthetic
