// A small BMP writer for the demo: 24-bit bottom-up files of RGBA pixels.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kavro_demo {

// Builds the whole BMP in memory, then writes it with one stream call. The two append helpers emit
// integers low byte first whatever the host's byte order, and writeBmp uses them for the 54 header
// bytes that precede the pixel rows.
inline void bmpPut16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void bmpPut32(std::vector<uint8_t>& v, uint32_t x) {
    bmpPut16(v, x & 0xFFFF);
    bmpPut16(v, x >> 16);
}

// A 24-bit bottom-up BMP of RGBA pixels.
inline bool writeBmp(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    // BMP rows fill whole multiples of four bytes: w = 5 gives 15 pixel bytes, and (15 + 3) & ~3 =
    // 16.
    const uint32_t stride = (3u * static_cast<uint32_t>(w) + 3u) & ~3u;
    std::vector<uint8_t> f = {'B', 'M'};
    bmpPut32(f, 54 + stride * static_cast<uint32_t>(h));
    bmpPut32(f, 0);
    bmpPut32(f, 54);
    bmpPut32(f, 40);
    bmpPut32(f, static_cast<uint32_t>(w));
    bmpPut32(f, static_cast<uint32_t>(h));
    bmpPut16(f, 1);
    bmpPut16(f, 24);
    for (int i = 0; i < 6; ++i) bmpPut32(f, 0);
    for (int y = h - 1; y >= 0; --y) {
        size_t start = f.size();
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * w + x)];
            // Stored as blue, green, red; the alpha byte is dropped.
            f.insert(f.end(), {p[2], p[1], p[0]});
        }
        // Zero-fills the row's padding up to the stride.
        f.resize(start + stride, 0);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return static_cast<bool>(out);
}

}  // namespace kavro_demo
