// The GIF decoder against giflib: every corpus GIF read with DGifSlurp and
// composed by the GIF89a rules must match the decoder frame for frame,
// at full size and (by the sampling rule) at other sizes; fixtures written
// with giflib's encoder cover what the corpus lacks.
#include "gif_model.h"
#include "test_support.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using gif_test::Doc;
using gif_test::Frame;
using gif_test::Rgb;

namespace {

struct Memory {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

int readMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<Memory*>(gif->UserData);
    size_t take = std::min(size_t(n), m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->data() + m->at, take);
    m->at += take;
    return int(take);
}

std::vector<Rgb> tableOf(const ColorMapObject* map) {
    std::vector<Rgb> t;
    if (map == nullptr) return t;
    for (int i = 0; i < map->ColorCount; ++i) t.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return t;
}

// The document giflib reads from the bytes; false when DGifSlurp fails.
bool slurp(const std::vector<uint8_t>& bytes, Doc* doc) {
    Memory m{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, readMemory, &error);
    if (gif == nullptr) return false;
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
            f.pixels.assign(s.RasterBits, s.RasterBits + size_t(f.width) * f.height);
            f.localTable = tableOf(s.ImageDesc.ColorMap);
            for (int e = 0; e < s.ExtensionBlockCount; ++e) {
                const ExtensionBlock& x = s.ExtensionBlocks[e];
                if (x.Function != GRAPHICS_EXT_FUNC_CODE || x.ByteCount != 4) continue;
                f.hasControl = true;
                f.disposal = (x.Bytes[0] >> 2) & 7;
                f.transparentIndex = (x.Bytes[0] & 1) ? x.Bytes[3] : -1;
                f.delay = x.Bytes[1] | x.Bytes[2] << 8;
            }
            doc->frames.push_back(f);
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

struct Check {
    gif_test::Composer* model;
    const Doc* doc;
    int ow, oh;  // expected output size; 0: the screen
    int frames;
    int delay;   // the carried delay of the frame, in hundredths
    std::string failure;
};

// Compares each decoded frame with the model, sampled to the output size.
bool checkFrame(void* user, int call, int result, const uint32_t* pixels, const DecInfo* d) {
    auto* c = static_cast<Check*>(user);
    const Doc& doc = *c->doc;
    const int expected = call + 1 == int(doc.frames.size()) ? AGIF_DECODE_LAST : AGIF_DECODE_MORE;
    if (!c->model->next() || result != expected) {
        c->failure = "frame " + std::to_string(call) + ": result " + std::to_string(result);
        return false;
    }
    const int ow = c->ow ? c->ow : doc.width, oh = c->oh ? c->oh : doc.height;
    if (d->outputWidth != ow || d->outputHeight != oh) {
        c->failure = "output size " + std::to_string(d->outputWidth) + "x" + std::to_string(d->outputHeight);
        return false;
    }
    const Frame& f = doc.frames[size_t(call)];
    if (f.hasControl) c->delay = f.delay;
    if (d->gifDelay != c->delay * 10) {
        c->failure = "frame " + std::to_string(call) + ": delay " + std::to_string(d->gifDelay);
        return false;
    }
    std::vector<uint32_t> want = c->model->shown();
    if (ow != doc.width || oh != doc.height) want = gif_test::sample(want, doc.width, doc.height, ow, oh);
    for (size_t i = 0; i < want.size(); ++i) {
        if (pixels[i] != want[i]) {
            char text[160];
            std::snprintf(text, sizeof text, "frame %d pixel (%zu, %zu): got %08x want %08x", call,
                          i % size_t(ow), i / size_t(ow), pixels[i], want[i]);
            c->failure = text;
            return false;
        }
    }
    if (c->ow == 0 && (d->frameLeft != f.left || d->frameTop != f.top || d->frameWidth != f.width ||
                       d->frameHeight != f.height)) {
        c->failure = "frame " + std::to_string(call) + ": rectangle";
        return false;
    }
    ++c->frames;
    return true;
}

// Decodes the bytes at a requested size and compares every frame.
std::string compareWithModel(const std::vector<uint8_t>& bytes, const Doc& doc, int w, int h, uint32_t options,
                             int ow = 0, int oh = 0) {
    gif_test::Composer model(doc, options);
    Check c{&model, &doc, ow, oh, 0, 0, ""};
    if (!gif_test::decodeEach(bytes, w, h, options, int(doc.frames.size()) + 1, checkFrame, &c)) return "no handle";
    if (!c.failure.empty()) return c.failure;
    if (c.frames != int(doc.frames.size())) return "decoded " + std::to_string(c.frames) + " frames";
    return "";
}

// The output size the decoder must choose for a request (fit inside, keep aspect).
void fitted(const Doc& doc, int w, int h, uint32_t options, int* ow, int* oh) {
    const int64_t sw = doc.width, sh = doc.height;
    if ((options & 0x700) == 0x700) {
        *ow = w, *oh = h;
    } else if (w >= sw && h >= sh) {
        *ow = int(sw), *oh = int(sh);
    } else if ((sh * w / sw == h || sw * h / sh == w) && w <= sw && h <= sh) {
        *ow = w, *oh = h;
    } else if (w < sw && sh * w / sw <= h) {
        *ow = w, *oh = int(sh * w / sw);
    } else {
        *ow = int(sw * h / sh), *oh = h;
    }
    *ow = std::max(*ow, 1);
    *oh = std::max(*oh, 1);
}

void expectMatchesAtSizes(const std::vector<uint8_t>& bytes, const Doc& doc, const std::string& name) {
    EXPECT_EQ(compareWithModel(bytes, doc, doc.width, doc.height, 0), "") << name << " at full size";
    EXPECT_EQ(compareWithModel(bytes, doc, doc.width, doc.height, 17), "") << name << " with transparent output";
    struct Request {
        int w, h;
        uint32_t options;
    };
    const Request requests[] = {
        {doc.width / 2, doc.height / 2, 0},         // halved
        {doc.width / 3 + 1, doc.height, 0},         // fit by width
        {doc.width, doc.height / 3 + 1, 0},         // fit by height
        {doc.width * 2, doc.height + 3, 0},         // larger: full size
        {doc.width * 3 / 2 + 1, doc.height * 2 / 3 + 1, 0x700},  // stretched
        {7, 5, 0x700},
    };
    for (const Request& r : requests) {
        if (r.w < 1 || r.h < 1) continue;
        int ow = 0, oh = 0;
        fitted(doc, r.w, r.h, r.options, &ow, &oh);
        EXPECT_EQ(compareWithModel(bytes, doc, r.w, r.h, r.options, ow, oh), "")
            << name << " requested at " << r.w << "x" << r.h << " options " << r.options;
    }
}

// ---- giflib-written fixtures ----------------------------------------------

struct Sink {
    std::vector<uint8_t> bytes;
};

int writeMemory(GifFileType* gif, const GifByteType* data, int n) {
    auto* s = static_cast<Sink*>(gif->UserData);
    s->bytes.insert(s->bytes.end(), data, data + n);
    return n;
}

ColorMapObject* mapOf(const std::vector<Rgb>& t) {
    if (t.empty()) return nullptr;
    int count = 2;
    while (count < int(t.size())) count *= 2;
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
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = mapOf(doc.globalTable);
    bool ok = EGifPutScreenDesc(gif, doc.width, doc.height, 8, doc.background, global) == GIF_OK;
    for (const Frame& f : doc.frames) {
        if (!ok) break;
        if (f.hasControl) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparentIndex >= 0 ? f.transparentIndex : NO_TRANSPARENT_COLOR;
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
        }
        ColorMapObject* local = mapOf(f.localTable);
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        GifFreeMapObject(local);
        // Lines go out in the order they are stored.
        std::vector<int> rows;
        if (f.interlaced) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < f.height; y += step[p]) rows.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) rows.push_back(y);
        }
        for (int y : rows) {
            if (!ok) break;
            std::vector<GifPixelType> line(f.pixels.begin() + long(y) * f.width,
                                           f.pixels.begin() + long(y + 1) * f.width);
            ok = EGifPutLine(gif, line.data(), f.width) == GIF_OK;
        }
        // giflib keeps its own copy of a local table until the next image
        // and does not free the last one.
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    GifFreeMapObject(global);
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    return ok ? sink.bytes : std::vector<uint8_t>{};
}

Frame patternFrame(int left, int top, int w, int h, int colours, int seed) {
    Frame f;
    f.left = left, f.top = top, f.width = w, f.height = h;
    f.pixels.resize(size_t(w) * h);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        // Runs of equal pixels, as real images have, with noise between them.
        if (i % 5 == 0) x = x * 1103515245u + 12345u;
        f.pixels[i] = uint8_t((x >> 16) % uint32_t(colours));
    }
    return f;
}

// The frame preceded by a graphic control extension.
Frame controlled(Frame f, int disposal, int transparentIndex = -1) {
    f.hasControl = true;
    f.disposal = disposal;
    f.transparentIndex = transparentIndex;
    return f;
}

std::vector<Rgb> palette(int n, int seed) {
    std::vector<Rgb> t;
    for (int i = 0; i < n; ++i) t.push_back({uint8_t(i * 37 + seed), uint8_t(i * 91 + 3 * seed), uint8_t(255 - i * 13)});
    return t;
}

}  // namespace

TEST(GifOracle, EveryCorpusGifMatchesGiflibCompositionFrameByFrame) {
    KAVRO_REQUIRE_CORPUS();
    auto files = kavro_test::corpusFiles("gif", ".gif");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kavro_test::readFile(path, &bytes)) << path;
        Doc doc;
        ASSERT_TRUE(slurp(bytes, &doc)) << path;
        expectMatchesAtSizes(bytes, doc, path);
    }
}

TEST(GifOracle, GiflibFixturesCoverDisposalsTransparencyLocalTablesInterlaceAndClipping) {
    Doc doc;
    doc.width = 41;
    doc.height = 29;
    doc.background = 3;
    doc.globalTable = palette(16, 1);
    // Every disposal, each frame smaller than the screen so the disposals show.
    for (int disposal = 0; disposal < 8; ++disposal) {
        Frame f = controlled(patternFrame(disposal * 3, disposal * 2, 17, 13, 16, disposal), disposal,
                             disposal % 2 == 0 ? 5 : -1);
        f.delay = disposal + 1;
        doc.frames.push_back(f);
    }
    // Transparency with disposal 2 and 3 over a full-screen frame.
    doc.frames.push_back(controlled(patternFrame(0, 0, 41, 29, 16, 20), 0));
    for (int disposal : {2, 3, 2, 3}) doc.frames.push_back(controlled(patternFrame(5, 4, 20, 15, 8, 30 + disposal), disposal, 2));
    // Local tables, of several sizes, and a frame without its own control
    // extension (it keeps the previous one's values: here an index above its
    // table's count, so no transparency).
    Frame withLocal = controlled(patternFrame(2, 3, 30, 20, 64, 40), 0, 63);
    withLocal.localTable = palette(64, 9);
    doc.frames.push_back(withLocal);
    Frame inherits = patternFrame(10, 1, 11, 26, 4, 41);
    inherits.localTable = palette(4, 17);
    doc.frames.push_back(inherits);
    // Interlaced frames of many heights, including ones below 5 rows.
    for (int h : {1, 2, 3, 4, 5, 9, 17, 29}) {
        Frame f = controlled(patternFrame(h % 7, 29 - h, 23, h, 16, 50 + h), h % 4);
        f.interlaced = true;
        doc.frames.push_back(f);
    }
    // Clipped frames: past the right, past the bottom (interlaced), and both.
    doc.frames.push_back(controlled(patternFrame(30, 2, 25, 10, 16, 60), 0));
    Frame below = patternFrame(3, 20, 12, 21, 16, 61);
    below.interlaced = true;
    doc.frames.push_back(below);
    doc.frames.push_back(controlled(patternFrame(36, 25, 10, 10, 16, 62), 2));
    // A transparent index above the table's count switches transparency off.
    Frame overIndex = controlled(patternFrame(0, 0, 8, 8, 4, 70), 0, 200);
    overIndex.localTable = palette(4, 5);
    doc.frames.push_back(overIndex);
    doc.frames.push_back(patternFrame(4, 4, 8, 8, 16, 71));

    std::vector<uint8_t> bytes = egifWrite(doc);
    ASSERT_FALSE(bytes.empty());
    // giflib reads back what it wrote (so the fixture is what it says) ...
    Doc read;
    ASSERT_TRUE(slurp(bytes, &read));
    ASSERT_EQ(read.frames.size(), doc.frames.size());
    for (size_t i = 0; i < doc.frames.size(); ++i) ASSERT_EQ(read.frames[i].pixels, doc.frames[i].pixels) << i;
    // ... and the decoder shows it as the GIF89a rules do.
    expectMatchesAtSizes(bytes, read, "giflib fixture");
}
