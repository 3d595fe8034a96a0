// The corpus: skipping and snapshot restores agree with full decoding on every
// sequential image, and malformed or truncated inputs end cleanly.
#ifdef KAVRO_CORPUS_ORACLE
#include "corpus_oracle.h"
#endif
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/snapshot_checks.h"
#include "test_support.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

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

}  // namespace
