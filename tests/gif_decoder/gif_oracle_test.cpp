// The GIF decoder against giflib: every corpus GIF read with DGifSlurp and
// composed by the GIF89a rules must match the decoder frame for frame,
// at full size and (by the sampling rule) at other sizes; fixtures written
// with giflib's encoder cover what the corpus lacks.
#include "gif_model.h"
#include "test_support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <kavro_agif_encoder.h>

#include "tests/support/giflib_frames.h"
#include "tests/support/synthetic_frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using gif_test::Doc;
using gif_test::Frame;
using gif_test::Rgb;

namespace {


// A null map gives an empty table, and mapOf turns an empty table back into a null map. Padding is
// kept: a table of 5 colours that went through mapOf comes back with 8 entries, the last three
// black.
std::vector<Rgb> tableOf(const ColorMapObject* map) {
    std::vector<Rgb> t;
    if (map == nullptr) return t;
    for (int i = 0; i < map->ColorCount; ++i) t.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return t;
}

// The document giflib reads from the bytes; false when DGifSlurp fails.
bool slurp(const std::vector<uint8_t>& bytes, Doc* doc) {
    // giflib holds only the address of this reader state, so it has to stay alive until
    // DGifCloseFile below.
    kavro_giflib::detail::Source m{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, kavro_giflib::detail::readMemory, &error);
    if (gif == nullptr) return false;
    // The result is kept instead of returned at once, so that a failed read still reaches
    // DGifCloseFile; the document is then left as it was passed in.
    bool ok = DGifSlurp(gif) == GIF_OK;
    if (ok) {
        doc->width = gif->SWidth;
        doc->height = gif->SHeight;
        doc->background = gif->SBackGroundColor;
        doc->globalTable = tableOf(gif->SColorMap);
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& s = gif->SavedImages[i];
            Frame f;
            f.left = s.ImageDesc.Left;
            f.top = s.ImageDesc.Top;
            f.width = s.ImageDesc.Width;
            f.height = s.ImageDesc.Height;
            // One byte per pixel, copied because giflib owns the raster. DGifSlurp has already put
            // interlaced lines back in top-to-bottom order, so the interlaced flag is not carried
            // over. The cast makes the product a size_t, not an int.
            f.pixels.assign(s.RasterBits, s.RasterBits + size_t(f.width) * f.height);
            f.localTable = tableOf(s.ImageDesc.ColorMap);
            for (int e = 0; e < s.ExtensionBlockCount; ++e) {
                const ExtensionBlock& x = s.ExtensionBlocks[e];
                // Other extensions are skipped. If an image has several control blocks, the last
                // one wins.
                if (x.Function != GRAPHICS_EXT_FUNC_CODE || x.ByteCount != 4) continue;
                f.hasControl = true;
                // The disposal method sits in bits 2 to 4 and the transparency flag in bit 0: a
                // packed byte of 0x09 gives disposal 2 with a transparent index.
                f.disposal = (x.Bytes[0] >> 2) & 7;
                f.transparentIndex = (x.Bytes[0] & 1) ? x.Bytes[3] : -1;
                // Low byte first, in hundredths of a second: 0x2C, 0x01 is 44 + 256 = 300.
                f.delay = x.Bytes[1] | x.Bytes[2] << 8;
            }
            doc->frames.push_back(f);
        }
    }
    // This frees the saved images and their colour maps, so everything the document needs has been
    // copied by now.
    DGifCloseFile(gif, &error);
    return ok;
}

// ---- giflib-written fixtures ----------------------------------------------

struct Sink {
    std::vector<uint8_t> bytes;
};

// giflib takes any count other than n as a write error, so the whole block is appended and n
// returned.
int writeMemory(GifFileType* gif, const GifByteType* data, int n) {
    auto* s = static_cast<Sink*>(gif->UserData);
    s->bytes.insert(s->bytes.end(), data, data + n);
    return n;
}

// The caller owns the returned map. Null for an empty table is passed on to giflib as "no table",
// and GifFreeMapObject accepts it too.
ColorMapObject* mapOf(const std::vector<Rgb>& t) {
    if (t.empty()) return nullptr;
    int count = 2;
    while (count < int(t.size())) count *= 2;
    // GifMakeMapObject refuses a count that is not a power of two, so 40 colours become 64, with
    // black in the unused entries.
    std::vector<GifColorType> colours(size_t(count), GifColorType{0, 0, 0});
    for (size_t i = 0; i < t.size(); ++i) colours[i] = {t[i].r, t[i].g, t[i].b};
    return GifMakeMapObject(count, colours.data());
}

// Writes the document with giflib's encoder.
std::vector<uint8_t> egifWrite(const Doc& doc) {
    Sink sink;
    int error = 0;
    GifFileType* gif = EGifOpen(&sink, writeMemory, &error);
    if (gif == nullptr) return {};
    // Has to come before EGifPutScreenDesc, which writes the version into the header.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = mapOf(doc.globalTable);
    // giflib copies the global map, so ours is still to be freed after the loop.
    bool ok = EGifPutScreenDesc(gif, doc.width, doc.height, 8, doc.background, global) == GIF_OK;
    for (const Frame& f : doc.frames) {
        // After a failure nothing more is written, but the map is still freed and the file closed.
        if (!ok) break;
        if (f.hasControl) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delay;
            // A Frame marks "no transparency" with -1; giflib's own constant makes
            // EGifGCBToExtension leave the flag bit clear.
            gcb.TransparentColor = f.transparentIndex >= 0 ? f.transparentIndex : NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            // A control block applies to the image that follows it, so it goes out before the
            // image descriptor.
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
        }
        ColorMapObject* local = mapOf(f.localTable);
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        GifFreeMapObject(local);
        // Lines go out in the order they are stored.
        std::vector<int> rows;
        if (f.interlaced) {
            // GIF's four interlace passes. With 10 lines the order is 0, 8, then 4, then 2, 6,
            // then 1, 3, 5, 7, 9. giflib only sets the flag, so the reordering has to be done
            // here.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < f.height; y += step[p]) rows.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) rows.push_back(y);
        }
        for (int y : rows) {
            if (!ok) break;
            // A copy, because EGifPutLine takes a non-const line and masks the indices in place.
            std::vector<GifPixelType> line(f.pixels.begin() + long(y) * f.width,
                                           f.pixels.begin() + long(y + 1) * f.width);
            ok = EGifPutLine(gif, line.data(), f.width) == GIF_OK;
        }
        // giflib keeps its own copy of a local table until the next image
        // and does not free the last one.
        GifFreeMapObject(gif->Image.ColorMap);
        // Without this the next EGifPutImageDesc could free the same map a second time.
        gif->Image.ColorMap = nullptr;
    }
    GifFreeMapObject(global);
    // Closing writes the trailer, so the bytes are complete only after it, and a failure here
    // voids the whole result.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    return ok ? sink.bytes : std::vector<uint8_t>{};
}

}  // namespace

TEST(GifOracle, EveryCorpusGifMatchesGiflibCompositionFrameByFrame) {
    KAVRO_REQUIRE_CORPUS();
    auto files = kavro_test::corpusFiles("gif", ".gif");
    // Keeps a missing or partly copied corpus from passing with few or no files compared.
    ASSERT_GE(files.size(), 14u) << "the corpus's 14 GIFs";
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kavro_test::readFile(path, &bytes)) << path;
        Doc doc;
        ASSERT_TRUE(slurp(bytes, &doc)) << path;
        gif_test::expectMatchesAtSizes(bytes, doc, path);
    }
}

TEST(GifOracle, GiflibFixturesCoverDisposalsTransparencyLocalTablesInterlaceAndClipping) {
    const Doc doc = gif_test::fixtureDoc();
    std::vector<uint8_t> bytes = egifWrite(doc);
    ASSERT_FALSE(bytes.empty());
    // giflib reads back what it wrote (so the fixture is what it says) ...
    Doc read;
    ASSERT_TRUE(slurp(bytes, &read));
    ASSERT_EQ(read.frames.size(), doc.frames.size());
    // Equal indices also show that the interlaced lines were written in the order giflib expects,
    // since slurp returns them top to bottom.
    for (size_t i = 0; i < doc.frames.size(); ++i) ASSERT_EQ(read.frames[i].pixels, doc.frames[i].pixels) << i;
    // ... and the decoder shows it as the GIF89a rules do.
    gif_test::expectMatchesAtSizes(bytes, read, "giflib fixture");
}

TEST(GifOracle, OurEncodersAnimationsWithTransparencyMatchGiflibComposition) {
    // Pixels below the alpha threshold are written transparent: they show
    // what earlier frames (or the disposal) left.
    const int w = 64, h = 48;
    // -1 leaves the encoder's disposal setting untouched.
    for (int dispose : {-1, 1, 2, 3}) {
        AGIFEncHandle* handle = new AGIFEncHandle();
        KavroAGIFEncInitHandle(handle);
        KavroAGIFEncSetTransparent(handle, 128);
        if (dispose >= 0) KavroAGIFEncSetDispose(handle, dispose);
        KavroAGIFEncSetDelay(handle, 40);
        KavroAGIFEncSetWriteFunc(handle, 2);
        ASSERT_EQ(KavroAGIFEncStartArray(handle), 1);
        for (int t = 0; t < 6; ++t) {
            std::vector<uint8_t> frame = kavro_synthetic::naturalFrame(w, h, t);
            // A moving band of see-through pixels.
            for (int y = 0; y < h; ++y) {
                for (int x = (y + 9 * t) % 16; x < w; x += 16) frame[(size_t(y) * w + x) * 4 + 3] = uint8_t(x % 100);
            }
            ASSERT_EQ(KavroAGIFEncAddFrame(handle, frame.data(), KAVRO_AGIF_FORMAT_RGBA_8888, w, h), 1);
        }
        int32_t length = 0;
        uint8_t* bytes = KavroAGIFEncFinishArray(handle, &length, 1);
        delete handle;
        ASSERT_NE(bytes, nullptr);
        const std::vector<uint8_t> gif(bytes, bytes + length);
        std::free(bytes);
        Doc doc;
        ASSERT_TRUE(slurp(gif, &doc));
        ASSERT_EQ(doc.frames.size(), 6u);
        // Without a transparent index the comparison below could pass with nothing see-through in
        // it.
        ASSERT_GE(doc.frames[1].transparentIndex, 0) << "the frames carry a transparent index";
        gif_test::expectMatchesAtSizes(gif, doc, "encoder, dispose " + std::to_string(dispose));
    }
}
