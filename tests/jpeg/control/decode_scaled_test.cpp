// Scaled decoding (1/2, 1/4, 1/8, 3/8 and the DC-only 1/16) against libjpeg-turbo
// and against models built from libjpeg-turbo's coefficient blocks: the reduced MCU
// decoders in step with the full decoder, the planes of every scale, the decode
// modes and the 1024 rule, resampled requests at or below half the source, and
// truncated input at every scale.
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/imcu_common.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/scaled_run.h"
#include "jpeg/idct/idct.h"
#include "jpeg/common/constant_tables.h"
#include "tests/jpeg/support/scaled_model.h"
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/output_model.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

using namespace kavro_decode_test;

namespace {

struct Layout {
    const char* name;
    int components, h0, v0;
};
const Layout kLayouts[] = {{"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"422", 3, 2, 1},
                           {"420", 3, 2, 2},  {"440", 3, 1, 2}, {"411", 3, 4, 1}};
// A gray image whose one component has sampling factors 2 x 2: two block rows per
// iMCU row in its one-component scan.
const Layout kGray22 = {"gray22", 1, 2, 2};

std::vector<uint8_t> fixture(const Layout& l, int w, int h, unsigned restart = 0, int quality = 90) {
    Image img;
    img.width = w;
    img.height = h;
    img.components = l.components;
    img.h0 = l.h0;
    img.v0 = l.v0;
    img.restartInterval = restart;
    img.quality = quality;
    img.seed = static_cast<uint32_t>(w * 31 + h + l.h0 * 7 + l.v0);
    return encodeImage(img);
}

std::string label(const Layout& l, int w, int h, const char* what) {
    return std::string(l.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " " + what;
}

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// The model picture as the decoder writes it in a format at the scaled size: gray
// bytes, or packed pixels through the decoder's colour formula.
std::vector<uint8_t> modelOutput(const Picture& p, uint32_t format) {
    if (format == KAVROFENK_FORMAT_GRAY8) return p.c[0];
    return packed(p, format);
}

// A decode through the frame driver, which (unlike KAVROFENK_DecodeJPEG) keeps the
// context's decode mode for images below 1024 pixels a side.
DecodeResult decodeFrame(const std::vector<uint8_t>& jpeg, int w, int h, const DecodeOptions& o) {
    DecodeResult r;
    auto in = kavro_jpeg_test::Input::memory(jpeg, o.options);
    if (in == nullptr) return r;
    in->ctx->outputFormat = static_cast<OutputFormat>(o.format);
    in->ctx->decodeMode = o.mode;
    GuardedBuffer buffer(outputBytes(o.format, w, h));
    r.result = FENKJ_DecodeFrame(in->ctx, &in->sb, buffer.data(), w, h);
    r.error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
    r.pixels = buffer.bytes();
    return r;
}

// A parsed decoder state over memory input whose geometry a request then sets.
struct Parsed {
    Parsed(const std::vector<uint8_t>& jpeg, uint32_t options) : in(kavro_jpeg_test::Input::memory(jpeg, options)) {
        if (in != nullptr) d = FENKJ_PreInitialize(in->ctx, &in->sb);
    }
    ~Parsed() {
        if (d == nullptr) return;
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
    // The output geometry of a w x h request; false when the set-up refuses it.
    bool request(int w, int h) {
        out.assign(static_cast<size_t>(w) * h * 4, 0);
        DecodeRequest r{};
        r.buffer = out.data();
        r.requestedWidth = w;
        r.requestedHeight = h;
        return d != nullptr && FENKJ_PostInitialize(in->ctx, &r, d) != nullptr;
    }
    std::unique_ptr<kavro_jpeg_test::Input> in;
    JpegDecoder* d = nullptr;
    std::vector<uint8_t> out;
};

double planePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Channel c of libjpeg-turbo's scaled samples.
std::vector<uint8_t> channel(const ScaledPixels& s, int c) {
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) out[static_cast<size_t>(y) * s.width + x] = s.at(c, x, y);
    return out;
}

// Offsets of the entropy-coded data bytes (stuffed zeros and markers left out):
// counts[i] = data bytes before stream offset i.
std::vector<int64_t> dataCounts(const std::vector<uint8_t>& bytes, size_t start) {
    std::vector<int64_t> counts(bytes.size() + 1, 0);
    int64_t n = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        counts[i] = n;
        if (i < start) continue;
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) {
            ++n;
            counts[++i] = n;
            continue;
        }
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] != 0x00) {
            counts[++i] = n;
            continue;
        }
        ++n;
    }
    counts[bytes.size()] = n;
    return counts;
}

}  // namespace

// The reduced MCU decoders, run in step with the full decoder over every layout and
// restart intervals 0, 1 and 7 MCUs: each stores exactly the coefficients it keeps of
// the full decode (zigzag positions read while at most K, the rest zero) and leaves the
// same DC predictions and data bit position after every MCU.
TEST(JpegScaledMcu, ReducedDecodersKeepTheFullDecodersCoefficientsAndPosition) {
    struct Decoder {
        McuDecodeFn fn;
        int K;
        const char* name;
    };
    const Decoder decoders[] = {{FENKJ_DecodeMcu_2to1, 18, "2to1"},
                                {FENKJ_DecodeMcu_4to1, 4, "4to1"},
                                {FENKJ_DecodeMcu_8to3, 8, "8to3"},
                                {FENKJ_DecodeMcu_8to1, 0, "8to1"}};
    for (const Layout& l : kLayouts)
        for (unsigned restart : {0u, 1u, 7u})
            for (int quality : {50, 100}) {
                const std::vector<uint8_t> bytes = fixture(l, 77, 41, restart, quality);
                for (const Decoder& dec : decoders) {
                    SCOPED_TRACE(label(l, 77, 41, dec.name) + " restart " + std::to_string(restart) + " q" +
                                 std::to_string(quality));
                    auto inA = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    auto inB = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    kavro_jpeg_test::Scan a(*inA), b(*inB);
                    ASSERT_TRUE(a.setup());
                    ASSERT_TRUE(b.setup());
                    const int32_t start = inA->ctx->io->position - inA->sb.available;
                    const std::vector<int64_t> counts = dataCounts(inA->bytes, static_cast<size_t>(start));
                    const uint32_t total = a.mcuRows() * a.mcusPerRow();
                    uint32_t n = 0;
                    for (uint32_t row = 0; row < a.mcuRows(); ++row)
                        for (uint32_t col = 0; col < a.mcusPerRow(); ++col, ++n) {
                            a.at(row, col);
                            b.at(row, col);
                            ASSERT_EQ(a.run(FENKJ_DecodeMcu), 1);
                            ASSERT_EQ(b.run(dec.fn), 1) << row << "," << col;
                            for (uint32_t blk = 0; blk < a.d->blocksPerMcu; ++blk) {
                                int16_t kept[64];
                                keptCoefficients(a.blocks[blk], dec.K, kept);
                                ASSERT_EQ(std::memcmp(kept, b.blocks[blk], sizeof(kept)), 0)
                                    << row << "," << col << " block " << blk;
                                if (dec.fn == FENKJ_DecodeMcu_2to1) {
                                    uint32_t last = 0;
                                    for (int z = 63; z > 0; --z)
                                        if (kept[FENKJ_NATURAL_ORDER[z]] != 0) {
                                            last = static_cast<uint32_t>(z);
                                            break;
                                        }
                                    ASSERT_EQ(b.d->lastNonZero[blk], last);
                                }
                            }
                            kavro_jpeg_test::McuMark ma = a.mark(), mb = b.mark();
                            for (int i = 0; i < 4; ++i) ASSERT_EQ(ma.dcPred[i], mb.dcPred[i]) << row << "," << col;
                            if (n + 1 < total) {
                                ASSERT_EQ(8 * counts[ma.consumed] - ma.bitCount, 8 * counts[mb.consumed] - mb.bitCount)
                                    << row << "," << col;
                            }
                        }
                }
            }
}

// The engines clear between MCUs only the coefficient rows the MCU decoder may have
// written: every position the reduced decoders store (zigzag up to K + 15, the test
// above) lies in those rows, and any other decoder is taken to write all eight.
TEST(JpegScaledMcu, EveryCoefficientAReducedDecoderStoresLiesInTheRowsTheEnginesClear) {
    struct Decoder {
        McuDecodeFn fn;
        int K;
    };
    const Decoder reduced[] = {{FENKJ_DecodeMcu_2to1, 18},
                               {FENKJ_DecodeMcu_2to1Region, 18},
                               {FENKJ_DecodeMcu_4to1, 4},
                               {FENKJ_DecodeMcu_4to1Region, 4}};
    for (const Decoder& dec : reduced) {
        const uint32_t rows = kavro_jpeg::writtenCoefficientRows(dec.fn);
        EXPECT_LT(rows, 8u) << dec.K;
        for (int z = 0; z <= dec.K + 15 && z < 64; ++z)
            EXPECT_LT(FENKJ_NATURAL_ORDER[z] / 8u, rows) << "zigzag " << z << " K " << dec.K;
    }
    for (McuDecodeFn fn : {FENKJ_DecodeMcu, FENKJ_DecodeMcuRegion, FENKJ_DecodeMcu_8to3, FENKJ_DecodeMcu_8to1,
                           FENKJ_SkipMcu})
        EXPECT_EQ(kavro_jpeg::writtenCoefficientRows(fn), 8u);
}

// Damaged entropy data on the fast path (images whose data keeps the fast path's
// reserve, bytes changed at random, no marker made): every reduced decoder keeps the
// full decoder's coefficients at its positions, its DC predictions and data bit
// position after each MCU, and fails the same MCU (codes no table holds, DC sizes above
// 15, runs past position 63, skip chains that must be undone).
TEST(JpegScaledMcu, DamagedDataKeepsTheFullDecodersCoefficientsAndPosition) {
    struct Decoder {
        McuDecodeFn fn;
        int K;
    };
    const Decoder decoders[] = {{FENKJ_DecodeMcu_2to1, 18}, {FENKJ_DecodeMcu_4to1, 4}, {FENKJ_DecodeMcu_8to3, 8},
                                {FENKJ_DecodeMcu_8to1, 0}};
    uint32_t rng = 12345;
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
    int failedMcus = 0;
    for (const Layout& l : kLayouts)
        for (int quality : {75, 100})
            for (int damage = 0; damage < 4; ++damage) {
                std::vector<uint8_t> bytes = fixture(l, 96, 80, 0, quality);
                auto probe = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                kavro_jpeg_test::Scan ps(*probe);
                ASSERT_TRUE(ps.setup());
                const size_t start = static_cast<size_t>(probe->ctx->io->position - probe->sb.available);
                // Changed bytes that neither are nor follow an FF, so no marker appears.
                for (int i = 0; i < 3 + 6 * damage; ++i) {
                    const size_t at = start + 1 + (next() >> 8) % (bytes.size() - start - 4);
                    const uint8_t v = static_cast<uint8_t>(next() >> 24);
                    if (bytes[at - 1] != 0xFF && bytes[at] != 0xFF && bytes[at + 1] != 0x00 && v != 0xFF)
                        bytes[at] = v;
                }
                const std::vector<int64_t> counts = dataCounts(bytes, start);
                for (const Decoder& dec : decoders) {
                    SCOPED_TRACE(label(l, 96, 80, "damaged") + " K" + std::to_string(dec.K) + " q" + std::to_string(quality) +
                                 " damage " + std::to_string(damage));
                    auto inA = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    auto inB = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    kavro_jpeg_test::Scan a(*inA), b(*inB);
                    ASSERT_TRUE(a.setup());
                    ASSERT_TRUE(b.setup());
                    bool failed = false;
                    for (uint32_t row = 0; row < a.mcuRows() && !failed; ++row)
                        for (uint32_t col = 0; col < a.mcusPerRow() && !failed; ++col) {
                            a.at(row, col);
                            b.at(row, col);
                            const int ra = a.run(FENKJ_DecodeMcu), rb = b.run(dec.fn);
                            // (the 1/8 decoder also refuses a DC value beyond 2047)
                            if (ra == 0 || rb == 0) {
                                failed = true;
                                ++failedMcus;
                                if (dec.K != 0 || rb != 0) {
                                    ASSERT_EQ(ra, rb) << row << "," << col;
                                }
                                continue;
                            }
                            for (uint32_t blk = 0; blk < a.d->blocksPerMcu; ++blk) {
                                int16_t kept[64];
                                keptCoefficients(a.blocks[blk], dec.K, kept);
                                ASSERT_EQ(std::memcmp(kept, b.blocks[blk], sizeof(kept)), 0)
                                    << row << "," << col << " block " << blk;
                            }
                            const kavro_jpeg_test::McuMark ma = a.mark(), mb = b.mark();
                            for (int i = 0; i < 4; ++i) ASSERT_EQ(ma.dcPred[i], mb.dcPred[i]) << row << "," << col;
                            ASSERT_EQ(8 * counts[ma.consumed] - ma.bitCount, 8 * counts[mb.consumed] - mb.bitCount)
                                << row << "," << col;
                        }
                }
            }
    EXPECT_GT(failedMcus, 0);  // the damage reaches the failure paths too
}

namespace {

// What one MCU left: its result, its blocks, the decoder's state after it (the bit
// position in the data, not the bits buffered, which runs may hold otherwise).
struct McuRecord {
    int result = 0;
    std::vector<int16_t> blocks;
    uint32_t last[FENKJ_MAX_BLOCKS_IN_MCU] = {};
    int64_t bitPosition = 0;
    int32_t dcPred[4] = {};
    uint32_t marker = 0;
    uint32_t insufficient = 0;
    int32_t restartsToGo = 0;
    uint32_t window = 0;  // stream position of the window's end
};

int64_t bitPositionOf(const std::vector<int64_t>& counts, int64_t consumed, int32_t bitCount) {
    if (consumed < 0) consumed = 0;
    if (consumed >= static_cast<int64_t>(counts.size())) consumed = static_cast<int64_t>(counts.size()) - 1;
    return 8 * counts[static_cast<size_t>(consumed)] - bitCount;
}

McuRecord recordOf(const kavro_jpeg_test::Scan& s, int result, const std::vector<int64_t>& counts) {
    McuRecord m;
    const JpegDecoder* d = s.d;
    m.result = result;
    m.blocks.assign(s.blockStore.begin(), s.blockStore.begin() + 64 * static_cast<long>(d->blocksPerMcu));
    for (uint32_t b = 0; b < d->blocksPerMcu && b < FENKJ_MAX_BLOCKS_IN_MCU; ++b) m.last[b] = d->lastNonZero[b];
    m.bitPosition = bitPositionOf(counts, s.input.ctx->io->position - d->streamBuffer->available, d->entropy->bitCount);
    for (int i = 0; i < 4; ++i) m.dcPred[i] = d->entropy->dcPred[i];
    m.marker = d->unreadMarker;
    m.insufficient = d->entropy->insufficient;
    m.restartsToGo = d->entropy->restartsToGo;
    m.window = static_cast<uint32_t>(s.input.ctx->io->position);
    return m;
}

void clearBlocks(kavro_jpeg_test::Scan& s) {
    std::memset(s.blockStore.data(), 0, static_cast<size_t>(s.d->blocksPerMcu) * 64 * sizeof(int16_t));
}

// Every MCU of the scan through `fn` one by one, going on past failed MCUs as the
// row loops do.
std::vector<McuRecord> oneByOne(kavro_jpeg_test::Scan& s, McuDecodeFn fn, const std::vector<int64_t>& counts) {
    std::vector<McuRecord> out;
    for (uint32_t row = 0; row < s.mcuRows(); ++row)
        for (uint32_t col = 0; col < s.mcusPerRow(); ++col) {
            s.at(row, col);
            const int r = s.run(fn);
            out.push_back(recordOf(s, r, counts));
        }
    return out;
}

// The same MCUs in runs: each row's columns in calls over spans of random length
// (one to a whole row), again after each failed MCU. The decoder's state is known
// after the last MCU of a span and after a failed MCU (`stateKnown`); within a span
// it is in the run's locals.
std::vector<McuRecord> inRuns(kavro_jpeg_test::Scan& s, McuDecodeFn fn, const std::vector<int64_t>& counts,
                              uint32_t seed, std::vector<bool>* stateKnown) {
    std::vector<McuRecord> out;
    auto consume = [&](uint32_t) {
        out.push_back(recordOf(s, 1, counts));
        stateKnown->push_back(false);
        clearBlocks(s);
    };
    for (uint32_t row = 0; row < s.mcuRows(); ++row) {
        s.at(row, 0);
        clearBlocks(s);
        for (uint32_t c = 0; c < s.mcusPerRow();) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t span = seed % 4 == 0 ? s.mcusPerRow() : 1 + (seed >> 8) % 9;
            const uint32_t stop = std::min(s.mcusPerRow(), c + span);
            c = kavro_entropy::runReducedMcus(s.d, fn, s.blocks, c, stop, consume);
            if (c >= stop) {
                McuRecord m = recordOf(s, 1, counts);
                m.blocks = out.back().blocks;  // (cleared since)
                std::memcpy(m.last, out.back().last, sizeof(m.last));
                out.back() = m;
                stateKnown->back() = true;
                continue;
            }
            out.push_back(recordOf(s, 0, counts));
            stateKnown->push_back(true);
            clearBlocks(s);
            ++c;
        }
    }
    return out;
}

}  // namespace

// Runs of reduced-scale MCUs (a row's columns in one call, the fast bit path kept
// across MCUs) against the MCU decoders one by one, at 1/2, 1/4 and 1/8: per MCU the
// same result, coefficients, last indexes (1/2), DC predictions, data bit position,
// pending marker, insufficient flag, restart count and window, and the same snapshot
// records. Every layout, restart intervals 0, 1 and 3, intact and damaged scans
// (bytes changed at random, stray markers put in, cuts inside the data with and
// without an end marker), from memory and, for images spanning several windows, from
// a file.
TEST(JpegScaledMcu, RunsOfMcusDecodeAsTheMcuDecodersOneByOne) {
    const McuDecodeFn decoders[] = {FENKJ_DecodeMcu_2to1, FENKJ_DecodeMcu_4to1, FENKJ_DecodeMcu_8to1};
    kavro_test::TempDir dir;
    uint32_t rng = 777;
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
    int64_t mcus = 0, failed = 0, observed = 0, withSnapshots = 0, fromFile = 0;
    struct Size {
        int w, h, quality;
    };
    for (const Layout& l : kLayouts)
        for (const Size& size : {Size{208, 136, 90}, Size{720, 496, 97}})
            for (unsigned restart : {0u, 1u, 3u})
                for (int damage = 0; damage < 5; ++damage) {
                    std::vector<uint8_t> bytes = fixture(l, size.w, size.h, restart, size.quality);
                    auto probe = kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    kavro_jpeg_test::Scan ps(*probe);
                    ASSERT_TRUE(ps.setup());
                    const size_t start = static_cast<size_t>(probe->ctx->io->position - probe->sb.available);
                    const size_t data = bytes.size() - 2 - start;
                    auto at = [&] { return start + 1 + (next() >> 8) % (data - 2); };
                    if (damage == 1) {
                        // Bytes changed that neither are nor follow an FF: no marker appears.
                        for (int i = 0; i < 12; ++i) {
                            const size_t p = at();
                            const uint8_t v = static_cast<uint8_t>(next() >> 24);
                            if (bytes[p - 1] != 0xFF && bytes[p] != 0xFF && bytes[p + 1] != 0x00 && v != 0xFF)
                                bytes[p] = v;
                        }
                    } else if (damage == 2) {
                        // Stray markers: restart markers out of turn, others that do not belong there.
                        const uint8_t codes[] = {0xD0, 0xD3, 0xD7, 0xC4, 0xDB, 0x01, 0xD9};
                        for (int i = 0; i < 4; ++i) {
                            const size_t p = at();
                            if (bytes[p - 1] == 0xFF) continue;
                            bytes[p] = 0xFF;
                            bytes[p + 1] = codes[(next() >> 8) % std::size(codes)];
                        }
                    } else if (damage >= 3) {
                        // Cut inside the data; with an end marker after the cut (4).
                        bytes.resize(at());
                        if (damage == 4) {
                            if (bytes.back() == 0xFF) bytes.pop_back();
                            bytes.push_back(0xFF);
                            bytes.push_back(0xD9);
                        }
                    }
                    const std::vector<int64_t> counts = dataCounts(bytes, start);
                    const bool file = size.w > 256 && damage % 2 == 0;
                    const std::string path = dir.file("runs.jpg");
                    if (file) {
                        ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
                    }
                    auto open = [&] {
                        return file ? kavro_jpeg_test::Input::file(path, KAVROFENK_OPT_AC_SKIP_TABLES)
                                    : kavro_jpeg_test::Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
                    };
                    for (McuDecodeFn fn : decoders) {
                        SCOPED_TRACE(label(l, size.w, size.h, file ? "file" : "memory") + " restart " +
                                     std::to_string(restart) + " damage " + std::to_string(damage) + " scale " +
                                     std::to_string(fn == FENKJ_DecodeMcu_2to1 ? 2 : fn == FENKJ_DecodeMcu_4to1 ? 4 : 8));
                        auto inA = open(), inB = open();
                        ASSERT_NE(inA, nullptr);
                        ASSERT_NE(inB, nullptr);
                        kavro_jpeg_test::Scan a(*inA), b(*inB);
                        ASSERT_TRUE(a.setup());
                        ASSERT_TRUE(b.setup());
                        // Snapshots every few columns on some cases (their columns go alone).
                        const bool snapshots = (damage + restart) % 2 == 0;
                        if (snapshots) {
                            a.d->snapshotInterval = b.d->snapshotInterval = 3 + static_cast<uint32_t>(damage);
                            ASSERT_TRUE(a.createSnapshotTable());
                            ASSERT_TRUE(b.createSnapshotTable());
                            ASSERT_EQ(a.d->snapshotInterval, 3u + static_cast<uint32_t>(damage));
                        }
                        std::vector<bool> known;
                        const std::vector<McuRecord> ra = oneByOne(a, fn, counts), rb = inRuns(b, fn, counts, next(), &known);
                        ASSERT_EQ(ra.size(), rb.size());
                        ASSERT_EQ(rb.size(), known.size());
                        const uint32_t cols = a.mcusPerRow();
                        for (size_t i = 0; i < ra.size(); ++i) {
                            const McuRecord &x = ra[i], &y = rb[i];
                            const std::string where = "MCU " + std::to_string(i / cols) + "," + std::to_string(i % cols);
                            ASSERT_EQ(x.result, y.result) << where;
                            ASSERT_EQ(x.blocks, y.blocks) << where;
                            for (uint32_t k = 0; fn == FENKJ_DecodeMcu_2to1 && k < a.d->blocksPerMcu; ++k)
                                ASSERT_EQ(x.last[k], y.last[k]) << where;
                            failed += x.result == 0;
                            if (!known[i]) continue;
                            ++observed;
                            ASSERT_EQ(x.bitPosition, y.bitPosition) << where;
                            for (int k = 0; k < 4; ++k) ASSERT_EQ(x.dcPred[k], y.dcPred[k]) << where;
                            ASSERT_EQ(x.marker, y.marker) << where;
                            ASSERT_EQ(x.insufficient, y.insufficient) << where;
                            ASSERT_EQ(x.restartsToGo, y.restartsToGo) << where;
                            ASSERT_EQ(x.window, y.window) << where;
                        }
                        mcus += static_cast<int64_t>(ra.size());
                        fromFile += file;
                        if (!snapshots) continue;
                        ++withSnapshots;
                        const uint32_t interval = a.d->snapshotInterval;
                        for (uint32_t row = 0; row < a.d->snapshotRows; ++row)
                            for (uint32_t k = 0; k < a.d->snapshotsPerRow; ++k) {
                                const EntropyState &x = a.d->entropyStates[row][k], &y = b.d->entropyStates[row][k];
                                const std::string where = "snapshot " + std::to_string(row) + "," + std::to_string(k * interval);
                                ASSERT_EQ(x.stateFlags, y.stateFlags) << where;
                                if ((x.stateFlags & FENKJ_SNAP_VALID) == 0) continue;
                                ASSERT_EQ(bitPositionOf(counts, static_cast<int64_t>(x.ioPosition) - x.bytesLeft,
                                                        static_cast<int8_t>(x.bitCount)),
                                          bitPositionOf(counts, static_cast<int64_t>(y.ioPosition) - y.bytesLeft,
                                                        static_cast<int8_t>(y.bitCount)))
                                    << where;
                                for (int c = 0; c < 4; ++c) ASSERT_EQ(x.dcPred[c], y.dcPred[c]) << where;
                                ASSERT_EQ(x.restartsToGo, y.restartsToGo) << where;
                                ASSERT_EQ(x.unreadMarker, y.unreadMarker) << where;
                                ASSERT_EQ(x.nextRestart, y.nextRestart) << where;
                            }
                    }
                }
    // The damage reaches the failure paths, snapshots and files are taken.
    EXPECT_GT(failed, 1000);
    EXPECT_GT(withSnapshots, 50);
    EXPECT_GT(fromFile, 10);
    EXPECT_GT(mcus, 100000);
    EXPECT_GT(observed, mcus / 10);
}

// Truncated streams: the reduced decoders fail or succeed on the same MCU as the
// full decoder, and a DC value beyond +-2047 fails the 1/8 decoder's MCU.
TEST(JpegScaledMcu, TruncationEndsTheSameMcuAndEighthScaleRejectsDcBeyond2047) {
    const std::vector<uint8_t> bytes = fixture(kLayouts[3], 64, 48);
    for (size_t cut : {bytes.size() / 2, bytes.size() / 3, bytes.size() - 3}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        for (McuDecodeFn fn : {FENKJ_DecodeMcu_2to1, FENKJ_DecodeMcu_4to1, FENKJ_DecodeMcu_8to3, FENKJ_DecodeMcu_8to1}) {
            auto inA = kavro_jpeg_test::Input::memory(part, KAVROFENK_OPT_AC_SKIP_TABLES);
            auto inB = kavro_jpeg_test::Input::memory(part, KAVROFENK_OPT_AC_SKIP_TABLES);
            kavro_jpeg_test::Scan a(*inA), b(*inB);
            ASSERT_TRUE(a.setup());
            ASSERT_TRUE(b.setup());
            for (uint32_t row = 0; row < a.mcuRows(); ++row)
                for (uint32_t col = 0; col < a.mcusPerRow(); ++col) {
                    a.at(row, col);
                    b.at(row, col);
                    const int ra = a.run(FENKJ_DecodeMcu), rb = b.run(fn);
                    ASSERT_EQ(ra, rb) << "cut " << cut << " at " << row << "," << col;
                }
        }
    }
    using kavro_jpeg_test::Block;
    for (int dc : {2047, -2047, 2048, -2048}) {
        // The second block's prediction reaches dc through a difference of dc / 2.
        Block first{}, second{};
        first[0] = static_cast<int16_t>(dc / 2);
        second[0] = static_cast<int16_t>(dc);
        second[1] = 3;
        std::vector<uint8_t> bytes1 = kavro_jpeg_test::grayJpegOfBlocks(2, 1, {first, second});
        auto in = kavro_jpeg_test::Input::memory(bytes1, KAVROFENK_OPT_AC_SKIP_TABLES);
        kavro_jpeg_test::Scan s(*in);
        ASSERT_TRUE(s.setup());
        s.at(0, 0);
        ASSERT_EQ(s.run(FENKJ_DecodeMcu_8to1), 1);
        s.at(0, 1);
        EXPECT_EQ(s.run(FENKJ_DecodeMcu_8to1), std::abs(dc) <= 2047 ? 1 : 0) << dc;
    }
}

// 1/8: gray and the Y plane equal libjpeg-turbo's 1/8 decode exactly; for 4:4:4 all
// three planes do; subsampled chroma (which libjpeg-turbo scales up by its IDCT)
// equals each chroma block's DC through the 1x1 formula.
TEST(JpegDecodeScaled, EighthScaleEqualsLibjpegAndTheDcModel) {
    const int sizes[][2] = {{64, 48}, {37, 29}, {1, 1}, {17, 17}, {130, 101}};
    for (const Layout& l : kLayouts) {
        if (std::string(l.name) == "411") continue;
        for (const auto& s : sizes)
            for (unsigned restart : {0u, 1u, 7u}) {
                const int W = s[0], H = s[1];
                const std::vector<uint8_t> jpeg = fixture(l, W, H, restart);
                ScaledPixels lj;
                ASSERT_TRUE(libjpegScaled(jpeg, 1, 8, &lj));
                Coefficients k;
                ASSERT_TRUE(readCoefficients(jpeg, &k));
                const ModelPlanes m = reducedModel(k, Scale{3, 1});
                const int w = ceilDiv(W, 8), h = ceilDiv(H, 8);
                ASSERT_EQ(lj.width, w);
                ASSERT_EQ(m.width, w);
                const std::string what = label(l, W, H, "1/8") + " restart " + std::to_string(restart);
                // The model's Y (and 4:4:4 chroma) are libjpeg-turbo's samples.
                EXPECT_EQ(m.plane[0], channel(lj, 0)) << what;
                if (l.components == 3 && l.h0 == 1 && l.v0 == 1) {
                    EXPECT_EQ(m.plane[1], channel(lj, 1)) << what;
                    EXPECT_EQ(m.plane[2], channel(lj, 2)) << what;
                }
                DecodeOptions o;
                o.options = KAVROFENK_OPT_FIT_EXACT;
                o.format = l.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
                DecodeResult r = decode(jpeg, w, h, o);
                ASSERT_EQ(r.result, 1) << what;
                EXPECT_EQ(r.pixels, modelOutput(pictureOf(m), o.format)) << what;
                if (l.components == 3 && l.h0 == 1 && l.v0 == 1) {
                    o.format = KAVROFENK_FORMAT_YUV444P;
                    r = decode(jpeg, w, h, o);
                    ASSERT_EQ(r.result, 1) << what;
                    EXPECT_EQ(r.pixels, lj.comps == 3 ? [&] {
                        std::vector<uint8_t> v;
                        for (int c = 0; c < 3; ++c) {
                            std::vector<uint8_t> ch = channel(lj, c);
                            v.insert(v.end(), ch.begin(), ch.end());
                        }
                        return v;
                    }() : std::vector<uint8_t>{}) << what;
                }
            }
    }
}

// 1/2, 1/4 and 3/8 keep only low-frequency coefficients: exactly the model (the kept
// coefficients through this library's reduced kernels) and within a measured PSNR of
// libjpeg-turbo at the same scale.
TEST(JpegDecodeScaled, ReducedScalesEqualTheKeptCoefficientModel) {
    struct Case {
        Scale scale;
        int denomNum, denom;
        double floor;  // dB of the luma plane against libjpeg-turbo
        int32_t mode;
    };
    // Decode mode 2 turns the half scale into 3/8; mode 1 keeps the half scale (its
    // quality clamp serves full size only).
    const Case cases[] = {{{1, 1}, 1, 2, 30.0, 0}, {{2, 1}, 1, 4, 30.0, 0}, {{3, 3}, 3, 8, 26.0, 2},
                          {{1, 1}, 1, 2, 30.0, 1}};
    std::vector<Layout> layouts(std::begin(kLayouts), std::end(kLayouts));
    layouts.push_back(kGray22);
    const int sizes[][2] = {{64, 48}, {37, 29}, {1, 1}, {17, 17}, {130, 101}};
    for (const Case& c : cases)
        for (const Layout& l : layouts)
            for (const auto& s : sizes) {
                const int W = s[0], H = s[1];
                // A 1 x 1 request starts from the eighth scale, which mode 2 makes 1/16.
                if (c.scale.numerator == 3 && W == 1) continue;
                const std::vector<uint8_t> jpeg = fixture(l, W, H, l.components == 3 ? 5 : 0);
                Coefficients k;
                ASSERT_TRUE(readCoefficients(jpeg, &k));
                const ModelPlanes m = reducedModel(k, c.scale);
                const int w = ceilDiv(c.scale.numerator * W, 1 << c.scale.shift);
                const int h = ceilDiv(c.scale.numerator * H, 1 << c.scale.shift);
                const std::string what = label(l, W, H, "scale") + " " + std::to_string(c.denomNum) + "/" +
                                         std::to_string(c.denom) + " mode " + std::to_string(c.mode);
                DecodeOptions o;
                o.options = KAVROFENK_OPT_FIT_EXACT;
                o.format = l.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
                o.mode = c.mode;
                DecodeResult r = decodeFrame(jpeg, w, h, o);
                ASSERT_EQ(r.result, 1) << what;
                EXPECT_EQ(r.pixels, modelOutput(pictureOf(m), o.format)) << what;
                ScaledPixels lj;
                ASSERT_TRUE(libjpegScaled(jpeg, c.denomNum, c.denom, &lj));
                if (W >= 17 && lj.width == m.planeWidth[0] && lj.height == m.planeHeight[0]) {
                    const double p = planePsnr(m.plane[0], channel(lj, 0));
                    EXPECT_GE(p, c.floor) << what;
                    RecordProperty(("psnr " + what).c_str(), std::to_string(p));
                }
            }
}

// 1/16 (decode modes 2 and 3 one step below 1/8): the DC-only decoders equal the model
// of their sums, rounding, decimation and range mapping; 4:2:0 with an odd count of
// iMCU rows averages its last row as the other layouts do, and 4:1:1-like layouts
// take the general decoder.
TEST(JpegDecodeScaled, SixteenthScaleEqualsTheDcModelAndAveragesAnOddLastRow) {
    const int sizes[][2] = {{1030, 1026}, {1024, 1040}};
    for (const Layout& l : kLayouts)
        for (const auto& s : sizes) {
            const int W = s[0], H = s[1];
            const std::vector<uint8_t> jpeg = fixture(l, W, H, 0, 75);
            Coefficients k;
            ASSERT_TRUE(readCoefficients(jpeg, &k));
            const ModelPlanes m = dcOnlyModel(k, 4);
            const int w = ceilDiv(W, 16), h = ceilDiv(H, 16);
            DecodeOptions o;
            o.options = KAVROFENK_OPT_FIT_EXACT;
            o.format = l.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
            o.mode = 3;
            DecodeResult r = decode(jpeg, w, h, o);
            const std::string what = label(l, W, H, "1/16");
            ASSERT_EQ(r.result, 1) << what;
            EXPECT_EQ(r.pixels, modelOutput(pictureOf(m), o.format)) << what;
        }
}

// Decode modes 1 to 4 and the 1024 rule: (image size, request, mode) -> the scale
// chosen and the size of the result.
TEST(JpegDecodeScaled, DecodeModesChooseTheScale) {
    struct Case {
        int W, H, w, h, mode;
        int shift, numerator;  // expected scale
        bool modeKept;         // the image is 1024 or more a side
    };
    const Case cases[] = {
        {2048, 1536, 1024, 768, 0, 1, 1, true}, {2048, 1536, 512, 384, 0, 2, 1, true},
        {2048, 1536, 256, 192, 0, 3, 1, true},  {2048, 1536, 1024, 768, 2, 3, 3, true},
        {2048, 1536, 512, 384, 2, 3, 1, true},  {2048, 1536, 2048, 1536, 3, 3, 3, true},
        {2048, 1536, 1024, 768, 3, 2, 1, true}, {2048, 1536, 256, 192, 3, 4, 1, true},
        {2048, 1536, 1500, 1000, 4, 3, 1, true}, {2048, 1536, 1000, 700, 1, 1, 1, true},
        {1000, 1536, 500, 768, 2, 1, 1, false}, {2048, 1000, 256, 125, 3, 3, 1, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = fixture(kLayouts[3], c.W, c.H, 0, 40);
        DecodeOptions o;
        o.options = KAVROFENK_OPT_FIT_EXACT;
        o.mode = c.mode;
        DecodeResult r = decode(jpeg, c.w, c.h, o);
        EXPECT_EQ(r.result, 1) << c.W << "x" << c.H << " -> " << c.w << "x" << c.h << " mode " << c.mode;
        // The choice, read from a parsed state in the mode the entry point keeps.
        Parsed p(jpeg, KAVROFENK_OPT_FIT_EXACT);
        ASSERT_NE(p.d, nullptr);
        JpegDecoder* d = p.d;
        d->decodeMode = c.modeKept ? c.mode : 0;
        ASSERT_TRUE(p.request(c.w, c.h));
        EXPECT_EQ(static_cast<int>(d->scaleShift), c.shift) << c.W << " -> " << c.w << " mode " << c.mode;
        EXPECT_EQ(static_cast<int>(d->scaleNumerator), c.numerator) << c.W << " -> " << c.w << " mode " << c.mode;
        EXPECT_EQ(d->outputWidth, c.w);
        EXPECT_EQ(d->outputHeight, c.h);
        EXPECT_EQ(d->scaledWidth, ceilDiv(c.numerator * c.W, 1 << c.shift));
    }
}

// Requests at or below half the source: a scaled decode, then the four-point rule
// (or nearest neighbour for outputs of at most 99 x 99 from YCbCr) over the scaled
// picture, for every pixel; cover crop and quarter turns included.
TEST(JpegDecodeScaled, ResampledRequestsAtOrBelowHalfEqualPerPixelModels) {
    struct Case {
        int W, H, w, h;
        const Layout* layout;
        uint32_t options;
    };
    const Case cases[] = {
        {240, 180, 120, 90, &kLayouts[3], KAVROFENK_OPT_FIT_EXACT},  {240, 180, 1, 1, &kLayouts[3], KAVROFENK_OPT_FIT_EXACT},
        {240, 180, 100, 75, &kLayouts[1], KAVROFENK_OPT_FIT_EXACT},  {240, 180, 61, 45, &kLayouts[0], KAVROFENK_OPT_FIT_EXACT},
        {640, 480, 150, 101, &kLayouts[3], KAVROFENK_OPT_FIT_EXACT}, {640, 480, 300, 200, &kLayouts[2], KAVROFENK_OPT_FIT_EXACT},
        {640, 480, 79, 59, &kLayouts[0], KAVROFENK_OPT_FIT_EXACT},   {640, 480, 319, 239, &kLayouts[4], KAVROFENK_OPT_FIT_EXACT},
        {640, 480, 200, 200, &kLayouts[3], KAVROFENK_OPT_FIT_COVER}, {640, 480, 160, 100, &kLayouts[0], KAVROFENK_OPT_FIT_COVER},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> jpeg = fixture(*c.layout, c.W, c.H);
        DecodeOptions o;
        o.options = c.options;
        o.format = KAVROFENK_FORMAT_RGBA8888;
        DecodeResult r = decode(jpeg, c.w, c.h, o);
        const std::string what = label(*c.layout, c.W, c.H, "->") + std::to_string(c.w) + "x" + std::to_string(c.h);
        ASSERT_EQ(r.result, 1) << what;
        // The geometry the decoder chose.
        Parsed p(jpeg, c.options);
        ASSERT_TRUE(p.request(c.w, c.h));
        const JpegDecoder* d = p.d;
        const Scale scale{static_cast<int>(d->scaleShift), static_cast<int>(d->scaleNumerator)};
        const int cropX = d->cropX, cropY = d->cropY, spanW = d->spanWidth, spanH = d->spanHeight;
        const int finalW = d->finalWidth, finalH = d->finalHeight, decodedH = d->scaledHeight;
        const bool fast = kavro_jpeg::driverChoice(d).fast && c.layout->components == 3;
        const bool same = d->oneToOne != 0;
        ASSERT_GE(scale.shift, 1) << what;
        Coefficients k;
        ASSERT_TRUE(readCoefficients(jpeg, &k));
        const Picture src = pictureOf(reducedModel(k, scale, decodedH));
        jpeg_output_test::FullImage img;
        img.w = src.width;
        img.h = src.height;
        img.comps = src.components;
        for (int ch = 0; ch < src.components; ++ch) img.c[ch] = src.c[ch];
        using jpeg_output_test::PairChroma;
        const jpeg_output_test::ModelPicture pic =
            same   ? jpeg_output_test::wholeModel(img, cropX, cropY, finalW, finalH, PairChroma::kFirstPixel)
            : fast ? jpeg_output_test::nearestModel(img, cropX, cropY, spanW, spanH, finalW, finalH)
                   : jpeg_output_test::fourPointModel(img, cropX, cropY, spanW, spanH, finalW, finalH);
        const int offX = (c.w - finalW) >> 1, offY = (c.h - finalH) >> 1;
        EXPECT_EQ(r.pixels, jpeg_output_test::expectedBuffer(KAVROFENK_FORMAT_RGBA8888, pic, c.w, c.h, offX, offY,
                                                             0xA5))
            << what << " scale " << scale.numerator << "/" << (1 << scale.shift);
    }
}

// Truncated and damaged streams at every scale end cleanly (result 0 or 1, no fault
// under the sanitizers), into exact-size buffers followed by a guard page; odd widths
// 1..17 in every layout at every scale keep every write inside its buffer.
TEST(JpegDecodeScaled, TruncationsAndOddWidthsEndCleanlyAtEveryScale) {
    for (const Layout& l : kLayouts)
        for (int W = 1; W <= 17; W += 2) {
            const std::vector<uint8_t> jpeg = fixture(l, W, 2 * W + 1);
            for (int shift = 1; shift <= 3; ++shift)
                for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420,
                                        KAVROFENK_FORMAT_GRAY8, KAVROFENK_FORMAT_NV12, KAVROFENK_FORMAT_YUV444P}) {
                    DecodeOptions o;
                    o.options = KAVROFENK_OPT_FIT_EXACT;
                    o.format = format;
                    DecodeResult r =
                        decode(jpeg, ceilDiv(W, 1 << shift), ceilDiv(2 * W + 1, 1 << shift), o);
                    EXPECT_TRUE(r.result == 0 || r.result == 1);
                }
            for (int mode : {2, 3, 4}) {
                DecodeOptions o;
                o.options = KAVROFENK_OPT_FIT_EXACT;
                o.mode = mode;
                DecodeResult r = decodeFrame(jpeg, ceilDiv(W, 8), ceilDiv(2 * W + 1, 8), o);
                EXPECT_EQ(r.result, 1) << label(l, W, 2 * W + 1, "mode") << mode;
            }
        }
    const std::vector<uint8_t> jpeg = fixture(kLayouts[3], 200, 150, 3);
    for (size_t cut = 200; cut < jpeg.size(); cut += jpeg.size() / 23) {
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
        for (int div : {2, 4, 8})
            for (int mode : {0, 2, 3, 4}) {
                DecodeOptions o;
                o.options = KAVROFENK_OPT_FIT_EXACT;
                o.mode = mode;
                DecodeResult r = decodeFrame(part, 200 / div, 150 / div, o);
                EXPECT_TRUE(r.result == 0 || r.result == 1);
            }
    }
    std::vector<uint8_t> damaged = jpeg;
    for (size_t i = 400; i < damaged.size() - 2; i += 97) damaged[i] ^= 0x5A;
    for (int div : {2, 4, 8}) {
        DecodeOptions o;
        o.options = KAVROFENK_OPT_FIT_EXACT;
        DecodeResult r = decode(damaged, 200 / div, 150 / div, o);
        EXPECT_TRUE(r.result == 0 || r.result == 1);
    }
}

// The sample-size pair at sample sizes above 1: the picture of ceil(W / n) x
// ceil(H / n) is the scaled decode (n = 2, 4, 8: exactly the model of that scale) or
// the resampled one, as the whole-image entry point gives it.
TEST(JpegDecodeScaled, SampleSizePairDecodesAtItsSampleSize) {
    for (const Layout* l : {&kLayouts[0], &kLayouts[3], &kLayouts[2]})
        for (uint32_t n : {2u, 3u, 4u, 5u, 8u, 16u, 64u}) {
            const int W = 123, H = 77;
            const std::vector<uint8_t> jpeg = fixture(*l, W, H);
            const int w = ceilDiv(W, static_cast<int>(n)), h = ceilDiv(H, static_cast<int>(n));
            DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                                   KAVROFENK_FORMAT_RGBA8888, 0);
            ASSERT_NE(ctx, nullptr);
            ASSERT_EQ(KAVROFENK_SkiaInitializeJPEG(ctx, n), 1);
            GuardedBuffer out(static_cast<size_t>(w) * h * 4);
            const std::string what = label(*l, W, H, "sample") + std::to_string(n);
            ASSERT_EQ(KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), n), 1) << what;
            EXPECT_EQ(ctx->jpegState, nullptr);
            KAVROFENK_DestroyDecInfo(ctx);
            DecodeResult whole = decode(jpeg, w, h);
            ASSERT_EQ(whole.result, 1) << what;
            EXPECT_EQ(out.bytes(), whole.pixels) << what;
            if (n == 2 || n == 4 || n == 8) {
                Coefficients k;
                ASSERT_TRUE(readCoefficients(jpeg, &k));
                const int shift = n == 2 ? 1 : n == 4 ? 2 : 3;
                EXPECT_EQ(out.bytes(), packed(pictureOf(reducedModel(k, Scale{shift, 1})), KAVROFENK_FORMAT_RGBA8888))
                    << what;
            }
        }
}

// A sample size of 0, a negative one or one above 64 is refused before any size is
// divided by it: by the sample-size pair and, from the context, by the whole-image
// entry point (0 there means "no sample size").
TEST(JpegDecodeScaled, SampleSizeOutsideOneTo64IsRefusedBeforeAnyDivision) {
    const std::vector<uint8_t> jpeg = fixture(kLayouts[3], 64, 48);
    for (uint32_t n : {0u, 65u, 0x80000000u, 0xFFFFFFFFu}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        EXPECT_EQ(KAVROFENK_SkiaInitializeJPEG(ctx, n), 0) << n;
        EXPECT_EQ(ctx->jpegState, nullptr);
        ASSERT_EQ(KAVROFENK_SkiaInitializeJPEG(ctx, 1), 1);
        std::vector<uint8_t> out(64 * 48 * 4);
        EXPECT_EQ(KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), n), 0) << n;
        EXPECT_EQ(ctx->jpegState, nullptr);
        KAVROFENK_DestroyDecInfo(ctx);
    }
    for (int32_t n : {-1, -64, 65, INT32_MAX, INT32_MIN}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        ctx->sampleSize = n;
        std::vector<uint8_t> out(32 * 24 * 4);
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), 32, 24), 0) << n;
        EXPECT_EQ(__atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED), KAVROFENK_ERR_DECODER_SETUP) << n;
        KAVROFENK_DestroyDecInfo(ctx);
    }
    for (int32_t n : {1, 2, 64}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        ctx->sampleSize = n;
        std::vector<uint8_t> out(32 * 24 * 4);
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), 32, 24), 1) << n;
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

// The 1/16 decoders' DC accumulator: its size is computed in 64 bits, a size that
// cannot be allocated ends the row with 201 (nothing is decoded), and a decode frees
// it with the state (leak checking covers the decodes of the DC-only tests).
TEST(JpegDecodeScaled, DcAccumulatorSizeIsComputedIn64BitsAndItsFailureEnds201) {
    const std::vector<uint8_t> jpeg = fixture(kLayouts[1], 64, 48);
    Parsed p(jpeg, KAVROFENK_OPT_FIT_EXACT);
    ASSERT_NE(p.d, nullptr);
    JpegDecoder* d = p.d;
    d->decodeMode = 3;
    ASSERT_TRUE(p.request(4, 3));
    ASSERT_EQ(d->scaleShift, 4u);
    ASSERT_EQ(kavro_jpeg::sixteenthScaleDecoder(d), FENKJ_DecodeSingleiMcuResize16_YUV444);
    const uint32_t columns = d->mcusPerRow;
    // (2^32 - 1 + 1) / 2 pairs of 6 sums: 24 GiB, which a 32-bit product would wrap.
    d->mcusPerRow = 0xFFFFFFFFu;
    const uint32_t before = d->iMcuRowsDone;
    EXPECT_EQ(FENKJ_DecodeSingleiMcuResize16_YUV444(d, nullptr), FENKJ_STATUS_ERROR);
    EXPECT_EQ(d->dcAccumulator, nullptr);
    EXPECT_EQ(d->iMcuRowsDone, before);
    d->mcusPerRow = columns;
}

// The 1024 rule: an image below 1024 pixels on either side is decoded in mode 0
// whatever the context's mode; 1024 and more on both sides keeps it.
TEST(JpegDecodeScaled, ImagesBelow1024DecodeInModeZero) {
    struct Case {
        int W, H, mode;
        bool kept;
    };
    for (const Case& c : {Case{1024, 1024, 3, true}, Case{1023, 1536, 3, false}, Case{1536, 1000, 2, false},
                          Case{1100, 1030, 4, true}}) {
        const std::vector<uint8_t> jpeg = fixture(kLayouts[0], c.W, c.H, 0, 30);
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_GRAY8, KAVROFENK_OPT_FIT_EXACT);
        ctx->decodeMode = c.mode;
        const int w = ceilDiv(c.W, 8), h = ceilDiv(c.H, 8);
        std::vector<uint8_t> out(static_cast<size_t>(w) * h);
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), w, h), 1);
        EXPECT_EQ(ctx->decodeMode, c.kept ? c.mode : 0) << c.W << "x" << c.H;
        KAVROFENK_DestroyDecInfo(ctx);
        // Kept mode 3 makes the eighth-scale request a 1/16 decode, upscaled.
        Coefficients k;
        ASSERT_TRUE(readCoefficients(jpeg, &k));
        if (!c.kept) {
            EXPECT_EQ(out, pictureOf(reducedModel(k, Scale{3, 1})).c[0]) << c.W << "x" << c.H;
        }
    }
}

// Every sequential gray or YCbCr file of the corpus at 1/2, 1/4 and 1/8 (the main
// image, never an embedded thumbnail): where the request is decoded 1:1 at that scale
// the picture equals the kept-coefficient model (a decode that stopped early or lost
// rows would not), and its luma lies within a measured PSNR floor of libjpeg-turbo's
// decode at the same scale (exact at 1/8; the lowest, 23.5 dB at 1/2 and 27.6 dB at
// 1/4, are 16 x 24 and 24 x 16 gray images of 2 x 2 sampling).
TEST(JpegDecodeScaled, CorpusFilesEqualTheModelAtEveryScale) {
    KAVRO_REQUIRE_CORPUS();
    const double kFloor[4] = {0, 23.0, 27.0, 99.0};
    size_t compared = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(path, &jpeg));
        OracleInfo info = oracleInfo(jpeg);
        if (!info.ok || info.progressive || (info.components != 1 && info.colorSpace != JCS_YCbCr) ||
            static_cast<int64_t>(info.width) * info.height > 4000000)
            continue;
        Coefficients k;
        if (!readCoefficients(jpeg, &k) || k.components > 3) continue;
        for (int shift = 1; shift <= 3; ++shift) {
            const int w = ceilDiv(info.width, 1 << shift), h = ceilDiv(info.height, 1 << shift);
            const uint32_t options = KAVROFENK_OPT_FIT_EXACT | 1;  // the main image
            Parsed p(jpeg, options);
            if (!p.request(w, h)) continue;  // files the whole-image decoder refuses (one scan per component)
            if (static_cast<int>(p.d->scaleShift) != shift || p.d->oneToOne == 0) continue;  // a thin image
            DecodeOptions o;
            o.options = options;
            o.format = info.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
            DecodeResult r = decode(jpeg, w, h, o);
            const std::string what = path + " 1/" + std::to_string(1 << shift);
            ASSERT_EQ(r.result, 1) << what;
            const ModelPlanes m = reducedModel(k, Scale{shift, 1}, p.d->scaledHeight);
            EXPECT_EQ(r.pixels, modelOutput(pictureOf(m), o.format)) << what;
            ScaledPixels lj;
            ASSERT_TRUE(libjpegScaled(jpeg, 1, 1 << shift, &lj)) << what;
            if (lj.width == m.planeWidth[0] && lj.height == m.planeHeight[0]) {
                EXPECT_GE(planePsnr(m.plane[0], channel(lj, 0)), kFloor[shift]) << what;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 60u);
}

// A window of the scaled picture without a region map (the context's region mode,
// window and sample size set by the caller) goes through the band engines: the rows
// and columns of the window equal that part of the whole-image decode at the same
// scale, for every layout at 1/2, 1/4 and 1/8, the whole picture and inner windows.
// The caller's sample size may be 0 (it defaults to the scale's; windows at odd x
// here) or the scale's. The chroma cells of 4:1:1-like layouts (subsampled under the
// per-component DCT scaling of 1/2 and 1/4, one sample for four columns at 1/8) are
// wider than the window's alignment: such a band decode fails cleanly.
TEST(JpegDecodeScaled, BandEnginesDecodeTheWindowOfTheWholeImageDecode) {
    struct Window {
        int x, y, w, h;  // in scaled pixels; w 0: the whole picture
    };
    const Window windows[] = {{0, 0, 0, 0}, {0, 0, 13, 9}, {8, 4, 17, 10}, {5, 3, 20, 11}, {16, 16, 9, 5},
                              {2, 1, 10, 4}, {13, 7, 6, 6}};
    for (const Layout& l : kLayouts)
        for (int shift = 1; shift <= 3; ++shift) {
            const int W = 250, H = 170;
            const std::vector<uint8_t> jpeg = fixture(l, W, H);
            const int w = ceilDiv(W, 1 << shift), h = ceilDiv(H, 1 << shift);
            DecodeOptions o;
            o.options = KAVROFENK_OPT_FIT_EXACT;
            o.format = l.components == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_RGBA8888;
            DecodeResult whole = decode(jpeg, w, h, o);
            ASSERT_EQ(whole.result, 1);
            const int bpp = l.components == 1 ? 1 : 4;
            for (const Window& win : windows) {
                const int ww = win.w != 0 ? win.w : w, wh = win.w != 0 ? win.h : h;
                if (win.x + ww > w || win.y + wh > h) continue;
                DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(),
                                                       static_cast<int32_t>(jpeg.size()), o.format, o.options);
                ctx->regionMode = 1;
                // A sample size of 0 defaults to the scale's.
                ctx->sampleSize = (win.x & 1) != 0 ? 0 : 1 << shift;
                ctx->regionX = win.x;
                ctx->regionY = win.y;
                ctx->regionWidth = ww;
                ctx->regionHeight = wh;
                GuardedBuffer out(static_cast<size_t>(w) * h * bpp);
                const int result = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
                KAVROFENK_DestroyJpegInfo(ctx);
                KAVROFENK_DestroyDecInfo(ctx);
                const std::string what = label(l, W, H, "1/") + std::to_string(1 << shift) + " window " +
                                         std::to_string(win.x) + "," + std::to_string(win.y) + " " +
                                         std::to_string(ww) + "x" + std::to_string(wh);
                if (l.h0 == 4) {
                    EXPECT_EQ(result, 0) << what;
                    continue;
                }
                ASSERT_EQ(result, 1) << what;
                // The region picture starts at the buffer's first row and column.
                std::vector<uint8_t> expected, got = out.bytes();
                got.resize(static_cast<size_t>(ww) * wh * bpp);
                for (int y = 0; y < wh; ++y)
                    expected.insert(expected.end(),
                                    whole.pixels.begin() + (static_cast<long>(win.y + y) * w + win.x) * bpp,
                                    whole.pixels.begin() + (static_cast<long>(win.y + y) * w + win.x + ww) * bpp);
                EXPECT_EQ(got, expected) << what;
            }
        }
    // 3/8 (mode 2) and 1/16 (mode 3) windows end cleanly in exact-size buffers.
    for (const Layout& l : kLayouts)
        for (int32_t mode : {2, 3}) {
            const std::vector<uint8_t> jpeg = fixture(l, 250, 170);
            auto in = kavro_jpeg_test::Input::memory(jpeg, KAVROFENK_OPT_FIT_EXACT);
            ASSERT_NE(in, nullptr);
            DecInfo* ctx = in->ctx;
            ctx->decodeMode = mode;
            ctx->regionMode = 1;
            ctx->sampleSize = mode == 2 ? 2 : 8;
            ctx->regionX = 6;
            ctx->regionY = 3;
            ctx->regionWidth = 11;
            ctx->regionHeight = 7;
            const int w = mode == 2 ? 125 : 32, h = mode == 2 ? 85 : 22;
            GuardedBuffer out(static_cast<size_t>(w) * h * 4);
            const int result = FENKJ_DecodeFrame(ctx, &in->sb, out.data(), w, h);
            EXPECT_TRUE(result == 0 || result == 1) << label(l, 250, 170, "mode") << mode;
            KAVROFENK_DestroyJpegInfo(ctx);
        }
}

// Windows of the 3/8 (mode 2) and 1/16 (mode 3) band engines, requested at the
// decoded size, equal those rows and columns of the whole-image decode in the same
// mode: 3/8 for every layout; 1/16 averaged as the whole picture is for 4:4:4, 4:2:2
// and 4:2:0, decimated for gray and 4:4:0; 4:1:1 (chroma cells four columns wide at
// 1/16, wider than the window's alignment) fails cleanly. At 3/8 the rows of a window
// start off the subsampled chroma's cell grid (x = 10, 12, 13): the chroma cell
// across the edge is kept from the edge on. The 4:2:0 picture has an odd count of
// iMCU rows (11): its last row of 1/16 samples averages that row alone, in a band as
// in the whole picture.
TEST(JpegDecodeScaled, ThreeEighthsAndSixteenthBandWindowsEqualTheWholeDecode) {
    struct Window {
        int x, y, w, h;
    };
    const Window windows[] = {{3, 2, 9, 6}, {0, 0, 16, 11}, {7, 5, 1, 1}, {10, 1, 6, 9},
                              {12, 3, 4, 5}, {13, 0, 3, 2}, {4, 8, 6, 3}};
    for (const Layout& l : kLayouts)
        for (int32_t mode : {2, 3}) {
            const std::vector<uint8_t> jpeg = fixture(l, 250, 170);
            const int sample = mode == 2 ? 2 : 8;
            const int w = mode == 2 ? 94 : 16, h = mode == 2 ? 64 : 11;  // 3/8 and 1/16 of 250 x 170
            auto whole = kavro_jpeg_test::Input::memory(jpeg, KAVROFENK_OPT_FIT_EXACT);
            ASSERT_NE(whole, nullptr);
            whole->ctx->decodeMode = mode;
            whole->ctx->sampleSize = sample;
            GuardedBuffer all(static_cast<size_t>(w) * h * 4);
            ASSERT_EQ(FENKJ_DecodeFrame(whole->ctx, &whole->sb, all.data(), w, h), 1);
            KAVROFENK_DestroyJpegInfo(whole->ctx);
            const std::vector<uint8_t> picture = all.bytes();
            for (const Window& win : windows) {
                const std::string what = label(l, 250, 170, "mode ") + std::to_string(mode) + " window " +
                                         std::to_string(win.x) + "," + std::to_string(win.y) + " " +
                                         std::to_string(win.w) + "x" + std::to_string(win.h);
                auto in = kavro_jpeg_test::Input::memory(jpeg, KAVROFENK_OPT_FIT_EXACT);
                ASSERT_NE(in, nullptr);
                DecInfo* ctx = in->ctx;
                ctx->decodeMode = mode;
                ctx->regionMode = 1;
                ctx->sampleSize = sample;
                ctx->regionX = win.x;
                ctx->regionY = win.y;
                ctx->regionWidth = win.w;
                ctx->regionHeight = win.h;
                GuardedBuffer out(static_cast<size_t>(w) * h * 4);
                const int result = FENKJ_DecodeFrame(ctx, &in->sb, out.data(), w, h);
                KAVROFENK_DestroyJpegInfo(ctx);
                if (l.h0 == 4 && mode == 3) {
                    EXPECT_EQ(result, 0) << what;
                    continue;
                }
                ASSERT_EQ(result, 1) << what;
                // The region picture starts at the buffer's first row and column.
                std::vector<uint8_t> expected, got = out.bytes();
                got.resize(static_cast<size_t>(win.w) * win.h * 4);
                for (int y = 0; y < win.h; ++y)
                    expected.insert(expected.end(), picture.begin() + (static_cast<long>(win.y + y) * w + win.x) * 4,
                                    picture.begin() + (static_cast<long>(win.y + y) * w + win.x + win.w) * 4);
                EXPECT_EQ(got, expected) << what;
            }
        }
}

// The exported 1/8 band engine (the library installs the generic one) gives, in the
// generic one's place, the window of the whole-image 1/8 decode: every layout but
// 4:1:1, the whole picture and inner windows, odd sizes; other cell geometries are
// refused.
TEST(JpegDecodeScaled, EighthBandEngineDecodesTheWindowOfTheWholeImageDecode) {
    struct Window {
        int x, y, w, h;  // in scaled pixels; w 0: the whole picture
    };
    const Window windows[] = {{0, 0, 0, 0}, {2, 1, 10, 4}, {8, 4, 17, 10}, {13, 7, 6, 6}, {30, 20, 1, 1}};
    for (const Layout& l : kLayouts) {
        if (l.h0 == 4) continue;
        const int W = 250, H = 170;
        const std::vector<uint8_t> jpeg = fixture(l, W, H);
        const int w = ceilDiv(W, 8), h = ceilDiv(H, 8);
        DecodeOptions o;
        o.options = KAVROFENK_OPT_FIT_EXACT;
        o.format = KAVROFENK_FORMAT_RGBA8888;
        DecodeResult whole = decode(jpeg, w, h, o);
        ASSERT_EQ(whole.result, 1);
        for (const Window& win : windows) {
            const int ww = win.w != 0 ? win.w : w, wh = win.w != 0 ? win.h : h;
            const std::string what = label(l, W, H, "1/8 window ") + std::to_string(win.x) + "," +
                                     std::to_string(win.y) + " " + std::to_string(ww) + "x" + std::to_string(wh);
            Parsed p(jpeg, KAVROFENK_OPT_FIT_EXACT);
            ASSERT_NE(p.d, nullptr);
            DecInfo* ctx = p.in->ctx;
            ctx->regionMode = 1;
            ctx->sampleSize = 8;
            ctx->regionX = win.x;
            ctx->regionY = win.y;
            ctx->regionWidth = ww;
            ctx->regionHeight = wh;
            ASSERT_TRUE(p.request(w, h)) << what;
            ASSERT_EQ(p.d->scaleShift, 3u) << what;
            ASSERT_EQ(p.d->imcu->bandEngine, &FENKJ_PartialDecodeSingleiMcuResizeNto1) << what;
            p.d->imcu->bandEngine = FENKJ_PartialDecodeSingleiMcuResize8to1;
            p.d->scanCount = 0;
            const int status =
                kavro_jpeg::runRows(ctx, p.d, FENKJ_ProcessData_resize, p.d->frameHeight, p.d->spanHeight);
            EXPECT_NE(status, FENKJ_STATUS_ERROR) << what;
            // The region picture starts at the buffer's first row and column.
            std::vector<uint8_t> expected, got(p.out.begin(), p.out.begin() + static_cast<long>(ww) * wh * 4);
            for (int y = 0; y < wh; ++y)
                expected.insert(expected.end(), whole.pixels.begin() + (static_cast<long>(win.y + y) * w + win.x) * 4,
                                whole.pixels.begin() + (static_cast<long>(win.y + y) * w + win.x + ww) * 4);
            EXPECT_EQ(got, expected) << what;
        }
    }
    // A cell geometry other than 1/8's fails without decoding.
    EXPECT_EQ(FENKJ_PartialDecodeSingleiMcuResize8to1(nullptr, nullptr, FENKJ_DecodeMcu_8to1, FENKJ_DecodeMcu_8to1,
                                                      FENKJ_GetDctMethodIndexFirst, FENKJ_GetDctMethod8to1, 8, 2,
                                                      1, 2, -4, 0),
              FENKJ_STATUS_ERROR);
}

// The three exported fixed-layout 1/8 decoders (the library installs the general one)
// give the same picture as the installed decoder when they take its place.
TEST(JpegDecodeScaled, FixedLayoutEighthDecodersEqualTheInstalledOne) {
    struct Case {
        const Layout* layout;
        iMcuDecodeFn fn;
    };
    const Case cases[] = {{&kLayouts[1], FENKJ_DecodeSingleiMcuResize8to1_YUV444},
                          {&kLayouts[2], FENKJ_DecodeSingleiMcuResize8to1_YUV422H2V1},
                          {&kLayouts[3], FENKJ_DecodeSingleiMcuResize8to1_YUV420}};
    for (const Case& c : cases)
        for (int W : {64, 77, 130}) {
            const int H = 53;
            const std::vector<uint8_t> jpeg = fixture(*c.layout, W, H);
            const int w = ceilDiv(W, 8), h = ceilDiv(H, 8);
            DecodeOptions o;
            o.options = KAVROFENK_OPT_FIT_EXACT;
            DecodeResult whole = decode(jpeg, w, h, o);
            ASSERT_EQ(whole.result, 1);
            Parsed p(jpeg, KAVROFENK_OPT_FIT_EXACT);
            ASSERT_TRUE(p.request(w, h));
            ASSERT_EQ(p.d->scaleShift, 3u);
            p.d->imcu->decodeRow = c.fn;
            p.d->scanCount = 0;
            const int status = kavro_jpeg::runRows(p.in->ctx, p.d, FENKJ_ProcessData_resize, p.d->frameHeight,
                                                   p.d->spanHeight);
            EXPECT_NE(status, FENKJ_STATUS_ERROR) << label(*c.layout, W, H, "1/8");
            EXPECT_EQ(p.out, whole.pixels) << label(*c.layout, W, H, "1/8");
        }
}
