// Whole-image JPEG decoding to RGBA8888, ours against libjpeg-turbo in the same run:
// its scalar build (JSIMD_FORCENONE=1, set before its first call, accurate integer
// IDCT, no fancy upsampling) in this process, and its SIMD build in a child process
// of this program started without that variable. Also a 1600 x 1067 request from the
// 2268 x 1512 image through our four-point resampler against libjpeg-turbo's full
// decode plus the same four-point resampling done here.
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool theirs(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int* w, int* h) {
    return kavro_bench::libjpegRgba(&jpeg, nullptr, out, w, h);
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

double theirsSeconds(const std::vector<uint8_t>& jpeg, int resampleW, int resampleH) {
    std::vector<uint8_t> full, small;
    int w = 0, h = 0;
    return kavro_bench::bestSeconds([&] {
        theirs(jpeg, &full, &w, &h);
        if (resampleW > 0) fourPoint(full, w, h, &small, resampleW, resampleH);
    });
}

// Child mode: libjpeg-turbo with whatever SIMD the environment allows; prints seconds.
int child(const char* path, int resampleW, int resampleH) {
    std::vector<uint8_t> jpeg;
    if (!kavro_bench::readFile(path, &jpeg)) return 1;
    std::printf("%.9f\n", theirsSeconds(jpeg, resampleW, resampleH));
    return 0;
}

double simdSeconds(const std::string& self, const std::string& path, int rw, int rh) {
    std::string cmd = "env -u JSIMD_FORCENONE '" + self + "' --child '" + path + "' " + std::to_string(rw) + " " +
                      std::to_string(rh);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double s = 0;
    if (std::fscanf(p, "%lf", &s) != 1) s = 0;
    pclose(p);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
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
        int w, h;  // 0: full size
    };
    const Case cases[] = {{"bench-large_image.jpg", 0, 0}, {"bench-tower.jpg", 0, 0},
                          {"bench-large_image.jpg", 1600, 1067}};
    for (const Case& c : cases) {
        std::string path = dir + "/jpeg/" + c.file;
        std::vector<uint8_t> jpeg;
        if (!kavro_bench::readFile(path, &jpeg)) continue;
        std::vector<uint8_t> probe;
        int W = 0, H = 0;
        if (!theirs(jpeg, &probe, &W, &H)) continue;
        const bool resample = c.w > 0;
        const int tw = resample ? c.w : W, th = resample ? c.h : H;
        std::vector<uint8_t> out;
        std::string name = std::string(c.file) + " " + std::to_string(tw) + "x" + std::to_string(th);
        if (!ours(jpeg, &out, tw, th, 0)) {
            std::printf("| %-60s | %12s | %-8s |\n", (name + ": our decode failed").c_str(), "-", "");
            continue;
        }
        double mine = kavro_bench::bestSeconds([&] { ours(jpeg, &out, tw, th, 0); });
        double scalar = theirsSeconds(jpeg, resample ? tw : 0, th);
        double simd = simdSeconds(self, path, resample ? tw : 0, th);
        const double mp = static_cast<double>(W) * H / 1e6;
        kavro_bench::row(name + ": ours", 1e3 * mine, "ms");
        kavro_bench::row(name + ": libjpeg-turbo scalar" + (resample ? " + four-point" : ""), 1e3 * scalar, "ms");
        if (simd > 0)
            kavro_bench::row(name + ": libjpeg-turbo SIMD" + (resample ? " + four-point" : ""), 1e3 * simd, "ms");
        kavro_bench::row(name + ": ours, source megapixels per second", mp / mine, "MP/s");
        kavro_bench::row(name + ": speed ratio vs scalar (>1 ours faster)", scalar / mine, "x");
        if (simd > 0) kavro_bench::row(name + ": speed ratio vs SIMD", simd / mine, "x");
    }
    kavro_bench::row("peak RSS", static_cast<double>(kavro_bench::peakRssKiB()), "KiB");
    return 0;
}
