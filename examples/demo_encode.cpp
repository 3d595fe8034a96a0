// Demo steps: encode animated GIFs with the exported encoder interface.
//
// The first step always encodes an animation it draws itself (a sweeping colour
// field with a bouncing ball). Each input named NAME_WxH.rgba (raw RGBA_8888
// bytes, row after row, W x H x 4 bytes per frame, any number of frames back to
// back) becomes NAME.gif. Other inputs are left to the other demo steps.
//
// The second step encodes the drawn animation with each quantiser (Wu and
// NeuQuant), with automatic inter-frame transparency, on the calling thread and
// on the worker pool, and says how long each encode took.
#include "demo_registry.h"

#include <kavro_agif_encoder.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    bool ok = false;
    size_t bytes = 0;
};

struct Settings {
    int delayMs = 100;
    int dither = 0;
    int quality = 0;      // 0: the Wu quantiser; else NeuQuant with this sample factor
    int transparent = -1; // 0: automatic inter-frame transparency
    int workers = 0;      // 0: the calling thread; else the worker pool
};

bool writeFile(const std::string& path, const uint8_t* bytes, size_t length) {
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(bytes, 1, length, out) == length;
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    return ok;
}

// Encodes `frames` (RGBA, width x height each) to `path` through the memory sink.
Result encodeGif(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                 const Settings& settings) {
    Result result;
    AGIFEncHandle handle;
    KavroAGIFEncInitHandle(&handle);
    KavroAGIFEncSetDelay(&handle, settings.delayMs);
    KavroAGIFEncSetRepeat(&handle, 0);  // loop forever
    KavroAGIFEncSetDither(&handle, settings.dither);
    KavroAGIFEncSetTransparent(&handle, settings.transparent);
    if (settings.quality > 0) KavroAGIFEncSetQuality(&handle, settings.quality);
    if (settings.workers > 0) KavroAGIFEncSetMaxTaskTP(&handle, settings.workers);
    KavroAGIFEncSetSize(&handle, width, height);
    KavroAGIFEncSetWriteFunc(&handle, 2);
    bool ok = KavroAGIFEncStartArray(&handle) == 1;
    for (const auto& frame : frames) {
        auto* pixels = const_cast<uint8_t*>(frame.data());
        ok = ok && (settings.workers > 0
                        ? KavroAGIFEncAddFrameFast(&handle, pixels, KAVRO_AGIF_FORMAT_RGBA_8888, width, height)
                        : KavroAGIFEncAddFrame(&handle, pixels, KAVRO_AGIF_FORMAT_RGBA_8888, width, height)) == 1;
    }
    int32_t length = 0;
    uint8_t* gif = KavroAGIFEncFinishArray(&handle, &length, 1);
    if (gif == nullptr || !ok) {
        std::free(gif);
        return result;
    }
    result.ok = writeFile(path, gif, static_cast<size_t>(length));
    result.bytes = static_cast<size_t>(length);
    std::free(gif);
    return result;
}

std::vector<std::vector<uint8_t>> drawFrames(int width, int height, int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < count; ++t) {
        std::vector<uint8_t> f(static_cast<size_t>(width) * height * 4);
        double phase = 2.0 * 3.14159265358979 * t / count;
        int bx = static_cast<int>(width / 2 + (width / 3) * std::cos(phase));
        int by = static_cast<int>(height / 2 + (height / 3) * std::sin(2 * phase));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &f[(static_cast<size_t>(y) * width + x) * 4];
                int dx = x - bx, dy = y - by;
                if (dx * dx + dy * dy < 26 * 26) {
                    int shade = 255 - (dx * dx + dy * dy) / 4;
                    p[0] = static_cast<uint8_t>(shade), p[1] = static_cast<uint8_t>(shade * 3 / 4), p[2] = 40;
                } else {
                    p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.03 + phase));
                    p[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.04 - phase));
                    p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) * 0.02 + 2 * phase));
                }
                p[3] = 255;
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// NAME_WxH.rgba: the base name and the frame size, or false.
bool parseRawName(const std::string& path, std::string* name, int* width, int* height) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    const std::string suffix = ".rgba";
    if (base.size() <= suffix.size() || base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    base.resize(base.size() - suffix.size());
    size_t underscore = base.find_last_of('_');
    if (underscore == std::string::npos) return false;
    return std::sscanf(base.c_str() + underscore + 1, "%dx%d", width, height) == 2 && *width > 0 && *height > 0 &&
           (*name = base.substr(0, underscore), !name->empty());
}

bool readRawFrames(const std::string& path, int width, int height, std::vector<std::vector<uint8_t>>* frames) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    size_t frameBytes = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> frame(frameBytes);
    while (std::fread(frame.data(), 1, frameBytes, in) == frameBytes) frames->push_back(frame);
    bool clean = std::feof(in) && std::ftell(in) == static_cast<long>(frames->size() * frameBytes);
    std::fclose(in);
    return clean && !frames->empty();
}

}  // namespace

KAVRO_DEMO_STEP(demoEncode, 10, "encode: animated GIFs from drawn frames and raw RGBA inputs") {
    bool ok = true;
    const int width = 320, height = 240, count = 24;
    std::string path = context.outputDir + "/encoded-drawn.gif";
    Settings dithered;
    dithered.delayMs = 60;
    dithered.dither = 1;
    Result drawn = encodeGif(path, drawFrames(width, height, count), width, height, dithered);
    if (drawn.ok) {
        std::printf("   wrote %s: %d frames of %dx%d, 60 ms each, looping, dithered, %zu bytes\n", path.c_str(), count, width,
                    height, drawn.bytes);
        context.lastGif = path;
    } else {
        std::printf("   could not write %s\n", path.c_str());
        ok = false;
    }
    for (const std::string& input : context.inputs) {
        std::string name;
        int w = 0, h = 0;
        if (!parseRawName(input, &name, &w, &h)) continue;  // not a raw frame file
        std::vector<std::vector<uint8_t>> frames;
        if (!readRawFrames(input, w, h, &frames)) {
            std::printf("   %s: size is not a whole number of %dx%d RGBA frames\n", input.c_str(), w, h);
            ok = false;
            continue;
        }
        std::string out = context.outputDir + "/" + name + ".gif";
        Settings settings;
        settings.dither = 1;
        Result r = encodeGif(out, frames, w, h, settings);
        if (!r.ok) {
            std::printf("   could not encode %s\n", input.c_str());
            ok = false;
            continue;
        }
        std::printf("   wrote %s: %zu frame(s) of %dx%d from %s (dithered), %zu bytes\n", out.c_str(), frames.size(),
                    w, h, input.c_str(), r.bytes);
        context.lastGif = out;
    }
    return ok;
}

KAVRO_DEMO_STEP(demoEncodeVariants, 11, "encode: Wu and NeuQuant, automatic transparency, calling thread and worker pool") {
    const int width = 320, height = 240, count = 24;
    const auto frames = drawFrames(width, height, count);
    struct Variant {
        const char* file;
        const char* what;
        Settings settings;
    };
    auto make = [](int quality, int transparent, int workers) {
        Settings s;
        s.delayMs = 60;
        s.quality = quality;
        s.transparent = transparent;
        s.workers = workers;
        return s;
    };
    const Variant variants[] = {
        {"encoded-wu.gif", "Wu quantiser, calling thread", make(0, -1, 0)},
        {"encoded-neuquant.gif", "NeuQuant quantiser (quality 10), calling thread", make(10, -1, 0)},
        {"encoded-automatic.gif", "Wu, automatic transparency, calling thread", make(0, 0, 0)},
        {"encoded-wu-pool.gif", "Wu quantiser, 4 workers (same bytes as the calling thread)", make(0, -1, 4)},
        {"encoded-neuquant-pool.gif", "NeuQuant quantiser, 4 workers", make(10, -1, 4)},
        {"encoded-automatic-pool.gif", "Wu, automatic transparency, 4 workers (groups of 8)", make(0, 0, 4)},
    };
    bool ok = true;
    for (const Variant& v : variants) {
        std::string path = context.outputDir + "/" + v.file;
        auto begin = std::chrono::steady_clock::now();
        Result r = encodeGif(path, frames, width, height, v.settings);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        if (!r.ok) {
            std::printf("   could not write %s (%s)\n", path.c_str(), v.what);
            ok = false;
            continue;
        }
        std::printf("   wrote %s: %s, %d frames of %dx%d, %zu bytes in %.1f ms\n", path.c_str(), v.what, count, width,
                    height, r.bytes, ms);
    }
    return ok;
}
