// Damaged files (with and without restart intervals, sequential and progressive) end
// alike on the fast and the careful bit path.
// Each file is decoded from memory with the fast path (it takes the blocks that lie far
// enough from the next marker) and without it; whole decodes at every sample size, the
// restart-split decode, and region decodes with and without a map must give the same
// result and the same bytes. The whole and split decodes are also made through a
// caller stream that delivers a few dozen bytes a read: every window is then shorter
// than the fast path's reserve, so every block goes the careful way through other
// windows.
#include "jpeg/entropy/bit_reader.h"
#include "jpeg/entropy/prog_common.h"
#include "jpeg/entropy/prog_run.h"
#include "jpeg/entropy/scaled_run.h"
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

// A caller stream over the bytes that delivers at most kPiece bytes a read.
constexpr uint32_t kPiece = 37;
static_assert(kPiece < static_cast<uint32_t>(kavro_entropy::kFastBlockReserve), "windows below the reserve");

// (Or, with `pieces`, the next of those sizes each read, in turn; with `whole`, all
// that is asked.)
struct ShortReads {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool whole = false;
    std::vector<uint32_t> pieces;
    size_t nextPiece = 0;
    static int32_t read(void* user, void* buffer, uint32_t count) {
        auto* s = static_cast<ShortReads*>(user);
        uint32_t piece = kPiece;
        if (s->whole) piece = count;
        else if (!s->pieces.empty()) piece = s->pieces[s->nextPiece++ % s->pieces.size()];
        size_t n = std::min<size_t>({count, piece, s->bytes.size() - s->pos});
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t skip(void* user, void*, int32_t count) {
        auto* s = static_cast<ShortReads*>(user);
        size_t n = std::min<size_t>(static_cast<size_t>(count), s->bytes.size() - s->pos);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t rewind(void* user, void*, int32_t) {
        static_cast<ShortReads*>(user)->pos = 0;
        return 0;
    }
};

// FastStream, CarefulStream: through a caller stream that delivers all it is asked
// for; FastVaryingReads, CarefulVaryingReads: through one that delivers reads of
// sizes around the reserve and up to a whole window, so that windows of every length
// end anywhere.
enum class Way { Fast, Careful, CarefulShortReads, FastStream, CarefulStream, FastVaryingReads, CarefulVaryingReads };

bool throughStream(Way way) { return way != Way::Fast && way != Way::Careful; }
bool varyingReads(Way way) { return way == Way::FastVaryingReads || way == Way::CarefulVaryingReads; }

// A parsed context over memory or over short reads of the same bytes; region mode and
// the map's scan-only pass when asked (nullptr when the header or the pass fails).
struct Context {
    ShortReads source;
    DecInfo* ctx = nullptr;
    int mapResult = -1;
    Context(const std::vector<uint8_t>& jpeg, Way way, bool map) {
        const uint32_t options = map ? KAVROFENK_OPT_REGION_MODE : 0;
        if (throughStream(way)) {
            source.bytes = jpeg;
            source.whole = way == Way::FastStream || way == Way::CarefulStream;
            if (varyingReads(way)) source.pieces = {600, 1031, 537, 2900, 16384, 777, 5000, 541};
            ctx = KAVROFENK_CreateDecInfoWithStream(&source, static_cast<int32_t>(jpeg.size()), ShortReads::read,
                                                    ShortReads::skip, ShortReads::rewind, KAVROFENK_FORMAT_RGBA8888,
                                                    options);
        } else {
            ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                          KAVROFENK_FORMAT_RGBA8888, options);
        }
        if (ctx == nullptr) return;
        ImageInfo info;
        if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG) {
            KAVROFENK_DestroyDecInfo(ctx);
            ctx = nullptr;
            return;
        }
        if (map) mapResult = KAVROFENK_ScanHuffmanInfo(ctx);
    }
    ~Context() {
        if (ctx == nullptr) return;
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
};

// What one decode gave: its result, then the output bytes (the fill where it wrote
// nothing).
std::string outcome(int result, const std::vector<uint8_t>& bytes) {
    return std::to_string(result) + ":" + std::string(bytes.begin(), bytes.end());
}

// Every decode's outcome, in order; regions only when not through short reads (a
// region map reloads whole windows, which such a stream does not deliver). `fastPath`
// is the switch the careful way clears.
std::vector<std::string> outcomes(const std::vector<uint8_t>& jpeg, Way way, int W, int H,
                                  bool& fastPath = kavro_entropy::gSequentialFastPath) {
    fastPath = way != Way::Careful && way != Way::CarefulStream && way != Way::CarefulVaryingReads;
    std::vector<std::string> out;
    for (int sample : {1, 2, 4, 8}) {
        Context c(jpeg, way, false);
        if (c.ctx == nullptr) {
            out.push_back("no context");
            continue;
        }
        const int w = kavro_region_test::scaledSize(W, sample), h = kavro_region_test::scaledSize(H, sample);
        c.ctx->sampleSize = sample;
        GuardedBuffer pixels(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
        const int r = KAVROFENK_DecodeJPEG(c.ctx, pixels.data(), w, h);
        out.push_back("whole 1/" + std::to_string(sample) + " " + outcome(r, pixels.bytes()));
    }
    {
        Context c(jpeg, way, false);
        if (c.ctx != nullptr) {
            GuardedBuffer pixels(outputBytes(KAVROFENK_FORMAT_RGBA8888, W, H));
            const int r = KAVROFENK_PDecodeJPEG(c.ctx, pixels.data(), W, H, 1);
            out.push_back("split " + outcome(r, pixels.bytes()));
        }
    }
    if (way == Way::CarefulShortReads || varyingReads(way)) return out;
    const kavro_region_test::Rect rects[] = {{5, 37, 60, 50}, {0, H - 20, W, 20}, {W / 2, 3, W / 2, H - 3}};
    for (bool map : {true, false}) {
        Context c(jpeg, way, map);
        if (c.ctx == nullptr) {
            out.push_back("no region context");
            continue;
        }
        out.push_back("map " + std::to_string(c.mapResult));
        if (map && c.mapResult != 1) continue;
        for (int sample : {1, 4}) {
            for (const auto& rect : rects) {
                const kavro_region_test::Rect r = kavro_region_test::scaledRect(rect, sample);
                int result = 0;
                std::vector<uint8_t> pixels = kavro_region_test::decodeRegion(
                    c.ctx, kavro_region_test::Entry::Single, KAVROFENK_FORMAT_RGBA8888,
                    kavro_region_test::scaledSize(W, sample), kavro_region_test::scaledSize(H, sample), r, sample,
                    &result);
                out.push_back(std::string(map ? "region map " : "region ") + std::to_string(sample) + " " +
                              outcome(result, pixels));
            }
        }
    }
    return out;
}

// Offsets of the restart markers (FF D0..D7) of the entropy-coded data.
std::vector<size_t> restartMarkers(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) at.push_back(i);
    return at;
}

// A place near the middle of [from, to) that does not split a stuffed FF 00.
size_t midData(const std::vector<uint8_t>& b, size_t from, size_t to) {
    size_t i = from + (to - from) / 2;
    while (i > from && (b[i - 1] == 0xFF || b[i] == 0xFF)) --i;
    return i;
}

struct Damage {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The damaged variants of a file: around the restart markers k = 0, the middle one
// and the last one.
std::vector<Damage> damagedVariants(const std::vector<uint8_t>& jpeg) {
    std::vector<Damage> out;
    const std::vector<size_t> rst = restartMarkers(jpeg);
    if (rst.size() < 2) return out;
    for (size_t k : {size_t{0}, rst.size() / 2, rst.size() - 1}) {
        const size_t at = rst[k];
        const size_t prev = k == 0 ? at / 2 : rst[k - 1] + 2;  // inside the interval before the marker
        const std::string tag = " at marker " + std::to_string(k);
        auto add = [&](const std::string& name, std::vector<uint8_t> b) { out.push_back({name + tag, std::move(b)}); };
        std::vector<uint8_t> b = jpeg;
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 2);
        add("missing marker", b);
        b = jpeg;
        b[at + 1] = static_cast<uint8_t>(0xD0 + ((b[at + 1] - 0xD0 + 3) & 7));
        add("wrong number", b);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(at) + 2, {0xFF, b[at + 1]});
        add("repeated marker", b);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(at), {0xFF, 0xFF, 0xFF});
        add("fill bytes before the marker", b);
        const size_t mid = midData(jpeg, k == 0 ? prev : rst[k - 1] + 2, at);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(mid), {0xFF, jpeg[at + 1]});
        add("marker inside the interval", b);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(mid), {0xFF, 0xD9});
        add("end marker inside the interval", b);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(mid), {0xFF, 0x01});
        add("reserved marker inside the interval", b);
        b = jpeg;
        b.insert(b.begin() + static_cast<long>(mid), {0xFF, 0xFF, 0x00});
        add("fill byte before a stuffed FF", b);
        b = jpeg;
        b[mid] = 0xFF;
        add("byte turned into FF", b);
        b = jpeg;
        if (k + 1 < rst.size()) std::swap(b[at + 1], b[rst[k + 1] + 1]);
        add("markers swapped", b);
        for (size_t cut : {mid, at, at + 1, at + 2, at + 3}) {
            b.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            add("truncated at +" + std::to_string(cut - mid), b);
            b.insert(b.end(), {0xFF, 0xD9});
            add("truncated with an end marker at +" + std::to_string(cut - mid), b);
        }
    }
    // A stuffed FF whose 00 became a marker byte.
    for (size_t i = rst.front() + 2; i + 1 < rst.back(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0x00) {
            std::vector<uint8_t> b = jpeg;
            b[i + 1] = 0xD3;
            out.push_back({"stuffing turned into a marker", b});
            break;
        }
    }
    return out;
}

struct Layout {
    int comps, h0, v0;
    unsigned interval;
};

// A test picture of a layout at quality 95.
Image layoutImage(const Layout& l, int w, int h, bool progressive, uint32_t seed) {
    Image img;
    img.width = w;
    img.height = h;
    img.components = l.comps;
    img.h0 = l.h0;
    img.v0 = l.v0;
    img.quality = 95;
    img.progressive = progressive;
    img.restartInterval = l.interval;
    img.seed = seed;
    return img;
}

// Puts the fast paths back however the test ends.
struct FastPathBack {
    ~FastPathBack() {
        kavro_entropy::gSequentialFastPath = true;
        kavro_entropy::gProgressiveFastPath = true;
    }
};

// Compares the outcomes of every file on the fast way with those on the careful ways
// (through short reads too when asked); the number of outcomes compared.
size_t compareWays(const std::vector<Damage>& files, const std::string& layout, int W, int H, bool& fastPath,
                   bool shortReads) {
    size_t compared = 0;
    for (const Damage& f : files) {
        SCOPED_TRACE(layout + ": " + f.name);
        const std::vector<std::string> fast = outcomes(f.bytes, Way::Fast, W, H, fastPath);
        for (Way way : {Way::Careful, Way::CarefulShortReads}) {
            if (way == Way::CarefulShortReads && !shortReads) continue;
            const std::vector<std::string> careful = outcomes(f.bytes, way, W, H, fastPath);
            EXPECT_LE(careful.size(), fast.size());
            for (size_t i = 0; i < careful.size() && i < fast.size(); ++i) {
                EXPECT_TRUE(fast[i] == careful[i])
                    << fast[i].substr(0, fast[i].find(':')) << " | careful"
                    << (way == Way::Careful ? "" : " through short reads") << ": "
                    << careful[i].substr(0, careful[i].find(':'));
            }
            compared += careful.size();
        }
    }
    return compared;
}

TEST(RestartDamage, FastAndCarefulBitPathsEndDamagedRestartFilesAlike) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    // Intervals of 1, 8 and 24 MCUs, a whole row (48) and three rows: the longer ones
    // hold far more bytes than the fast path's reserve.
    const Layout layouts[] = {{3, 2, 2, 1}, {3, 2, 2, 8}, {3, 2, 1, 24}, {1, 1, 1, 48}, {3, 1, 1, 144}, {3, 2, 2, 72}};
    size_t compared = 0, longIntervals = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 384, 200, false, 11 + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        const std::vector<size_t> rst = restartMarkers(jpeg);
        ASSERT_GE(rst.size(), 2u);
        for (size_t k = 1; k < rst.size(); ++k)
            if (rst[k] - rst[k - 1] > 2 * static_cast<size_t>(kavro_entropy::kFastBlockReserve)) ++longIntervals;
        std::vector<Damage> files = damagedVariants(jpeg);
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        compared += compareWays(files,
                                "interval " + std::to_string(l.interval) + ", " + std::to_string(l.comps) +
                                    " components",
                                img.width, img.height, kavro_entropy::gSequentialFastPath, true);
    }
    // The fixtures reach the fast path: many intervals are longer than twice the reserve.
    EXPECT_GT(longIntervals, 20u);
    EXPECT_GT(compared, 1000u);
}

// The entropy-coded segments of a file: from after each SOS header to the next
// marker that is not a restart marker.
std::vector<std::pair<size_t, size_t>> scanData(const std::vector<uint8_t>& b) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0xFF || b[i + 1] != 0xDA) continue;
        const size_t from = i + 2 + ((static_cast<size_t>(b[i + 2]) << 8) | b[i + 3]);
        size_t to = from;
        while (to + 1 < b.size() && !(b[to] == 0xFF && b[to + 1] != 0x00 && (b[to + 1] < 0xD0 || b[to + 1] > 0xD7)))
            ++to;
        out.push_back({from, to});
        i = to;
    }
    return out;
}

// The damaged variants of a file's scan data: in the first scan, a middle one and
// the last, and in the longest, data cut off (with and without an end marker), a
// marker put into the data, a byte turned into FF, bytes overwritten or taken out,
// and the scan's end cut short.
std::vector<Damage> scanDataVariants(const std::vector<uint8_t>& jpeg) {
    std::vector<Damage> out;
    const std::vector<std::pair<size_t, size_t>> scans = scanData(jpeg);
    if (scans.empty()) return out;
    size_t longest = 0;
    for (size_t i = 1; i < scans.size(); ++i)
        if (scans[i].second - scans[i].first > scans[longest].second - scans[longest].first) longest = i;
    for (size_t k : {size_t{0}, scans.size() / 2, scans.size() - 1, longest}) {
        const size_t from = scans[k].first, to = scans[k].second;
        if (to - from < 8) continue;
        const size_t mid = midData(jpeg, from, to);
        const std::string tag = " in scan " + std::to_string(k);
        auto add = [&](const std::string& name, std::vector<uint8_t> b) { out.push_back({name + tag, std::move(b)}); };
        std::vector<uint8_t> b;
        for (size_t cut : {mid, to - 3, to}) {
            b.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
            add("truncated at " + std::to_string(cut - from), b);
            b.insert(b.end(), {0xFF, 0xD9});
            add("truncated with an end marker at " + std::to_string(cut - from), b);
        }
        for (uint8_t marker : {uint8_t{0xD9}, uint8_t{0x01}, uint8_t{0xD0}, uint8_t{0xC4}}) {
            b = jpeg;
            b.insert(b.begin() + static_cast<long>(mid), {0xFF, marker});
            add("marker FF " + std::to_string(marker) + " inside the data", b);
        }
        b = jpeg;
        b[mid] = 0xFF;
        add("byte turned into FF", b);
        b = jpeg;
        for (size_t i = mid; i < mid + 24 && i < to; ++i)
            if (b[i] != 0xFF && (i == 0 || b[i - 1] != 0xFF)) b[i] = static_cast<uint8_t>((b[i] ^ 0x5A) == 0xFF ? 0 : b[i] ^ 0x5A);
        add("bytes overwritten", b);
        b = jpeg;
        b.erase(b.begin() + static_cast<long>(mid), b.begin() + static_cast<long>(midData(jpeg, mid, to)));
        add("bytes taken out", b);
        b = jpeg;
        b.erase(b.begin() + static_cast<long>(midData(jpeg, mid, to)), b.begin() + static_cast<long>(to));
        add("scan cut short", b);
    }
    return out;
}

// Progressive files are compared from memory only: a caller stream of short reads
// does not take them whole on either path.
TEST(RestartDamage, FastAndCarefulBitPathsEndDamagedProgressiveFilesAlike) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 1, 1, 0}, {3, 2, 1, 16}};
    size_t compared = 0, longScans = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 400, 264, true, 5 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        for (const auto& scan : scanData(jpeg))
            if (scan.second - scan.first > 4 * static_cast<size_t>(kavro_entropy::kProgBlockReserve)) ++longScans;
        std::vector<Damage> files = scanDataVariants(jpeg);
        ASSERT_GT(files.size(), 40u);
        if (l.interval != 0) {
            std::vector<Damage> more = damagedVariants(jpeg);
            files.insert(files.end(), more.begin(), more.end());
        }
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        compared += compareWays(files,
                                "progressive, interval " + std::to_string(l.interval) + ", " +
                                    std::to_string(l.comps) + " components",
                                img.width, img.height, kavro_entropy::gProgressiveFastPath, false);
    }
    // The fixtures reach the fast path: many scans hold far more than its reserve.
    EXPECT_GT(longScans, 12u);
    EXPECT_GT(compared, 1000u);
}

// Bit flips in the data of every scan (three places a scan, never making or
// breaking an FF), and each refinement scan of an AC band given twice (the second
// one refines coefficients whose bit is already set).
std::vector<Damage> flippedAndRepeatedScans(const std::vector<uint8_t>& jpeg) {
    std::vector<Damage> out;
    const std::vector<std::pair<size_t, size_t>> scans = scanData(jpeg);
    for (size_t k = 0; k < scans.size(); ++k) {
        const size_t from = scans[k].first, to = scans[k].second;
        if (to - from < 16) continue;
        for (size_t part = 1; part <= 3; ++part) {
            const size_t at = from + (to - from) * part / 4;
            if (jpeg[at] == 0xFF || jpeg[at - 1] == 0xFF || (jpeg[at] ^ 0x10) == 0xFF) continue;
            std::vector<uint8_t> b = jpeg;
            b[at] ^= 0x10;
            out.push_back({"bit flipped in scan " + std::to_string(k) + " at " + std::to_string(at - from), b});
        }
        // The scan header: FF DA, length, components, then Ss, Se, Ah/Al.
        size_t sos = from;
        while (sos > 1 && !(jpeg[sos - 2] == 0xFF && jpeg[sos - 1] == 0xDA)) --sos;
        if (sos < 2 || sos + 2 > from) continue;
        const uint8_t ahAl = jpeg[from - 1], ss = jpeg[from - 3];
        if ((ahAl >> 4) == 0 || ss == 0) continue;
        std::vector<uint8_t> b = jpeg;
        b.insert(b.begin() + static_cast<long>(to), jpeg.begin() + static_cast<long>(sos - 2),
                 jpeg.begin() + static_cast<long>(to));
        out.push_back({"refinement scan " + std::to_string(k) + " twice", b});
    }
    return out;
}

// Puts the runs back however the test ends.
struct RunsBack {
    ~RunsBack() { kavro_entropy::gProgressiveRuns = true; }
};

// The scan-only pass's result and every snapshot entry of its tables, scan by scan.
std::string progressiveMap(const std::vector<uint8_t>& jpeg, Way way = Way::Fast) {
    Context c(jpeg, way, true);
    if (c.ctx == nullptr) return "no context";
    std::string out = "map " + std::to_string(c.mapResult);
    const JpegDecoder* d = c.ctx->jpegState;
    for (int k = 0; d != nullptr && k < FENKJ_MAX_SCANS && d->scanEntropyStates[k] != nullptr; ++k) {
        out += " scan " + std::to_string(k) + ":";
        for (int32_t r = 0; r < d->scanEntropyRows[k]; ++r)
            out.append(reinterpret_cast<const char*>(d->scanEntropyStates[k][r]),
                       d->scanEntropyColumns[k] * sizeof(EntropyState));
    }
    return out;
}

// The rows that are output, and the scan-only pass of a region map, decode each
// scan in runs of MCUs (the rows' AC scans on the blocks' non-zero masks): on
// damaged progressive files they end as the MCU decoders called one by one do,
// result and bytes, in whole, split and region decodes, and the map's snapshots are
// the same, entry for entry.
TEST(RestartDamage, RunsOfProgressiveMcusEndDamagedFilesAsTheMcuDecoders) {
    kavro_test::QuietLog quiet;
    RunsBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 2, 1, 16}};
    size_t compared = 0, maps = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 400, 264, true, 9 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        // Cuts and markers in the data of one layout; flips and repeated scans in each.
        std::vector<Damage> files = l.h0 == 2 && l.v0 == 2 ? scanDataVariants(jpeg) : std::vector<Damage>{};
        std::vector<Damage> more = flippedAndRepeatedScans(jpeg);
        ASSERT_GT(more.size(), 12u);
        EXPECT_GE(std::count_if(more.begin(), more.end(),
                                [](const Damage& f) { return f.name.find("twice") != std::string::npos; }),
                  l.comps == 3 ? 3 : 1);
        files.insert(files.end(), more.begin(), more.end());
        if (l.interval != 0) {
            more = damagedVariants(jpeg);
            files.insert(files.end(), more.begin(), more.end());
        }
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        compared += compareWays(files,
                                "progressive, interval " + std::to_string(l.interval) + ", " +
                                    std::to_string(l.comps) + " components",
                                img.width, img.height, kavro_entropy::gProgressiveRuns, false);
        for (const Damage& f : files) {
            kavro_entropy::gProgressiveRuns = true;
            const std::string runs = progressiveMap(f.bytes);
            kavro_entropy::gProgressiveRuns = false;
            EXPECT_TRUE(runs == progressiveMap(f.bytes)) << f.name;
            maps += runs.size() > 1000;
        }
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(maps, 100u);
}

}  // namespace

// The scan-only pass's runs decode on the careful path with the bit state in
// registers, the buffer topped up without a branch on whether it fills, a new
// value's sign bit passed with its correction bits and those counted from the end of
// the zero run: its map is the one the pass's MCU decoders (one by one, the state
// handed on through the decoder at every MCU) record, entry for entry, on damaged and
// truncated progressive files with and without restart intervals (short ones among
// them), at a high and a low quality (long end-of-band runs), from memory and through
// caller streams of varying reads.
TEST(RestartDamage, ScanOnlyPassRunsRecordTheMapOfItsMcuDecoders) {
    kavro_test::QuietLog quiet;
    RunsBack back;
    const Layout layouts[] = {{3, 2, 2, 8}, {1, 1, 1, 3}, {3, 2, 1, 24}, {3, 1, 1, 1}, {3, 2, 2, 0}, {1, 1, 1, 0}};
    size_t compared = 0, maps = 0, failedMaps = 0;
    for (const Layout& l : layouts) {
        for (int quality : {95, 20}) {
            Image img = layoutImage(l, 480, 320, true, 61 + static_cast<uint32_t>(l.comps + quality) + l.interval);
            img.quality = quality;
            const std::vector<uint8_t> jpeg = encodeImage(img);
            ASSERT_FALSE(jpeg.empty());
            std::vector<Damage> files = flippedAndRepeatedScans(jpeg);
            std::vector<Damage> more = l.interval != 0 ? damagedVariants(jpeg) : scanDataVariants(jpeg);
            files.insert(files.end(), more.begin(), more.end());
            files.insert(files.begin(), Damage{"undamaged", jpeg});
            ASSERT_GT(files.size(), 20u);
            for (const Damage& f : files) {
                for (Way way : {Way::Fast, Way::FastVaryingReads}) {
                    kavro_entropy::gProgressiveRuns = true;
                    const std::string runs = progressiveMap(f.bytes, way);
                    kavro_entropy::gProgressiveRuns = false;
                    const std::string reference = progressiveMap(f.bytes, way);
                    kavro_entropy::gProgressiveRuns = true;
                    EXPECT_TRUE(runs == reference)
                        << "interval " << l.interval << ", " << l.comps << " components, quality " << quality
                        << (way == Way::Fast ? "" : ", varying reads") << ": " << f.name;
                    ++compared;
                    maps += runs.size() > 1000;
                    failedMaps += runs.compare(0, 5, "map 1") != 0;
                }
            }
        }
    }
    EXPECT_GT(compared, 600u);
    EXPECT_GT(maps, 500u);
    EXPECT_GT(failedMaps, 10u);  // damage that fails the pass is compared too
}

// Sequential files without restart intervals: a marker or a cut inside the scan data
// is met by the careful path wherever the window happens to end (memory input, short
// reads), so the bits past it read as insufficient and the pixels agree.
TEST(RestartDamage, FastAndCarefulBitPathsEndDamagedFilesWithoutRestartsAlike) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 1, 1, 0}, {3, 2, 1, 0}};
    size_t compared = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 400, 264, false, 5 + static_cast<uint32_t>(l.comps) + static_cast<uint32_t>(l.h0));
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_GT(scanData(jpeg).front().second - scanData(jpeg).front().first,
                  4 * static_cast<size_t>(kavro_entropy::kFastBlockReserve));
        std::vector<Damage> files = scanDataVariants(jpeg);
        ASSERT_GT(files.size(), 10u);
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        compared += compareWays(files, "no restarts, " + std::to_string(l.comps) + " components", img.width,
                                img.height, kavro_entropy::gSequentialFastPath, true);
    }
    EXPECT_GT(compared, 1000u);
}

// Puts the runs of sequential MCUs back however the test ends.
struct SequentialRunsBack {
    ~SequentialRunsBack() { kavro_entropy::gSequentialRuns = true; }
};

// The rows of reduced-scale decodes take the MCUs between their first and last
// columns in runs: on damaged sequential files (restart intervals and none; cuts,
// markers and flipped bytes in the data) the whole, split and region decodes end as
// with the MCU decoders one by one, result and bytes, from memory and through short
// reads (each way against itself).
TEST(RestartDamage, RunsOfSequentialMcusEndDamagedFilesAsTheMcuDecoders) {
    kavro_test::QuietLog quiet;
    SequentialRunsBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 2, 1, 24}, {3, 1, 1, 3}};
    size_t compared = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 400, 264, false, 21 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        std::vector<Damage> files = l.interval == 0 ? scanDataVariants(jpeg) : damagedVariants(jpeg);
        ASSERT_GT(files.size(), 10u);
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        for (const Damage& f : files) {
            SCOPED_TRACE("interval " + std::to_string(l.interval) + ", " + std::to_string(l.comps) +
                         " components: " + f.name);
            for (Way way : {Way::Fast, Way::CarefulShortReads}) {
                bool unused = true;  // (the bit paths stay as they are)
                kavro_entropy::gSequentialRuns = true;
                const std::vector<std::string> runs = outcomes(f.bytes, way, img.width, img.height, unused);
                kavro_entropy::gSequentialRuns = false;
                const std::vector<std::string> alone = outcomes(f.bytes, way, img.width, img.height, unused);
                ASSERT_EQ(runs.size(), alone.size());
                for (size_t i = 0; i < runs.size(); ++i)
                    EXPECT_TRUE(runs[i] == alone[i]) << runs[i].substr(0, runs[i].find(':')) << " | one by one"
                                                     << (way == Way::Fast ? "" : " through short reads") << ": "
                                                     << alone[i].substr(0, alone[i].find(':'));
                compared += runs.size();
            }
        }
    }
    EXPECT_GT(compared, 1000u);
}

// Through caller streams (windows refilled at every length, region maps reloading
// windows) the fast path ends every file as the careful one does through the same
// stream, and the whole and split decodes end it as from memory.
TEST(RestartDamage, FastBitPathThroughCallerStreamsEndsFilesAsTheCarefulPath) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    const Layout layouts[] = {{3, 2, 2, 8}, {1, 1, 1, 48}, {3, 1, 1, 144}, {3, 2, 1, 24}};
    size_t compared = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 384, 200, false, 5 + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        std::vector<Damage> files = damagedVariants(jpeg);
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        for (const Damage& f : files) {
            SCOPED_TRACE("interval " + std::to_string(l.interval) + ", " + std::to_string(l.comps) +
                         " components: " + f.name);
            const std::vector<std::string> memory = outcomes(f.bytes, Way::Fast, img.width, img.height);
            for (bool varying : {false, true}) {
                const char* how = varying ? "varying reads" : "whole reads";
                const std::vector<std::string> fast =
                    outcomes(f.bytes, varying ? Way::FastVaryingReads : Way::FastStream, img.width, img.height);
                const std::vector<std::string> careful =
                    outcomes(f.bytes, varying ? Way::CarefulVaryingReads : Way::CarefulStream, img.width, img.height);
                ASSERT_EQ(fast.size(), careful.size());
                ASSERT_LE(fast.size(), memory.size());
                for (size_t i = 0; i < fast.size(); ++i) {
                    EXPECT_TRUE(fast[i] == careful[i]) << how << ": " << fast[i].substr(0, fast[i].find(':'))
                                                       << " | careful: " << careful[i].substr(0, careful[i].find(':'));
                    if (fast[i].rfind("region", 0) != 0 && fast[i].rfind("map", 0) != 0) {
                        EXPECT_TRUE(fast[i] == memory[i]) << how << ": " << fast[i].substr(0, fast[i].find(':'))
                                                          << " | memory: " << memory[i].substr(0, memory[i].find(':'));
                    }
                }
                compared += fast.size();
            }
        }
    }
    EXPECT_GT(compared, 500u);
}

// Damage next to the ends of the input windows: from memory the sequential decoders' fast
// path reads on into the next window (memory windows are views of the caller's
// bytes) while the first marker across the window's end lies the reserve ahead, and
// moves the read pointer into the next window when it ends past the end. A marker
// just past a window's end (or an FF in its last byte), a cut there, and a file
// whose scan ends just past a window's end end alike on the fast and careful paths,
// from memory and through short reads, at every scale (a run not moved into the next
// window, or one let past a marker beyond the window, fails this).
TEST(RestartDamage, FastBitPathAcrossWindowEndsEndsDamageThereAsTheCarefulPath) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 1, 1, 32}};
    size_t compared = 0, crossings = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 640, 480, false, 11 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        const auto data = scanData(jpeg).front();
        ASSERT_GT(data.second, 2u * FENKJ_WINDOW_BYTES + 1200u);
        std::vector<Damage> files = {{"undamaged", jpeg}};
        for (size_t end = FENKJ_WINDOW_BYTES; end + 1200 < data.second && end < 3 * FENKJ_WINDOW_BYTES;
             end += FENKJ_WINDOW_BYTES) {
            if (end < data.first + 1200) continue;
            ++crossings;
            const std::string tag = " near the end of window " + std::to_string(end / FENKJ_WINDOW_BYTES);
            for (long off : {-540L, -537L, -300L, -2L, -1L, 0L, 1L, 5L, 200L, 535L, 537L, 900L}) {
                const size_t at = static_cast<size_t>(static_cast<long>(end) + off);
                const std::string where = " at " + std::to_string(off) + tag;
                std::vector<uint8_t> b = jpeg;
                b[at] = 0xFF;
                b[at + 1] = 0xD9;
                files.push_back({"end marker" + where, b});
                b = jpeg;
                b[at] = 0xFF;
                b[at + 1] = 0x37;
                files.push_back({"byte turned into a marker" + where, b});
                b.assign(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
                files.push_back({"truncated" + where, b});
                b.insert(b.end(), {0xFF, 0xD9});
                files.push_back({"truncated with an end marker" + where, b});
            }
        }
        ASSERT_GE(files.size(), 25u);
        compared += compareWays(files, std::to_string(l.comps) + " components, interval " + std::to_string(l.interval),
                                img.width, img.height, kavro_entropy::gSequentialFastPath, true);
    }
    EXPECT_GE(crossings, 3u);
    EXPECT_GT(compared, 1000u);
}

// A file that ends just after the FF of a stuffed FF 00 ends its last MCU on a
// block cut short, which counts as decoded (the input may still deliver): at 1/2 the
// whole-image decode renders that block from the coefficients it got, as the region
// decode of the whole picture does, and not as the flat cell of a DC-only block.
TEST(TruncatedData, HalfScaleRendersABlockCutShortAfterAStuffedFFFromItsTerms) {
    kavro_test::QuietLog quiet;
    const Layout layouts[] = {{3, 2, 2, 0}, {3, 1, 1, 0}, {1, 1, 1, 0}};
    size_t cuts = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 384, 200, false, 7);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        size_t sos = 0;
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
        std::vector<size_t> stuffed;
        for (size_t i = sos + 20; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0x00) stuffed.push_back(i);
        ASSERT_GE(stuffed.size(), 25u);
        const int w = kavro_region_test::scaledSize(img.width, 2), h = kavro_region_test::scaledSize(img.height, 2);
        for (size_t k = 0; k < stuffed.size(); k += stuffed.size() / 25) {
            SCOPED_TRACE(std::to_string(l.comps) + " components, cut after the FF at " + std::to_string(stuffed[k]));
            const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(stuffed[k]) + 1);
            Context whole(cut, Way::Fast, false), region(cut, Way::Fast, false);
            ASSERT_TRUE(whole.ctx != nullptr && region.ctx != nullptr);
            whole.ctx->sampleSize = 2;
            GuardedBuffer pixels(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
            const int r = KAVROFENK_DecodeJPEG(whole.ctx, pixels.data(), w, h);
            int regionResult = 0;
            const std::vector<uint8_t> regionPixels =
                kavro_region_test::decodeRegion(region.ctx, kavro_region_test::Entry::Single, KAVROFENK_FORMAT_RGBA8888, w,
                                                h, kavro_region_test::Rect{0, 0, w, h}, 2, &regionResult);
            EXPECT_EQ(r, regionResult);
            EXPECT_TRUE(pixels.bytes() == regionPixels);
            ++cuts;
        }
    }
    EXPECT_GE(cuts, 75u);
}

namespace {

// The first window end the decoders may meet in a file's first scan past its start,
// counted from the file's start and from the scan data's start.
std::vector<size_t> windowEnds(const std::vector<uint8_t>& jpeg) {
    const auto data = scanData(jpeg).front();
    std::vector<size_t> ends;
    for (size_t base : {size_t{0}, data.first}) {
        size_t n = 0;
        for (size_t end = base + FENKJ_WINDOW_BYTES; end + 600 < data.second && n < 1; end += FENKJ_WINDOW_BYTES)
            if (end > data.first + 600) {
                ends.push_back(end);
                ++n;
            }
    }
    return ends;
}

}  // namespace

// Stuffed bytes across a window's end: from memory the sequential decoders' fast path
// reads on into the next window, and gives bytes back at its end; a stuffed FF 00 split
// by the window's end (the FF its last byte or the 00 its first), fill bytes before
// one (FF FF 00) and a restart marker there are read as the careful path reads them,
// through memory and through short reads, at every scale, whole, split and region.
TEST(RestartDamage, FastBitPathAcrossWindowEndsReadsStuffedBytesThereAsTheCarefulPath) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    const Layout layouts[] = {{3, 2, 2, 0}, {1, 1, 1, 0}, {3, 2, 1, 40}};
    size_t compared = 0, ends = 0;
    for (const Layout& l : layouts) {
        const Image img = layoutImage(l, 640, 400, false, 23 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        std::vector<Damage> files;
        for (size_t end : windowEnds(jpeg)) {
            ++ends;
            for (long off : {-3L, -2L, -1L, 0L}) {
                const size_t at = static_cast<size_t>(static_cast<long>(end) + off);
                const std::string where = " at " + std::to_string(off) + " from " + std::to_string(end);
                std::vector<uint8_t> b = jpeg;
                b[at] = 0xFF;
                b[at + 1] = 0x00;
                files.push_back({"stuffed FF 00" + where, b});
                b = jpeg;
                b[at] = 0xFF;
                b[at + 1] = 0xFF;
                b[at + 2] = 0x00;
                files.push_back({"FF FF 00" + where, b});
                if (l.interval == 0) continue;
                b = jpeg;
                b[at] = 0xFF;
                b[at + 1] = 0xD3;
                files.push_back({"restart marker" + where, b});
            }
        }
        compared += compareWays(files, std::to_string(l.comps) + " components, interval " + std::to_string(l.interval),
                                img.width, img.height, kavro_entropy::gSequentialFastPath, true);
    }
    EXPECT_GE(ends, 5u);
    EXPECT_GT(compared, 400u);
}

// Progressive files with short restart intervals (end-of-band runs end at every
// marker) and at a low quality (long end-of-band runs across MCU rows and iMCU rows):
// the runs of MCUs, on the fast and the careful path, end damaged files as the MCU
// decoders one by one do, and the map's snapshots are theirs.
TEST(RestartDamage, RunsOfProgressiveMcusEndShortIntervalsAndLongBandRunsAsTheMcuDecoders) {
    kavro_test::QuietLog quiet;
    RunsBack back;
    FastPathBack fastBack;
    const Layout layouts[] = {{3, 2, 2, 1}, {1, 1, 1, 3}, {3, 1, 1, 0}, {3, 2, 1, 0}};
    size_t compared = 0;
    for (const Layout& l : layouts) {
        Image img = layoutImage(l, 256, 160, true, 31 + static_cast<uint32_t>(l.comps) + l.interval);
        img.quality = l.interval == 0 ? 15 : 60;
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        std::vector<Damage> files = flippedAndRepeatedScans(jpeg);
        if (l.interval != 0) {
            std::vector<Damage> more = damagedVariants(jpeg);
            files.insert(files.end(), more.begin(), more.end());
        } else {
            std::vector<Damage> more = scanDataVariants(jpeg);
            files.insert(files.end(), more.begin(), more.end());
        }
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        const std::string layout = "progressive, interval " + std::to_string(l.interval) + ", " +
                                   std::to_string(l.comps) + " components";
        compared += compareWays(files, layout, img.width, img.height, kavro_entropy::gProgressiveRuns, false);
        kavro_entropy::gProgressiveRuns = true;
        compared += compareWays(files, layout + ", fast path", img.width, img.height,
                                kavro_entropy::gProgressiveFastPath, false);
        for (const Damage& f : files) {
            kavro_entropy::gProgressiveRuns = true;
            const std::string runs = progressiveMap(f.bytes);
            kavro_entropy::gProgressiveRuns = false;
            EXPECT_TRUE(runs == progressiveMap(f.bytes)) << layout << ": " << f.name;
        }
        kavro_entropy::gProgressiveRuns = true;
    }
    EXPECT_GT(compared, 500u);
}
// Sixteen one bits (two stuffed FF bytes) match no code of a complete table: 17 bits
// then pass as symbol 0 on both paths. The careful path, with exactly 16 bits
// buffered, reads the 17th from the input (it is not missing data, which would mark
// the rest of the scan as insufficient). Such bytes put across the scan data of small
// files, whole decodes at full size and 1/2 on both paths, from memory and through
// short reads.
TEST(RestartDamage, CarefulPathReadsTheSeventeenthBitOfAnUnmatchedCodeAsTheFastPath) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    size_t compared = 0;
    for (const Layout& l : {Layout{3, 2, 2, 0}, Layout{1, 1, 1, 0}, Layout{3, 2, 1, 0}}) {
        const Image img = layoutImage(l, 256, 160, false, 41 + static_cast<uint32_t>(l.comps + l.h0));
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        const auto data = scanData(jpeg).front();
        for (size_t at = data.first + 40; at + 600 < data.second; at += (data.second - data.first) / 60 + 1) {
            // Sixteen one bits (the all-ones pattern no code of a complete table takes),
            // then a byte with its top bits set.
            std::vector<uint8_t> b = jpeg;
            if (b[at - 1] == 0xFF) continue;
            const uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xF7};
            std::copy(std::begin(ones), std::end(ones), b.begin() + static_cast<long>(at));
            if (b[at + 5] == 0x00) b[at + 5] = 0x11;
            std::string ways[3];
            for (int way = 0; way < 3; ++way) {
                kavro_entropy::gSequentialFastPath = way == 0;
                for (int sample : {1, 2}) {
                    Context c(b, way == 2 ? Way::CarefulShortReads : Way::Fast, false);
                    ASSERT_TRUE(c.ctx != nullptr);
                    const int w = kavro_region_test::scaledSize(img.width, sample),
                              h = kavro_region_test::scaledSize(img.height, sample);
                    c.ctx->sampleSize = sample;
                    GuardedBuffer pixels(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
                    const int r = KAVROFENK_DecodeJPEG(c.ctx, pixels.data(), w, h);
                    ways[way] += outcome(r, pixels.bytes());
                }
            }
            EXPECT_TRUE(ways[0] == ways[1] && ways[0] == ways[2])
                << l.comps << " components, one bits at " << at - data.first;
            ++compared;
        }
    }
    EXPECT_GE(compared, 100u);
}

namespace {

// The outcomes of `bytes` held in a buffer that ends at a guard page: whole decodes
// at every scale, the map and a region decoded from it.
std::string guardedOutcomes(const std::vector<uint8_t>& bytes, const Image& img) {
    const size_t n = bytes.size();
    GuardedBuffer input(n);
    std::memcpy(input.data(), bytes.data(), n);
    std::string out;
    for (int sample : {1, 2, 4, 8}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, input.data(), static_cast<int32_t>(n),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return out;
        ImageInfo info;
        EXPECT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
        const int w = kavro_region_test::scaledSize(img.width, sample),
                  h = kavro_region_test::scaledSize(img.height, sample);
        ctx->sampleSize = sample;
        GuardedBuffer pixels(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
        out += outcome(KAVROFENK_DecodeJPEG(ctx, pixels.data(), w, h), pixels.bytes());
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, input.data(), static_cast<int32_t>(n),
                                           KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_REGION_MODE);
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return out;
    ImageInfo info;
    EXPECT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
    const int map = KAVROFENK_ScanHuffmanInfo(ctx);
    out += "map " + std::to_string(map);
    if (map == 1) {
        int result = 0;
        const std::vector<uint8_t> pixels = kavro_region_test::decodeRegion(
            ctx, kavro_region_test::Entry::Single, KAVROFENK_FORMAT_RGBA8888, img.width, img.height,
            kavro_region_test::Rect{img.width / 3, img.height / 4, img.width / 2, img.height / 2}, 1, &result);
        out += outcome(result, pixels);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return out;
}

// guardedOutcomes on the fast path and on the careful path agree.
void expectGuardedWaysAlike(const std::vector<uint8_t>& bytes, const Image& img) {
    std::string ways[2];
    for (int way = 0; way < 2; ++way) {
        kavro_entropy::gSequentialFastPath = way == 0;
        ways[way] = guardedOutcomes(bytes, img);
    }
    EXPECT_TRUE(ways[0] == ways[1]);
}

}  // namespace

// From memory the fast path reads on across window ends only while the input's end
// lies the reserve ahead: files cut (without an end marker) near window ends and near
// their end, held in a buffer that ends at a guard page, decode whole at every scale,
// split and as a region from a map without reading a byte past the buffer, and end
// as on the careful path.
TEST(RestartDamage, FastBitPathAcrossWindowEndsNeverReadsPastTheCallersBuffer) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    size_t cuts = 0;
    for (const Layout& l : {Layout{3, 2, 2, 0}, Layout{1, 1, 1, 0}, Layout{3, 1, 1, 6}}) {
        const Image img = layoutImage(l, 512, 320, false, 51 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        const auto data = scanData(jpeg).front();
        std::vector<size_t> at;
        for (size_t end = FENKJ_WINDOW_BYTES; end < data.second; end += FENKJ_WINDOW_BYTES)
            for (long off : {-536L, -535L, -1L, 0L, 1L, 535L, 536L})
                at.push_back(static_cast<size_t>(static_cast<long>(end) + off));
        for (size_t fromEnd = 1; fromEnd < 2000; fromEnd = fromEnd * 3 + 1) at.push_back(data.second - fromEnd);
        for (size_t n : at) {
            if (n <= data.first || n >= jpeg.size()) continue;
            SCOPED_TRACE(std::to_string(l.comps) + " components, interval " + std::to_string(l.interval) + ", cut at " +
                         std::to_string(n));
            expectGuardedWaysAlike(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(n)), img);
            ++cuts;
        }
    }
    EXPECT_GT(cuts, 60u);
}

// The fast path runs up to a marker nearer than its reserve; where the input ends
// within a fill's load after the marker's first byte it reads a padded copy of the
// bytes before the marker. Files whose last bytes are a marker, held in a buffer that
// ends at a guard page: whole files (the end marker last), files cut anywhere in the
// last 2000 bytes of their scan data and closed by an end marker, by a restart marker
// or by a lone FF (no marker), with and without restart intervals (one of a single
// MCU), decode at every scale and as a region from a map without reading a byte past
// the buffer (a fill that loads past the marker fails this), and end as on the
// careful path.
TEST(RestartDamage, FastBitPathUpToAMarkerAtTheInputsEndNeverReadsPastTheCallersBuffer) {
    kavro_test::QuietLog quiet;
    FastPathBack back;
    size_t files = 0;
    for (const Layout& l : {Layout{3, 2, 2, 0}, Layout{1, 1, 1, 0}, Layout{3, 1, 1, 1}, Layout{3, 2, 2, 4}}) {
        SCOPED_TRACE(std::to_string(l.comps) + " components, interval " + std::to_string(l.interval));
        const Image img = layoutImage(l, 320, 208, false, 71 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        const auto data = scanData(jpeg).front();
        ASSERT_EQ(data.second + 2, jpeg.size());  // the end marker ends the file
        {
            SCOPED_TRACE("undamaged");
            expectGuardedWaysAlike(jpeg, img);
            ++files;
        }
        for (size_t fromEnd : {1u, 2u, 3u, 7u, 8u, 9u, 40u, 300u, 535u, 537u, 1999u}) {
            const size_t n = data.second - fromEnd;
            for (const std::vector<uint8_t>& closing :
                 {std::vector<uint8_t>{0xFF, 0xD9}, std::vector<uint8_t>{0xFF, 0xD5}, std::vector<uint8_t>{0xFF}}) {
                SCOPED_TRACE("cut " + std::to_string(fromEnd) + " bytes before the end marker, closed by " +
                             std::to_string(closing.size()) + " bytes");
                std::vector<uint8_t> b(jpeg.begin(), jpeg.begin() + static_cast<long>(n));
                b.insert(b.end(), closing.begin(), closing.end());
                expectGuardedWaysAlike(b, img);
                ++files;
            }
        }
    }
    EXPECT_EQ(files, 4u * (1 + 11 * 3));
}

// Progressive files through a caller stream that delivers whole windows (the planes'
// windows are then the stream's, not views of the input) end as from memory: the runs
// of MCUs and their fast path keep to the window they are given.
TEST(RestartDamage, RunsOfProgressiveMcusThroughACallerStreamEndFilesAsFromMemory) {
    kavro_test::QuietLog quiet;
    size_t compared = 0;
    for (const Layout& l : {Layout{3, 2, 2, 0}, Layout{1, 1, 1, 5}}) {
        const Image img = layoutImage(l, 320, 200, true, 61 + static_cast<uint32_t>(l.comps) + l.interval);
        const std::vector<uint8_t> jpeg = encodeImage(img);
        ASSERT_FALSE(jpeg.empty());
        std::vector<Damage> files = flippedAndRepeatedScans(jpeg);
        files.insert(files.begin(), Damage{"undamaged", jpeg});
        for (const Damage& f : files) {
            SCOPED_TRACE(std::to_string(l.comps) + " components: " + f.name);
            const std::vector<std::string> memory =
                outcomes(f.bytes, Way::Fast, img.width, img.height, kavro_entropy::gProgressiveFastPath);
            const std::vector<std::string> stream =
                outcomes(f.bytes, Way::FastStream, img.width, img.height, kavro_entropy::gProgressiveFastPath);
            ASSERT_EQ(memory.size(), stream.size());
            for (size_t i = 0; i < memory.size(); ++i)
                EXPECT_TRUE(memory[i] == stream[i]) << memory[i].substr(0, memory[i].find(':')) << " | stream: "
                                                    << stream[i].substr(0, stream[i].find(':'));
            compared += memory.size();
        }
    }
    EXPECT_GT(compared, 200u);
}
