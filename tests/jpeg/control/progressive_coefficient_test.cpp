// The coefficient planes of every iMCU row of a progressive decode equal the blocks
// libjpeg-turbo's jpeg_read_coefficients gives for those rows: progressive corpus
// files, the progressive fixtures, and jpegtran re-encodings of libjpeg-turbo test
// images in every sampling layout, odd sizes and 1 x 1.
#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/jpeg/support/progressive_support.h"
#include "tests/support/test_support.h"

#include "jpeg/control/control_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kavro_prog_test;

namespace {

// Decodes every iMCU row of a progressive file and compares its planes; returns the
// rows compared (-1 when the set-up failed).
int compareRows(const Bytes& jpeg, const std::string& what) {
    kavro_jpeg_test::Coefficients theirs;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return -1;
    // The zeroed block starts the read position and the available count at 0. It is freed below on
    // every path past this point, whether or not a decoder was made.
    auto* sb = static_cast<StreamBuffer*>(KAVROFENK_OsMalloc(sizeof(StreamBuffer)));
    std::memset(sb, 0, sizeof(*sb));
    sb->io = ctx->io;
    sb->total = ctx->io->size;
    sb->buffer = FENKJ_AllocateStreamBuffer(ctx->io);
    int rowsCompared = -1;
    JpegDecoder* d = FENKJ_PreInitialize(ctx, sb);
    std::vector<uint8_t> pixels;
    if (d != nullptr) {
        DecodeRequest request;
        std::memset(&request, 0, sizeof(request));
        pixels.assign(4u * d->frameWidth * d->frameHeight, 0);
        request.buffer = pixels.data();
        // Asking for the full frame size matters: at 1/8 scale only the DC scans are read, so the
        // AC coefficients could not match.
        request.requestedWidth = d->frameWidth;
        request.requestedHeight = d->frameHeight;
        // Order matters: the decoder is set up for the request before the scans are read. If
        // either step fails, the result stays -1, which the callers' check for more than 0
        // rejects.
        if (FENKJ_PostInitialize(ctx, &request, d) != nullptr &&
            kavro_jpeg::readProgressiveScans(d) == FENKJ_STATUS_OK) {
            theirs.components = d->componentCount;
            for (int c = 0; c < d->componentCount; ++c) {
                // The oracle gets the decoder's own block counts, so both sides index the same
                // grid, with 64 coefficients to a block.
                theirs.blocksWide[c] = theirs.realWide[c] = d->components[c].widthInBlocks;
                theirs.blocksHigh[c] = theirs.realHigh[c] = d->components[c].heightInBlocks;
                theirs.plane[c].assign(64u * theirs.blocksWide[c] * theirs.blocksHigh[c], 0);
            }
            // EXPECT rather than ASSERT, because ASSERT returns without a value, which does not
            // compile in a function returning int.
            EXPECT_TRUE(kavro_jpeg_test::oracleCoefficients(jpeg, &theirs)) << what;
            // Sample rows the transform writes into (8 per block row, full width).
            const uint32_t width = d->coefficientRowStride / 64 * 8;
            std::vector<std::vector<uint8_t>> samples(4);
            std::vector<std::vector<uint8_t*>> rowPointers(4);
            uint8_t** rows[4] = {};
            for (int c = 0; c < d->componentCount; ++c) {
                // Every component gets room for the tallest one: with maxV 2 that is 16 rows, even
                // for chroma with v = 1.
                samples[c].assign(static_cast<size_t>(width) * 8 * d->maxV, 0);
                for (uint32_t r = 0; r < 8u * d->maxV; ++r) rowPointers[c].push_back(&samples[c][r * width]);
                // Taken after the last push_back, which could have moved the pointer array.
                rows[c] = rowPointers[c].data();
            }
            rowsCompared = 0;
            for (uint32_t r = 0; r < d->iMcuRows; ++r) {
                // The same sample rows are handed over for each iMCU row; only the coefficients
                // are compared.
                const int status = FENKJ_ProgDecodeSingleiMcu(d, rows);
                EXPECT_EQ(status, r + 1 == d->iMcuRows ? FENKJ_STATUS_SCAN_DONE : FENKJ_STATUS_ROW_DONE) << what;
                bool same = true;
                for (int c = 0; c < d->componentCount && same; ++c) {
                    const ComponentInfo& comp = d->components[c];
                    // The planes are indexed from the start of the current iMCU row, the oracle
                    // from the top of the image. With v = 2, r = 3 and br = 1, plane row 1 is
                    // compared with oracle row 7.
                    for (uint32_t br = 0; br < comp.v && same; ++br) {
                        const uint32_t row = r * comp.v + br;
                        // The last iMCU row can reach below the component's real blocks. With v =
                        // 2 and 13 block rows, r = 6 and br = 1 gives row 13, so the loop ends.
                        if (row >= comp.heightInBlocks) break;
                        for (uint32_t col = 0; col < comp.widthInBlocks && same; ++col)
                            same = std::memcmp(d->coefficientPlanes[c] + br * d->coefficientRowStride + 64 * col,
                                               theirs.block(c, row, col), 128) == 0;
                    }
                }
                EXPECT_TRUE(same) << what << " iMCU row " << r;
                // One mismatch ends the file, so a single fault is not reported again for each
                // later row.
                if (!same) break;
                ++rowsCompared;
            }
        }
        // The decoder's contents are released before its struct, and both before the stream buffer
        // and context it was created from.
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
    // Memory input: the window is the caller's bytes, nothing to release.
    KAVROFENK_OsFree(sb);
    KAVROFENK_DestroyDecInfo(ctx);
    return rowsCompared;
}

}  // namespace

TEST(JpegProgressiveCoefficients, PlanesOfEveryRowEqualJpegReadCoefficients) {
    struct Layout {
        const char* name;
        int comps, h0, v0;
    };
    const Layout layouts[] = {{"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"422", 3, 2, 1}, {"420", 3, 2, 2},
                              {"440", 3, 1, 2}};
    // 1 x 1 has a single iMCU row, so its first call must already report the scan as done. In
    // 4:2:0, 17 x 40 has 3 x 5 luma blocks in MCUs of 2 x 2, leaving padding at the right and
    // bottom.
    const int sizes[][2] = {{1, 1}, {37, 29}, {130, 101}, {17, 40}};
    for (const Layout& l : layouts)
        for (const auto& s : sizes) {
            kavro_jpeg_test::EncodeSpec recipe;
            recipe.width = s[0];
            recipe.height = s[1];
            recipe.components = l.comps;
            recipe.h[0] = l.h0;
            recipe.v[0] = l.v0;
            // Gives each size its own repeatable seed, such as 240 for 37 x 29.
            recipe.seed = static_cast<uint32_t>(s[0] + 7 * s[1]);
            Bytes base = kavro_jpeg_test::encode(recipe);
            std::vector<std::pair<std::string, Bytes>> files;
            files.push_back({"-progressive", jpegtran(base, {"-progressive"})});
            files.push_back({"-progressive -restart 1", jpegtran(base, {"-progressive", "-restart", "1"})});
            // Scan scripts name components by index, so gray files need scripts that use component
            // 0 alone.
            const Script* scripts = l.comps == 1 ? kGrayScripts : kColourScripts;
            const size_t count = l.comps == 1 ? kGrayScriptCount : kColourScriptCount;
            for (size_t i = 0; i < count; ++i) files.push_back({scripts[i].name, jpegtran(base, {}, scripts[i].text)});
            for (const auto& f : files) {
                const std::string what = std::string(l.name) + " " + std::to_string(s[0]) + "x" +
                                         std::to_string(s[1]) + " " + f.first;
                ASSERT_FALSE(f.second.empty()) << what;
                // Rejects both -1 for a failed set-up and 0 for a mismatch in the first row.
                EXPECT_GT(compareRows(f.second, what), 0) << what;
            }
        }
}

TEST(JpegProgressiveCoefficients, CorpusFilesAndFixtures) {
    std::vector<std::string> paths;
    for (const char* f : {"prog420.jpg", "prog420_sa_restart7b.jpg", "prog422_nidc_restart1.jpg", "prog_gray.jpg"})
        paths.push_back(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/progressive/" + f);
    // Without a corpus directory the fixtures still run, so the test is not skipped.
    if (!kavro_test::corpusDir().empty())
        for (const char* f : {"mozilla-jpg-progressive.jpg", "progressive3.jpg", "bench-tower_progressive.jpg",
                              "non-interleaved-mcu.jpg"})
            paths.push_back(kavro_test::corpusPath(std::string("jpeg/") + f));
    for (const std::string& p : paths) {
        Bytes jpeg;
        ASSERT_TRUE(kavro_test::readFile(p, &jpeg)) << p;
        EXPECT_GT(compareRows(jpeg, p), 0) << p;
    }
}
