// Demo step: encode animated GIFs with the exported encoder interface.
//
// It always encodes an animation it draws itself (a sweeping colour field with a
// bouncing ball). Each input named NAME_WxH.rgba (raw RGBA_8888 bytes, row after
// row, W x H x 4 bytes per frame, any number of frames back to back) becomes
// NAME.gif. Other inputs are left to the other demo steps.
#include "demo_registry.h"

#include <kavro_agif_encoder.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Turns RGBA frames into looping GIFs, whether drawn here or read from raw files. Both routes end
// in encodeGif, which sets up an encoder handle, feeds it the frames, takes the finished GIF as a
// memory buffer and saves it. For raw inputs, parseRawName must supply the frame size first, since
// readRawFrames needs it to split the file. Each success stores its path in the context's lastGif,
// so later steps see the most recent one.
struct Result {
    bool ok = false;
    size_t bytes = 0;
};

// Encodes `frames` (RGBA, width x height each) to `path` through the memory sink.
Result encodeGif(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                 int delayMs, int dither) {
    // Starts as a failure with zero bytes, which is what the early return below hands back.
    Result result;
    AGIFEncHandle handle;
    KavroAGIFEncInitHandle(&handle);
    KavroAGIFEncSetDelay(&handle, delayMs);
    KavroAGIFEncSetRepeat(&handle, 0);  // loop forever
    KavroAGIFEncSetDither(&handle, dither);
    KavroAGIFEncSetSize(&handle, width, height);
    KavroAGIFEncSetWriteFunc(&handle, 2);
    bool ok = KavroAGIFEncStartArray(&handle) == 1;
    for (const auto& frame : frames) {
        // Once the start or a frame has failed, && skips the remaining frames, but the loop still
        // falls through to the finish call. The cast is there because the encoder takes a
        // non-const pointer.
        ok = ok && KavroAGIFEncAddFrame(&handle, const_cast<uint8_t*>(frame.data()), KAVRO_AGIF_FORMAT_RGBA_8888,
                                        width, height) == 1;
    }
    int32_t length = 0;
    uint8_t* gif = KavroAGIFEncFinishArray(&handle, &length, 1);
    if (gif == nullptr || !ok) {
        // A buffer may exist even though a frame failed; it is discarded so that no partial GIF
        // reaches the disk.
        std::free(gif);
        return result;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    result.ok = out != nullptr && std::fwrite(gif, 1, static_cast<size_t>(length), out) == static_cast<size_t>(length);
    // Buffered bytes may be written only at close, so a failed close cancels the success.
    if (out != nullptr && std::fclose(out) != 0) result.ok = false;
    result.bytes = static_cast<size_t>(length);
    std::free(gif);
    return result;
}

std::vector<std::vector<uint8_t>> drawFrames(int width, int height, int count) {
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < count; ++t) {
        std::vector<uint8_t> f(static_cast<size_t>(width) * height * 4);
        // Dividing by count, not count - 1, stops the last frame one step short of a full turn, so
        // the loop does not show the same picture twice. With 24 frames each step is 15 degrees.
        double phase = 2.0 * 3.14159265358979 * t / count;
        // With width 320 the centre swings 106 pixels either side of 160. The vertical term runs
        // at twice the rate, so the ball traces a figure of eight.
        int bx = static_cast<int>(width / 2 + (width / 3) * std::cos(phase));
        int by = static_cast<int>(height / 2 + (height / 3) * std::sin(2 * phase));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &f[(static_cast<size_t>(y) * width + x) * 4];
                int dx = x - bx, dy = y - by;
                if (dx * dx + dy * dy < 26 * 26) {
                    // Inside the radius of 26 the squared distance is at most 675, so shade falls
                    // from 255 at the centre to 87 at the rim and always fits a byte.
                    int shade = 255 - (dx * dx + dy * dy) / 4;
                    p[0] = static_cast<uint8_t>(shade), p[1] = static_cast<uint8_t>(shade * 3 / 4), p[2] = 40;
                } else {
                    // The range 28 to 228 fits a byte. All three channels shift by whole multiples
                    // of phase, which keeps the colours continuous where the loop restarts.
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
    // Without a slash, find_last_of returns npos and npos + 1 wraps to 0, so the whole path is
    // used.
    std::string base = path.substr(path.find_last_of('/') + 1);
    const std::string suffix = ".rgba";
    if (base.size() <= suffix.size() || base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    base.resize(base.size() - suffix.size());
    // The last underscore separates the size, so the name may contain others: "my_clip_64x48.rgba"
    // gives "my_clip", 64 and 48.
    size_t underscore = base.find_last_of('_');
    if (underscore == std::string::npos) return false;
    // name is assigned only after both numbers have parsed and are positive; an empty name is then
    // rejected.
    return std::sscanf(base.c_str() + underscore + 1, "%dx%d", width, height) == 2 && *width > 0 && *height > 0 &&
           (*name = base.substr(0, underscore), !name->empty());
}

bool readRawFrames(const std::string& path, int width, int height, std::vector<std::vector<uint8_t>>* frames) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    size_t frameBytes = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> frame(frameBytes);
    while (std::fread(frame.data(), 1, frameBytes, in) == frameBytes) frames->push_back(frame);
    // A partial last frame has moved the file position past the whole frames. At 2x1 a frame is 8
    // bytes, so a 20-byte file gives two frames, but position 20 is not 16 and the file is
    // refused.
    bool clean = std::feof(in) && std::ftell(in) == static_cast<long>(frames->size() * frameBytes);
    std::fclose(in);
    // An empty file passes the position check with zero frames, so it is turned away here.
    return clean && !frames->empty();
}

}  // namespace

KAVRO_DEMO_STEP(demoEncode, 10, "encode: animated GIFs from drawn frames and raw RGBA inputs") {
    bool ok = true;
    const int width = 320, height = 240, count = 24;
    std::string path = context.outputDir + "/encoded-drawn.gif";
    Result drawn = encodeGif(path, drawFrames(width, height, count), width, height, 60, 1);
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
            // A bad input marks the step as failed, but the remaining inputs are still encoded.
            continue;
        }
        std::string out = context.outputDir + "/" + name + ".gif";
        Result r = encodeGif(out, frames, w, h, 100, 1);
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
