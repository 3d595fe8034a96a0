// Progressive decoding. The strongest check is lossless: jpegtran re-encodes a
// baseline file progressively (its default, scan scripts with spectral selection,
// successive approximation, non-interleaved DC, restart intervals) keeping every
// coefficient, so the decode must equal the baseline decode byte for byte in every
// output format. libjpeg-turbo's raw planes of progressive files are a second
// oracle; the corpus, cut and corrupted files must end cleanly.
#include "tests/codec/codec_inputs.h"
#include "tests/jpeg/support/decode_fixtures.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/progressive_support.h"
#include "tests/support/test_support.h"

#include "codec/last_error.h"
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace kavro_decode_test;
using namespace kavro_prog_test;

namespace {

const uint32_t kFormats[] = {0, 2, 3, 4, 5, 7, 8, 14, 15, 17, 18, 19};

struct Variant {
    std::string name;
    std::vector<std::string> args;
    std::string script;
};

std::vector<Variant> variantsFor(const Layout& l) {
    std::vector<Variant> v = {{"-progressive", {"-progressive"}, ""},
                              {"-progressive -restart 1", {"-progressive", "-restart", "1"}, ""},
                              {"-progressive -restart 7B", {"-progressive", "-restart", "7B"}, ""}};
    if (l.components == 1) {
        for (size_t i = 0; i < kGrayScriptCount; ++i) v.push_back({kGrayScripts[i].name, {}, kGrayScripts[i].text});
    } else {
        for (size_t i = 0; i < kColourScriptCount; ++i)
            v.push_back({kColourScripts[i].name, {}, kColourScripts[i].text});
    }
    return v;
}

// Decodes both files in every format; the progressive one must give the baseline
// one's result and bytes.
void expectSameDecodes(const Bytes& baseline, const Bytes& progressive, int w, int h, const std::string& what) {
    for (uint32_t f : kFormats) {
        if (outputBytes(f, w, h) == 0) continue;
        DecodeOptions o;
        o.format = f;
        DecodeResult a = decode(baseline, w, h, o);
        DecodeResult b = decode(progressive, w, h, o);
        ASSERT_EQ(a.result, b.result) << what << " format " << f;
        if (f == KAVROFENK_FORMAT_RGBA8888) {
            ASSERT_EQ(a.result, 1) << what;
        }
        if (a.result == 1) {
            ASSERT_TRUE(a.pixels == b.pixels) << what << " format " << f;
        }
    }
}

Bytes reencode(const Bytes& baseline, const Variant& v) {
    Bytes out = jpegtran(baseline, v.args, v.script);
    return out;
}

bool isProgressive(const Bytes& j) { return oracleInfo(j).progressive; }

}  // namespace

TEST(JpegProgressive, JpegtranReencodingsDecodeLikeTheirBaselineInEveryFormat) {
    int compared = 0;
    for (const Layout& l : kLayouts)
        for (Size s : kSizes) {
            Bytes base = fixture(l, s);
            for (const Variant& v : variantsFor(l)) {
                Bytes prog = reencode(base, v);
                ASSERT_FALSE(prog.empty()) << l.name << " " << v.name;
                ASSERT_TRUE(isProgressive(prog));
                expectSameDecodes(base, prog, s.w, s.h,
                                  std::string(l.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                                      v.name);
                ++compared;
            }
        }
    EXPECT_GT(compared, 100);
}

// Resampled output (four-point and nearest neighbour above half size) and turned
// output go through the same rows.
TEST(JpegProgressive, ResampledOutputEqualsTheBaselines) {
    const Layout& l = kLayouts[3];
    Bytes base = fixture(l, {130, 101});
    Bytes prog = jpegtran(base, {"-progressive"});
    for (Size out : {Size{100, 80}, Size{70, 60}, Size{200, 150}})
        for (int32_t mode : {0, 2}) {
            DecodeOptions o;
            o.mode = mode;
            DecodeResult a = decode(base, out.w, out.h, o), b = decode(prog, out.w, out.h, o);
            ASSERT_EQ(a.result, b.result);
            EXPECT_TRUE(a.pixels == b.pixels) << out.w << "x" << out.h << " mode " << mode;
        }
    // Quarter and half turns.
    for (uint32_t rotation : {4u, 8u, 12u}) {
        DecodeOptions o;
        o.options = rotation;
        const bool quarter = rotation != 8;
        const int w = quarter ? 101 : 130, h = quarter ? 130 : 101;
        DecodeResult a = decode(base, w, h, o), b = decode(prog, w, h, o);
        ASSERT_EQ(a.result, 1) << rotation;
        ASSERT_EQ(b.result, 1) << rotation;
        EXPECT_TRUE(a.pixels == b.pixels) << "rotation " << rotation;
    }
}

// A gray image's first scan completes component 0 as far as its DC goes; every
// later scan still changes the picture and is read.
TEST(JpegProgressive, EveryScanOfAGrayImageIsRead) {
    Bytes base = fixture(kLayouts[0], {130, 101});
    Bytes prog = jpegtran(base, {"-progressive"});
    ASSERT_GT(scanOffsets(prog).size(), 2u);
    expectSameDecodes(base, prog, 130, 101, "gray");
}

// An end-of-band run never reaches over a restart marker: with an interval of one
// MCU, runs that would have covered later blocks end at each marker.
TEST(JpegProgressive, EndOfBandRunsResetAtEveryRestart) {
    for (const Layout& l : {kLayouts[0], kLayouts[3]}) {
        Bytes base = fixture(l, {130, 101});
        for (const Variant& v : variantsFor(l)) {
            std::vector<std::string> args = v.args;
            args.push_back("-restart");
            args.push_back("1");
            Bytes prog = jpegtran(base, args, v.script);
            ASSERT_FALSE(prog.empty());
            expectSameDecodes(base, prog, 130, 101, std::string(l.name) + " " + v.name + " restart 1");
        }
    }
}

// A scan's DC predictions start from zero even when an earlier scan predicted in
// the same slot (luma alone in slot 0, then chroma interleaved in slots 0 and 1).
TEST(JpegProgressive, DcPredictionsStartFromZeroInEveryScan) {
    Bytes base = fixture(kLayouts[3], {130, 101});
    Bytes prog = jpegtran(base, {}, "0: 0-0, 0, 0; 1,2: 0-0, 0, 0; 1: 1-63, 0, 0; 0: 1-63, 0, 0; 2: 1-63, 0, 0;");
    expectSameDecodes(base, prog, 130, 101, "luma DC then chroma DC");
}

// A DC scan of one chroma component predicts in that component's slot; a restart
// marker resets that slot too.
TEST(JpegProgressive, OneComponentDcScanRestartsItsOwnPrediction) {
    Bytes base = fixture(kLayouts[1], {130, 101});
    Bytes prog = jpegtran(base, {"-restart", "1"}, kColourScripts[2].text);
    expectSameDecodes(base, prog, 130, 101, "non-interleaved DC, restart 1");
}

// A first scan that interleaves two of three components: each component is
// transformed with its own geometry.
TEST(JpegProgressive, FirstScanOfTwoOfThreeComponentsUsesEachComponentsGeometry) {
    for (const Layout& l : {kLayouts[2], kLayouts[3], kLayouts[4]}) {
        Bytes base = fixture(l, {37, 29});
        Bytes prog = jpegtran(base, {}, kColourScripts[3].text);
        expectSameDecodes(base, prog, 37, 29, l.name);
    }
}

// The scan limit: 30 scans are stored and decoded; a 31st is not stored, so the
// picture equals that of the same file without its last scan.
TEST(JpegProgressive, ThirtyScansDecodeAndAThirtyFirstIsNotStored) {
    Bytes base = fixture(kLayouts[0], {64, 48});
    Bytes thirty = jpegtran(base, {}, grayScriptOfScans(30));
    ASSERT_EQ(scanOffsets(thirty).size(), 30u);
    expectSameDecodes(base, thirty, 64, 48, "30 scans");

    Bytes thirtyOne = jpegtran(base, {}, grayScriptOfScans(31));
    std::vector<size_t> scans = scanOffsets(thirtyOne);
    ASSERT_EQ(scans.size(), 31u);
    Bytes first30(thirtyOne.begin(), thirtyOne.begin() + static_cast<long>(scans.back()));
    first30.push_back(0xFF);
    first30.push_back(0xD9);
    DecodeResult a = decode(thirtyOne, 64, 48), b = decode(first30, 64, 48), c = decode(base, 64, 48);
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_FALSE(a.pixels == c.pixels);  // the 31st scan carried coefficients
}

// Gray, I420 and planar 4:4:4 outputs are the component planes: they equal
// libjpeg-turbo's raw planes of the progressive files.
TEST(JpegProgressive, PlanesEqualLibjpegRawPlanes) {
    for (const PlaneCase& c : kPlaneCases)
        for (Size s : kSizes)
            for (const Variant& v : variantsFor(c.layout)) {
                Bytes prog = jpegtran(fixture(c.layout, s), v.args, v.script);
                Planes planes;
                ASSERT_TRUE(oracleRaw(prog, &planes));
                DecodeOptions o;
                o.format = c.format;
                DecodeResult r = decode(prog, s.w, s.h, o);
                ASSERT_EQ(r.result, 1) << c.layout.name << " " << v.name;
                std::vector<uint8_t> expect;
                for (int k = 0; k < planes.components; ++k) {
                    const int pw = k == 0 ? s.w : (c.format == KAVROFENK_FORMAT_I420 ? (s.w + 1) / 2 : s.w);
                    const int ph = k == 0 ? s.h : (c.format == KAVROFENK_FORMAT_I420 ? (s.h + 1) / 2 : s.h);
                    for (int y = 0; y < ph; ++y)
                        for (int x = 0; x < pw; ++x) expect.push_back(planes.at(k, x, y));
                }
                ASSERT_EQ(expect.size(), r.pixels.size());
                EXPECT_TRUE(expect == r.pixels) << c.layout.name << " " << s.w << "x" << s.h << " " << v.name;
            }
}

// The progressive files of the corpus decode; their pictures are compared with the
// reference PNGs beside them (another decoder, interpolated chroma) and with
// libjpeg-turbo's planes. The broken ones end cleanly.
TEST(JpegProgressive, CorpusFilesDecode) {
    KAVRO_REQUIRE_CORPUS();
    const char* good[] = {"mozilla-jpg-progressive.jpg", "progressive3.jpg", "bench-tower_progressive.jpg"};
    for (const char* name : good) {
        Bytes jpeg;
        ASSERT_TRUE(kavro_test::readFile(kavro_test::corpusPath(std::string("jpeg/") + name), &jpeg));
        OracleInfo info = oracleInfo(jpeg);
        ASSERT_TRUE(info.ok && info.progressive) << name;
        DecodeOptions o;
        o.format = KAVROFENK_FORMAT_RGBA8888;
        DecodeResult r = decode(jpeg, info.width, info.height, o);
        ASSERT_EQ(r.result, 1) << name;
        std::vector<uint8_t> rgb, ref;
        for (size_t i = 0; i + 3 < r.pixels.size(); i += 4) rgb.insert(rgb.end(), r.pixels.begin() + i, r.pixels.begin() + i + 3);
        std::string png = kavro_test::corpusPath(std::string("jpeg/") + name);
        png.replace(png.size() - 3, 3, "png");
        int pw = 0, ph = 0;
        if (readPngRgb(png, &ref, &pw, &ph) && pw == info.width && ph == info.height) {
            double db = psnr(rgb, ref);
            std::printf("%s: %.2f dB against the reference PNG\n", name, db);
            EXPECT_GT(db, 22.0) << name;
        }
        std::vector<uint8_t> lj;
        int w = 0, h = 0, comps = 0;
        ASSERT_TRUE(oracleDecode(jpeg, &lj, &w, &h, &comps));
        if (comps == 3) {
            double db = psnr(rgb, lj);
            std::printf("%s: %.2f dB against libjpeg-turbo\n", name, db);
            EXPECT_GT(db, 45.0) << name;
        }
        Planes planes;
        ASSERT_TRUE(oracleRaw(jpeg, &planes));
        if (planes.components == 3 && planes.maxH == 2 && planes.maxV == 2) {
            o.format = KAVROFENK_FORMAT_I420;
            DecodeResult y = decode(jpeg, info.width, info.height, o);
            ASSERT_EQ(y.result, 1);
            EXPECT_TRUE(std::memcmp(y.pixels.data(), planes.plane[0].data(), planes.plane[0].size()) == 0 ||
                        planes.planeWidth[0] != info.width)
                << name;
        }
    }
    const char* broken[] = {"partial_progressive.jpg", "progressive-missing-ac.jpg", "progressive-missing-dc.jpg"};
    for (const char* name : broken) {
        Bytes jpeg;
        ASSERT_TRUE(kavro_test::readFile(kavro_test::corpusPath(std::string("jpeg/") + name), &jpeg));
        OracleInfo info = oracleInfo(jpeg);
        if (!info.ok) continue;
        DecodeResult r = decode(jpeg, info.width, info.height);
        std::printf("%s: result %d\n", name, r.result);
        EXPECT_TRUE(r.result == 0 || r.result == 1);
    }
}

// Cut files: a cut in the last rows of the final scan still gives the whole
// picture; a cut earlier in a refinement scan fails; every cut ends cleanly.
TEST(JpegProgressive, TruncationsEndCleanly) {
    Bytes base = fixture(kLayouts[3], {130, 101});
    Bytes prog = jpegtran(base, {}, kColourScripts[1].text);
    std::vector<size_t> scans = scanOffsets(prog);
    ASSERT_GT(scans.size(), 8u);
    Bytes lastRows(prog.begin(), prog.end() - 6);
    EXPECT_EQ(decode(lastRows, 130, 101).result, 1);
    // Middle of the second refinement scan of the luma AC.
    size_t mid = (scans[9] + scans[10]) / 2;
    Bytes cut(prog.begin(), prog.begin() + static_cast<long>(mid));
    EXPECT_EQ(decode(cut, 130, 101).result, 0);
    for (size_t n = 0; n < prog.size(); n += (n < 700 ? 7 : 97)) {
        Bytes c(prog.begin(), prog.begin() + static_cast<long>(n));
        DecodeResult r = decode(c, 130, 101);
        EXPECT_TRUE(r.result == 0 || r.result == 1) << n;
    }
}

// Random bytes in the scan data: the decoders keep every index inside the
// natural-order table and the block, the refinement undo list inside its room, and
// the arithmetic on DC predictions and shifted values wraps (UBSan watches).
TEST(JpegProgressive, CorruptScanDataStaysInsideTheBlocksAndEndsCleanly) {
    std::mt19937 rng(11);
    for (const Layout& l : {kLayouts[0], kLayouts[3]}) {
        Bytes base = fixture(l, {64, 48});
        for (const Variant& v : variantsFor(l)) {
            Bytes prog = jpegtran(base, v.args, v.script);
            std::vector<size_t> scans = scanOffsets(prog);
            ASSERT_FALSE(scans.empty());
            for (int round = 0; round < 12; ++round) {
                Bytes bad = prog;
                for (int k = 0; k < 8; ++k) {
                    size_t at = scans[0] + 12 + rng() % (bad.size() - scans[0] - 14);
                    bad[at] = static_cast<uint8_t>(rng());
                }
                DecodeResult r = decode(bad, 64, 48);
                EXPECT_TRUE(r.result == 0 || r.result == 1);
            }
        }
    }
}

// A stored scan whose input position can no longer be reached fails its reload, and
// its decoders never see the window of another scan.
TEST(JpegProgressive, FailedReloadOfAStoredScanFailsTheDecode) {
    Bytes prog = jpegtran(fixture(kLayouts[3], {64, 48}), {"-progressive"});
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, prog.data(), static_cast<int32_t>(prog.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    ASSERT_NE(ctx, nullptr);
    StreamBuffer sb;
    std::memset(&sb, 0, sizeof(sb));
    sb.io = ctx->io;
    sb.total = ctx->io->size;
    sb.buffer = FENKJ_AllocateStreamBuffer(ctx->io);
    JpegDecoder* d = FENKJ_PreInitialize(ctx, &sb);
    ASSERT_NE(d, nullptr);
    ScanInfo info;
    std::memset(&info, 0, sizeof(info));
    info.scanComponentCount = 1;
    info.inputOffset = static_cast<uint32_t>(prog.size()) + 100;
    d->streamBuffer->available = 17;
    EXPECT_EQ(FENKJ_LoadScanInfo(d, &info), 0);
    EXPECT_EQ(d->streamBuffer->available, 0);
    info.inputOffset = 10;
    EXPECT_EQ(FENKJ_LoadScanInfo(d, &info), 1);
    EXPECT_GT(d->streamBuffer->available, 0);
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
    KAVROFENK_DestroyDecInfo(ctx);
}

// Every kind of input through the whole-image entry point and the sample-size pair:
// a progressive file read through caller callbacks is loaded whole, and the window
// parked then is released once. Baseline, progressive and cut files, all kinds.
TEST(JpegProgressive, EveryStreamKindThroughEveryEntryPoint) {
    using kavro_codec_test::Input;
    using kavro_codec_test::Kind;
    Bytes base = fixture(kLayouts[3], {130, 101});
    Bytes prog = jpegtran(base, {"-progressive"});
    Bytes cut(prog.begin(), prog.begin() + static_cast<long>(prog.size() / 2));
    DecodeResult expect = decode(base, 130, 101);
    ASSERT_EQ(expect.result, 1);
    struct File {
        const char* name;
        const Bytes* bytes;
        bool whole;
    };
    const File files[] = {{"baseline", &base, true}, {"progressive", &prog, true}, {"cut progressive", &cut, false}};
    const size_t bytes = outputBytes(KAVROFENK_FORMAT_RGBA8888, 130, 101);
    for (Kind kind : kavro_codec_test::allKinds())
        for (const File& f : files) {
            {
                Input in(kind, *f.bytes);
                DecInfo* ctx = in.context(KAVROFENK_FORMAT_RGBA8888);
                ASSERT_NE(ctx, nullptr);
                GuardedBuffer out(bytes);
                int r = KAVROFENK_DecodeJPEG(ctx, out.data(), 130, 101);
                if (f.whole) {
                    ASSERT_EQ(r, 1) << kavro_codec_test::kindName(kind) << " " << f.name;
                    EXPECT_TRUE(out.bytes() == expect.pixels) << kavro_codec_test::kindName(kind) << " " << f.name;
                } else {
                    EXPECT_TRUE(r == 0 || r == 1);
                }
            }
            {
                Input in(kind, *f.bytes);
                DecInfo* ctx = in.context(KAVROFENK_FORMAT_RGBA8888);
                ASSERT_NE(ctx, nullptr);
                GuardedBuffer out(bytes);
                int r = KAVROFENK_SkiaInitializeJPEG(ctx, 1);
                if (r == 1) r = KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), 1);
                EXPECT_EQ(ctx->jpegState, nullptr);
                if (f.whole) {
                    ASSERT_EQ(r, 1) << kavro_codec_test::kindName(kind) << " " << f.name;
                    EXPECT_TRUE(out.bytes() == expect.pixels) << kavro_codec_test::kindName(kind) << " " << f.name;
                } else {
                    EXPECT_TRUE(r == 0 || r == 1);
                }
            }
        }
}

// The pass over a scan's data stops at the FF of the next marker wherever the
// windows end: an FF on a window's last byte is kept until the next window says
// what follows it (a marker, a stuffed zero, a restart marker, a fill byte). Memory
// and file input; the first window ends at the block size.
TEST(JpegProgressive, ScanDataPassStopsAtTheNextMarkerAcrossWindowEnds) {
    using kavro_codec_test::Input;
    using kavro_codec_test::Kind;
    const int32_t end = KAVROFENK_BLOCK_SIZE;
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, Bytes>> put;
        int32_t stop;  // where the window's next byte must be
    };
    const Case cases[] = {
        {"marker on the window's last byte", {{end - 1, {0xFF, 0xC4}}}, end - 1},
        {"marker on the window's first byte", {{end, {0xFF, 0xC4}}}, end},
        {"stuffed zero across the window end", {{end - 1, {0xFF, 0x00}}, {end + 900, {0xFF, 0xDA}}}, end + 900},
        {"restart marker across the window end", {{end - 1, {0xFF, 0xD3}}, {3 * end - 7, {0xFF, 0xD9}}}, 3 * end - 7},
        {"fill byte across the window end", {{end - 1, {0xFF, 0xFF, 0xC4}}}, end},
        {"markers of stuffing only", {{5, {0xFF, 0x00}}, {end - 2, {0xFF, 0x00}}, {2 * end + 3, {0xFF, 0xD0}}},
         3 * end + 100},
        {"FF as the input's last byte", {{3 * end + 99, {0xFF}}}, 3 * end + 99},
    };
    for (const Case& c : cases) {
        Bytes data(static_cast<size_t>(3 * end + 100), 0x41);
        for (const auto& [at, bytes] : c.put) std::copy(bytes.begin(), bytes.end(), data.begin() + at);
        for (Kind kind : {Kind::CallerMemory, Kind::Path}) {
            Input in(kind, data);
            IOStream* io = in.stream();
            ASSERT_NE(io, nullptr);
            StreamBuffer sb;
            std::memset(&sb, 0, sizeof(sb));
            sb.io = io;
            sb.total = io->size;
            uint8_t* block = FENKJ_AllocateStreamBuffer(io);
            ASSERT_NE(block, nullptr);
            sb.buffer = block;
            ASSERT_EQ(KAVROFENK_Seek_IO(io, 0, 0), 0);
            kavro_jpeg::passScanData(&sb);
            EXPECT_EQ(sb.streamPos - sb.available, c.stop) << c.name << " " << kavro_codec_test::kindName(kind);
            if (sb.available > 0) {
                EXPECT_EQ(sb.buffer[sb.readIndex], 0xFF) << c.name;
            }
            FENKJ_ReleaseStreamBuffer(io, block);
        }
    }
}

// Scans longer than the input window: the scan reading passes over each scan's data
// window after window up to the next marker. A comment segment of 0 to 47 bytes
// before the frame shifts the data against the windows (so that stuffed bytes and
// restart markers fall across window ends); every stream kind gives the baseline's
// bytes, and files cut inside a later scan end cleanly.
TEST(JpegProgressive, ScansLongerThanTheInputWindowAreReadWindowAfterWindow) {
    using kavro_codec_test::Input;
    using kavro_codec_test::Kind;
    const int w = 480, h = 360;
    Bytes base = fixture(kLayouts[3], {w, h});
    DecodeResult expect = decode(base, w, h);
    ASSERT_EQ(expect.result, 1);
    const size_t bytes = outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h);
    for (const char* restart : {"", "1"}) {
        std::vector<std::string> args = {"-progressive"};
        if (restart[0] != 0) args.insert(args.end(), {"-restart", restart});
        const Bytes prog = jpegtran(base, args);
        ASSERT_GT(prog.size(), size_t{3 * 16384});
        for (size_t pad = 0; pad < 48; ++pad) {
            // SOI, then the comment (its length counts its two length bytes), then the rest.
            Bytes file;
            file.reserve(prog.size() + pad + 4);
            file.push_back(prog[0]);
            file.push_back(prog[1]);
            if (pad > 0) {
                const size_t length = pad + 2;
                for (uint8_t b : {uint8_t{0xFF}, uint8_t{0xFE}, static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length)})
                    file.push_back(b);
                for (size_t k = 0; k < pad; ++k) file.push_back(pad % 2 == 0 ? 0xFF : 0x41);
            }
            for (size_t k = 2; k < prog.size(); ++k) file.push_back(prog[k]);
            const std::vector<Kind> kinds =
                pad % 8 == 0 ? kavro_codec_test::allKinds() : std::vector<Kind>{Kind::Path, Kind::CallerMemory};
            for (Kind kind : kinds) {
                Input in(kind, file);
                DecInfo* ctx = in.context(KAVROFENK_FORMAT_RGBA8888);
                ASSERT_NE(ctx, nullptr);
                GuardedBuffer out(bytes);
                ASSERT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), w, h), 1)
                    << kavro_codec_test::kindName(kind) << " pad " << pad << " restart " << restart;
                EXPECT_TRUE(out.bytes() == expect.pixels)
                    << kavro_codec_test::kindName(kind) << " pad " << pad << " restart " << restart;
            }
            if (pad % 16 != 0) continue;
            for (size_t cut : {file.size() / 3, file.size() / 2, file.size() - 20000}) {
                const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
                for (Kind kind : {Kind::Path, Kind::CallerMemory}) {
                    Input in(kind, part);
                    DecInfo* ctx = in.context(KAVROFENK_FORMAT_RGBA8888);
                    ASSERT_NE(ctx, nullptr);
                    GuardedBuffer out(bytes);
                    const int r = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
                    EXPECT_TRUE(r == 0 || r == 1);
                }
            }
        }
    }
}

// Cancelling a progressive decode between rows (here from the progress check) ends
// it with result 0 and releases the state, the planes and the stored scans; a check
// that stops the decode fails it the same way.
TEST(JpegProgressive, CancelAndStopBetweenRowsReleaseEverything) {
    Bytes prog = jpegtran(fixture(kLayouts[3], {130, 101}), {}, kColourScripts[1].text);
    for (int stopInstead = 0; stopInstead < 2; ++stopInstead) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, prog.data(), static_cast<int32_t>(prog.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        ASSERT_NE(ctx, nullptr);
        ctx->checkFn = stopInstead ? [](DecInfo*, uint32_t row) -> int32_t { return row < 20 ? 1 : 0; }
                                   : [](DecInfo* c, uint32_t row) -> int32_t {
                                         if (row >= 20) __atomic_store_n(&c->abortRequest, 1, __ATOMIC_RELAXED);
                                         return 1;
                                     };
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 130, 101));
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), 130, 101), 0) << stopInstead;
        EXPECT_EQ(ctx->jpegState, nullptr);
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

// Scaled progressive decoding at 1/8 reads each block's DC value only, as the
// baseline decode does: the progressive twin of a baseline file decodes to the
// baseline's bytes in several formats, every layout and odd sizes, with every scan
// script (first DC scans with Al 0, 1 and 2, interleaved or not) and restart
// intervals.
TEST(JpegProgressive, EighthScaleDecodesEqualTheBaselineTwin) {
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_GRAY8,
                                KAVROFENK_FORMAT_I420};
    int compared = 0;
    for (const Layout& l : {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]})
        for (Size s : {Size{130, 101}, Size{37, 29}, Size{17, 17}}) {
            Bytes base = fixture(l, s);
            for (const Variant& v : variantsFor(l)) {
                Bytes prog = reencode(base, v);
                ASSERT_TRUE(isProgressive(prog)) << l.name << " " << v.name;
                const Size o{(s.w + 7) / 8, (s.h + 7) / 8};
                for (uint32_t f : formats) {
                    if (outputBytes(f, o.w, o.h) == 0) continue;
                    DecodeOptions opt;
                    opt.format = f;
                    DecodeResult a = decode(base, o.w, o.h, opt), b = decode(prog, o.w, o.h, opt);
                    const std::string what = std::string(l.name) + " " + std::to_string(s.w) + "x" +
                                             std::to_string(s.h) + " " + v.name + " format " + std::to_string(f);
                    ASSERT_EQ(a.result, b.result) << what;
                    if (f == KAVROFENK_FORMAT_RGBA8888) {
                        ASSERT_EQ(a.result, 1) << what;
                    }
                    if (a.result == 1) {
                        ASSERT_TRUE(a.pixels == b.pixels) << what;
                        ++compared;
                    }
                }
            }
        }
    EXPECT_GT(compared, 100);
}

// The Skia-facing entry at sample size 8 reads the same DC values.
TEST(JpegProgressive, SampleSizeEightEqualsTheBaselineTwin) {
    for (const Layout& l : {kLayouts[0], kLayouts[3]}) {
        Bytes base = fixture(l, {130, 101});
        Bytes prog = jpegtran(base, {}, l.components == 1 ? kGrayScripts[1].text : kColourScripts[1].text);
        for (uint32_t sample : {8u}) {
            std::vector<uint8_t> got[2];
            const Bytes* files[2] = {&base, &prog};
            for (int k = 0; k < 2; ++k) {
                DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, files[k]->data(),
                                                       static_cast<int32_t>(files[k]->size()), KAVROFENK_FORMAT_RGBA8888, 0);
                ASSERT_NE(ctx, nullptr);
                ASSERT_EQ(KAVROFENK_SkiaInitializeJPEG(ctx, sample), 1);
                GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, ctx->outputWidth, ctx->outputHeight));
                EXPECT_EQ(KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), sample), 1) << l.name << " " << sample << " " << k;
                got[k].assign(out.data(), out.data() + outputBytes(KAVROFENK_FORMAT_RGBA8888, ctx->outputWidth,
                                                                   ctx->outputHeight));
                EXPECT_EQ(ctx->jpegState, nullptr);
                KAVROFENK_DestroyDecInfo(ctx);
            }
            EXPECT_TRUE(got[0] == got[1]) << l.name << " sample " << sample;
        }
    }
}

// A progressive header of a tall image (1472 x 27397, 1712 iMCU rows) with a restart
// interval of 2 MCUs and every scan's header but none of their data: the decode ends
// at the first MCU past the data with the end-of-data code, at every scale, instead
// of running every stored scan's restart handling over every row of missing data.
// The progress check, called once per iMCU row, counts the rows the decode went
// through.
TEST(JpegProgressive, MissingScanDataEndsTheDecodeAtOnce) {
    Bytes prog = jpegtran(fixture(kLayouts[3], {64, 64}), {"-progressive", "-restart", "2B"});
    ASSERT_FALSE(prog.empty());
    // Every marker segment, without the entropy-coded data after each SOS.
    Bytes head(prog.begin(), prog.begin() + 2);
    size_t i = 2;
    while (i + 4 <= prog.size() && prog[i] == 0xFF && prog[i + 1] != 0xD9) {
        const size_t len = static_cast<size_t>(prog[i + 2]) << 8 | prog[i + 3];
        const bool sos = prog[i + 1] == 0xDA;
        head.insert(head.end(), prog.begin() + static_cast<long>(i), prog.begin() + static_cast<long>(i + 2 + len));
        i += 2 + len;
        while (sos && i + 1 < prog.size() &&
               !(prog[i] == 0xFF && prog[i + 1] != 0 && (prog[i + 1] < 0xD0 || prog[i + 1] > 0xD7)))
            ++i;
    }
    head.push_back(0xFF);
    head.push_back(0xD9);
    bool resized = false;
    for (size_t k = 2; k + 9 < head.size() && !resized; ++k)
        if (head[k] == 0xFF && head[k + 1] == 0xC2) {
            head[k + 5] = 27397 >> 8;
            head[k + 6] = 27397 & 0xFF;
            head[k + 7] = 1472 >> 8;
            head[k + 8] = 1472 & 0xFF;
            resized = true;
        }
    ASSERT_TRUE(resized);
    ASSERT_GT(scanOffsets(head).size(), 5u);
    static int rowsChecked;
    for (int sample : {1, 2, 8}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, head.data(), static_cast<int32_t>(head.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        ASSERT_NE(ctx, nullptr);
        ctx->sampleSize = sample;
        rowsChecked = 0;
        ctx->checkFn = [](DecInfo*, uint32_t) -> int32_t { return ++rowsChecked, 1; };
        const int w = (1472 + sample - 1) / sample, h = (27397 + sample - 1) / sample;
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), w, h), 0) << sample;
        EXPECT_EQ(kavroGetError(), KAVROFENK_ERR_TRUNCATED) << sample;
        EXPECT_LE(rowsChecked, 2) << sample;
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

// At 1/8 only the DC values reach the output, so only the DC scans are read: an image
// cut inside its first AC scan (every DC scan complete before it) decodes at 1/8 to
// the intact image's bytes, while at full size the cut fails the decode.
TEST(JpegProgressive, EighthScaleReadsOnlyTheDcScans) {
    // Tall enough that the cut lies more than 15 rows above the bottom at 1/8 too.
    Bytes prog = jpegtran(fixture(kLayouts[3], {130, 400}), {}, kColourScripts[0].text);
    std::vector<size_t> scans = scanOffsets(prog);
    ASSERT_EQ(scans.size(), 5u);
    Bytes cut(prog.begin(), prog.begin() + static_cast<long>(scans[1] + (scans[2] - scans[1]) / 4));
    DecodeResult a = decode(prog, 17, 50), b = decode(cut, 17, 50);
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(b.result, 1);
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_EQ(decode(cut, 130, 400).result, 0);
}
