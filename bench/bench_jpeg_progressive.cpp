// Progressive JPEG decoding to RGBA8888 at full size, ours against libjpeg-turbo in
// the same run: its scalar build (JSIMD_FORCENONE=1, accurate integer IDCT, no fancy
// upsampling) in this process and its SIMD build in a child process. Also, in child
// processes of their own: the decoder-owned memory of each (peak resident size minus
// the process baseline with the input and the output buffer already touched), and the
// bytes each reads from a file input.
//
// The 12-megapixel photo is made here from the corpus's largest baseline file:
//   djpeg -scale 2/1 -ppm bench-large_image.jpg > big.ppm       (4536 x 3024)
//   cjpeg -quality 90 -sample 2x2 big.ppm > big.jpg
//   jpegtran -progressive big.jpg > big-progressive.jpg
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

bool ours(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int w, int h) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(w) * h);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

// A FILE* whose reads are counted.
struct Counted {
    FILE* inner;
    long long bytes;
};
ssize_t countedRead(void* c, char* buf, size_t size) {
    auto* s = static_cast<Counted*>(c);
    size_t n = std::fread(buf, 1, size, s->inner);
    s->bytes += static_cast<long long>(n);
    return static_cast<ssize_t>(n);
}
int countedSeek(void* c, off64_t* pos, int whence) {
    auto* s = static_cast<Counted*>(c);
    if (fseeko(s->inner, *pos, whence) != 0) return -1;
    *pos = ftello(s->inner);
    return 0;
}
int countedClose(void*) { return 0; }

// Child modes: "--time PATH" (libjpeg-turbo seconds), "--memory ours|theirs PATH"
// (decoder-owned KiB), "--bytes ours|theirs PATH" (bytes read from the file).
int child(const std::string& mode, const std::string& who, const std::string& path) {
    std::vector<uint8_t> jpeg, out;
    if (!kavro_bench::readFile(path, &jpeg)) return 1;
    int w = 0, h = 0;
    if (!kavro_bench::libjpegRgba(&jpeg, nullptr, &out, &w, &h)) return 1;
    if (mode == "--time") {
        std::printf("%.9f\n", kavro_bench::bestSeconds([&] { kavro_bench::libjpegRgba(&jpeg, nullptr, &out, &w, &h); }));
        return 0;
    }
    if (mode == "--memory") {
        // The input and the output buffer stay touched; the peak so far was the
        // probe decode above, so the peak is reset first.
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear != nullptr) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long base = kavro_bench::statusKiB("VmRSS");
        if (who == "ours") ours(jpeg, &out, w, h);
        else kavro_bench::libjpegRgba(&jpeg, nullptr, &out, &w, &h);
        std::printf("%ld\n", kavro_bench::statusKiB("VmHWM") - base);
        return 0;
    }
    Counted c{std::fopen(path.c_str(), "rb"), 0};
    if (c.inner == nullptr) return 1;
    cookie_io_functions_t io{countedRead, nullptr, countedSeek, countedClose};
    FILE* f = fopencookie(&c, "rb", io);
    if (who == "ours") {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_STDIO, f, static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        if (ctx != nullptr) {
            KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    } else {
        kavro_bench::libjpegRgba(nullptr, f, &out, &w, &h);
    }
    std::fclose(f);
    std::fclose(c.inner);
    std::printf("%lld\n", c.bytes);
    return 0;
}

double childValue(const std::string& self, const std::string& args, bool simd) {
    std::string cmd = std::string(simd ? "env -u JSIMD_FORCENONE '" : "env JSIMD_FORCENONE=1 '") + self + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double v = 0;
    if (std::fscanf(p, "%lf", &v) != 1) v = 0;
    pclose(p);
    return v;
}

// The 12-megapixel progressive photo (see the recipe at the top); "" on failure.
std::string makeLargeProgressive(const std::string& corpus, const std::string& dir) {
    const std::string big = dir + "/big-progressive.jpg";
    const std::string cmd = "djpeg -scale 2/1 -ppm '" + corpus + "/jpeg/bench-large_image.jpg' > '" + dir +
                            "/big.ppm' && cjpeg -quality 90 -sample 2x2 '" + dir + "/big.ppm' > '" + dir +
                            "/big.jpg' && jpegtran -progressive '" + dir + "/big.jpg' > '" + big + "'";
    return std::system(cmd.c_str()) == 0 ? big : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strncmp(argv[1], "--", 2) == 0 && std::strcmp(argv[1], "--time") != 0)
        return child(argv[1], argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "--time") == 0) return child(argv[1], "", argv[2]);
    std::string self = "/proc/self/exe";
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) self.assign(resolved, static_cast<size_t>(n));
    setenv("JSIMD_FORCENONE", "1", 1);
    const std::string corpus = kavro_bench::corpusDir();
    if (corpus.empty()) {
        std::printf("no corpus: nothing to measure\n");
        return 0;
    }
    const std::string outDir = argc >= 2 ? argv[1] : ".";
    // An optional second argument keeps only the files whose name contains it.
    const std::string only = argc >= 3 ? argv[2] : "";
    auto wanted = [&only](const std::string& f) { return only.empty() || f.find(only) != std::string::npos; };
    std::vector<std::string> files;
    if (wanted("big-progressive.jpg")) {
        const std::string big = makeLargeProgressive(corpus, outDir);
        if (!big.empty()) files.push_back(big);
    }
    for (const char* f : {"bench-tower_progressive.jpg", "mozilla-jpg-progressive.jpg", "progressive3.jpg"})
        if (wanted(f)) files.push_back(corpus + "/jpeg/" + f);
    std::printf("| %-60s | %12s | %-8s |\n|---|---:|---|\n", "case", "value", "unit");
    for (const std::string& path : files) {
        std::vector<uint8_t> jpeg, out;
        if (!kavro_bench::readFile(path, &jpeg)) continue;
        int W = 0, H = 0;
        if (!kavro_bench::libjpegRgba(&jpeg, nullptr, &out, &W, &H)) continue;
        std::string name = path.substr(path.find_last_of('/') + 1) + " " + std::to_string(W) + "x" + std::to_string(H);
        if (!ours(jpeg, &out, W, H)) {
            std::printf("| %-60s | %12s | %-8s |\n", (name + ": our decode failed").c_str(), "-", "");
            continue;
        }
        // Alternating rounds of ours, scalar and SIMD (each the best of its runs); the
        // best of each over all rounds, and the median and minimum of the per-round
        // ratios.
        double mine = 1e9, scalar = 1e9, simd = 1e9;
        std::vector<double> vsScalar, vsSimd;
        constexpr int kRounds = 7;
        for (int round = 0; round < kRounds; ++round) {
            const double m = kavro_bench::bestSeconds([&] { ours(jpeg, &out, W, H); }, 0.4);
            const double sc =
                kavro_bench::bestSeconds([&] { kavro_bench::libjpegRgba(&jpeg, nullptr, &out, &W, &H); }, 0.4);
            const double si = childValue(self, "--time '" + path + "'", true);
            mine = std::min(mine, m);
            scalar = std::min(scalar, sc);
            vsScalar.push_back(sc / m);
            if (si > 0) {
                simd = std::min(simd, si);
                vsSimd.push_back(si / m);
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        auto least = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
        kavro_bench::row(name + ": ours", 1e3 * mine, "ms");
        kavro_bench::row(name + ": libjpeg-turbo scalar", 1e3 * scalar, "ms");
        if (simd < 1e9) kavro_bench::row(name + ": libjpeg-turbo SIMD", 1e3 * simd, "ms");
        kavro_bench::row(name + ": speed ratio vs scalar (>1 ours faster), median of rounds", median(vsScalar), "x");
        kavro_bench::row(name + ": speed ratio vs scalar, minimum of rounds", least(vsScalar), "x");
        if (!vsSimd.empty()) {
            kavro_bench::row(name + ": speed ratio vs SIMD, median of rounds", median(vsSimd), "x");
            kavro_bench::row(name + ": speed ratio vs SIMD, minimum of rounds", least(vsSimd), "x");
        }
        kavro_bench::row(name + ": decoder-owned memory, ours", childValue(self, "--memory ours '" + path + "'", false), "KiB");
        kavro_bench::row(name + ": decoder-owned memory, libjpeg-turbo",
                         childValue(self, "--memory theirs '" + path + "'", false), "KiB");
        kavro_bench::row(name + ": bytes read from the file, ours", childValue(self, "--bytes ours '" + path + "'", false),
                         "B");
        kavro_bench::row(name + ": bytes read from the file, libjpeg-turbo",
                         childValue(self, "--bytes theirs '" + path + "'", false), "B");
        kavro_bench::row(name + ": file size", static_cast<double>(jpeg.size()), "B");
    }
    return 0;
}
