// Whole-image JPEG decoding to RGBA8888 with this process's kernel record against
// libjpeg-turbo's SIMD build (accurate integer IDCT, no fancy upsampling) in the same
// process: the two corpus benchmark images and three 12-megapixel photos at 4:2:0,
// 4:2:2 and 4:4:4 (recipe: make_kernel_bench_photos.sh), full size and at 1/2, 1/4 and 1/8
// (libjpeg-turbo's scale_denom 2, 4 and 8). Rounds alternate between the decoders; the
// median and the minimum of the rounds are printed. Run pinned to one core:
//   taskset -c 2 build/default/bench/bench_jpeg_kernels bench-output [rounds]
// and again with KAVRO_SCALAR_KERNELS=1 for the scalar kernels. KAVRO_KERNEL_BENCH_DENOM=4
// (or 1, 2, 8) times that scale only; KAVRO_SEQUENTIAL_RUNS=0 decodes the reduced
// scales' sequential MCUs one by one instead of in runs.
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg/entropy/scaled_run.h"
#include "platform/cpu_features.h"

namespace {

bool ours(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int w, int h, uint32_t options) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, options);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(w) * h);
    const int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

template <class Fn>
double seconds(Fn fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    unsetenv("JSIMD_FORCENONE");
    const char* runs = std::getenv("KAVRO_SEQUENTIAL_RUNS");
    if (runs != nullptr && std::atoi(runs) == 0) kavro_entropy::gSequentialRuns = false;
    const char* only = std::getenv("KAVRO_KERNEL_BENCH_DENOM");
    const int onlyDenom = only != nullptr ? std::atoi(only) : 0;
    const std::string dir = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::max(7, std::atoi(argv[2])) : 9;
    const std::string corpus = kavro_bench::corpusDir();
    if (corpus.empty()) {
        std::printf("no corpus: nothing to measure\n");
        return 0;
    }
    const std::string script = std::string(KAVRO_SOURCE_DIR) + "/bench/make_kernel_bench_photos.sh";
    const bool photos =
        std::system(("bash '" + script + "' '" + corpus + "/jpeg' '" + dir + "' >/dev/null 2>&1").c_str()) == 0;
    const uint32_t f = kavro_platform::kernelFeatures();
    std::printf("kernels: %s\n", (f & kavro_platform::kCpuAvx2)   ? "AVX2"
                                 : (f & kavro_platform::kCpuSse2) ? "SSE2"
                                 : (f & kavro_platform::kCpuNeon) ? "NEON"
                                                                  : "scalar");
    std::printf("| %-52s | %9s | %9s | %9s | %9s | %7s | %7s |\n|---|---:|---:|---:|---:|---:|---:|\n", "case",
                "ours med", "ours min", "SIMD med", "SIMD min", "ratio m", "ratio n");
    std::vector<std::string> files = {corpus + "/jpeg/bench-large_image.jpg", corpus + "/jpeg/bench-tower.jpg"};
    if (photos)
        for (const char* p : {"photo-420.jpg", "photo-422.jpg", "photo-444.jpg"}) files.push_back(dir + "/" + p);
    for (const std::string& path : files) {
        std::vector<uint8_t> jpeg;
        if (!kavro_bench::readFile(path, &jpeg)) continue;
        for (int denom : {1, 2, 4, 8}) {
            if (onlyDenom != 0 && denom != onlyDenom) continue;
            std::vector<uint8_t> theirsOut, oursOut;
            int W = 0, H = 0;
            if (!kavro_bench::libjpegRgba(&jpeg, nullptr, &theirsOut, &W, &H, denom)) continue;
            const uint32_t options = denom > 1 ? (KAVROFENK_OPT_FIT_EXACT | 1) : 0;
            if (!ours(jpeg, &oursOut, W, H, options)) continue;
            std::vector<double> mine, simd;
            for (int r = 0; r < rounds; ++r) {
                mine.push_back(seconds([&] { ours(jpeg, &oursOut, W, H, options); }));
                simd.push_back(seconds([&] {
                    int w = 0, h = 0;
                    kavro_bench::libjpegRgba(&jpeg, nullptr, &theirsOut, &w, &h, denom);
                }));
            }
            std::string name = path.substr(path.find_last_of('/') + 1) + " " + std::to_string(W) + "x" +
                               std::to_string(H);
            if (denom > 1) name += " (1/" + std::to_string(denom) + ")";
            const double mm = median(mine), sm = median(simd);
            const double mn = *std::min_element(mine.begin(), mine.end());
            const double sn = *std::min_element(simd.begin(), simd.end());
            std::printf("| %-52s | %9.2f | %9.2f | %9.2f | %9.2f | %7.2f | %7.2f |\n", name.c_str(), 1e3 * mm,
                        1e3 * mn, 1e3 * sm, 1e3 * sn, sm / mm, sn / mn);
            std::fflush(stdout);
        }
    }
    std::printf("(ms; ratio m: SIMD median / ours median, ratio n: of the minima; > 1: ours faster)\n");
    return 0;
}
