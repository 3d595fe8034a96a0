// JPEG entropy decoding benchmark: every MCU of the corpus's bench-large_image.jpg
// and bench-tower.jpg entropy-decoded into coefficient blocks (header parse and scan
// set-up included), ours against libjpeg-turbo's jpeg_read_coefficients, in the same
// run. Reports milliseconds per image, MCUs per second and the speed ratio.
#include "bench_support.h"

#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"

#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kavro_jpeg_test;

namespace {

// Ours: header, scan set-up, then every MCU through FENKJ_DecodeMcu.
size_t decodeOurs(const std::vector<uint8_t>& bytes) {
    auto in = Input::memory(bytes);
    Scan scan(*in);
    if (!scan.setup()) return 0;
    return scan.decodeAll(FENKJ_DecodeMcu, nullptr);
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

int main() {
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
        if (mcus == 0 || !decodeLibjpeg(bytes)) {
            std::printf("%s: decode failed\n", name);
            return 1;
        }
        double ours = kavro_bench::bestSeconds([&] { decodeOurs(bytes); }, 2.0, 10);
        double theirs = kavro_bench::bestSeconds([&] { decodeLibjpeg(bytes); }, 2.0, 10);
        oursTotal += ours;
        theirsTotal += theirs;
        std::string n(name);
        kavro_bench::row(n + ": ours", ours * 1e3, "ms");
        kavro_bench::row(n + ": libjpeg-turbo jpeg_read_coefficients", theirs * 1e3, "ms");
        kavro_bench::row(n + ": ours, MCUs per second", mcus / ours / 1e6, "M/s");
        kavro_bench::row(n + ": speed ratio (libjpeg-turbo time / ours)", theirs / ours, "x");
    }
    if (oursTotal > 0) kavro_bench::row("both images: speed ratio (libjpeg-turbo time / ours)", theirsTotal / oursTotal, "x");
    return 0;
}
