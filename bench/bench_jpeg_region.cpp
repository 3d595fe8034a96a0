// Region decoding, the viewer case: every 512 x 512 tile of a grid over a 4000 x 3000
// photo-like image (recipe: make_region_bench_images.sh), decoded from one region map
// into RGBA8888, against libjpeg-turbo with its SIMD decoding the same tile through
// jpeg_crop_scanline + jpeg_skip_scanlines, in the same run. Also the map building
// (the scan-only pass) against one full decode of ours. Run pinned to one core
// (taskset -c N) for stable figures.
//
// At 1/4 the tile grid is read two ways. The "1/4 scale" rows take 512 x 512 tiles of
// the 1/4 picture (the region's rectangle is in output coordinates): 4 tiles that
// cover the picture, each a quarter of it. The "1/4 scale, source-grid tiles" rows
// take the full-size grid's 48 tiles of 512 x 512 source pixels, each decoded at 1/4
// (the 128 x 128 output rectangle at (x/4, y/4)), and libjpeg-turbo decodes the same
// output rectangle at scale 4 the same way.
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

struct Tile {
    int x, y, w, h;
};

// libjpeg-turbo's decode of one tile at 1/scale: crop the columns, skip the rows
// above, read the tile's rows (RGBA, accurate integer IDCT, no fancy upsampling),
// then abort (the rows below are never decoded).
bool theirsTile(const std::vector<uint8_t>& jpeg, const Tile& t, int scale, std::vector<uint8_t>* out) {
    return kavro_bench::withLibjpegRgba(&jpeg, nullptr, scale, [&](jpeg_decompress_struct* cinfo) {
        JDIMENSION x = static_cast<JDIMENSION>(t.x), w = static_cast<JDIMENSION>(t.w);
        jpeg_crop_scanline(cinfo, &x, &w);
        if (t.y > 0) jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(t.y));
        out->resize(4 * static_cast<size_t>(w));
        for (int r = 0; r < t.h; ++r) {
            JSAMPROW row = out->data();
            jpeg_read_scanlines(cinfo, &row, 1);
        }
    });
}

// libjpeg-turbo passing over every row but the last at 1/scale (jpeg_skip_scanlines
// decodes the entropy-coded data of the rows it skips, nothing else): the floor of
// any of its tile decodes that reach the picture's bottom.
bool theirsSkipAll(const std::vector<uint8_t>& jpeg, int scale, std::vector<uint8_t>* line) {
    return kavro_bench::withLibjpegRgba(&jpeg, nullptr, scale, [&](jpeg_decompress_struct* cinfo) {
        jpeg_skip_scanlines(cinfo, cinfo->output_height - 1);
        line->resize(4 * static_cast<size_t>(cinfo->output_width));
        JSAMPROW row = line->data();
        jpeg_read_scanlines(cinfo, &row, 1);
    });
}

DecInfo* openMap(const std::vector<uint8_t>& jpeg) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_REGION_MODE);
    if (ctx == nullptr) return nullptr;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG || KAVROFENK_ScanHuffmanInfo(ctx) != 1) {
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
        return nullptr;
    }
    return ctx;
}

void closeMap(DecInfo* ctx) {
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
}

// Our whole-image decode at 1/scale (the picture at the scale's size).
bool oursFull(const std::vector<uint8_t>& jpeg, int w, int h, std::vector<uint8_t>* out, int scale = 1) {
    const uint32_t options = scale > 1 ? (KAVROFENK_OPT_FIT_EXACT | 1) : 0;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, options);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(w) * h);
    const int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

// The times of one reading of the tile grid (best of runs per tile, both sides).
struct GridTimes {
    double oursTotal = 0, theirsTotal = 0, oursLast = 0, theirsLast = 0, worst = 1e300;
};

// Decodes every tile of `grid` (rectangles of the sw x sh picture at 1/scale) from the
// map `ctx`, ours and libjpeg-turbo's; false when one of our decodes fails.
bool timeGrid(DecInfo* ctx, const std::vector<uint8_t>& jpeg, const std::vector<Tile>& grid, int sw, int sh,
              int scale, GridTimes* times) {
    std::vector<uint8_t> mine, theirs;
    for (const Tile& t : grid) {
        mine.assign(4 * static_cast<size_t>(t.w) * t.h, 0);
        if (KAVROFENK_DecodeRegion(ctx, mine.data(), sw, sh, t.x, t.y, t.w, t.h, scale) != 1) return false;
        // Both sides over at least 0.1 s each (a tile takes a few milliseconds: the
        // best of many runs), so neither side's minimum comes from more tries.
        const double a = kavro_bench::bestSeconds(
            [&] { KAVROFENK_DecodeRegion(ctx, mine.data(), sw, sh, t.x, t.y, t.w, t.h, scale); }, 0.1, 3);
        const double b = kavro_bench::bestSeconds([&] { theirsTile(jpeg, t, scale, &theirs); }, 0.1, 3);
        times->oursTotal += a;
        times->theirsTotal += b;
        times->oursLast = a;
        times->theirsLast = b;
        times->worst = std::min(times->worst, b / a);
    }
    return true;
}

void gridRows(const std::string& name, const GridTimes& g, size_t tiles) {
    const double n = static_cast<double>(tiles);
    kavro_bench::row(name + ": tiles", n, "");
    kavro_bench::row(name + ": ours, mean tile", 1e3 * g.oursTotal / n, "ms");
    kavro_bench::row(name + ": libjpeg-turbo SIMD crop+skip, mean tile", 1e3 * g.theirsTotal / n, "ms");
    kavro_bench::row(name + ": ratio over the mean of all tiles (>1 ours faster)", g.theirsTotal / g.oursTotal, "x");
    kavro_bench::row(name + ": ours, bottom-right tile", 1e3 * g.oursLast, "ms");
    kavro_bench::row(name + ": libjpeg-turbo SIMD, bottom-right tile", 1e3 * g.theirsLast, "ms");
    kavro_bench::row(name + ": ratio, bottom-right tile", g.theirsLast / g.oursLast, "x");
    kavro_bench::row(name + ": smallest ratio of one tile", g.worst, "x");
}

// The tiles of `step` x `step` pixels of a W x H grid, as rectangles of the picture
// at 1/scale (a tile's corner and far edge divided by the scale, rounded up as the
// picture's size is).
std::vector<Tile> gridOf(int W, int H, int step, int scale) {
    std::vector<Tile> grid;
    const auto scaled = [scale](int v) { return (v + scale - 1) / scale; };
    for (int y = 0; y < H; y += step)
        for (int x = 0; x < W; x += step) {
            const int x1 = scaled(std::min(W, x + step)), y1 = scaled(std::min(H, y + step));
            grid.push_back({x / scale, y / scale, x1 - x / scale, y1 - y / scale});
        }
    return grid;
}

// `whole` is the buffer of the full-size decode, which the decode at the scale reuses.
void tiles(const std::string& name, const std::vector<uint8_t>& jpeg, int W, int H, int scale,
           std::vector<uint8_t>* whole) {
    DecInfo* ctx = openMap(jpeg);
    if (ctx == nullptr) {
        std::printf("| %-64s | %12s | %-6s |\n", (name + ": no region map").c_str(), "-", "");
        return;
    }
    const int sw = (W + scale - 1) / scale, sh = (H + scale - 1) / scale;
    // Our whole-image decode at the same scale: the rate per source pixel that bounds
    // the tiles (a tile decodes at least the MCUs under it).
    const double oursWhole = kavro_bench::bestSeconds([&] { oursFull(jpeg, sw, sh, whole, scale); }, 0.3, 3);
    // 512 x 512 tiles of the picture at this scale.
    const std::vector<Tile> grid = gridOf(sw, sh, 512, 1);
    GridTimes g;
    if (!timeGrid(ctx, jpeg, grid, sw, sh, scale, &g)) {
        std::printf("| %-64s | %12s | %-6s |\n", (name + ": our tile decode failed").c_str(), "-", "");
        closeMap(ctx);
        return;
    }
    const double oursTotal = g.oursTotal, theirsTotal = g.theirsTotal;
    gridRows(name, g, grid.size());
    // The tiles cover the picture once: what they would reach together if each cost
    // only its own MCUs (one whole decode at this scale), and how far they are from it.
    kavro_bench::row(name + ": ours, whole decode at this scale", 1e3 * oursWhole, "ms");
    kavro_bench::row(name + ": all tiles / whole decode at this scale", oursTotal / oursWhole, "x");
    kavro_bench::row(name + ": bound over the mean at our whole-decode rate", theirsTotal / oursWhole, "x");
    std::vector<uint8_t> theirs;
    const double skipAll = kavro_bench::bestSeconds([&] { theirsSkipAll(jpeg, scale, &theirs); }, 0.3, 3);
    kavro_bench::row(name + ": libjpeg-turbo SIMD, skipping every row but the last", 1e3 * skipAll, "ms");
    if (scale == 4) {
        // The full-size grid's tiles, each decoded at 1/4: what a viewer zoomed out to
        // a quarter reads of the tiles it keeps at full size.
        const std::vector<Tile> source = gridOf(W, H, 512, scale);
        GridTimes s;
        const std::string label = name + ", source-grid tiles";
        if (!timeGrid(ctx, jpeg, source, sw, sh, scale, &s))
            std::printf("| %-64s | %12s | %-6s |\n", (label + ": our tile decode failed").c_str(), "-", "");
        else {
            gridRows(label, s, source.size());
            kavro_bench::row(label + ": all tiles / whole decode at this scale", s.oursTotal / oursWhole, "x");
        }
    }
    closeMap(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const std::string script = std::string(KAVRO_SOURCE_DIR) + "/bench/make_region_bench_images.sh";
    if (std::system(("bash '" + script + "' '" + dir + "' >/dev/null 2>&1").c_str()) != 0) {
        std::printf("the benchmark images could not be made (ImageMagick and cjpeg needed)\n");
        return 0;
    }
    // Optional: a second argument keeps only the files whose name contains it, a third
    // ("map") measures the map building alone (median and minimum of alternating rounds).
    const std::string only = argc > 2 ? argv[2] : "";
    const bool mapOnly = argc > 3 && std::string(argv[3]) == "map";
    std::printf("| %-64s | %12s | %-6s |\n|---|---:|---|\n", "case", "value", "unit");
    for (const char* file : {"region-bench.jpg", "region-bench-restart1.jpg", "region-bench-progressive.jpg"}) {
        if (!only.empty() && std::string(file).find(only) == std::string::npos) continue;
        std::vector<uint8_t> jpeg;
        if (!kavro_bench::readFile(dir + "/" + file, &jpeg)) continue;
        const int W = 4000, H = 3000;
        std::vector<uint8_t> full;
        const std::string name = file;
        if (!oursFull(jpeg, W, H, &full)) {
            std::printf("| %-64s | %12s | %-6s |\n", (name + ": our full decode failed").c_str(), "-", "");
            continue;
        }
        const double decode = kavro_bench::bestSeconds([&] { oursFull(jpeg, W, H, &full); }, 1.0, 3);
        DecInfo* probe = openMap(jpeg);
        if (probe == nullptr) {
            kavro_bench::row(name + ": ours, full decode", 1e3 * decode, "ms");
            std::printf("| %-64s | %12s | %-6s |\n", (name + ": no region map").c_str(), "-", "");
            continue;
        }
        closeMap(probe);
        if (mapOnly) {
            std::vector<double> ratios;
            double bestDecode = 1e9, bestMap = 1e9;
            for (int round = 0; round < 7; ++round) {
                const double dec = kavro_bench::bestSeconds([&] { oursFull(jpeg, W, H, &full); }, 0.5, 2);
                const double m = kavro_bench::bestSeconds([&] {
                    DecInfo* ctx = openMap(jpeg);
                    if (ctx != nullptr) closeMap(ctx);
                }, 0.5, 2);
                bestDecode = std::min(bestDecode, dec);
                bestMap = std::min(bestMap, m);
                ratios.push_back(m / dec);
            }
            std::sort(ratios.begin(), ratios.end());
            kavro_bench::row(name + ": ours, full decode", 1e3 * bestDecode, "ms");
            kavro_bench::row(name + ": ours, region map (scan-only pass)", 1e3 * bestMap, "ms");
            kavro_bench::row(name + ": map building / full decode, median of rounds", ratios[ratios.size() / 2], "x");
            kavro_bench::row(name + ": map building / full decode, least of rounds", ratios.front(), "x");
            continue;
        }
        const double map = kavro_bench::bestSeconds([&] {
            DecInfo* ctx = openMap(jpeg);
            if (ctx != nullptr) closeMap(ctx);
        }, 1.0, 3);
        kavro_bench::row(name + ": ours, full decode", 1e3 * decode, "ms");
        kavro_bench::row(name + ": ours, region map (scan-only pass)", 1e3 * map, "ms");
        kavro_bench::row(name + ": map building / full decode", map / decode, "x");
        tiles(name + " full scale", jpeg, W, H, 1, &full);
        tiles(name + " 1/4 scale", jpeg, W, H, 4, &full);
    }
    kavro_bench::row("peak RSS", static_cast<double>(kavro_bench::peakRssKiB()), "KiB");
    return 0;
}
