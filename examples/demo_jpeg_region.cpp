// JPEG region decoding: builds the region map of a large JPEG (the one the user names,
// else the corpus's large photo, else the built-in image) once and cuts a few tiles
// out of it, on one thread and on two, each written as a BMP file.
#include "bmp_writer.h"
#include "demo_jpeg_data.h"
#include "demo_registry.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Opens the JPEG in region mode, parses it, scans its Huffman data once, and then cuts four tiles
// from that one context. The step fails if the set-up fails or if any single tile does.
KAVRO_DEMO_STEP(demoJpegRegion, 41, "JPEG region tiles to BMP") {
    std::vector<uint8_t> jpeg;
    std::string source = "built-in 160x120 image";
    const std::string path = !context.inputs.empty() ? context.inputs[0] : "../shared/corpus/jpeg/bench-large_image.jpg";
    std::ifstream in(path, std::ios::binary);
    if (in) {
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        source = path;
    }
    if (jpeg.empty()) jpeg.assign(kDemoJpeg, kDemoJpeg + sizeof(kDemoJpeg));
    // The context is given the address of the vector's bytes, so jpeg must not be resized while
    // ctx is in use.
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_REGION_MODE);
    if (ctx == nullptr) return false;
    ImageInfo info;
    // The order matters: the parser runs first, and the Huffman scan is tried only if it reports a
    // JPEG.
    if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG || KAVROFENK_ScanHuffmanInfo(ctx) != 1) {
        std::printf("   %s: no region map (error %d)\n", source.c_str(), gKAVROFENK_Error);
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
        return false;
    }
    const int W = ctx->imageWidth, H = ctx->imageHeight;
    std::printf("   region map of %s (%dx%d)\n", source.c_str(), W, H);
    // The tile side never exceeds either image side, so the offsets below cannot be negative and
    // every tile lies inside the picture. For 160x120, t is 120 and the centre tile starts at (20,
    // 0); for 1000x800, t is 256 and it starts at (372, 272).
    const int t = std::min({256, W, H});
    struct Cut {
        const char* name;
        int x, y;
        bool twoThreads;
    };
    const Cut cuts[] = {{"top_left", 0, 0, false},
                        {"centre", (W - t) / 2, (H - t) / 2, true},
                        {"bottom_right", W - t, H - t, false},
                        {"right_edge", W - t, (H - t) / 3, true}};
    bool ok = true;
    for (const Cut& c : cuts) {
        std::vector<uint8_t> rgba(4 * static_cast<size_t>(t) * t, 0);
        // W and H are the full image size, so c.x and c.y are unscaled picture coordinates.
        const int r = c.twoThreads ? KAVROFENK_PDecodeRegion(ctx, rgba.data(), W, H, c.x, c.y, t, t, 1)
                                   : KAVROFENK_DecodeRegion(ctx, rgba.data(), W, H, c.x, c.y, t, t, 1);
        const std::string file = context.outputDir + "/jpeg_region_" + c.name + ".bmp";
        if (r != 1 || !kavro_demo::writeBmp(file, rgba, t, t)) {
            std::printf("   tile %s failed\n", c.name);
            ok = false;
            // A failed tile marks the step as failed but the remaining tiles are still tried, and
            // the clean-up after the loop still runs.
            continue;
        }
        std::printf("   wrote %s (%dx%d at %d,%d%s)\n", file.c_str(), t, t, c.x, c.y, c.twoThreads ? ", two threads" : "");
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return ok;
}
