// Parallel encoding benchmark: the 30 frames of 640x480 of the encoder
// benchmark encoded on the worker pool with 1, 2, 4 and 8 workers, with the Wu
// and the NeuQuant (quality 10) quantiser and in automatic-transparency mode
// (groups of 8 frames), against ImageMagick's convert in the same run. One
// worker is the calling thread (the pool needs at least two). Reports frames
// per second, the speed-up over one worker and the speed-up per worker, then
// NeuQuant quality 10 against Wu: output size and PSNR of the decoded frames.
#include "bench_support.h"
#include "encoder_frames.h"

#include <kavro_agif_encoder.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using kavro_bench::Frames;

struct Mode {
    const char* name;
    int quality;      // 0: Wu
    int transparent;  // 0: automatic (groups of 8)
};

std::vector<uint8_t> encode(const Frames& frames, const Mode& mode, int workers) {
    AGIFEncHandle h;
    KavroAGIFEncInitHandle(&h);
    KavroAGIFEncSetDelay(&h, 100);
    KavroAGIFEncSetRepeat(&h, 0);
    KavroAGIFEncSetTransparent(&h, mode.transparent);
    if (mode.quality > 0) KavroAGIFEncSetQuality(&h, mode.quality);
    if (workers > 1) KavroAGIFEncSetMaxTaskTP(&h, workers);
    KavroAGIFEncSetWriteFunc(&h, 2);
    KavroAGIFEncStartArray(&h);
    for (const auto& f : frames) {
        KavroAGIFEncAddFrameFast(&h, const_cast<uint8_t*>(f.data()), 1, kavro_bench::kEncoderW, kavro_bench::kEncoderH);
    }
    return kavro_bench::finishToBytes(&h);
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir = argc > 1 ? argv[1] : "bench-output";
    mkdir(outDir.c_str(), 0755);
    std::string source;
    const Frames frames = kavro_bench::encoderFrames(&source);
    const int n = static_cast<int>(frames.size());
    std::printf("## Parallel encoding: %d frames of %dx%d (%s), %u hardware threads\n\n", n, kavro_bench::kEncoderW,
                kavro_bench::kEncoderH, source.c_str(), std::thread::hardware_concurrency());
    std::printf("| %-60s | %12s | %-8s |\n|---|---|---|\n", "measure", "value", "unit");

    const Mode modes[] = {{"Wu", 0, -1}, {"NeuQuant quality 10", 10, -1}, {"Wu, automatic transparency", 0, 0}};
    std::vector<uint8_t> sequential[3];
    for (int m = 0; m < 3; ++m) {
        const Mode& mode = modes[m];
        double oneWorker = 0;
        for (int workers : {1, 2, 4, 8}) {
            std::vector<uint8_t> gif;
            double best = kavro_bench::bestSeconds([&] { gif = encode(frames, mode, workers); }, 1.5, 2);
            double fps = n / best;
            if (workers == 1) {
                oneWorker = fps;
                sequential[m] = gif;
            }
            std::string name = std::string(mode.name) + ", " + std::to_string(workers) + " worker" + (workers > 1 ? "s" : "");
            kavro_bench::row(name + ": frames per second", fps, "fps");
            if (workers > 1) {
                kavro_bench::row(name + ": speed-up", fps / oneWorker, "x");
                kavro_bench::row(name + ": speed-up per worker", fps / oneWorker / workers, "x");
                // The per-frame scheme writes the calling thread's bytes.
                if (mode.transparent != 0 && gif != sequential[m]) {
                    std::printf("| %-60s | %12s | %-8s |\n", (name + ": bytes differ from one worker's").c_str(), "ERROR", "");
                }
            }
        }
    }

    // The peer: ImageMagick writes the same frames as a looping GIF.
    std::string raw = outDir + "/encoder-parallel-frames.rgba";
    FILE* rawFile = std::fopen(raw.c_str(), "wb");
    for (const auto& f : frames) std::fwrite(f.data(), 1, f.size(), rawFile);
    std::fclose(rawFile);
    std::string gifPath = outDir + "/encoder-parallel-imagemagick.gif";
    std::string command = "convert -size 640x480 -depth 8 rgba:" + raw + " +dither -delay 10 -loop 0 " + gifPath + " 2>/dev/null";
    bool ran = true;
    double best = kavro_bench::bestSeconds([&] { ran = std::system(command.c_str()) == 0 && ran; }, 0.0, 2);
    if (ran) {
        kavro_bench::row("ImageMagick convert (its own threads): frames per second", n / best, "fps");
    } else {
        std::printf("| %-60s | %12s | %-8s |\n", "ImageMagick convert", "not run", "");
    }
    std::remove(raw.c_str());

    // NeuQuant quality 10 against Wu, both on the calling thread.
    for (int m = 0; m < 2; ++m) {
        save(outDir + (m == 0 ? "/encoder-parallel-wu.gif" : "/encoder-parallel-neuquant.gif"), sequential[m]);
        std::string name = modes[m].name;
        kavro_bench::row(name + ": output size", static_cast<double>(sequential[m].size()) / 1024.0, "KiB");
        kavro_bench::row(name + ": mean PSNR", kavro_bench::meanPsnr(sequential[m], frames), "dB");
    }
    kavro_bench::row("Wu, automatic transparency: output size", static_cast<double>(sequential[2].size()) / 1024.0, "KiB");
    kavro_bench::row("Wu, automatic transparency: mean PSNR", kavro_bench::meanPsnr(sequential[2], frames), "dB");
    std::printf("\npeak RSS %ld KiB\n", kavro_bench::peakRssKiB());
    return 0;
}
