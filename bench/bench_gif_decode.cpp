// Animated-GIF decoding: every frame decoded and composed to RGBA, this
// library (KavroAGIFDec*) against giflib (DGifSlurp plus the composition a
// caller of giflib has to write), in the same run.
//   bench_gif_decode [OUTPUT_DIR]
#include "bench_support.h"

#include <gif_lib.h>
#include <kavro_agif_decoder.h>

#include "giflib_compose.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kFiles[] = {"sample_big.gif", "gifplayer-muybridge.gif", "moon_impact.gif"};

volatile uint32_t gSink;

// Ours: open the bytes, decode every frame into one RGBA buffer.
int decodeOurs(const std::vector<uint8_t>& bytes) {
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), int32_t(bytes.size()));
    if (d == nullptr) return -1;
    const int w = KavroAGIFDecGetWidth(d), h = KavroAGIFDecGetHeight(d);
    std::vector<uint32_t> frame(size_t(w) * h);
    int frames = 0;
    for (;;) {
        int r = KavroAGIFDecDecodeFrame(d, frame.data(), w, h);
        if (r == AGIF_DECODE_ERROR) break;
        ++frames;
        gSink = gSink + frame[size_t(frames) % frame.size()];
        if (r == AGIF_DECODE_LAST) break;
    }
    KavroAGIFDecFinish(d);
    return frames;
}


// Best times of a and b, timed in alternation so that a change in the
// machine's load falls on both alike.
void bestOfAlternating(const std::function<void()>& a, const std::function<void()>& b, double* ta, double* tb) {
    using clock = std::chrono::steady_clock;
    *ta = *tb = 1e300;
    double total = 0;
    for (int round = 0; round < 7 || total < 4.0; ++round) {
        for (int which = 0; which < 2; ++which) {
            auto t0 = clock::now();
            (which == 0 ? a : b)();
            double s = std::chrono::duration<double>(clock::now() - t0).count();
            total += s;
            double* best = which == 0 ? ta : tb;
            if (s < *best) *best = s;
        }
    }
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
// Peak resident memory while a fresh process decodes the file once: the
// child resets its high-water mark after reading the file, so the figure is
// what the decode itself added to the resident set.
long peakOf(const char* self, const char* which, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl(self, self, "--peak", which, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[64] = {0};
    ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 ? std::atol(text) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        std::vector<uint8_t> bytes;
        if (!kavro_bench::readFile(argv[3], &bytes)) return 1;
        // "5" resets the high-water mark of the resident set to its size now.
        FILE* reset = std::fopen("/proc/self/clear_refs", "w");
        if (reset == nullptr || std::fputs("5", reset) < 0 || std::fclose(reset) != 0) return 1;
        const long before = kavro_bench::statusKiB("VmRSS");
        std::strcmp(argv[2], "ours") == 0 ? decodeOurs(bytes) : kavro_bench::decodeGiflib(bytes);
        std::printf("%ld\n", kavro_bench::statusKiB("VmHWM") - before);
        return 0;
    }
    const std::string corpus = kavro_bench::corpusDir();
    if (corpus.empty()) {
        std::printf("no corpus: nothing to measure\n");
        return 0;
    }
    std::printf("GIF decode + compose to RGBA, every frame: this library vs giflib 5 (DGifSlurp + composition)\n");
    std::printf("| %-60s | %12s | %-8s |\n", "measure", "value", "unit");
    std::printf("|%s|%s|%s|\n", std::string(62, '-').c_str(), std::string(14, '-').c_str(),
                std::string(10, '-').c_str());
    for (const char* name : kFiles) {
        const std::string path = corpus + "/gif/" + name;
        std::vector<uint8_t> bytes;
        if (!kavro_bench::readFile(path, &bytes)) continue;
        int oursFrames = decodeOurs(bytes), giflibFrames = kavro_bench::decodeGiflib(bytes);
        if (oursFrames != giflibFrames) std::printf("frame counts differ: %d vs %d\n", oursFrames, giflibFrames);
        double ours = 0, giflib = 0;
        bestOfAlternating([&] { decodeOurs(bytes); }, [&] { kavro_bench::decodeGiflib(bytes); }, &ours, &giflib);
        const std::string file = name;
        kavro_bench::row(file + ": frames", oursFrames, "");
        kavro_bench::row(file + ": ours", ours * 1000, "ms");
        kavro_bench::row(file + ": giflib", giflib * 1000, "ms");
        kavro_bench::row(file + ": throughput ours / giflib", giflib / ours, "x");
        kavro_bench::row(file + ": peak memory of the decode, ours", double(peakOf(argv[0], "ours", path)), "KiB");
        kavro_bench::row(file + ": peak memory of the decode, giflib", double(peakOf(argv[0], "giflib", path)), "KiB");
    }
    return 0;
}
