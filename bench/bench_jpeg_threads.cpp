// Multi-threaded whole-image decoding: a 4000 x 3000 photo-like image (recipe:
// make_region_bench_images.sh) with a restart marker after every MCU row and without
// restart markers, decoded to RGBA8888 by KAVROFENK_PDecodeJPEG (strips on up to five
// threads, or the two-thread split) against KAVROFENK_DecodeJPEG, each on a fresh
// context, and against libjpeg-turbo with its SIMD decoding on one thread (accurate
// integer IDCT, no fancy upsampling), alternating in the same run. The threaded case
// needs several cores: pin the run to a set of idle ones (taskset -c 0-4).
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Ours { OneThread, Parallel };

bool oursDecode(const std::vector<uint8_t>& jpeg, int w, int h, Ours how, std::vector<uint8_t>* out) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(w) * h);
    int r = 0;
    if (how == Ours::Parallel) {
        ImageInfo info;
        if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG) r = KAVROFENK_PDecodeJPEG(ctx, out->data(), w, h, 1);
    } else {
        r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    }
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

void measure(const std::string& name, const std::vector<uint8_t>& jpeg, int W, int H) {
    std::vector<uint8_t> one, par, theirs;
    int tw = 0, th = 0;
    if (!oursDecode(jpeg, W, H, Ours::OneThread, &one) || !oursDecode(jpeg, W, H, Ours::Parallel, &par) ||
        !kavro_bench::libjpegRgba(&jpeg, nullptr, &theirs, &tw, &th)) {
        std::printf("| %-64s | %12s | %-6s |\n", (name + ": a decode failed").c_str(), "-", "");
        return;
    }
    if (one != par) std::printf("| %-64s | %12s | %-6s |\n", (name + ": threaded output differs").c_str(), "-", "");
    // Alternating rounds; the best time of each over all rounds.
    double a = 1e300, b = 1e300, c = 1e300;
    for (int round = 0; round < 3; ++round) {
        a = std::min(a, kavro_bench::bestSeconds([&] { oursDecode(jpeg, W, H, Ours::Parallel, &par); }, 1.0, 3));
        b = std::min(b, kavro_bench::bestSeconds([&] { oursDecode(jpeg, W, H, Ours::OneThread, &one); }, 1.0, 3));
        c = std::min(c, kavro_bench::bestSeconds([&] { kavro_bench::libjpegRgba(&jpeg, nullptr, &theirs, &tw, &th); },
                                                 1.0, 3));
    }
    kavro_bench::row(name + ": ours, KAVROFENK_PDecodeJPEG", 1e3 * a, "ms");
    kavro_bench::row(name + ": ours, KAVROFENK_DecodeJPEG (one thread)", 1e3 * b, "ms");
    kavro_bench::row(name + ": libjpeg-turbo SIMD, one thread", 1e3 * c, "ms");
    kavro_bench::row(name + ": one thread / threaded (>1 threads faster)", b / a, "x");
    kavro_bench::row(name + ": libjpeg-turbo SIMD / threaded (>1 ours faster)", c / a, "x");
}

}  // namespace

int main(int argc, char** argv) {
    // libjpeg-turbo decides on SIMD at its first decode: it must see no override.
    unsetenv("JSIMD_FORCENONE");
    const std::string dir = argc > 1 ? argv[1] : ".";
    const std::string script = std::string(KAVRO_SOURCE_DIR) + "/bench/make_region_bench_images.sh";
    if (std::system(("bash '" + script + "' '" + dir + "' >/dev/null 2>&1").c_str()) != 0) {
        std::printf("the benchmark images could not be made (ImageMagick and cjpeg needed)\n");
        return 0;
    }
    std::printf("| %-64s | %12s | %-6s |\n|---|---:|---|\n", "case", "value", "unit");
    for (const char* file : {"region-bench-restart1.jpg", "region-bench.jpg"}) {
        std::vector<uint8_t> jpeg;
        if (!kavro_bench::readFile(dir + "/" + file, &jpeg)) continue;
        measure(file, jpeg, 4000, 3000);
    }
    return 0;
}
