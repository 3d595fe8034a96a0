// Demo step: decode animated GIFs frame by frame with the exported decoder
// interface and write what they show as PNG files.
//
// It decodes the GIF the encode step wrote (if any) and every GIF named on
// the command line. For each, NAME-frames/frame-NNN.png holds the frames at
// full size (the first 60), and NAME-sheet.png a contact sheet of up to 48
// frames, each decoded fitted into a 160 x 160 cell over a checkerboard
// that shows where a frame is transparent.
#include "demo_registry.h"
#include "png_writer.h"

#include <kavro_agif_decoder.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int kCell = 160, kGap = 4, kColumns = 8, kSheetFrames = 48, kFrameFiles = 60;

bool looksLikeGif(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char magic[4] = {0};
    bool gif = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "GIF8", 4) == 0;
    std::fclose(f);
    return gif;
}

std::string baseName(const std::string& path) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The decoder's 32-bit pixels hold the bytes R, G, B, A in memory order.
std::vector<uint8_t> asBytes(const std::vector<uint32_t>& pixels, size_t count) {
    std::vector<uint8_t> rgba(count * 4);
    std::memcpy(rgba.data(), pixels.data(), rgba.size());
    return rgba;
}

// Full-size frames as PNG files; the number of frames decoded, -1 on failure.
int writeFrames(const std::string& gif, const std::string& dir, int* delayTotal, int* width, int* height) {
    DecInfo* d = KavroAGIFDecInitHandle(gif.c_str());
    if (d == nullptr) return -1;
    *width = KavroAGIFDecGetWidth(d);
    *height = KavroAGIFDecGetHeight(d);
    *delayTotal = KavroAGIFDecGetDelayTime(d);
    mkdir(dir.c_str(), 0755);
    std::vector<uint32_t> frame(static_cast<size_t>(*width) * *height);
    int frames = 0;
    for (int r = AGIF_DECODE_MORE; r == AGIF_DECODE_MORE;) {
        r = KavroAGIFDecDecodeFrame(d, frame.data(), *width, *height);
        if (r == AGIF_DECODE_ERROR) break;
        if (frames < kFrameFiles) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%03d.png", frames);
            demo_png::writeRgba(dir + name, asBytes(frame, frame.size()).data(), *width, *height);
        }
        ++frames;
    }
    KavroAGIFDecFinish(d);
    return frames;
}

// A contact sheet: each frame decoded fitted into a cell, drawn over a
// checkerboard. The number of frames on it.
int writeSheet(const std::string& gif, const std::string& path, int frames) {
    DecInfo* d = KavroAGIFDecInitHandle(gif.c_str());
    if (d == nullptr) return 0;
    const int shown = frames < kSheetFrames ? frames : kSheetFrames;
    const int columns = shown < kColumns ? shown : kColumns, rows = (shown + kColumns - 1) / kColumns;
    const int sw = kGap + columns * (kCell + kGap), sh = kGap + rows * (kCell + kGap);
    std::vector<uint8_t> sheet(static_cast<size_t>(sw) * sh * 4, 255);
    std::vector<uint32_t> cell(static_cast<size_t>(kCell) * kCell);
    for (int n = 0; n < shown; ++n) {
        if (KavroAGIFDecDecodeFrame(d, cell.data(), kCell, kCell) == AGIF_DECODE_ERROR) break;
        const int ow = d->outputWidth, oh = d->outputHeight;
        const int x0 = kGap + (n % kColumns) * (kCell + kGap) + (kCell - ow) / 2;
        const int y0 = kGap + (n / kColumns) * (kCell + kGap) + (kCell - oh) / 2;
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                const uint32_t v = cell[static_cast<size_t>(y) * kCell + x];  // rows kCell apart
                const uint32_t alpha = v >> 24;
                const int check = ((x / 8 + y / 8) % 2) ? 200 : 240;
                uint8_t* p = &sheet[(static_cast<size_t>(y0 + y) * sw + x0 + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    const uint32_t s = (v >> (8 * c)) & 0xFF;
                    p[c] = static_cast<uint8_t>((s * alpha + static_cast<uint32_t>(check) * (255 - alpha)) / 255);
                }
                p[3] = 255;
            }
        }
    }
    KavroAGIFDecFinish(d);
    return demo_png::writeRgba(path, sheet.data(), sw, sh) ? shown : 0;
}

}  // namespace

KAVRO_DEMO_STEP(demoGifDecode, 20, "decode: GIF frames as PNG files and a contact sheet") {
    std::vector<std::string> gifs;
    if (!context.lastGif.empty()) gifs.push_back(context.lastGif);
    for (const std::string& input : context.inputs) {
        if (input != context.lastGif && looksLikeGif(input)) gifs.push_back(input);
    }
    if (gifs.empty()) {
        std::printf("   no GIF to decode (name one on the command line)\n");
        return true;
    }
    bool ok = true;
    for (const std::string& gif : gifs) {
        const std::string name = baseName(gif);
        const std::string dir = context.outputDir + "/" + name + "-frames";
        int delay = 0, width = 0, height = 0;
        const int frames = writeFrames(gif, dir, &delay, &width, &height);
        if (frames <= 0) {
            std::printf("   %s: not a GIF this decoder opens\n", gif.c_str());
            ok = false;
            continue;
        }
        std::printf("   %s: %d frame(s) of %dx%d, %d ms in all\n", gif.c_str(), frames, width, height, delay);
        std::printf("   wrote %s/frame-000.png .. frame-%03d.png (full size)\n", dir.c_str(),
                    (frames < kFrameFiles ? frames : kFrameFiles) - 1);
        const std::string sheet = context.outputDir + "/" + name + "-sheet.png";
        const int onSheet = writeSheet(gif, sheet, frames);
        if (onSheet > 0) {
            std::printf("   wrote %s: %d frame(s) fitted into %dx%d cells\n", sheet.c_str(), onSheet, kCell, kCell);
        } else {
            ok = false;
        }
    }
    return ok;
}
