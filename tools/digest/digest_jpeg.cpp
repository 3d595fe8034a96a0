// JPEG parsing and sequential entropy decoding: coefficient blocks, last indices,
// the entropy state after every MCU row and the snapshot tables of built streams
// and of corpus images; the EXIF records of the fixtures.
#include "digest_registry.h"

#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>
#include <random>

using namespace kavro_jpeg_test;

namespace {

using Bytes = std::vector<uint8_t>;

void word(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Every MCU of every sequential scan with `fn`; blocks, last indices and the state
// at the end of each MCU row, then the snapshot table.
void decodeInto(const Bytes& jpeg, McuDecodeFn fn, Bytes* out) {
    auto in = Input::memory(jpeg, KAVROFENK_OPT_AC_SKIP_TABLES);
    if (in == nullptr) return;
    Scan scan(*in);
    if (!scan.parsed()) {
        word(out, 0xFFFFFFFFu);
        return;
    }
    word(out, scan.d->frameWidth);
    word(out, scan.d->frameHeight);
    word(out, scan.d->colorSpace);
    for (int scans = 0; scans < 4; ++scans) {
        if (!scan.setup() || !scan.createSnapshotTable()) break;
        for (uint32_t row = 0; row < scan.mcuRows(); ++row) {
            for (uint32_t col = 0; col < scan.mcusPerRow(); ++col) {
                scan.at(row, col);
                int r = scan.run(fn);
                word(out, static_cast<uint32_t>(r));
                if (r == 0) break;
                const uint8_t* b = reinterpret_cast<const uint8_t*>(scan.blockStore.data());
                out->insert(out->end(), b, b + scan.d->blocksPerMcu * 128);
                for (uint32_t k = 0; k < scan.d->blocksPerMcu; ++k) word(out, scan.d->lastNonZero[k]);
            }
            McuMark m = scan.mark();
            word(out, static_cast<uint32_t>(m.consumed));
            word(out, static_cast<uint32_t>(m.bitCount));
            for (int32_t p : m.dcPred) word(out, static_cast<uint32_t>(p));
        }
        for (uint32_t r = 0; r < scan.d->snapshotRows; ++r) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(scan.d->entropyStates[r]);
            out->insert(out->end(), row, row + scan.d->snapshotsPerRow * sizeof(EntropyState));
        }
        if (scan.d->markerRecord->frameKind != 1 || !scan.nextScan()) break;
    }
}

int scanPass(JpegDecoder* d, int16_t** blocks) { return FENKJ_DecodeMcuScan(d, blocks, 0); }

// A gray stream of random entropy-coded bytes over a DC table of the standard and a
// table of short AC codes, with restart markers at random places when `restart` is
// not 0: valid and corrupt MCUs alike.
Bytes builtStream(int w, int h, int restart, uint32_t seed) {
    std::mt19937 rng(seed);
    // Header: SOI, DQT, SOF0 1 component, DHT (standard luminance), DRI, SOS.
    static const uint8_t dcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1};
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    for (int i = 0; i < 64; ++i) b.push_back(1);
    b.insert(b.end(), {0xFF, 0xC0, 0, 11, 8, uint8_t(h * 8 >> 8), uint8_t(h * 8), uint8_t(w * 8 >> 8), uint8_t(w * 8),
                       1, 1, 0x11, 0});
    b.insert(b.end(), {0xFF, 0xC4, 0, 31, 0x00});
    b.insert(b.end(), dcCounts, dcCounts + 16);
    for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(i));
    // An AC table of short codes: 00 0/1, 01 0/2, 100 EOB, 101 F/0, 110 1/1, 1110 0/3.
    b.insert(b.end(), {0xFF, 0xC4, 0, 25, 0x10, 0, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0x01, 0x02, 0x00, 0xF0, 0x11, 0x03});
    if (restart) b.insert(b.end(), {0xFF, 0xDD, 0, 4, uint8_t(restart >> 8), uint8_t(restart)});
    b.insert(b.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    // Random entropy-coded bytes (no FF), with restart markers at random places.
    int n = w * h * 6;
    for (int i = 0; i < n; ++i) {
        uint8_t v = static_cast<uint8_t>(rng() % 255);
        b.push_back(v);
        if (restart && rng() % 97 == 0) b.insert(b.end(), {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)});
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void exifRecord(const std::string& path, Bytes* out) {
    Bytes bytes = readAll(path);
    auto in = Input::memory(bytes);
    if (in == nullptr) return;
    ExifInfo* e = FENKJ_CreatExifInfo(in->ctx);
    if (e == nullptr) return;
    for (const char* s : {e->make, e->model, e->software, e->copyright, e->dateTimeOriginal, e->dateTimeDigitized})
        if (s != nullptr) out->insert(out->end(), s, s + std::strlen(s) + 1);
    for (uint32_t v : {e->orientation, e->xResolution.num, e->xResolution.den, e->isoSpeed, e->fNumber.num,
                       e->thumbnail.found, e->thumbnail.offset, e->thumbnail.size, e->thumbnail.width})
        word(out, v);
    if (e->thumbnail.data != nullptr) out->insert(out->end(), e->thumbnail.data, e->thumbnail.data + e->thumbnail.size);
    if (e->gps != nullptr) {
        for (const ExifRational& r : e->gps->latitude) word(out, r.num), word(out, r.den);
        out->insert(out->end(), e->gps->dateStamp, e->gps->dateStamp + 11);
    }
    FENKJ_DestroyExifInfo(e);
}

}  // namespace

KAVRO_DIGEST_CASE(jpegBuiltStreams, "jpeg/entropy-built-streams") {
    for (int restart : {0, 3, 16}) {
        Bytes jpeg = builtStream(13, 5, restart, 77u + static_cast<uint32_t>(restart));
        decodeInto(jpeg, FENKJ_DecodeMcu, out);
        decodeInto(jpeg, FENKJ_SkipMcu, out);
        decodeInto(jpeg, scanPass, out);
    }
    return true;
}

KAVRO_DIGEST_CASE(jpegCorpusCoefficients, "jpeg/entropy-corpus") {
    const char* corpus = KAVRO_DIGEST_CORPUS_DIR;
    for (const char* name : {"bench-tower.jpg", "restarts.jpg", "ljt-testorig.jpg", "mozilla-jpg-size-33x33.jpg",
                             "grayscale_16x24_sampling2x2.jpg", "ycck.jpg"}) {
        Bytes jpeg = readAll(std::string(corpus) + "/jpeg/" + name);
        if (jpeg.empty()) continue;
        decodeInto(jpeg, FENKJ_DecodeMcu, out);
        decodeInto(jpeg, scanPass, out);
    }
    return true;
}

KAVRO_DIGEST_CASE(jpegExifFixtures, "jpeg/exif-fixtures") {
    for (const char* name : {"exif_intel.jpg", "exif_motorola.jpg", "exif_plain.jpg"})
        exifRecord(std::string(KAVRO_DIGEST_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, out);
    return !out->empty();
}
