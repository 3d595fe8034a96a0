// Decodes of public corpus files (../shared/corpus): JPEGs at full size in RGBA,
// at a resampled size in RGB565 and in I420, and GIFs frame by frame at full
// size. A missing corpus file fails its case, so the comparison cannot pass on
// nothing.
#include "digest_registry.h"

#include <kavro_agif_decoder.h>
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <string>

namespace {

// Appends to bytes and then tests the whole vector, so callers must pass an empty one for an empty
// file to be reported as a failure.
bool readCorpus(const std::string& relative, std::vector<uint8_t>* bytes) {
    const std::string path = std::string(KAVRO_DIGEST_CORPUS_DIR) + "/" + relative;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
    std::fclose(f);
    return !bytes->empty();
}

// One decode appended to out; false when it fails.
bool decodeJpeg(const std::vector<uint8_t>& jpeg, uint32_t format, int w, int h, size_t bytes,
                std::vector<uint8_t>* out) {
    // The context is made over jpeg's own memory, so the vector has to stay unchanged until the
    // context is destroyed below.
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, 0);
    if (ctx == nullptr) return false;
    // The vector starts zeroed, so pixels that the decoder does not write have the same value in
    // each run instead of leftover memory.
    std::vector<uint8_t> pixels(bytes);
    const bool ok = KAVROFENK_DecodeJPEG(ctx, pixels.data(), w, h) == 1;
    // The JPEG state is reached through the context, so it is released first, and on failed
    // decodes too.
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    // The pixels are appended even when the decode failed; the return value alone tells the
    // caller.
    out->insert(out->end(), pixels.begin(), pixels.end());
    return ok;
}

// A first context only finds the type and size. Three decodes follow, each with a context of its
// own, and the first one that fails ends the chain.
bool jpegCase(const char* name, std::vector<uint8_t>* out) {
    std::vector<uint8_t> jpeg;
    if (!readCorpus(std::string("jpeg/") + name, &jpeg)) return false;
    DecInfo* probe = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                             KAVROFENK_FORMAT_RGBA8888, 0);
    if (probe == nullptr) return false;
    ImageInfo info;
    const bool isJpeg = KAVROFENK_Parser(probe, &info) == KAVROFENK_IMAGE_JPEG;
    KAVROFENK_DestroyDecInfo(probe);
    const int32_t w = info.width, h = info.height;
    // Must come before the size arithmetic: a negative width cast to size_t would ask for an
    // enormous buffer.
    if (!isJpeg || w <= 0 || h <= 0) return false;
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    // Three quarters rounded down plus one, so the target is never 0. A width of 9 gives 27 / 4 +
    // 1 = 7, while widths up to 4 come out unchanged.
    const int sw = w * 3 / 4 + 1, sh = h * 3 / 4 + 1;
    const size_t SW = static_cast<size_t>(sw), SH = static_cast<size_t>(sh);
    // The sizes are 4 and 2 bytes a pixel, then a full luma plane and two chroma planes with
    // halves rounded up. A 9x9 image needs 324 bytes, 98 for its 7x7 version, and 81 + 2 * 25 =
    // 131.
    return decodeJpeg(jpeg, KAVROFENK_FORMAT_RGBA8888, w, h, 4 * W * H, out) &&
           decodeJpeg(jpeg, KAVROFENK_FORMAT_RGB565, sw, sh, 2 * SW * SH, out) &&
           decodeJpeg(jpeg, KAVROFENK_FORMAT_I420, w, h, W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2), out);
}

// Every frame (at most 40) of a corpus GIF at its screen size.
bool gifCase(const char* name, std::vector<uint8_t>* out) {
    std::vector<uint8_t> gif;
    if (!readCorpus(std::string("gif/") + name, &gif)) return false;
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(gif.data(), static_cast<int32_t>(gif.size()));
    if (d == nullptr) return false;
    const int w = KavroAGIFDecGetWidth(d), h = KavroAGIFDecGetHeight(d);
    // One buffer serves all the frames and is not cleared between them, so pixels that a decode
    // leaves alone keep the earlier frame's value.
    std::vector<uint32_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h));
    int r = AGIF_DECODE_MORE;
    // Stops at the first result other than AGIF_DECODE_MORE, and that last buffer is still
    // appended, even for an error. A GIF longer than 40 frames ends with AGIF_DECODE_MORE and
    // passes.
    for (int i = 0; r == AGIF_DECODE_MORE && i < 40; ++i) {
        r = KavroAGIFDecDecodeFrame(d, frame.data(), w, h);
        const auto* p = reinterpret_cast<const uint8_t*>(frame.data());
        out->insert(out->end(), p, p + frame.size() * 4);
    }
    KavroAGIFDecFinish(d);
    return r != AGIF_DECODE_ERROR;
}

}  // namespace

// The case name is made by joining adjacent string literals, so file must be a literal, not a
// variable. "rgb.jpg" becomes "corpus/jpeg/rgb.jpg", and jpegCase looks for it in the jpeg
// directory.
#define KAVRO_CORPUS_JPEG(ident, file) \
    KAVRO_DIGEST_CASE(ident, "corpus/jpeg/" file) { return jpegCase(file, out); }
#define KAVRO_CORPUS_GIF(ident, file) \
    KAVRO_DIGEST_CASE(ident, "corpus/gif/" file) { return gifCase(file, out); }

// Each file is a case of its own, so a file that is missing or fails to decode leaves the results
// of the others intact.
KAVRO_CORPUS_JPEG(corpusJpegTestorig, "ljt-testorig.jpg")
KAVRO_CORPUS_JPEG(corpusJpegTestimgint, "ljt-testimgint.jpg")
KAVRO_CORPUS_JPEG(corpusJpegRestarts, "restarts.jpg")
KAVRO_CORPUS_JPEG(corpusJpegGraySquare, "grayscale_square.jpg")
KAVRO_CORPUS_JPEG(corpusJpegSize9, "mozilla-jpg-size-9x9.jpg")
KAVRO_CORPUS_JPEG(corpusJpegGray2x2, "grayscale_24x16_sampling2x2.jpg")
KAVRO_CORPUS_JPEG(corpusJpegQtables16, "16bit-qtables.jpg")
KAVRO_CORPUS_JPEG(corpusJpegExtraneous, "extraneous-data.jpg")
KAVRO_CORPUS_JPEG(corpusJpegSize17, "mozilla-jpg-size-17x17.jpg")
KAVRO_CORPUS_JPEG(corpusJpegSize33, "mozilla-jpg-size-33x33.jpg")
KAVRO_CORPUS_JPEG(corpusJpegIcc, "mozilla-jpg-srgb-icc.jpg")
KAVRO_CORPUS_JPEG(corpusJpegTower, "bench-tower.jpg")
KAVRO_CORPUS_JPEG(corpusJpegRgb, "rgb.jpg")
KAVRO_CORPUS_JPEG(corpusJpegCmyk1, "mozilla-jpg-cmyk-1.jpg")
KAVRO_CORPUS_JPEG(corpusJpegCmyk2, "mozilla-jpg-cmyk-2.jpg")

KAVRO_CORPUS_GIF(corpusGif2x2, "2x2.gif")
KAVRO_CORPUS_GIF(corpusGifSample1, "sample_1.gif")
KAVRO_CORPUS_GIF(corpusGifAnimGr, "anim-gr.gif")
KAVRO_CORPUS_GIF(corpusGifAlpha, "alpha_gif_a.gif")
KAVRO_CORPUS_GIF(corpusGifInterlaced, "interlaced.gif")
KAVRO_CORPUS_GIF(corpusGifTest, "test.gif")
KAVRO_CORPUS_GIF(corpusGifMoon, "moon_impact.gif")
