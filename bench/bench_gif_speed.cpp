// GIF speed, this build against the library of an earlier commit (the baseline,
// loaded from its shared library) and the peers, in one process, alternating
// round by round; median and minimum of every measure.
//   bench_gif_speed BASELINE_LIB [OUTPUT_DIR] [ROUNDS]
// BASELINE_LIB: libkavrocodec.so of the baseline (bench/make_baseline.sh builds
// it); this build's own libkavrocodec.so is loaded the same way beside it.
// Decode and compose to RGBA of sample_big.gif, gifplayer-muybridge.gif and a
// 100-frame 640x480 plasma animation made with ImageMagick, against giflib.
// Encode of 30 frames 640x480 (photo crops, plasma crops): Wu with dither off
// and on and NeuQuant quality 10, against the baseline (outputs must be equal),
// and NeuQuant against libimagequant at speed 10.
#include "bench_support.h"
#include "encoder_frames.h"
#include "giflib_compose.h"

#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>
#include <libimagequant.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Both are compiled into the crop size, the encoder calls and the GIF screen, so one RGBA frame is
// 640 * 480 * 4 = 1,228,800 bytes and the frames handed to encode() must have this size.
constexpr int kW = 640, kH = 480;
using kavro_bench::Frames;

// The public entry points of one loaded copy of the library.
struct Library {
    std::string label;
    // These signatures are copied by hand from the public headers. resolve() casts to whatever
    // type is declared here, so a mismatch compiles and only shows at the call.
    DecInfo* (*decInit)(const uint8_t*, int32_t);
    int32_t (*decWidth)(DecInfo*);
    int32_t (*decHeight)(DecInfo*);
    AGIFDecodeResult (*decFrame)(DecInfo*, uint32_t*, int32_t, int32_t);
    int32_t (*decFinish)(DecInfo*);
    int32_t (*encInit)(AGIFEncHandle*);
    int32_t (*encDither)(AGIFEncHandle*, int32_t);
    int32_t (*encQuality)(AGIFEncHandle*, int32_t);
    int32_t (*encDelay)(AGIFEncHandle*, int32_t);
    int32_t (*encRepeat)(AGIFEncHandle*, int32_t);
    int32_t (*encWriteFunc)(AGIFEncHandle*, int32_t);
    int32_t (*encStartArray)(AGIFEncHandle*);
    int32_t (*encAddFrame)(AGIFEncHandle*, void*, int32_t, int32_t, int32_t);
    // The returned array belongs to the caller, and encode() releases it with std::free.
    uint8_t* (*encFinishArray)(AGIFEncHandle*, int32_t*, int32_t);
};

// F is deduced from the field passed in, so the field's own declaration decides the cast; dlsym
// knows the name alone.
template <class F>
bool resolve(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

// The handle is not kept or closed on success, because the pointers stored in l must stay valid
// until the process ends.
bool load(const std::string& path, const std::string& label, Library* l) {
    // Both copies export the same names. RTLD_LOCAL keeps one copy's symbols from serving the
    // other, and RTLD_DEEPBIND makes a copy look in itself first, so the baseline runs its own
    // code. RTLD_NOW binds functions here rather than lazily inside a timed round.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (lib == nullptr) {
        std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    l->label = label;
    // The chain stops at the first missing name, so a baseline lacking one of these entry points
    // is refused and main() exits with 1.
    return resolve(lib, "KavroAGIFDecInitByteArrayHandle", &l->decInit) &&
           resolve(lib, "KavroAGIFDecGetWidth", &l->decWidth) && resolve(lib, "KavroAGIFDecGetHeight", &l->decHeight) &&
           resolve(lib, "KavroAGIFDecDecodeFrame", &l->decFrame) && resolve(lib, "KavroAGIFDecFinish", &l->decFinish) &&
           resolve(lib, "KavroAGIFEncInitHandle", &l->encInit) && resolve(lib, "KavroAGIFEncSetDither", &l->encDither) &&
           resolve(lib, "KavroAGIFEncSetQuality", &l->encQuality) && resolve(lib, "KavroAGIFEncSetDelay", &l->encDelay) &&
           resolve(lib, "KavroAGIFEncSetRepeat", &l->encRepeat) &&
           resolve(lib, "KavroAGIFEncSetWriteFunc", &l->encWriteFunc) &&
           resolve(lib, "KavroAGIFEncStartArray", &l->encStartArray) &&
           resolve(lib, "KavroAGIFEncAddFrame", &l->encAddFrame) &&
           resolve(lib, "KavroAGIFEncFinishArray", &l->encFinishArray);
}

// Volatile, so the pixel reads in decode() count as a visible effect and cannot be dropped.
volatile uint32_t gSink;

// Returns the number of frames decoded, or -1 when the handle cannot be opened. main() compares
// this count between decoders before it times them.
int decode(const Library& l, const std::vector<uint8_t>& bytes) {
    DecInfo* d = l.decInit(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (d == nullptr) return -1;
    const int w = l.decWidth(d), h = l.decHeight(d);
    // Allocated once and handed to each decFrame call, so a run pays for one buffer and not one
    // per frame.
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    int frames = 0;
    for (;;) {
        // An error ends the loop uncounted, while the last frame is counted before the loop ends:
        // two ordinary results and then AGIF_DECODE_LAST give 3.
        const AGIFDecodeResult r = l.decFrame(d, frame.data(), w, h);
        if (r == AGIF_DECODE_ERROR) break;
        ++frames;
        gSink = gSink + frame[static_cast<size_t>(frames) % frame.size()];
        if (r == AGIF_DECODE_LAST) break;
    }
    l.decFinish(d);
    return frames;
}

// quality 0: Wu; else NeuQuant at that quality.
std::vector<uint8_t> encode(const Library& l, const Frames& frames, int dither, int quality) {
    // The handle starts uninitialised, so encInit has to come before the setters, and the setters
    // before encStartArray.
    AGIFEncHandle h;
    l.encInit(&h);
    l.encDither(&h, dither);
    if (quality > 0) l.encQuality(&h, quality);
    l.encDelay(&h, 100);
    l.encRepeat(&h, 0);
    l.encWriteFunc(&h, 2);
    l.encStartArray(&h);
    // The entry point takes a non-const pointer. The same frames feed both libraries in all
    // rounds, so a write through it would change the input of later runs.
    for (const auto& f : frames) l.encAddFrame(&h, const_cast<uint8_t*>(f.data()), 1, kW, kH);
    int32_t length = 0;
    uint8_t* array = l.encFinishArray(&h, &length, 1);
    std::vector<uint8_t> out;
    // The bytes are copied out before the array is freed; a null array gives an empty result. The
    // copy is part of the timed work for both libraries alike.
    if (array != nullptr) out.assign(array, array + length);
    std::free(array);
    return out;
}

// Output callback for giflib: UserData is the vector given to EGifOpen, and returning n reports
// that all bytes were taken, since giflib treats a short count as a write error.
int writeMemory(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// libimagequant at speed 10 (no dithering, as NeuQuant), each frame quantised
// and remapped, then written as a GIF by giflib: the nearest peer encoder.
size_t encodeImagequant(const Frames& frames) {
    size_t bytes = 0;
    // One palette index per pixel, 307,200 bytes, overwritten by each frame.
    std::vector<uint8_t> indices(static_cast<size_t>(kW) * kH);
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeMemory, &error);
    if (gif == nullptr) return 0;
    EGifSetGifVersion(gif, true);
    // No global colour map is given, so each image descriptor below brings its own palette.
    EGifPutScreenDesc(gif, kW, kH, 8, 0, nullptr);
    for (const auto& f : frames) {
        liq_attr* attr = liq_attr_create();
        liq_set_speed(attr, 10);
        // The image refers to the pixels of f without owning them, so f must outlive
        // liq_image_destroy. The last argument, 0, selects the library's default gamma.
        liq_image* image = liq_image_create_rgba(attr, f.data(), kW, kH, 0);
        liq_result* result = nullptr;
        // When quantising fails, the frame is left out of the GIF, but the image and attributes
        // are still released below.
        if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
            // The dithering level acts during remapping, so it is set first. The palette is
            // fetched after remapping, which can still refine its colours.
            liq_set_dithering_level(result, 0);
            liq_write_remapped_image(result, image, indices.data(), indices.size());
            const liq_palette* pal = liq_get_palette(result);
            GifColorType colours[256] = {};
            for (unsigned i = 0; i < pal->count; ++i) colours[i] = {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b};
            // giflib wants a power of two for the map size, so the full 256 entries are passed
            // whatever pal->count is; with 200 colours the last 56 stay black.
            ColorMapObject* map = GifMakeMapObject(256, colours);
            EGifPutImageDesc(gif, 0, 0, kW, kH, false, map);
            for (int y = 0; y < kH; ++y) EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * kW, kW);
            // EGifPutImageDesc made its own copy of the map, so this one can go. pal points into
            // result, which is destroyed only after its colours were copied.
            GifFreeMapObject(map);
            liq_result_destroy(result);
        }
        liq_image_destroy(image);
        liq_attr_destroy(attr);
    }
    EGifCloseFile(gif, &error);
    // Read after closing, because EGifCloseFile still writes the trailer through writeMemory.
    bytes = out.size();
    return bytes;
}

// Timings of one measure, one entry per round in the order they were taken; median() sorts a copy
// to keep that order.
struct Stats {
    std::vector<double> seconds;
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        // Takes the upper middle for an even count: 7 samples give index 3, 8 give index 4, with
        // no averaging.
        return s.empty() ? 0 : s[s.size() / 2];
    }
    double min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
};

// Each round runs every measure once, in turn.
std::vector<Stats> alternate(const std::vector<std::function<void()>>& runs, int rounds) {
    // stats[i] belongs to runs[i]; callers pick results by that position.
    std::vector<Stats> stats(runs.size());
    for (int r = 0; r < rounds; ++r) {
        // Measures are the inner loop, so a slow spell of the machine is spread over the
        // competitors instead of landing on one.
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            runs[i]();
            stats[i].seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    return stats;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// 100 (or `count`) crops of 640x480 panning over one ImageMagick plasma, 4 px
// right and 2 px down per frame.
Frames plasmaFrames(const std::string& dir, int count) {
    // The source is 1040 x 680. Crop t = 99 ends at column 4 * 99 + 640 = 1036 and row 2 * 99 +
    // 480 = 678, so 100 crops fit; a larger count needs a larger source.
    const int bw = kW + 4 * 100, bh = kH + 2 * 100;
    const std::string raw = dir + "/plasma-source.rgba";
    std::vector<uint8_t> big;
    // A source left by an earlier run is reused if it has exactly 1040 * 680 * 4 = 2,828,800
    // bytes; otherwise it is made again from the fixed seed.
    if (!kavro_bench::readFile(raw, &big) || big.size() != static_cast<size_t>(bw) * bh * 4) {
        run("convert -seed 21 -size " + std::to_string(bw) + "x" + std::to_string(bh) +
            " plasma:fractal -depth 8 rgba:" + raw + " 2>/dev/null");
        // The command's own status is not consulted; the file's size decides. An empty result
        // makes main() leave the plasma measures out.
        if (!kavro_bench::readFile(raw, &big) || big.size() != static_cast<size_t>(bw) * bh * 4) return {};
    }
    Frames frames;
    for (int t = 0; t < count; ++t) {
        std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 4);
        for (int y = 0; y < kH; ++y) {
            // Row and column offsets are in pixels, then times 4 for bytes: for t = 1, y = 0 that
            // is (2 * 1040 + 4) * 4 = 8336.
            const uint8_t* row = &big[(static_cast<size_t>(y + 2 * t) * bw + 4 * t) * 4];
            std::copy(row, row + kW * 4, &f[static_cast<size_t>(y) * kW * 4]);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

// The plasma animation as ImageMagick writes it (one local palette per frame).
std::vector<uint8_t> plasmaGif(const std::string& dir, const Frames& frames) {
    const std::string gifPath = dir + "/plasma-100.gif";
    std::vector<uint8_t> gif;
    // An existing GIF is returned whatever frames holds, so delete it after changing the crops.
    if (kavro_bench::readFile(gifPath, &gif)) return gif;
    const std::string raw = dir + "/plasma-frames.rgba";
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr) return gif;
    // Raw frames are written back to back without headers; the -size given to convert is what
    // splits them into images again.
    for (const auto& frame : frames) std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
    run("convert -size 640x480 -depth 8 rgba:" + raw + " -delay 4 -loop 0 " + gifPath + " 2>/dev/null");
    std::remove(raw.c_str());
    kavro_bench::readFile(gifPath, &gif);
    return gif;
}

void line(const std::string& name, double median, double min, const std::string& unit) {
    std::printf("| %-58s | %10.3f | %10.3f | %-5s |\n", name.c_str(), median, min, unit.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
    if (argc < 2) {
        std::printf("usage: %s BASELINE_LIB [OUTPUT_DIR] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string outDir = argc > 2 ? argv[2] : "bench-output";
    // Seven rounds is the floor: "3" or text that is no number gives 7, "20" gives 20.
    const int rounds = argc > 3 ? std::max(7, std::atoi(argv[3])) : 7;
    mkdir(outDir.c_str(), 0755);
    Library now, before;
    if (!load(KAVRO_BUILD_LIBRARY, "ours", &now) || !load(argv[1], "baseline", &before)) return 1;
    const std::string corpus = kavro_bench::corpusDir();
    const Frames plasma = plasmaFrames(outDir, 100);
    if (plasma.empty()) std::printf("ImageMagick made no plasma: its measures are left out\n");

    std::printf("GIF speed: this build, the baseline library (%s), giflib 5 and libimagequant; %d rounds, "
                "alternating; median and minimum\n\n",
                argv[1], rounds);
    std::printf("| %-58s | %10s | %10s | %-5s |\n|---|---|---|---|\n", "measure", "median", "min", "unit");

    struct Input {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Input> inputs;
    for (const char* name : {"sample_big.gif", "gifplayer-muybridge.gif"}) {
        Input in{name, {}};
        if (!corpus.empty() && kavro_bench::readFile(corpus + "/gif/" + name, &in.bytes)) inputs.push_back(in);
    }
    if (!plasma.empty()) inputs.push_back({"plasma 100 frames 640x480 (ImageMagick)", plasmaGif(outDir, plasma)});
    for (const Input& in : inputs) {
        // Covers a plasma GIF that could not be made or read, since that input is added without
        // checking its bytes.
        if (in.bytes.empty()) continue;
        // These untimed decodes check that the three agree on the frame count; a difference is
        // printed and the timing still goes ahead.
        const int frames = decode(now, in.bytes);
        if (frames != decode(before, in.bytes) || frames != kavro_bench::decodeGiflib(in.bytes)) {
            std::printf("%s: frame counts differ\n", in.name.c_str());
        }
        // The order here fixes the indices below: s[0] ours, s[1] baseline, s[2] giflib.
        auto s = alternate({[&] { decode(now, in.bytes); }, [&] { decode(before, in.bytes); },
                            [&] { kavro_bench::decodeGiflib(in.bytes); }},
                           rounds);
        line(in.name + ": decode, ours", s[0].median() * 1e3, s[0].min() * 1e3, "ms");
        line(in.name + ": decode, baseline", s[1].median() * 1e3, s[1].min() * 1e3, "ms");
        line(in.name + ": decode, giflib", s[2].median() * 1e3, s[2].min() * 1e3, "ms");
        // Throughput is the inverse of time, so the peer's time goes on top: 20 ms against 10 ms
        // prints 2.000. The min column is the ratio of the two minima, not the smallest ratio of a
        // round.
        line(in.name + ": ours / giflib throughput", s[2].median() / s[0].median(), s[2].min() / s[0].min(), "x");
        line(in.name + ": baseline / giflib throughput", s[2].median() / s[1].median(), s[2].min() / s[1].min(), "x");
    }

    std::string photoSource;
    Frames photo = kavro_bench::encoderFrames(&photoSource);
    // Copies the leading frames only; with no plasma the range is empty and the set is skipped
    // below.
    Frames plasma30(plasma.begin(), plasma.begin() + std::min<size_t>(plasma.size(), kavro_bench::kEncoderFrames));
    struct Set {
        std::string name;
        const Frames* frames;
    } sets[] = {{"photo crops", &photo}, {"plasma", &plasma30}};
    struct Mode {
        const char* name;
        int dither, quality;
    } modes[] = {{"Wu, dither off", 0, 0}, {"Wu, dither on", 1, 0}, {"NeuQuant quality 10", 0, 10}};
    for (const Set& set : sets) {
        if (set.frames->empty()) continue;
        const double n = static_cast<double>(set.frames->size());
        for (const Mode& m : modes) {
            // Compares the encoded files byte for byte, once and outside the timing. The result
            // only changes the label of the ratio line.
            const bool same = encode(now, *set.frames, m.dither, m.quality) == encode(before, *set.frames, m.dither, m.quality);
            std::vector<std::function<void()>> runs = {[&] { encode(now, *set.frames, m.dither, m.quality); },
                                                       [&] { encode(before, *set.frames, m.dither, m.quality); }};
            // libimagequant is set only against NeuQuant, so s[2] exists just when this is true.
            const bool withPeer = m.quality > 0;
            if (withPeer) runs.push_back([&] { encodeImagequant(*set.frames); });
            auto s = alternate(runs, rounds);
            const std::string name = set.name + ", " + m.name;
            // n / seconds: 30 frames in 0.5 s give 60 fps. The min column comes from the shortest
            // time and so holds the highest rate.
            line(name + ": fps, ours", n / s[0].median(), n / s[0].min(), "fps");
            line(name + ": fps, baseline", n / s[1].median(), n / s[1].min(), "fps");
            line(name + ": ours / baseline" + (same ? "" : " (OUTPUTS DIFFER)"), s[1].median() / s[0].median(),
                 s[1].min() / s[0].min(), "x");
            if (withPeer) {
                line(name + ": fps, libimagequant speed 10 + giflib", n / s[2].median(), n / s[2].min(), "fps");
                line(name + ": ours / libimagequant", s[2].median() / s[0].median(), s[2].min() / s[0].min(), "x");
                line(name + ": baseline / libimagequant", s[2].median() / s[1].median(), s[2].min() / s[1].min(), "x");
            }
        }
    }
    return 0;
}
