// JPEG entropy decoding benchmark: every MCU of the corpus's bench-large_image.jpg
// and bench-tower.jpg entropy-decoded into coefficient blocks (header parse and scan
// set-up included), ours against libjpeg-turbo's jpeg_read_coefficients, in the same
// run. Reports milliseconds per image, MCUs per second and the speed ratio; then the
// reduced decoders of the 1/2, 1/4 and 1/8 scales over the same MCUs (entropy side
// only, no transform), for where a scaled decode's time goes.
#include "bench_support.h"

#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/scaled_run.h"

#include <kavrofenk.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kavro_jpeg_test;

namespace {

// Ours: header, scan set-up, then every MCU through `fn` (FENKJ_DecodeMcu, or a
// reduced decoder with the skip tables built).
size_t decodeOurs(const std::vector<uint8_t>& bytes, McuDecodeFn fn = FENKJ_DecodeMcu, uint32_t options = 0) {
    auto in = Input::memory(bytes, options);
    Scan scan(*in);
    if (!scan.setup()) return 0;
    return scan.decodeAll(fn, nullptr);
}

// Ours through the runs of a reduced decoder: each MCU row's columns in one call,
// each MCU's blocks cleared after it (as the row loops do).
size_t decodeRuns(const std::vector<uint8_t>& bytes, McuDecodeFn fn) {
    auto in = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
    Scan scan(*in);
    if (!scan.setup()) return 0;
    JpegDecoder* d = scan.d;
    const size_t bytesPerMcu = static_cast<size_t>(d->blocksPerMcu) * 64 * sizeof(int16_t);
    std::memset(scan.blockStore.data(), 0, bytesPerMcu);
    auto consume = [&](uint32_t) { std::memset(scan.blockStore.data(), 0, bytesPerMcu); };
    size_t count = 0;
    for (uint32_t row = 0; row < d->mcuRows; ++row) {
        scan.at(row, 0);
        const uint32_t c = kavro_entropy::runReducedMcus(d, fn, scan.blocks, 0, d->mcusPerRow, consume);
        count += c;
        if (c < d->mcusPerRow) return count;
    }
    return count;
}

// libjpeg-turbo: header and jpeg_read_coefficients (the whole image's blocks).
bool decodeLibjpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    bool ok = arrays != nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

}  // namespace

// KAVRO_ENTROPY_BENCH_ONLY=1/4 (or 1/1, 1/2, 1/8): only that MCU decoder is timed, in
// short runs, so that many alternating runs of two builds fit in a little time.
int main() {
    const char* only = std::getenv("KAVRO_ENTROPY_BENCH_ONLY");
    std::string dir = kavro_bench::corpusDir();
    if (dir.empty()) {
        std::printf("corpus absent: nothing to measure\n");
        return 0;
    }
    std::printf("| %-60s | %12s | %-8s |\n", "JPEG entropy decoding", "value", "unit");
    std::printf("|%s|%s|%s|\n", std::string(62, '-').c_str(), std::string(14, '-').c_str(), std::string(10, '-').c_str());
    double oursTotal = 0, theirsTotal = 0;
    for (const char* name : {"bench-large_image.jpg", "bench-tower.jpg"}) {
        std::vector<uint8_t> bytes;
        if (!kavro_bench::readFile(dir + "/jpeg/" + name, &bytes)) continue;
        size_t mcus = decodeOurs(bytes);
        std::string n(name);
        if (only != nullptr) {
            for (const auto& [fn, scale] : {std::pair<McuDecodeFn, const char*>{FENKJ_DecodeMcu, "1/1"},
                                            {FENKJ_DecodeMcu_2to1, "1/2"},
                                            {FENKJ_DecodeMcu_4to1, "1/4"}, {FENKJ_DecodeMcu_8to1, "1/8"}})
                if (std::strcmp(only, scale) == 0)
                    kavro_bench::row(n + ": ours, " + scale + " MCU decoder",
                                     kavro_bench::bestSeconds(
                                         [&, fn = fn] { decodeOurs(bytes, fn, KAVROFENK_OPT_AC_SKIP_TABLES); }, 0.3, 10) *
                                         1e3,
                                     "ms");
            for (const auto& [fn, scale] : {std::pair<McuDecodeFn, const char*>{FENKJ_DecodeMcu_2to1, "1/2"},
                                            {FENKJ_DecodeMcu_4to1, "1/4"}, {FENKJ_DecodeMcu_8to1, "1/8"}})
                if (std::strcmp(only, scale) == 0 && decodeRuns(bytes, fn) == mcus)
                    kavro_bench::row(n + ": ours, " + scale + " runs of MCUs",
                                     kavro_bench::bestSeconds([&, fn = fn] { decodeRuns(bytes, fn); }, 0.3, 10) * 1e3,
                                     "ms");
            continue;
        }
        if (mcus == 0 || !decodeLibjpeg(bytes)) {
            std::printf("%s: decode failed\n", name);
            return 1;
        }
        double ours = kavro_bench::bestSeconds([&] { decodeOurs(bytes); }, 2.0, 10);
        double theirs = kavro_bench::bestSeconds([&] { decodeLibjpeg(bytes); }, 2.0, 10);
        oursTotal += ours;
        theirsTotal += theirs;
        kavro_bench::row(n + ": ours", ours * 1e3, "ms");
        kavro_bench::row(n + ": libjpeg-turbo jpeg_read_coefficients", theirs * 1e3, "ms");
        kavro_bench::row(n + ": ours, MCUs per second", mcus / ours / 1e6, "M/s");
        kavro_bench::row(n + ": speed ratio (libjpeg-turbo time / ours)", theirs / ours, "x");
        const struct {
            McuDecodeFn fn;
            const char* scale;
        } reduced[] = {{FENKJ_DecodeMcu_2to1, "1/2"}, {FENKJ_DecodeMcu_4to1, "1/4"}, {FENKJ_DecodeMcu_8to1, "1/8"}};
        for (const auto& r : reduced) {
            if (decodeOurs(bytes, r.fn, KAVROFENK_OPT_AC_SKIP_TABLES) != mcus) {
                std::printf("%s: %s decode failed\n", name, r.scale);
                return 1;
            }
            const double t =
                kavro_bench::bestSeconds([&] { decodeOurs(bytes, r.fn, KAVROFENK_OPT_AC_SKIP_TABLES); }, 1.0, 10);
            kavro_bench::row(n + ": ours, " + r.scale + " MCU decoder", t * 1e3, "ms");
        }
    }
    if (oursTotal > 0) kavro_bench::row("both images: speed ratio (libjpeg-turbo time / ours)", theirsTotal / oursTotal, "x");
    return 0;
}
