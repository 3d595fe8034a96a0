// Animated GIF encoder benchmark: 30 frames of 640x480 natural content (a
// window panning over a corpus photo, or generated frames without the corpus),
// encoded by our Wu path (dither off and on) and by ImageMagick's convert in
// the same run. Reports frames per second, output size and the PSNR of the
// decoded frames (giflib) against the source, then where our time goes.
#include "bench_support.h"

#include <kavro_agif_encoder.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/lzw/lzw_encoder.h"
#include "agif_encoder/quantizers/wu_quantizer.h"
#include "tests/support/giflib_frames.h"
#include "tests/support/synthetic_frames.h"

#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Measures the encoder on one fixed set of frames and then splits its time into stages. main takes
// the frames from a photo or generates them, encodes them with dither off and on, and feeds the
// same pixels to ImageMagick through a raw file. Each result is decoded again and compared with
// the source frames, which therefore have to stay unchanged throughout. timeStages finally calls
// the quantiser and compressor steps directly, outside the public encoder calls.
constexpr int kW = 640, kH = 480, kFrames = 30;
using Frames = std::vector<std::vector<uint8_t>>;

// 30 windows of a photo, moving 40 px right and 20 px down per frame.
bool photoFrames(Frames* frames, std::string* source) {
    std::string dir = kavro_bench::corpusDir();
    if (dir.empty()) return false;
    std::string path = dir + "/jpeg/bench-large_image.jpg";
    std::vector<uint8_t> jpeg;
    if (!kavro_bench::readFile(path, &jpeg)) return false;
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    // The photo must be at least 640 + 1200 = 1840 wide and 480 + 600 = 1080 high. The last
    // window, at t = 29, ends at 1800 and 1060, so no row copy leaves the picture.
    bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) == 0 &&
              w >= kW + 40 * kFrames && h >= kH + 20 * kFrames;
    // Stays empty when the header is bad or the photo too small, and the next line then skips the
    // decode.
    std::vector<uint8_t> rgba(ok ? static_cast<size_t>(w) * h * 4 : 0);
    ok = ok && tjDecompress2(tj, jpeg.data(), jpeg.size(), rgba.data(), w, 0, h, TJPF_RGBA, 0) == 0;
    tjDestroy(tj);
    if (!ok) return false;
    for (int t = 0; t < kFrames; ++t) {
        std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 4);
        for (int y = 0; y < kH; ++y) {
            // The start is 20 * t rows down and 40 * t pixels across. For a photo 2000 wide, t = 2
            // and y = 0 give (40 * 2000 + 80) * 4 = 320320 bytes.
            const uint8_t* row = &rgba[(static_cast<size_t>(y + 20 * t) * w + 40 * t) * 4];
            std::copy(row, row + kW * 4, &f[static_cast<size_t>(y) * kW * 4]);
        }
        frames->push_back(std::move(f));
    }
    *source = "bench-large_image.jpg, panning";
    return true;
}

// The options are set before the start call, then come the frames, then the finish call that hands
// over the array. The const_cast only fits the encoder's signature: the same frames are encoded
// repeatedly and later serve as the PSNR reference, so they must not be written to.
std::vector<uint8_t> encodeOurs(const Frames& frames, int dither) {
    AGIFEncHandle h;
    KavroAGIFEncInitHandle(&h);
    KavroAGIFEncSetDither(&h, dither);
    KavroAGIFEncSetDelay(&h, 100);
    KavroAGIFEncSetRepeat(&h, 0);
    KavroAGIFEncSetWriteFunc(&h, 2);
    KavroAGIFEncStartArray(&h);
    for (const auto& f : frames) KavroAGIFEncAddFrame(&h, const_cast<uint8_t*>(f.data()), 1, kW, kH);
    int32_t length = 0;
    uint8_t* array = KavroAGIFEncFinishArray(&h, &length, 1);
    std::vector<uint8_t> out;
    // The finished array is owned by the caller, so it is copied into the vector and then freed.
    // On failure the null pointer leaves the result empty.
    if (array != nullptr) out.assign(array, array + length);
    std::free(array);
    return out;
}

// A GIF that does not decode, or has lost or merged frames, scores 0, since frames could no longer
// be paired by index.
double meanPsnr(const std::vector<uint8_t>& gifBytes, const Frames& frames) {
    auto gif = kavro_giflib::decode(gifBytes);
    if (!gif.ok || gif.frames.size() != frames.size()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < frames.size(); ++i) sum += kavro_giflib::psnr(gif.frames[i].screen, frames[i]);
    return sum / static_cast<double>(frames.size());
}

// Sums in seconds over all frames; main turns them into milliseconds per frame.
struct Stages {
    double cells = 0, histogram = 0, cuts = 0, mapping = 0, mappingDither = 0, lzw = 0;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The quantiser's and compressor's steps timed one by one on every frame.
Stages timeStages(const Frames& frames) {
    Stages s;
    // Two contexts are needed because WuQuantizer runs several steps in one call. a goes through
    // the whole quantiser, while b is prepared afresh only so that the histogram can be timed by
    // itself.
    std::unique_ptr<WuQuantCtx> a(new WuQuantCtx), b(new WuQuantCtx);
    for (const auto& f : frames) {
        uint8_t* px = const_cast<uint8_t*>(f.data());
        initWuQuant(a.get(), kW, kH, px);
        a->transparencyMode = -1;
        double t0 = now();
        makeIndexBuffer(a.get());
        double t1 = now();
        WuQuantizer(a.get(), 1);  // histogram, moments, cuts, mapping; keeps the tag table
        double t2 = now();
        initWuQuant(b.get(), kW, kH, px);
        makeIndexBuffer(b.get());
        double t3 = now();
        Hist3d(b.get(), b->wt, b->mr, b->mg, b->mb, b->m2);
        double t4 = now();
        // Repeats just the mapping, using the tag table kept by the WuQuantizer call. That call
        // must therefore come first.
        dither(a.get(), a->keptTag);
        double t5 = now();
        a->dither = 1;
        dither(a.get(), a->keptTag);
        double t6 = now();
        // This extra untimed pass follows the dithered one so that the compressor below gets
        // undithered indices, in line with the dither-off figures.
        a->dither = 0;
        dither(a.get(), a->keptTag);
        // Starts zeroed and collects the compressed bytes through the callback; its buffer is
        // freed after the timing.
        EncodeBufferCtx sink = {};
        LZWEncoderCtx lzw;
        initKavroLZWEncoder(&lzw, kW, kH, a->outputIndices, kW * kH, 8);
        lzw.outputMode = 1;
        lzw.writeCallback = EncodeBufferCallBackProc;
        lzw.callbackContext = &sink;
        // Taken after the compressor is set up, so only encode itself is measured.
        double t7 = now();
        encode(&lzw, nullptr);
        double t8 = now();
        finishLZWEncoder(&lzw);
        std::free(sink.buffer);
        s.cells += t1 - t0;
        s.histogram += t4 - t3;
        s.mapping += t5 - t4;
        s.mappingDither += t6 - t5;
        // Moments and cuts are not timed directly but left over: if WuQuantizer takes 10 ms, the
        // histogram 3 ms and the mapping 4 ms, 3 ms remain. As the parts come from separate runs,
        // noise shifts this value most.
        s.cuts += (t2 - t1) - (t4 - t3) - (t5 - t4);
        s.lzw += t8 - t7;
        std::free(a->keptTag);
        // Cleared because the context is reused for the next frame and would otherwise hold a
        // freed pointer.
        a->keptTag = nullptr;
        destroyWuQuant(a.get());
        destroyWuQuant(b.get());
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir = argc > 1 ? argv[1] : "bench-output";
    mkdir(outDir.c_str(), 0755);
    Frames frames;
    std::string source;
    // photoFrames appends nothing until all its checks have passed, so after a failure the
    // generated frames start from an empty list.
    if (!photoFrames(&frames, &source)) {
        for (int t = 0; t < kFrames; ++t) frames.push_back(kavro_synthetic::naturalFrame(kW, kH, t));
        source = "generated natural-looking frames (corpus absent)";
    }
    std::printf("## Animated GIF encoder: %d frames of %dx%d (%s)\n\n", kFrames, kW, kH, source.c_str());
    std::printf("| %-60s | %12s | %-8s |\n|---|---|---|\n", "measure", "value", "unit");

    struct Result {
        double fps;
        size_t bytes;
        double psnr;
    };
    Result ours[2];
    for (int dither : {0, 1}) {
        std::vector<uint8_t> gif;
        double best = kavro_bench::bestSeconds([&] { gif = encodeOurs(frames, dither); }, 2.0, 3);
        // Frames per second come from the best run: 30 frames in 0.5 s give 60. The bytes scored
        // are those of the last run.
        ours[dither] = {kFrames / best, gif.size(), meanPsnr(gif, frames)};
        std::string path = outDir + (dither ? "/encoder-ours-dither.gif" : "/encoder-ours.gif");
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out != nullptr) {
            std::fwrite(gif.data(), 1, gif.size(), out);
            std::fclose(out);
        }
        std::string name = std::string("ours, Wu, dither ") + (dither ? "on" : "off");
        kavro_bench::row(name + ": frames per second", ours[dither].fps, "fps");
        kavro_bench::row(name + ": output size", static_cast<double>(gif.size()) / 1024.0, "KiB");
        kavro_bench::row(name + ": mean PSNR", ours[dither].psnr, "dB");
    }

    // ImageMagick reads the same frames as raw RGBA and writes a looping GIF.
    std::string raw = outDir + "/encoder-frames.rgba";
    // The file has no header: frames of 640 * 480 * 4 = 1228800 bytes follow one another, and
    // convert splits them by the size and depth given on its command line.
    FILE* rawFile = std::fopen(raw.c_str(), "wb");
    for (const auto& f : frames) std::fwrite(f.data(), 1, f.size(), rawFile);
    std::fclose(rawFile);
    struct Peer {
        const char* label;
        const char* options;
        const char* file;
    } peers[] = {{"ImageMagick convert, dither off (+dither)", "+dither", "encoder-imagemagick.gif"},
                 {"ImageMagick convert, default dither", "", "encoder-imagemagick-dither.gif"}};
    for (const Peer& p : peers) {
        std::string gifPath = outDir + "/" + p.file;
        // The literal 640x480 has to match kW and kH, or the raw data would be cut into wrong
        // frames. Error output is discarded, so a failure shows only in the exit status.
        std::string command = "convert -size 640x480 -depth 8 rgba:" + raw + " " + p.options +
                              " -delay 10 -loop 0 " + gifPath + " 2>/dev/null";
        bool ran = true;
        // The command comes before "&& ran", so it executes on every repetition, and a single
        // failure is enough to mark the peer as not run.
        double best = kavro_bench::bestSeconds([&] { ran = std::system(command.c_str()) == 0 && ran; }, 0.0, 2);
        std::vector<uint8_t> gif;
        if (!ran || !kavro_bench::readFile(gifPath, &gif)) {
            std::printf("| %-60s | %12s | %-8s |\n", p.label, "not run", "");
            continue;
        }
        std::string name = p.label;
        kavro_bench::row(name + ": frames per second", kFrames / best, "fps");
        kavro_bench::row(name + ": output size", static_cast<double>(gif.size()) / 1024.0, "KiB");
        kavro_bench::row(name + ": mean PSNR", meanPsnr(gif, frames), "dB");
    }
    // Removed only now because both ImageMagick variants read it.
    std::remove(raw.c_str());

    Stages s = timeStages(frames);
    // Converts a sum in seconds over 30 frames into milliseconds per frame: 0.15 s becomes 5 ms.
    double perFrame = 1000.0 / kFrames;
    kavro_bench::row("ours, per frame: cell indices (makeIndexBuffer)", s.cells * perFrame, "ms");
    kavro_bench::row("ours, per frame: histogram (Hist3d)", s.histogram * perFrame, "ms");
    kavro_bench::row("ours, per frame: moments and Wu cuts (M3d, partition)", s.cuts * perFrame, "ms");
    kavro_bench::row("ours, per frame: mapping, dither off", s.mapping * perFrame, "ms");
    kavro_bench::row("ours, per frame: mapping, dither on", s.mappingDither * perFrame, "ms");
    kavro_bench::row("ours, per frame: LZW compression", s.lzw * perFrame, "ms");
    // Derived from the complete encode with dither off, so it also includes a share of the start
    // and finish calls and need not equal the sum of the stages.
    kavro_bench::row("ours, per frame: whole add, dither off", 1000.0 / ours[0].fps, "ms");
    std::printf("\npeak RSS %ld KiB\n", kavro_bench::peakRssKiB());
    return 0;
}
