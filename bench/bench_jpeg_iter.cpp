// Iterative JPEG decoding against the one-shot decode in the same run: the corpus's
// bench-large_image.jpg (and its progressive re-encoding) to RGBA8888, whole, 16 rows
// a call into the picture, and in bands of 16 rows; alternating, the best of each.
// Also, in child processes of their own, the peak memory of a band decode with N = 16
// of a 12-megapixel photo against the one-shot decode (peak resident size minus the
// process baseline with the input already touched; the one-shot figure includes the
// picture it needs).
//
// The 12-megapixel photo is made here from the corpus file:
//   djpeg -scale 2/1 -ppm bench-large_image.jpg > big.ppm       (4536 x 3024)
//   cjpeg -quality 90 -sample 2x2 big.ppm > big.jpg
//   jpegtran -progressive big.jpg > big-progressive.jpg
// Run it pinned to one core (taskset -c N).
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

DecInfo* open(const std::vector<uint8_t>& jpeg) {
    return KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                   KAVROFENK_FORMAT_RGBA8888, 0);
}

bool oneShot(const std::vector<uint8_t>& jpeg, uint8_t* out, int w, int h) {
    DecInfo* ctx = open(jpeg);
    if (ctx == nullptr) return false;
    const int r = KAVROFENK_DecodeJPEG(ctx, out, w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

bool rows16(const std::vector<uint8_t>& jpeg, uint8_t* out, int w, int h) {
    DecInfo* ctx = open(jpeg);
    if (ctx == nullptr) return false;
    int r = KAVROFENK_InitJPEGIter(ctx, out, w, h);
    if (r == 1) {
        do {
            r = KAVROFENK_DecodeJPEGIter(ctx, out, w, h, 0, 16);
        } while (r == 4);
    }
    KAVROFENK_AbortJPEGIter(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

// Bands of 16 rows; each band's rows are touched once, as a consumer would.
bool bands16(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* band, int w, int h, uint32_t* sink) {
    DecInfo* ctx = open(jpeg);
    if (ctx == nullptr) return false;
    band->resize(4 * static_cast<size_t>(w) * 18);
    int r = KAVROFENK_PrepareJPEGIter(ctx, w, h);
    while (r == 4) r = KAVROFENK_PrepareJPEGIter(ctx, w, h);
    while (r == 1 || r == 4) {
        r = KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band->data(), w, h, 1, 16);
        *sink += (*band)[4 * static_cast<size_t>(w)];
        if (r == 1) break;
    }
    KAVROFENK_AbortJPEGIter(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

bool size(const std::vector<uint8_t>& jpeg, int* w, int* h) {
    DecInfo* ctx = open(jpeg);
    if (ctx == nullptr) return false;
    ImageInfo info;
    const bool ok = KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG;
    *w = info.width;
    *h = info.height;
    KAVROFENK_DestroyDecInfo(ctx);
    return ok;
}

// Child: "--memory band|whole PATH" prints the KiB the decode added to the peak.
int child(const std::string& who, const std::string& path) {
    std::vector<uint8_t> jpeg;
    if (!kavro_bench::readFile(path, &jpeg)) return 1;
    int w = 0, h = 0;
    if (!size(jpeg, &w, &h)) return 1;
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear != nullptr) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const long base = kavro_bench::statusKiB("VmRSS");
    bool ok;
    if (who == "band") {
        std::vector<uint8_t> band;
        uint32_t sink = 0;
        ok = bands16(jpeg, &band, w, h, &sink);
    } else {
        std::vector<uint8_t> out(4 * static_cast<size_t>(w) * h);
        ok = oneShot(jpeg, out.data(), w, h);
    }
    if (!ok) return 1;
    std::printf("%ld\n", kavro_bench::statusKiB("VmHWM") - base);
    return 0;
}

double childValue(const std::string& self, const std::string& args) {
    const std::string cmd = "'" + self + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double v = 0;
    if (std::fscanf(p, "%lf", &v) != 1) v = 0;
    pclose(p);
    return v;
}

std::string makeLarge(const std::string& corpus, const std::string& dir, bool progressive) {
    const std::string big = dir + "/iter-big.jpg", prog = dir + "/iter-big-progressive.jpg";
    const std::string cmd = "djpeg -scale 2/1 -ppm '" + corpus + "/jpeg/bench-large_image.jpg' > '" + dir +
                            "/iter-big.ppm' && cjpeg -quality 90 -sample 2x2 '" + dir + "/iter-big.ppm' > '" + big +
                            "'" + (progressive ? " && jpegtran -progressive '" + big + "' > '" + prog + "'" : "");
    return std::system(cmd.c_str()) == 0 ? (progressive ? prog : big) : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--memory") == 0) return child(argv[2], argv[3]);
    std::string self = "/proc/self/exe";
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    if (n > 0) self.assign(resolved, static_cast<size_t>(n));
    const std::string corpus = kavro_bench::corpusDir();
    if (corpus.empty()) {
        std::printf("no corpus: nothing to measure\n");
        return 0;
    }
    const std::string outDir = argc >= 2 ? argv[1] : ".";
    std::printf("| %-60s | %12s | %-8s |\n|---|---:|---|\n", "case", "value", "unit");
    std::vector<std::string> files = {corpus + "/jpeg/bench-large_image.jpg", corpus + "/jpeg/bench-tower_progressive.jpg"};
    for (const std::string& path : files) {
        std::vector<uint8_t> jpeg;
        int w = 0, h = 0;
        if (!kavro_bench::readFile(path, &jpeg) || !size(jpeg, &w, &h)) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1) + " " + std::to_string(w) + "x" +
                                 std::to_string(h);
        std::vector<uint8_t> out(4 * static_cast<size_t>(w) * h), band;
        uint32_t sink = 0;
        if (!oneShot(jpeg, out.data(), w, h) || !rows16(jpeg, out.data(), w, h) || !bands16(jpeg, &band, w, h, &sink)) {
            std::printf("| %-60s | %12s | %-8s |\n", (name + ": a decode failed").c_str(), "-", "");
            continue;
        }
        double whole = 1e9, rows = 1e9, bands = 1e9;
        for (int round = 0; round < 3; ++round) {
            whole = std::min(whole, kavro_bench::bestSeconds([&] { oneShot(jpeg, out.data(), w, h); }));
            rows = std::min(rows, kavro_bench::bestSeconds([&] { rows16(jpeg, out.data(), w, h); }));
            bands = std::min(bands, kavro_bench::bestSeconds([&] { bands16(jpeg, &band, w, h, &sink); }));
        }
        kavro_bench::row(name + ": one-shot", 1e3 * whole, "ms");
        kavro_bench::row(name + ": 16 rows a call", 1e3 * rows, "ms");
        kavro_bench::row(name + ": bands of 16 rows", 1e3 * bands, "ms");
        kavro_bench::row(name + ": 16 rows a call / one-shot", rows / whole, "x");
        kavro_bench::row(name + ": bands / one-shot", bands / whole, "x");
    }
    for (bool progressive : {false, true}) {
        const std::string big = makeLarge(corpus, outDir, progressive);
        if (big.empty()) continue;
        const std::string name = progressive ? "12 MP progressive" : "12 MP baseline";
        kavro_bench::row(name + ": peak memory, bands of 16 rows", childValue(self, "--memory band '" + big + "'"), "KiB");
        kavro_bench::row(name + ": peak memory, one-shot with its picture",
                         childValue(self, "--memory whole '" + big + "'"), "KiB");
    }
    return 0;
}
