// The corpus: skipping and snapshot restores agree with full decoding on every
// sequential image, the whole-step Huffman look-up agrees with code-by-code decoding
// on good, cut and damaged data, and malformed or truncated inputs end cleanly.
#ifdef KAVRO_CORPUS_ORACLE
#include "corpus_oracle.h"
#endif
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/snapshot_checks.h"
#include "test_support.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kavro_jpeg_test;

namespace {

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Single-scan sequential corpus images.
std::vector<std::string> sequentialCorpus() {
    std::vector<std::string> out;
    kavro_test::QuietLog quiet;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        auto in = Input::memory(readAll(path));
        if (in == nullptr) continue;
        Scan scan(*in);
        if (scan.parsed() && scan.d->markerRecord->frameKind == 1) out.push_back(path);
    }
#ifdef KAVRO_CORPUS_ORACLE
    // At least the files libjpeg-turbo reads as 8-bit Huffman-coded sequential frames.
    EXPECT_GE(out.size(), kavro_test::libjpegSequential("jpeg", ".jpg"));
#endif
    EXPECT_GE(out.size(), 25u);
    return out;
}

TEST(JpegCorpus, SkippingLeavesTheStateOfAFullDecode) {
    KAVRO_REQUIRE_CORPUS();
    for (const std::string& path : sequentialCorpus()) {
        SCOPED_TRACE(baseName(path));
        EXPECT_GT(expectSkipMatchesDecode(readAll(path)), 0u);
    }
}

TEST(JpegCorpus, SnapshotRestoresGiveTheFullDecode) {
    KAVRO_REQUIRE_CORPUS();
    for (const std::string& path : sequentialCorpus()) {
        std::string name = baseName(path);
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readAll(path);
        EXPECT_GT(expectSnapshotRestoresMatch([&] { return Input::memory(bytes); }, SnapshotSource::Decode), 0u);
        EXPECT_GT(expectSnapshotRestoresMatch([&] { return Input::memory(bytes); }, SnapshotSource::ScanPass), 0u);
        if (name == "restarts.jpg" || name == "bench-tower.jpg") {
            EXPECT_GT(expectSnapshotRestoresMatch([&] { return Input::file(path); }, SnapshotSource::Decode), 0u);
        }
    }
}

// Parses, sets up and decodes every MCU with each decoder; only a clean end is
// asked for (ASan/UBSan report anything else).
void decodeEverything(const std::vector<uint8_t>& bytes) {
    for (McuDecodeFn fn : {FENKJ_DecodeMcu, FENKJ_SkipMcu}) {
        auto in = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
        if (in == nullptr) return;
        Scan scan(*in);
        if (!scan.parsed() || scan.d->componentCount == 0) return;
        bool sequential = scan.d->markerRecord->frameKind == 1;
        for (int scans = 0; scans < 8; ++scans) {
            if (!scan.setup()) break;
            if (!scan.createSnapshotTable()) break;
            Coefficients planes;
            planes.shape(scan.d);
            scan.decodeAll(fn, &planes);
            if (!sequential || !scan.nextScan()) break;
        }
    }
}

TEST(JpegCorpus, MalformedInputsEndCleanly) {
    KAVRO_REQUIRE_CORPUS();
    kavro_test::QuietLog quiet;
    int files = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg-bad", "")) {
        if (baseName(path) == "README.md") continue;
        SCOPED_TRACE(baseName(path));
        decodeEverything(readAll(path));
        ++files;
    }
    EXPECT_GT(files, 50);
}

TEST(JpegCorpus, TruncatedInputsEndCleanly) {
    KAVRO_REQUIRE_CORPUS();
    kavro_test::QuietLog quiet;
    size_t files = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::string name = baseName(path);
        if (name.rfind("bench-", 0) == 0 || name.rfind("grayscale_large", 0) == 0) continue;  // size
        ++files;
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readAll(path);
        for (size_t cut : {size_t{1}, size_t{2}, size_t{100}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 3}) {
            if (cut >= bytes.size()) continue;
            decodeEverything(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        }
    }
    EXPECT_GE(files, 35u);
}

// Every MCU of every sequential scan with FENKJ_DecodeMcu: coefficients, the count
// decoded and the position after each MCU. Without `steps` the derived tables lose
// their whole-step entries after each scan set-up, so every code is decoded the
// code-by-code way (the look-ahead of 8 bits, the code limits, the value bits read
// apart).
struct WholeDecode {
    bool parsed = false;
    size_t mcus = 0;
    Coefficients planes;
    std::vector<McuMark> marks;
};

WholeDecode decodeWithSteps(const std::vector<uint8_t>& bytes, bool steps) {
    WholeDecode r;
    auto in = Input::memory(bytes);
    if (in == nullptr) return r;
    Scan scan(*in);
    if (!scan.parsed() || scan.d->markerRecord->frameKind != 1 || scan.d->componentCount == 0) return r;
    r.parsed = true;
    r.planes.shape(scan.d);
    for (int scans = 0; scans < 8; ++scans) {
        if (!scan.setup()) break;
        if (!steps) {
            for (int i = 0; i < 4; ++i) {
                for (DerivedTbl* t : {scan.d->entropy->dcTables[i], scan.d->entropy->acTables[i]})
                    if (t != nullptr) std::memset(t->steps, 0, sizeof(t->steps));
            }
        }
        const size_t total = static_cast<size_t>(scan.mcuRows()) * scan.mcusPerRow();
        const size_t n = scan.decodeAll(FENKJ_DecodeMcu, &r.planes, &r.marks);
        r.mcus += n;
        if (n != total || !scan.nextScan()) break;
    }
    return r;
}

// Decodes with and without the whole-step entries; returns the MCUs compared.
size_t expectStepsChangeNothing(const std::vector<uint8_t>& bytes, const std::string& what) {
    const WholeDecode a = decodeWithSteps(bytes, true), b = decodeWithSteps(bytes, false);
    EXPECT_EQ(a.parsed, b.parsed) << what;
    EXPECT_EQ(a.mcus, b.mcus) << what;
    EXPECT_EQ(a.marks.size(), b.marks.size()) << what;
    for (size_t i = 0; i < a.marks.size() && i < b.marks.size(); ++i) {
        const McuMark &x = a.marks[i], &y = b.marks[i];
        if (x.consumed != y.consumed || x.bitCount != y.bitCount ||
            std::memcmp(x.dcPred, y.dcPred, sizeof(x.dcPred)) != 0) {
            ADD_FAILURE() << what << ": MCU " << i << " ends at " << x.consumed << "/" << x.bitCount << " instead of "
                          << y.consumed << "/" << y.bitCount;
            break;
        }
    }
    for (int c = 0; c < a.planes.components; ++c)
        EXPECT_TRUE(a.planes.plane[c] == b.planes.plane[c]) << what << ": component " << c;
    return a.mcus;
}

// The whole-step look-up of the derived tables (a code and its value bits in one
// read) gives the coefficients, DC predictions, bit counts and stream positions of
// the code-by-code decode after every MCU: over every sequential corpus image, cuts
// of them (the end of data inside codes and values), and copies with damaged entropy
// data (bytes changed, stray markers and stuffing, codes no table holds).
TEST(JpegCorpus, WholeStepDecodingEqualsCodeByCodeDecoding) {
    KAVRO_REQUIRE_CORPUS();
    kavro_test::QuietLog quiet;
    size_t files = 0, mcus = 0;
    for (const std::string& path : sequentialCorpus()) {
        const std::string name = baseName(path);
        const std::vector<uint8_t> bytes = readAll(path);
        mcus += expectStepsChangeNothing(bytes, name);
        ++files;
        if (bytes.size() > 200000) continue;  // the cuts and damage of the smaller files suffice
        for (size_t cut : {bytes.size() / 3, bytes.size() / 2 + 1, bytes.size() - 7, bytes.size() - 2})
            expectStepsChangeNothing(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                                     name + " cut at " + std::to_string(cut));
        // Damage from the middle on, where the entropy-coded data lies: every
        // step-th byte changed, or made an FF (a marker or stuffing), or zero.
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> bad = bytes;
            const size_t step = 97 + 31 * static_cast<size_t>(kind);
            for (size_t i = bytes.size() / 2; i + 2 < bad.size(); i += step)
                bad[i] = kind == 0 ? static_cast<uint8_t>(bad[i] ^ 0x5A) : kind == 1 ? 0xFF : 0x00;
            expectStepsChangeNothing(bad, name + " damaged " + std::to_string(kind));
        }
    }
    EXPECT_GE(files, 25u);
    EXPECT_GT(mcus, 50000u);
}

}  // namespace
