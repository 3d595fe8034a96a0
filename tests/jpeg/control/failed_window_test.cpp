// An MCU that fails after its careful path has read on into later windows stores
// nothing; the MCUs after it (the flat fill of an image's last rows, the restart step
// above a region) must then read the input from where the failed MCU started, not a
// later window's bytes in the old one's place (a caller stream or file reads every
// window into the same block) and not past a skipped window. So a file cut or damaged
// there decodes to the same result and bytes from memory, from a file and through
// caller streams of any read size.
#include "tests/jpeg/control/region_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kavro_decode_test::encodeImage;
using kavro_decode_test::GuardedBuffer;
using kavro_decode_test::Image;
using kavro_decode_test::outputBytes;

// A caller stream over the bytes that delivers at most `piece` bytes a read (all
// that is asked with 0).
struct PieceReads {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint32_t piece = 0;
    static int32_t read(void* user, void* buffer, uint32_t count) {
        auto* s = static_cast<PieceReads*>(user);
        size_t n = std::min<size_t>(count, s->bytes.size() - s->pos);
        if (s->piece != 0) n = std::min<size_t>(n, s->piece);
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t skip(void* user, void*, int32_t count) {
        auto* s = static_cast<PieceReads*>(user);
        const size_t n = std::min<size_t>(static_cast<size_t>(count), s->bytes.size() - s->pos);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t rewind(void* user, void*, int32_t) {
        static_cast<PieceReads*>(user)->pos = 0;
        return 0;
    }
};

// Memory, a file by its path, and caller streams of whole windows, of 37-byte reads
// (every window far shorter than an MCU) and of 1000-byte reads.
enum class Input { Memory, File, WholeReads, Reads37, Reads1000 };
const Input kOtherInputs[] = {Input::File, Input::WholeReads, Input::Reads37, Input::Reads1000};

const char* inputName(Input in) {
    switch (in) {
    case Input::Memory: return "memory";
    case Input::File: return "file";
    case Input::WholeReads: return "whole reads";
    case Input::Reads37: return "37-byte reads";
    case Input::Reads1000: return "1000-byte reads";
    }
    return "?";
}

// A parsed context over the bytes (nullptr when the header does not parse).
struct Context {
    PieceReads source;
    DecInfo* ctx = nullptr;
    Context(const std::vector<uint8_t>& jpeg, Input in, const std::string& path, uint32_t format,
            uint32_t options = 0) {
        switch (in) {
        case Input::Memory:
            ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()), format,
                                          options);
            break;
        case Input::File:
            if (!kavro_test::writeFile(path, jpeg.data(), jpeg.size())) return;
            ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0, format, options);
            break;
        default:
            source.bytes = jpeg;
            source.piece = in == Input::Reads37 ? 37 : in == Input::Reads1000 ? 1000 : 0;
            ctx = KAVROFENK_CreateDecInfoWithStream(&source, static_cast<int32_t>(jpeg.size()), PieceReads::read,
                                                    PieceReads::skip, PieceReads::rewind, format, options);
            break;
        }
        if (ctx == nullptr) return;
        ImageInfo info;
        if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG) {
            KAVROFENK_DestroyDecInfo(ctx);
            ctx = nullptr;
        }
    }
    ~Context() {
        if (ctx == nullptr) return;
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
};

struct Outcome {
    int result = -1;
    std::vector<uint8_t> pixels;
    bool operator==(const Outcome& o) const { return result == o.result && pixels == o.pixels; }
};

Outcome wholeDecode(const std::vector<uint8_t>& jpeg, Input in, const std::string& path, uint32_t format, int W,
                    int H, int sample) {
    Outcome out;
    Context c(jpeg, in, path, format);
    if (c.ctx == nullptr) return out;
    const int w = kavro_region_test::scaledSize(W, sample), h = kavro_region_test::scaledSize(H, sample);
    c.ctx->sampleSize = sample;
    GuardedBuffer buffer(outputBytes(format, w, h));
    out.result = KAVROFENK_DecodeJPEG(c.ctx, buffer.data(), w, h);
    out.pixels = buffer.bytes();
    return out;
}

size_t scanDataStart(const std::vector<uint8_t>& b) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) return i + 2 + ((static_cast<size_t>(b[i + 2]) << 8) | b[i + 3]);
    return b.size();
}

Image picture(int w, int h, int comps, int h0, int v0, unsigned interval, uint32_t seed) {
    Image img;
    img.width = w;
    img.height = h;
    img.components = comps;
    img.h0 = h0;
    img.v0 = v0;
    img.quality = 95;
    img.restartInterval = interval;
    img.seed = seed;
    return img;
}

// Every other input ends the file as memory does; the number of differences.
int compareInputs(const std::vector<uint8_t>& file, const std::string& what, const std::string& path,
                  uint32_t format, int W, int H, int sample, Outcome* memory = nullptr) {
    const Outcome fromMemory = wholeDecode(file, Input::Memory, path, format, W, H, sample);
    if (memory != nullptr) *memory = fromMemory;
    int differences = 0;
    for (Input in : kOtherInputs) {
        const Outcome o = wholeDecode(file, in, path, format, W, H, sample);
        if (!(o == fromMemory)) ++differences;
        EXPECT_TRUE(o == fromMemory) << what << " 1/" << sample << ": " << inputName(in) << " result " << o.result
                                     << ", memory " << fromMemory.result;
    }
    return differences;
}

// A gray picture one MCU row high (every MCU that fails is filled flat and the row
// goes on), cut at places all through its data: the MCUs before the one the data ends
// in are those of the whole file, that one is flat (or holds the terms it got before
// an FF the data ends with), every later one is flat, and every input gives those
// bytes. Cuts in a 4:2:0 picture of one iMCU row, at 1/1 and 1/2, likewise
// end alike on every input.
TEST(FailedMcuWindow, McusAfterOneCutShortAreFlatOnEveryInput) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    const std::string path = dir.file("cut.jpg");
    {
        const int W = 4096, H = 8;
        const std::vector<uint8_t> jpeg = encodeImage(picture(W, H, 1, 1, 1, 0, 3));
        ASSERT_GT(jpeg.size(), static_cast<size_t>(FENKJ_WINDOW_BYTES) + 4096);
        const Outcome whole = wholeDecode(jpeg, Input::Memory, path, KAVROFENK_FORMAT_GRAY8, W, H, 1);
        ASSERT_EQ(whole.result, 1);
        int cuts = 0, partial = 0;
        for (size_t cut = scanDataStart(jpeg) + 100; cut + 2 < jpeg.size(); cut += 211) {
            const std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            const std::string what = "gray, cut at " + std::to_string(cut);
            Outcome memory;
            compareInputs(file, what, path, KAVROFENK_FORMAT_GRAY8, W, H, 1, &memory);
            ++cuts;
            // Per 8-pixel column: the whole file's pixels up to the first that differs,
            // flat from there on. (A file cut after an FF may still deliver: every MCU
            // from there reads the same bytes, ends on them and holds their terms.)
            ASSERT_EQ(memory.pixels.size(), whole.pixels.size());
            if (file.back() == 0xFF) continue;
            bool flatFromHere = false;
            for (int c = 0; c < W / 8; ++c) {
                bool same = true, flat = true;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const size_t i = static_cast<size_t>(y) * W + static_cast<size_t>(c) * 8 + x;
                        same = same && memory.pixels[i] == whole.pixels[i];
                        flat = flat && memory.pixels[i] == 128;
                    }
                if (flatFromHere) {
                    EXPECT_TRUE(flat) << what << ": MCU " << c;
                    if (!flat) break;
                }
                if (!same && !flatFromHere) {
                    flatFromHere = true;
                    ++partial;
                }
            }
        }
        EXPECT_GT(cuts, 100);
        EXPECT_GT(partial, 100);
    }
    {
        const int W = 2048, H = 16;
        const std::vector<uint8_t> jpeg = encodeImage(picture(W, H, 3, 2, 2, 0, 5));
        ASSERT_GT(jpeg.size(), static_cast<size_t>(FENKJ_WINDOW_BYTES) + 4096);
        for (size_t cut = scanDataStart(jpeg) + 300; cut + 2 < jpeg.size(); cut += 1777)
            for (int sample : {1, 2}) {
                const std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
                compareInputs(file, "4:2:0, cut at " + std::to_string(cut), path, KAVROFENK_FORMAT_RGBA8888, W, H,
                              sample);
            }
    }
}

// Damaged data in the last rows at 1/8, where an MCU whose DC value leaves the
// range fails while the data goes on: the MCUs after it read the same bytes again
// (and fail alike), on every input.
TEST(FailedMcuWindow, McusAfterADamagedOneReadTheSameBytesOnEveryInput) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    const std::string path = dir.file("damaged.jpg");
    const int W = 2048, H = 128;
    const std::vector<uint8_t> jpeg = encodeImage(picture(W, H, 1, 1, 1, 0, 3));
    ASSERT_GT(jpeg.size(), 8u * FENKJ_WINDOW_BYTES);
    int damaged = 0;
    for (size_t at = scanDataStart(jpeg) + 2000; at + 10 < jpeg.size(); at += 331) {
        std::vector<uint8_t> file = jpeg;
        for (size_t i = at; i < at + 4; ++i)
            if (file[i] != 0xFF && file[i - 1] != 0xFF) file[i] = (file[i] ^ 0xA5) == 0xFF ? 0 : file[i] ^ 0xA5;
        compareInputs(file, "damaged at " + std::to_string(at), path, KAVROFENK_FORMAT_GRAY8, W, H, 8);
        ++damaged;
    }
    EXPECT_GT(damaged, 500);
}

// Region decodes without a map of a restart file cut just before one of its markers:
// the intervals above the region are passed over by their markers, and the marker
// search that meets the input's end leaves the read point there; through caller
// streams the region ends as from memory (a search left in a window read over
// found a marker of a later window there).
TEST(FailedMcuWindow, RegionsOfRestartFilesCutBeforeAMarkerEndAsFromMemory) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    const std::string path = dir.file("region.jpg");
    const int W = 384, H = 200;
    const std::vector<uint8_t> jpeg = encodeImage(picture(W, H, 3, 1, 1, 144, 149));
    std::vector<size_t> markers;
    for (size_t i = scanDataStart(jpeg); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) markers.push_back(i);
    ASSERT_GE(markers.size(), 5u);
    const kavro_region_test::Rect rects[] = {{5, 37, 60, 50}, {0, H - 20, W, 20}, {W / 2, 3, W / 2, H - 3}};
    int compared = 0;
    for (size_t k : {size_t{0}, size_t{2}, size_t{4}}) {
        for (long off : {-3L, -2L, -1L, 0L, 1L}) {
            const size_t cut = static_cast<size_t>(static_cast<long>(markers[k]) + off);
            const std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            for (int sample : {1, 4}) {
                for (const auto& rect : rects) {
                    const kavro_region_test::Rect r = kavro_region_test::scaledRect(rect, sample);
                    std::vector<Outcome> outcomes;
                    for (Input in : {Input::Memory, Input::File, Input::WholeReads, Input::Reads1000}) {
                        Context c(file, in, path, KAVROFENK_FORMAT_RGBA8888);
                        ASSERT_NE(c.ctx, nullptr);
                        Outcome o;
                        o.pixels = kavro_region_test::decodeRegion(
                            c.ctx, kavro_region_test::Entry::Single, KAVROFENK_FORMAT_RGBA8888,
                            kavro_region_test::scaledSize(W, sample), kavro_region_test::scaledSize(H, sample), r,
                            sample, &o.result);
                        if (!outcomes.empty()) {
                            EXPECT_TRUE(o == outcomes.front())
                                << "cut " << off << " at marker " << k << ", 1/" << sample << " region at " << r.x
                                << "," << r.y << ": " << inputName(in) << " result " << o.result << ", memory "
                                << outcomes.front().result;
                        }
                        outcomes.push_back(o);
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 300);
}

// The scan-only pass of a progressive region map goes on past MCUs that fail within
// the image's last rows (as the whole decode does), recording its snapshots there.
// Damage near the end of every scan (the last iMCU row's data): regions over the
// last rows from the map, and without one, are the rectangles of the whole decode.
TEST(FailedMcuWindow, ProgressiveMapRegionsOverDamagedLastRowsAreTheWholeDecodesRectangles) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    const std::string path = dir.file("unused.jpg");
    const int W = 400, H = 264;
    const uint32_t format = KAVROFENK_FORMAT_RGBA8888;
    Image img = picture(W, H, 3, 2, 2, 0, 21);
    img.progressive = true;
    const std::vector<uint8_t> jpeg = encodeImage(img);
    std::vector<std::pair<size_t, size_t>> scans;
    for (size_t i = 0; i + 3 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xDA) continue;
        const size_t from = i + 2 + ((static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3]);
        size_t to = from;
        while (to + 1 < jpeg.size() && !(jpeg[to] == 0xFF && jpeg[to + 1] != 0x00)) ++to;
        scans.push_back({from, to});
        i = to;
    }
    ASSERT_GE(scans.size(), 6u);
    std::vector<std::vector<uint8_t>> files;
    for (const auto& scan : scans) {
        for (size_t back : {4, 25, 70, 160}) {
            if (scan.second - scan.first < back + 8) continue;
            const size_t at = scan.second - back;
            std::vector<uint8_t> b = jpeg;
            b.insert(b.begin() + static_cast<long>(at), {0xFF, 0xD9});
            files.push_back(b);
            b = jpeg;
            for (size_t i = at; i < at + 3; ++i)
                if (b[i] != 0xFF && b[i - 1] != 0xFF) b[i] = (b[i] ^ 0x3C) == 0xFF ? 0 : b[i] ^ 0x3C;
            files.push_back(b);
        }
    }
    const kavro_region_test::Rect rects[] = {{0, H - 20, W, 20}, {W / 2 + 5, H - 9, W / 2 - 5, 9}, {37, 240, 100, 24}};
    int compared = 0, damagedRows = 0;
    for (const auto& file : files) {
        const Outcome whole = wholeDecode(file, Input::Memory, path, format, W, H, 1);
        if (whole.result != 1) continue;
        const Outcome clean = wholeDecode(jpeg, Input::Memory, path, format, W, H, 1);
        if (whole.pixels != clean.pixels) ++damagedRows;
        for (bool map : {true, false}) {
            Context c(file, Input::Memory, path, format, map ? KAVROFENK_OPT_REGION_MODE : 0);
            ASSERT_NE(c.ctx, nullptr);
            if (map) {
                ASSERT_EQ(KAVROFENK_ScanHuffmanInfo(c.ctx), 1);
            }
            for (const auto& r : rects) {
                int result = 0;
                const std::vector<uint8_t> region = kavro_region_test::decodeRegion(
                    c.ctx, kavro_region_test::Entry::Single, format, W, H, r, 1, &result);
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(region == kavro_region_test::crop(whole.pixels, format, W, r))
                    << (map ? "map" : "no map") << ", region at " << r.x << "," << r.y;
                ++compared;
            }
        }
    }
    EXPECT_GT(damagedRows, 10);
    EXPECT_GT(compared, 100);
}

}  // namespace
