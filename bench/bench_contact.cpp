// Contact images: a 200 x 200 contact GIF from the corpus's bench-large_image.jpg
// and from a 100-frame animated GIF, this library (makeContactAGIF) against
// ImageMagick (convert SRC -coalesce -thumbnail 200x200^ -gravity center
// -extent 200x200 out.gif) in the same run, alternating. Both are measured
// against one reference: libjpeg-turbo's decode or giflib's composition of each
// frame, resized with ImageMagick -filter Triangle (no quantisation) to the
// decoded size and cut to the window. Where our time goes: the decode alone, and
// the same transcode with the Wu quantiser in place of NeuQuant.
//   taskset -c 3 bench_contact [WORK_DIR]
#include "bench_support.h"

#include <kavro_agif_decoder.h>
#include <kavro_contact.h>
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>
#include <turbojpeg.h>

#include "contact/contact_transcode.h"
#include "tests/contact/contact_fixtures.h"
#include "tests/support/giflib_frames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Times the contact GIF transcode against ImageMagick and scores both on image quality. main
// builds full-size reference decodes for a JPEG and an animated GIF and hands each to benchOne.
// That computes the scaled size and window, has ImageMagick cut reference frames from the full
// decodes, runs the timed rounds, and then compares the written GIFs with the reference. Data
// passes between the steps as files in the work directory, so each output must be written before
// it is scored.
constexpr int kSize = 200;

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// PPM has no alpha, so 3 of every 4 bytes are written and the fourth is dropped.
bool writePpm(const std::string& path, const Rgba& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (size_t i = 0; i < image.pixels.size(); i += 4) out.write(reinterpret_cast<const char*>(&image.pixels[i]), 3);
    return static_cast<bool>(out);
}

bool readPpm(const std::string& path, Rgba* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image->width >> image->height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. It is taken with get()
    // because skipping whitespace could also swallow leading pixel bytes that look like spaces.
    in.get();
    if (magic != "P6" || maxval != 255) return false;
    // Filling with 255 first makes every pixel opaque, since the loop below overwrites only the
    // three colour bytes.
    image->pixels.assign(static_cast<size_t>(image->width) * image->height * 4, 255);
    for (size_t i = 0; i < image->pixels.size(); i += 4) in.read(reinterpret_cast<char*>(&image->pixels[i]), 3);
    return static_cast<bool>(in);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The reference frames: the full decodes, resized and cut by ImageMagick.
std::vector<Rgba> reference(const std::vector<Rgba>& full, const kavro_contact::Geometry& g, const std::string& dir) {
    std::string command = "convert";
    for (size_t i = 0; i < full.size(); ++i) {
        // The order of the paths on the command line fixes the numbering of the results, so input
        // i comes back as ref-00i for small i.
        const std::string path = dir + "/full-" + std::to_string(i) + ".ppm";
        writePpm(path, full[i]);
        command += " " + path;
    }
    // The "!" forces the exact decoded size even if the aspect ratio shifts by rounding, so the
    // crop offsets from the geometry fit. +repage drops the canvas offset that the crop leaves
    // behind.
    command += " -filter Triangle -resize " + std::to_string(g.decodedWidth) + "x" + std::to_string(g.decodedHeight) +
               "! -crop " + std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.left) + "+" +
               std::to_string(g.top) + " +repage " + dir + "/ref-%03d.ppm";
    std::vector<Rgba> out;
    if (!run(command)) return out;
    for (size_t i = 0; i < full.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/ref-%03zu.ppm", i);
        Rgba r;
        // One unreadable frame discards the whole reference. meanPsnr then sees differing frame
        // counts and reports 0 instead of a mean over a partial set.
        if (!readPpm(dir + name, &r)) return {};
        out.push_back(r);
    }
    return out;
}

// Mean over frames of the PSNR of a contact GIF's composed frames against the reference.
double meanPsnr(const std::string& gifPath, const std::vector<Rgba>& ref, int* frames) {
    std::vector<uint8_t> bytes;
    kavro_bench::readFile(gifPath, &bytes);
    const kavro_giflib::DecodedGif d = kavro_giflib::decode(bytes);
    *frames = static_cast<int>(d.frames.size());
    if (!d.ok || d.frames.size() != ref.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (d.width != ref[i].width || d.height != ref[i].height) return 0;
        sum += kavro_giflib::psnr(d.frames[i].screen, ref[i].pixels);
    }
    return sum / static_cast<double>(ref.size());
}

// The decode alone, as the transcode makes it; with `windows`, each frame's
// window before quantisation.
void decodeOnly(const std::vector<uint8_t>& bytes, const kavro_contact::Geometry& g, bool jpeg,
                std::vector<Rgba>* windows = nullptr) {
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), static_cast<int32_t>(bytes.size()),
                                         KAVROFENK_FORMAT_RGBA8888, 0x3000);
    ImageInfo info{};
    KAVROFENK_Parser(d, &info);
    // One buffer serves all frames, so a window has to be copied out before the next decode call.
    std::vector<uint8_t> picture(static_cast<size_t>(g.decodedWidth) * g.decodedHeight * 4);
    // In timed runs windows is null and this returns at once, which keeps the copying out of the
    // decode time.
    auto keep = [&] {
        if (windows == nullptr) return;
        Rgba w{g.width, g.height, {}};
        for (int y = 0; y < g.height; ++y) {
            // Skips top + y full rows and then left pixels, at 4 bytes each. With a decoded width
            // of 300, left 50, top 0 and y 2, the offset is (2 * 300 + 50) * 4 = 2600 bytes.
            const uint8_t* row = &picture[(static_cast<size_t>(g.top + y) * g.decodedWidth + g.left) * 4];
            w.pixels.insert(w.pixels.end(), row, row + static_cast<size_t>(g.width) * 4);
        }
        windows->push_back(w);
    };
    if (jpeg) {
        if (KAVROFENK_DecodeJPEG(d, picture.data(), g.decodedWidth, g.decodedHeight) == 1) keep();
    } else {
        // Result 0 ends the loop without keeping a picture, while result 3 keeps the current one
        // and then stops. The parsed frame count bounds the loop in either case.
        for (int k = 0; k < info.frameCount; ++k) {
            const int r = KAVROFENKI_DecodeAGIF(d, reinterpret_cast<uint32_t*>(picture.data()), g.decodedWidth,
                                                g.decodedHeight);
            if (r == 0) break;
            keep();
            if (r == 3) break;
        }
        // The GIF state hangs off d, so it is released before d itself is destroyed.
        KAVROFENKI_DeleteGIFInfo(d);
    }
    KAVROFENK_DestroyDecInfo(d);
}

// full must hold at least one frame, because its first entry supplies the source size for the
// geometry and the printed summary. source has to be a readable file with the same content, as
// both contenders open it by path.
void benchOne(const std::string& label, const std::string& source, const std::vector<Rgba>& full, bool jpeg,
              const std::string& dir) {
    std::vector<uint8_t> bytes;
    kavro_bench::readFile(source, &bytes);
    kavro_contact::Geometry g;
    kavro_contact::coverGeometry(full[0].width, full[0].height, kSize, &g);
    const std::vector<Rgba> ref = reference(full, g, dir);
    const std::string ours = dir + "/ours-" + label + ".gif", theirs = dir + "/magick-" + label + ".gif";
    // The "^" makes 200x200 a minimum, so the picture covers the square and -extent trims the
    // overhang evenly around the centre.
    const std::string magick = "convert " + source + " -coalesce -thumbnail " + std::to_string(kSize) + "x" +
                               std::to_string(kSize) + "^ -gravity center -extent " + std::to_string(kSize) + "x" +
                               std::to_string(kSize) + " " + theirs;
    int result = 0;
    // The starting value exceeds any plausible run time, so the first round replaces it.
    // Alternating the two programs over three rounds spreads slow changes in machine load over
    // both, and the minimum drops disturbed runs.
    double bestOurs = 1e9, bestMagick = 1e9;
    for (int round = 0; round < 3; ++round) {
        bestOurs = std::min(bestOurs, kavro_bench::bestSeconds([&] { result = makeContactAGIF(source.c_str(), ours.c_str(), kSize); }, 0.5, 1));
        bestMagick = std::min(bestMagick, kavro_bench::bestSeconds([&] { run(magick); }, 0.5, 1));
    }
    if (result == 0) {
        std::printf("| %s | ours: transcode failed (result 0) | | |\n", label.c_str());
        return;
    }
    const double decode = kavro_bench::bestSeconds([&] { decodeOnly(bytes, g, jpeg); }, 0.5, 2);
    // The fourth argument 1 selects Wu. The returned stream belongs to the caller, so it is freed
    // within each run and a long measurement does not accumulate memory.
    const double wu = kavro_bench::bestSeconds([&] {
        int32_t n = 0;
        std::free(KavroContactBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), kSize, 1, &n));
    }, 0.5, 2);
    const std::string wuPath = dir + "/ours-wu-" + label + ".gif";
    {
        // A separate untimed run produces the stream to be scored, which keeps the file write out
        // of the Wu timing.
        int32_t n = 0;
        uint8_t* stream = KavroContactBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), kSize, 1, &n);
        std::ofstream(wuPath, std::ios::binary).write(reinterpret_cast<const char*>(stream), n);
        std::free(stream);
    }
    std::vector<Rgba> windows;
    decodeOnly(bytes, g, jpeg, &windows);
    double decodedPsnr = 0;
    for (size_t i = 0; i < windows.size() && i < ref.size(); ++i) {
        // Dividing by the reference count makes missing windows lower the mean: 99 windows of 40
        // dB against 100 reference frames give 39.6 dB.
        decodedPsnr += kavro_giflib::psnr(windows[i].pixels, ref[i].pixels) / static_cast<double>(ref.size());
    }
    int oursFrames = 0, magickFrames = 0, wuFrames = 0;
    const double oursPsnr = meanPsnr(ours, ref, &oursFrames), magickPsnr = meanPsnr(theirs, ref, &magickFrames);
    const double wuPsnr = meanPsnr(wuPath, ref, &wuFrames);
    std::printf("\n%s: %dx%d, %zu frame(s), decoded at %dx%d, window %dx%d at (%d, %d)\n", label.c_str(), full[0].width,
                full[0].height, full.size(), g.decodedWidth, g.decodedHeight, g.width, g.height, g.left, g.top);
    kavro_bench::row(label + " ours (NeuQuant q10)", bestOurs * 1e3, "ms");
    kavro_bench::row(label + " ImageMagick", bestMagick * 1e3, "ms");
    // Above 1 means this library is faster: 240 ms against 60 ms gives 4.
    kavro_bench::row(label + " speed-up", bestMagick / bestOurs, "x");
    kavro_bench::row(label + " ours PSNR (mean over frames)", oursPsnr, "dB");
    kavro_bench::row(label + " ImageMagick PSNR (mean over frames, " + std::to_string(magickFrames) + " frames)",
                     magickPsnr, "dB");
    kavro_bench::row(label + " ours: decoded window before quantisation PSNR", decodedPsnr, "dB");
    kavro_bench::row(label + " ours: decode alone", decode * 1e3, "ms");
    // The remainder is a difference of two separate best times, so it carries the noise of both.
    // The full transcode works from paths and the decode from memory, so file access also falls
    // into this figure.
    kavro_bench::row(label + " ours: copy + quantise + compress (total - decode)", (bestOurs - decode) * 1e3, "ms");
    kavro_bench::row(label + " ours with Wu (byte stream)", wu * 1e3, "ms");
    kavro_bench::row(label + " ours with Wu PSNR", wuPsnr, "dB");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/kavro-bench-contact";
    run("mkdir -p " + dir);
    std::printf("| case | value | unit |\n|---|---|---|\n");

    const std::string corpus = kavro_bench::corpusDir();
    const std::string jpegPath = corpus.empty() ? "" : corpus + "/jpeg/bench-large_image.jpg";
    std::vector<uint8_t> jpeg;
    if (!jpegPath.empty() && kavro_bench::readFile(jpegPath, &jpeg)) {
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        Rgba full{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        // The accurate DCT is requested because this decode is the yardstick for quality, not
        // something being timed.
        tjDecompress2(tj, jpeg.data(), jpeg.size(), full.pixels.data(), w, w * 4, h, TJPF_RGBA, TJFLAG_ACCURATEDCT);
        tjDestroy(tj);
        benchOne("jpeg", jpegPath, {full}, true, dir);
    } else {
        std::printf("no corpus: the JPEG case is skipped\n");
    }

    const std::vector<uint8_t> gif = kavro_contact_test::panningGif(640, 480, 100);
    const std::string gifPath = dir + "/panning-100.gif";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before benchOne opens it by path.
    std::ofstream(gifPath, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                                   static_cast<std::streamsize>(gif.size()));
    const kavro_giflib::DecodedGif frames = kavro_giflib::decode(gif);
    std::vector<Rgba> full;
    // Uses the composed screen of each frame, so a frame that updates only part of the canvas
    // still yields a full picture for the reference.
    for (const auto& f : frames.frames) full.push_back({frames.width, frames.height, f.screen});
    benchOne("gif", gifPath, full, false, dir);
    return 0;
}
