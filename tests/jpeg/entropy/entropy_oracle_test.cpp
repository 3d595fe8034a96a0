// The header parser and the sequential entropy decoder against libjpeg-turbo: the
// corpus, images libjpeg-turbo writes with chosen sampling, sizes, restart intervals
// and tables, and truncations of them.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/jpeg/support/scan_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstring>
#include <set>

using namespace kavro_jpeg_test;

namespace {

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Compares the blocks that cover the image; stops at the first difference.
void expectSameBlocks(const Coefficients& ours, const Coefficients& theirs, const std::string& what,
                      size_t limitBlocksOfComponent0 = SIZE_MAX) {
    for (int c = 0; c < ours.components; ++c)
        for (uint32_t row = 0; row < ours.realHigh[c]; ++row)
            for (uint32_t col = 0; col < ours.realWide[c]; ++col) {
                if (c == 0 && static_cast<size_t>(row) * ours.realWide[0] + col >= limitBlocksOfComponent0) return;
                if (std::memcmp(ours.block(c, row, col), theirs.block(c, row, col), 128) != 0) {
                    ADD_FAILURE() << what << ": component " << c << " block row " << row << " column " << col;
                    return;
                }
            }
}

TEST(LibjpegOracle, StandardExampleTablesAreLibjpegsDefaults) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_YCbCr;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int l = 1; l <= 16; ++l) {
        EXPECT_EQ(cinfo.dc_huff_tbl_ptrs[0]->bits[l], kLumaDcCounts[l - 1]);
        EXPECT_EQ(cinfo.ac_huff_tbl_ptrs[0]->bits[l], kLumaAcCounts[l - 1]);
    }
    for (size_t i = 0; i < kLumaDcSymbols.size(); ++i) EXPECT_EQ(cinfo.dc_huff_tbl_ptrs[0]->huffval[i], kLumaDcSymbols[i]);
    for (size_t i = 0; i < kLumaAcSymbols.size(); ++i) EXPECT_EQ(cinfo.ac_huff_tbl_ptrs[0]->huffval[i], kLumaAcSymbols[i]);
    jpeg_destroy_compress(&cinfo);
}

// Every corpus JPEG that libjpeg-turbo reads parses to the same header, except the
// files the parser refuses by design (no Huffman table; not a JPEG).
TEST(LibjpegOracle, CorpusHeadersMatchLibjpeg) {
    KAVRO_REQUIRE_CORPUS();
    const std::set<std::string> refused = {"mjpeg.jpg", "mozilla-jpg-size-6x6.jpg"};
    kavro_test::QuietLog quiet;
    int compared = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::string name = baseName(path);
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readAll(path);
        OracleHeader want = oracleHeader(bytes);
        auto in = Input::memory(bytes);
        ASSERT_NE(in, nullptr);
        Scan scan(*in);
        if (!want.ok) continue;
        if (refused.count(name) != 0) {
            EXPECT_FALSE(scan.parsed());
            continue;
        }
        ASSERT_TRUE(scan.parsed());
        const JpegDecoder* d = scan.d;
        EXPECT_EQ(d->frameWidth, want.width);
        EXPECT_EQ(d->frameHeight, want.height);
        ASSERT_EQ(d->componentCount, want.components);
        for (int c = 0; c < want.components; ++c) {
            EXPECT_EQ(d->components[c].id, want.id[c]);
            EXPECT_EQ(d->components[c].h, want.h[c]);
            EXPECT_EQ(d->components[c].v, want.v[c]);
            EXPECT_EQ(d->components[c].quantSelector, want.tq[c]);
        }
        for (int t = 0; t < 4; ++t) {
            if (d->quantTables[t] == nullptr) continue;
            ASSERT_TRUE(want.hasQuant[t]);
            for (int k = 0; k < 64; ++k) EXPECT_EQ(d->quantTables[t]->values[k], want.quant[t][k]) << t << ":" << k;
        }
        EXPECT_EQ(d->restartInterval, want.restartInterval);
        EXPECT_EQ(d->markerRecord->frameKind == 2, want.progressive);
        if (d->colorSpace != FENKJ_CS_UNKNOWN) {
            EXPECT_EQ(d->colorSpace, want.colorSpace);
        }
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

// Coefficient blocks of every sequential corpus image equal libjpeg-turbo's.
TEST(LibjpegOracle, CorpusCoefficientsMatchLibjpeg) {
    KAVRO_REQUIRE_CORPUS();
    kavro_test::QuietLog quiet;
    int compared = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::string name = baseName(path);
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readAll(path);
        Coefficients ours;
        bool complete;
        if (!decodeSequential(bytes, &ours, &complete)) continue;
        Coefficients theirs = ours;
        for (int c = 0; c < theirs.components; ++c) std::fill(theirs.plane[c].begin(), theirs.plane[c].end(), 0);
        if (!oracleCoefficients(bytes, &theirs)) continue;
        EXPECT_TRUE(complete);
        expectSameBlocks(ours, theirs, name);
        ++compared;
    }
    EXPECT_GT(compared, 25);
}

struct Fixture {
    const char* name;
    EncodeSpec layout;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    auto add = [&](const char* name, int w, int h, int comps, std::vector<int> hv, int quality = 90,
                   unsigned restart = 0, int restartRows = 0, bool optimize = false, int noise = 40) {
        EncodeSpec s;
        s.width = w;
        s.height = h;
        s.components = comps;
        for (int c = 0; c < comps; ++c) {
            s.h[c] = hv[2 * c];
            s.v[c] = hv[2 * c + 1];
        }
        s.quality = quality;
        s.restartInterval = restart;
        s.restartRows = restartRows;
        s.optimize = optimize;
        s.noise = noise;
        s.seed = static_cast<uint32_t>(out.size() + 1);
        out.push_back({name, s});
    };
    add("gray", 61, 47, 1, {1, 1});
    add("gray 1x1", 1, 1, 1, {1, 1});
    add("4:4:4", 45, 37, 3, {1, 1, 1, 1, 1, 1});
    add("4:2:2", 51, 33, 3, {2, 1, 1, 1, 1, 1});
    add("4:2:0", 67, 49, 3, {2, 2, 1, 1, 1, 1});
    add("4:4:0", 39, 55, 3, {1, 2, 1, 1, 1, 1});
    add("4:2:0 17x17", 17, 17, 3, {2, 2, 1, 1, 1, 1});
    add("4:2:0 257x3", 257, 3, 3, {2, 2, 1, 1, 1, 1});
    add("4:2:0 restart every row", 96, 80, 3, {2, 2, 1, 1, 1, 1}, 90, 0, 1);
    add("4:4:4 restart every 7 MCUs", 100, 60, 3, {1, 1, 1, 1, 1, 1}, 90, 7);
    add("gray restart every 7 MCUs optimized", 90, 70, 1, {1, 1}, 95, 7, 0, true);
    add("4:2:0 quality 100 noisy optimized", 160, 96, 3, {2, 2, 1, 1, 1, 1}, 100, 0, 0, true, 120);
    add("4:2:2 quality 100 noisy", 128, 64, 3, {2, 1, 1, 1, 1, 1}, 100, 0, 0, false, 127);
    add("4:2:0 quality 10", 80, 80, 3, {2, 2, 1, 1, 1, 1}, 10);
    add("3 x 1 sampling", 70, 20, 3, {3, 1, 1, 1, 1, 1});
    // Larger images on the fast path: short codes of tables made for the image
    // (most codes and values in one whole step), and long codes with wide values
    // (the code alone from the step, or the code the long way).
    add("4:2:0 320x240 optimized smooth", 320, 240, 3, {2, 2, 1, 1, 1, 1}, 75, 0, 0, true, 8);
    add("4:4:4 256x192 quality 100 optimized noisy", 256, 192, 3, {1, 1, 1, 1, 1, 1}, 100, 0, 0, true, 127);
    add("gray 300x200 quality 100 noisy", 300, 200, 1, {1, 1}, 100, 0, 0, false, 127);
    add("4:2:0 one scan per component", 75, 41, 3, {2, 2, 1, 1, 1, 1}, 90, 5);
    out.back().layout.scanPerComponent = true;
    return out;
}

TEST(LibjpegOracle, WrittenImagesDecodeToLibjpegsCoefficients) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> bytes = encode(f.layout);
        ASSERT_FALSE(bytes.empty());
        Coefficients ours;
        bool complete;
        ASSERT_TRUE(decodeSequential(bytes, &ours, &complete));
        EXPECT_TRUE(complete);
        Coefficients theirs = ours;
        ASSERT_TRUE(oracleCoefficients(bytes, &theirs));
        expectSameBlocks(ours, theirs, f.name);
        OracleHeader want = oracleHeader(bytes);
        auto in = Input::memory(bytes);
        Scan scan(*in);
        ASSERT_TRUE(scan.parsed());
        EXPECT_EQ(scan.d->restartInterval, want.restartInterval);
    }
}

// A truncated image decodes every MCU whose data lies before the cut (the position a
// full decode reaches after it) to libjpeg-turbo's coefficients for the same cut, and
// fails cleanly after it.
TEST(LibjpegOracle, TruncatedImagesDecodeUpToTheirLastCompleteMcu) {
    kavro_test::QuietLog quiet;
    for (const Fixture& f : fixtures()) {
        if (f.layout.width < 32 || f.layout.scanPerComponent) continue;
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> bytes = encode(f.layout);
        Coefficients full;
        std::vector<McuMark> marks;
        bool complete;
        ASSERT_TRUE(decodeSequential(bytes, &full, &complete, &marks));
        ASSERT_FALSE(marks.empty());
        size_t dataStart = 0;  // first byte of entropy-coded data
        for (size_t i = 0; i + 3 < bytes.size() && dataStart == 0; ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) dataStart = i + 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
        for (int part = 1; part < 8; ++part) {
            size_t cut = dataStart + (bytes.size() - dataStart) * part / 8;
            std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(cut));
            size_t mustDecode = 0;
            while (mustDecode < marks.size() && marks[mustDecode].consumed <= static_cast<int32_t>(cut)) ++mustDecode;
            std::vector<McuMark> got;
            Coefficients ours;
            ASSERT_TRUE(decodeSequential(truncated, &ours, &complete, &got));
            EXPECT_GE(got.size(), mustDecode) << "cut at " << cut;
            Coefficients theirs = ours;
            ASSERT_TRUE(oracleCoefficients(truncated, &theirs));
            if (f.layout.components == 1) {
                expectSameBlocks(ours, theirs, "cut", mustDecode);
            } else {
                // Compare whole MCU rows before the first incomplete one.
                uint32_t perRow = (f.layout.width + 8 * f.layout.h[0] - 1) / (8 * f.layout.h[0]);
                size_t rows = mustDecode / perRow;
                Coefficients a = ours, b = theirs;
                for (int c = 0; c < a.components; ++c) {
                    uint32_t keep = static_cast<uint32_t>(rows) * static_cast<uint32_t>(f.layout.v[c]);
                    a.realHigh[c] = b.realHigh[c] = std::min(a.realHigh[c], keep);
                }
                expectSameBlocks(a, b, "cut");
            }
        }
    }
}

}  // namespace
