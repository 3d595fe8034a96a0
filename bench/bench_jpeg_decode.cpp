// Whole-image JPEG decoding to RGBA8888, ours against libjpeg-turbo in the same run:
// its scalar build (JSIMD_FORCENONE=1, set before its first call, accurate integer
// IDCT, no fancy upsampling) in this process, and its SIMD build in a child process
// of this program started without that variable. Also a 1600 x 1067 request from the
// 2268 x 1512 image through our four-point resampler against libjpeg-turbo's full
// decode plus the same four-point resampling done here. Scaled decodes: 1/2, 1/4 and
// 1/8 against libjpeg-turbo's scaled decode (scale_denom 2, 4, 8), and the
// gallery-thumbnail request of 320 x 240 from the 2268 x 1512 image (our 1/4 decode
// and four-point downscale) against libjpeg-turbo at 1/4 plus the same four-point
// downscale, and plus a bilinear one. Rounds alternate between the decoders; run
// pinned to one core (scripts/bench.sh does).
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// libjpeg-turbo's decode to RGBA (its extended colour space), no fancy upsampling,
// at 1/denom.
bool theirs(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int* w, int* h, int denom = 1) {
    return kavro_bench::libjpegRgba(&jpeg, nullptr, out, w, h, denom);
}

bool ours(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int w, int h, uint32_t options) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, options);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(w) * h);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

// The four-point rule on RGBA: each target pixel the floor mean of two source columns
// by two source rows.
void fourPoint(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>* dst, int tw, int th) {
    dst->resize(4 * static_cast<size_t>(tw) * th);
    std::vector<int> x1(tw), x2(tw);
    for (int k = 0; k < tw; ++k) {
        x1[k] = static_cast<int>(((sw >> 2) + static_cast<int64_t>(k) * sw) / tw);
        x2[k] = static_cast<int>((((3 * sw) >> 2) + static_cast<int64_t>(k) * sw) / tw);
    }
    for (int j = 0; j < th; ++j) {
        const uint8_t* r1 = &src[4 * static_cast<size_t>(sw) * (((sh >> 2) + static_cast<int64_t>(j) * sh) / th)];
        const uint8_t* r2 = &src[4 * static_cast<size_t>(sw) * ((((3 * sh) >> 2) + static_cast<int64_t>(j) * sh) / th)];
        uint8_t* d = &(*dst)[4 * static_cast<size_t>(tw) * j];
        for (int k = 0; k < tw; ++k)
            for (int c = 0; c < 4; ++c)
                d[4 * k + c] = static_cast<uint8_t>((r1[4 * x1[k] + c] + r1[4 * x2[k] + c] + r2[4 * x1[k] + c] +
                                                     r2[4 * x2[k] + c]) >> 2);
    }
}

// Bilinear downscale on RGBA (centre-aligned, 8-bit weights).
void bilinear(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>* dst, int tw, int th) {
    dst->resize(4 * static_cast<size_t>(tw) * th);
    for (int j = 0; j < th; ++j) {
        int64_t fy = ((2 * static_cast<int64_t>(j) + 1) * sh * 128) / th - 128;
        if (fy < 0) fy = 0;
        int y0 = static_cast<int>(fy >> 8), wy = static_cast<int>(fy & 255);
        int y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const uint8_t* r0 = &src[4 * static_cast<size_t>(sw) * y0];
        const uint8_t* r1 = &src[4 * static_cast<size_t>(sw) * y1];
        uint8_t* d = &(*dst)[4 * static_cast<size_t>(tw) * j];
        for (int k = 0; k < tw; ++k) {
            int64_t fx = ((2 * static_cast<int64_t>(k) + 1) * sw * 128) / tw - 128;
            if (fx < 0) fx = 0;
            int x0 = static_cast<int>(fx >> 8), wx = static_cast<int>(fx & 255);
            int x1 = x0 + 1 < sw ? x0 + 1 : x0;
            for (int c = 0; c < 4; ++c) {
                int top = r0[4 * x0 + c] * (256 - wx) + r0[4 * x1 + c] * wx;
                int bottom = r1[4 * x0 + c] * (256 - wx) + r1[4 * x1 + c] * wx;
                d[4 * k + c] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
            }
        }
    }
}

// Resampling after libjpeg-turbo's decode: 0 none, 1 four-point, 2 bilinear.
void theirsOnce(const std::vector<uint8_t>& jpeg, int denom, int kind, int rw, int rh, std::vector<uint8_t>* full,
                std::vector<uint8_t>* small) {
    int w = 0, h = 0;
    theirs(jpeg, full, &w, &h, denom);
    if (kind == 1) fourPoint(*full, w, h, small, rw, rh);
    if (kind == 2) bilinear(*full, w, h, small, rw, rh);
}

double theirsSeconds(const std::vector<uint8_t>& jpeg, int denom, int kind, int resampleW, int resampleH) {
    std::vector<uint8_t> full, small;
    return kavro_bench::bestSeconds([&] { theirsOnce(jpeg, denom, kind, resampleW, resampleH, &full, &small); });
}

// Child mode: libjpeg-turbo with whatever SIMD the environment allows; prints seconds.
int child(const char* path, int denom, int kind, int resampleW, int resampleH) {
    std::vector<uint8_t> jpeg;
    if (!kavro_bench::readFile(path, &jpeg)) return 1;
    std::printf("%.9f\n", theirsSeconds(jpeg, denom, kind, resampleW, resampleH));
    return 0;
}

double simdSeconds(const std::string& self, const std::string& path, int denom, int kind, int rw, int rh) {
    std::string cmd = "env -u JSIMD_FORCENONE '" + self + "' --child '" + path + "' " + std::to_string(denom) + " " +
                      std::to_string(kind) + " " + std::to_string(rw) + " " + std::to_string(rh);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double s = 0;
    if (std::fscanf(p, "%lf", &s) != 1) s = 0;
    pclose(p);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    std::string self = "/proc/self/exe";
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) self.assign(resolved, static_cast<size_t>(n));
    // The scalar build of libjpeg-turbo in this process.
    setenv("JSIMD_FORCENONE", "1", 1);
    std::string dir = kavro_bench::corpusDir();
    if (dir.empty()) {
        std::printf("no corpus: nothing to measure\n");
        return 0;
    }
    std::printf("| %-60s | %12s | %-8s |\n|---|---:|---|\n", "case", "value", "unit");
    struct Case {
        const char* file;
        int w, h;   // 0: full size
        int denom;  // libjpeg-turbo's scale; our request is the image's size / denom
        int kind;   // libjpeg-turbo's resampling: 0 none, 1 four-point, 2 bilinear
    };
    const Case cases[] = {{"bench-large_image.jpg", 0, 0, 1, 0}, {"bench-tower.jpg", 0, 0, 1, 0},
                          {"bench-large_image.jpg", 1600, 1067, 1, 1}, {"bench-large_image.jpg", 0, 0, 2, 0},
                          {"bench-large_image.jpg", 0, 0, 4, 0},       {"bench-large_image.jpg", 0, 0, 8, 0},
                          {"bench-tower.jpg", 0, 0, 2, 0},             {"bench-tower.jpg", 0, 0, 4, 0},
                          {"bench-tower.jpg", 0, 0, 8, 0},             {"bench-large_image.jpg", 320, 240, 4, 1},
                          {"bench-large_image.jpg", 320, 240, 4, 2}};
    for (const Case& c : cases) {
        std::string path = dir + "/jpeg/" + c.file;
        std::vector<uint8_t> jpeg;
        if (!kavro_bench::readFile(path, &jpeg)) continue;
        std::vector<uint8_t> probe;
        int W = 0, H = 0;
        if (!theirs(jpeg, &probe, &W, &H)) continue;
        const bool resample = c.w > 0;
        const int tw = resample ? c.w : (W + c.denom - 1) / c.denom, th = resample ? c.h : (H + c.denom - 1) / c.denom;
        std::vector<uint8_t> out;
        std::string name = std::string(c.file) + " " + std::to_string(tw) + "x" + std::to_string(th);
        if (c.denom > 1 && !resample) name += " (1/" + std::to_string(c.denom) + ")";
        // The main image (image choice 1), never an embedded thumbnail.
        const uint32_t options = c.denom > 1 || resample ? (KAVROFENK_OPT_FIT_EXACT | 1) : 0;
        if (!ours(jpeg, &out, tw, th, options)) {
            std::printf("| %-60s | %12s | %-8s |\n", (name + ": our decode failed").c_str(), "-", "");
            continue;
        }
        // Alternating rounds; the best of each side is kept.
        double mine = 1e9, scalar = 1e9, simd = 1e9;
        for (int round = 0; round < 3; ++round) {
            mine = std::min(mine, kavro_bench::bestSeconds([&] { ours(jpeg, &out, tw, th, options); }, 0.4));
            scalar = std::min(scalar, kavro_bench::bestSeconds(
                                          [&] {
                                              std::vector<uint8_t> full, small;
                                              theirsOnce(jpeg, c.denom, c.kind, tw, th, &full, &small);
                                          },
                                          0.4));
            double s = simdSeconds(self, path, c.denom, c.kind, tw, th);
            if (s > 0) simd = std::min(simd, s);
        }
        if (simd >= 1e9) simd = 0;
        const double mp = static_cast<double>(W) * H / 1e6;
        const char* after = c.kind == 1 ? " + four-point" : c.kind == 2 ? " + bilinear" : "";
        kavro_bench::row(name + ": ours", 1e3 * mine, "ms");
        kavro_bench::row(name + ": libjpeg-turbo scalar" + after, 1e3 * scalar, "ms");
        if (simd > 0) kavro_bench::row(name + ": libjpeg-turbo SIMD" + after, 1e3 * simd, "ms");
        kavro_bench::row(name + ": ours, source megapixels per second", mp / mine, "MP/s");
        kavro_bench::row(name + ": speed ratio vs scalar (>1 ours faster)", scalar / mine, "x");
        if (simd > 0) kavro_bench::row(name + ": speed ratio vs SIMD", simd / mine, "x");
    }
    kavro_bench::row("peak RSS", static_cast<double>(kavro_bench::peakRssKiB()), "KiB");
    return 0;
}
