// The inverse DCT and the output stage against libjpeg-turbo's scalar build
// (JSIMD_FORCENONE=1, accurate integer IDCT, no fancy upsampling):
//  - the IDCT kernels, block for block on the blocks of the benchmark images;
//  - the output stage at full size (upsampling, colour conversion, writing RGBA8888)
//    against libjpeg-turbo's decode to RGBA minus its decode to raw planes;
//  - the four-point resampler from 2268 x 1512 to 1600 x 1067 against the same rule
//    written plainly over libjpeg-turbo's RGBA output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "bench_support.h"
#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/jpeg/support/output_harness.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "jpeg/output/output.h"

using namespace jpeg_output_test;
using namespace kavro_jpeg_test;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// libjpeg-turbo's decode of a file in memory, to raw planes or to RGBA.
void libjpegDecode(const std::vector<uint8_t>& file, bool raw, std::vector<uint8_t>* out) {
    // The raw and RGBA paths share the parse, entropy decoding and inverse DCT, so the caller can
    // subtract one time from the other to isolate upsampling, colour conversion and the writing of
    // pixels.
    jpeg_decompress_struct cinfo;
    JpegErrorExit err;
    installErrorExit(&cinfo, &err);
    // A libjpeg error jumps back here and the function returns without a status; the caller only
    // sees a shorter time.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // These settings must sit between the header read, which resets them to defaults, and
    // jpeg_start_decompress, which acts on them.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    if (raw) {
        cinfo.raw_data_out = TRUE;
        jpeg_start_decompress(&cinfo);
        std::vector<std::vector<uint8_t>> rows[3];
        std::vector<JSAMPROW> ptrs[3];
        JSAMPARRAY arrays[3];
        for (int c = 0; c < cinfo.num_components; ++c) {
            // One call delivers a whole row of MCUs, so each component needs 8 rows per vertical
            // sampling step: at 4:2:0 that is 16 for luma and 8 for each chroma plane. Widths are
            // rounded up to whole blocks.
            int n = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
            rows[c].assign(n, std::vector<uint8_t>(cinfo.comp_info[c].width_in_blocks * DCTSIZE));
            // The pointers refer into `rows`, which must not be resized from here on. Every call
            // overwrites the same buffers and `out` is never touched, which is why a raw decode
            // may be given a null `out`.
            for (int i = 0; i < n; ++i) ptrs[c].push_back(rows[c][i].data());
            arrays[c] = ptrs[c].data();
        }
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_raw_data(&cinfo, arrays, cinfo.max_v_samp_factor * DCTSIZE);
    } else {
        // Four bytes a pixel, the same layout that plainResize reads later.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        size_t stride = 4 * static_cast<size_t>(cinfo.output_width);
        out->resize(stride * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out->data() + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Smallest of `reps` results. `fn` returns the seconds it measured itself, so set-up done before
// it starts its clock is not counted.
template <class Fn>
double best(int reps, Fn fn) {
    double b = 1e300;
    for (int i = 0; i < reps; ++i) {
        double s = fn();
        if (s < b) b = s;
    }
    return b;
}

void benchIdct(const std::string& path) {
    std::vector<ComponentBlocks> comps;
    if (!readCoefficientBlocks(path, &comps, 1u << 20)) return;
    alignas(16) uint8_t rangeBlock[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(rangeBlock);
    uint8_t* range = rangeBlock + FENKJ_RANGE_TABLE_OFFSET;
    IdctOracle oracle(range);
    // Every block is written over the same 8x8 cell, so the loops measure the kernels and not the
    // filling of a large picture.
    uint8_t cell[8][8];
    uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = cell[r];
    struct K {
        const char* name;
        IdctKernel ours;
        OracleKernel theirs;
    };
    const K kernels[] = {{"8x8 accurate", FENKJ_DoIdct_islow, OracleKernel::kIslow},
                         {"4x4", FENKJ_DoIdct_4x4, OracleKernel::k4x4},
                         {"2x2", FENKJ_DoIdct_2x2, OracleKernel::k2x2},
                         {"1x1", FENKJ_DoIdct_1x1, OracleKernel::k1x1}};
    size_t blocks = 0;
    for (const auto& c : comps) blocks += c.coefficients.size() / 64;
    unsigned sink = 0;
    for (const K& k : kernels) {
        double ours = best(5, [&] {
            auto t0 = clock_type::now();
            for (const auto& c : comps)
                for (size_t b = 0; b < c.coefficients.size(); b += 64) {
                    // Our kernel gets a pointer 128 entries past `range`, while the oracle was
                    // built on `range` itself; the two bases are not interchangeable.
                    k.ours(range + 128, c.quant, &c.coefficients[b], rows, 0);
                    // The top left sample is written by every kernel size, down to 1x1, so it
                    // serves as the result to keep alive.
                    sink += cell[0][0];
                }
            return seconds(t0);
        });
        double theirs = best(5, [&] {
            auto t0 = clock_type::now();
            for (const auto& c : comps) {
                // Preparation for a quantisation table happens once per component inside the timed
                // part, and its cost is spread over that component's blocks.
                oracle.prepare(c.quant);
                for (size_t b = 0; b < c.coefficients.size(); b += 64) {
                    oracle.runPrepared(k.theirs, &c.coefficients[b], rows, 0);
                    sink += cell[0][0];
                }
            }
            return seconds(t0);
        });
        std::string base = path.substr(path.rfind('/') + 1) + " IDCT " + k.name;
        kavro_bench::row(base + " ours", blocks / ours / 1e6, "Mblock/s");
        kavro_bench::row(base + " libjpeg-turbo", blocks / theirs / 1e6, "Mblock/s");
        // Dividing the times gives the ratio of the rates: 0.04 s for theirs and 0.02 s for ours
        // print 2.0, so above 1 ours is faster.
        kavro_bench::row(base + " speed ratio (ours / theirs)", theirs / ours, "x");
    }
    // Reading `sink` makes the decoded samples observable, so the compiler cannot drop the timed
    // loops.
    if (sink == 1) std::printf(" ");
}

// The four-point rule over an RGBA picture, written plainly.
void plainResize(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>* dst, int tw, int th) {
    dst->resize(4 * static_cast<size_t>(tw) * th);
    std::vector<int> xa(tw), xb(tw);
    for (int k = 0; k < tw; ++k) {
        // Sample columns at a quarter and three quarters of each target pixel's span. From 2268 to
        // 1600, k = 0 gives 567 / 1600 = 0 and 1701 / 1600 = 1; k = 1599 gives 2266 and 2267, the
        // last source column. The index stays below `sw`, and the 64-bit product keeps k * sw from
        // overflowing.
        xa[k] = static_cast<int>(((sw >> 2) + static_cast<int64_t>(k) * sw) / tw);
        xb[k] = static_cast<int>((((3 * sw) >> 2) + static_cast<int64_t>(k) * sw) / tw);
    }
    for (int j = 0; j < th; ++j) {
        // The same rule for rows: from 1512 to 1067, j = 0 reads rows 378 / 1067 = 0 and 1134 /
        // 1067 = 1.
        const uint8_t* r1 = &src[4 * static_cast<size_t>(sw) * (((sh >> 2) + static_cast<int64_t>(j) * sh) / th)];
        const uint8_t* r2 = &src[4 * static_cast<size_t>(sw) * ((((3 * sh) >> 2) + static_cast<int64_t>(j) * sh) / th)];
        uint8_t* out = &(*dst)[4 * static_cast<size_t>(tw) * j];
        for (int k = 0; k < tw; ++k)
            for (int c = 0; c < 4; ++c)
                out[4 * k + c] = static_cast<uint8_t>(
                    (r1[4 * xa[k] + c] + r1[4 * xb[k] + c] + r2[4 * xa[k] + c] + r2[4 * xb[k] + c]) >> 2);
    }
}

// The output stage's time over the planes; with `skip`, the rows are consumed
// without output (what the harness's own feeding of rows costs).
double runStage(const Decoded& img, int outW, int outH, ColorDriverFn driver, bool skip = false) {
    return best(15, [&] {
        // The stage and harness are built afresh for each repetition, before the clock starts;
        // only hs.run is timed.
        StageSetup s = stageSetupFor(img, 7);
        s.outW = s.reqW = outW;
        s.outH = s.reqH = outH;
        s.driver = driver;
        Harness hs(s);
        if (skip) {
            hs.decoder()->regionRecording = 1;
            hs.decoder()->driverRepeat = 0;
        }
        auto t0 = clock_type::now();
        hs.run(img.planes);
        return seconds(t0);
    });
}

void benchOutput(const std::string& path, bool resize) {
    std::vector<uint8_t> file;
    Decoded img;
    if (!kavro_bench::readFile(path, &file) || !decodeWithLibjpeg(path, true, 1L << 30, &img)) return;
    std::string name = path.substr(path.rfind('/') + 1);
    double mp = img.w * static_cast<double>(img.h) / 1e6;
    std::vector<uint8_t> rgba;
    // The minimum of 15 runs, as for the full decode below, so that the subtraction compares like
    // with like.
    double raw = best(15, [&] {
        auto t0 = clock_type::now();
        libjpegDecode(file, true, nullptr);
        return seconds(t0);
    });
    double full = best(15, [&] {
        auto t0 = clock_type::now();
        // `rgba` keeps the last decoded picture, which is the source for the plain resize further
        // down.
        libjpegDecode(file, false, &rgba);
        return seconds(t0);
    });
    double theirs = full - raw;
    double feed = runStage(img, img.w, img.h, nullptr, true);
    // The harness's own cost is removed: a 9 ms run with a 1 ms feed counts as 8 ms.
    double ours = runStage(img, img.w, img.h, nullptr) - feed;
    kavro_bench::row(name + " test harness feeding the rows (subtracted)", feed * 1e3, "ms");
    kavro_bench::row(name + " full-size output stage ours", ours * 1e3, "ms");
    kavro_bench::row(name + " libjpeg-turbo RGBA decode - raw decode", theirs * 1e3, "ms");
    kavro_bench::row(name + " libjpeg-turbo whole decode to RGBA", full * 1e3, "ms");
    kavro_bench::row(name + " output stage speed ratio (ours / theirs)", theirs / ours, "x");
    kavro_bench::row(name + " output stage ours per megapixel", ours * 1e3 / mp, "ms/MP");
    if (!resize) return;
    // This keeps the shape of a 2268 x 1512 picture: 1512 * 1600 / 2268 = 1066.7, rounded to 1067.
    const int tw = 1600, th = 1067;
    // The feed time from the full-size run is reused because the same planes are fed in whatever
    // the target size.
    double oursResize = runStage(img, tw, th, FENKJ_DoYcbcrToRgb) - feed;
    std::vector<uint8_t> small;
    double plain = best(15, [&] {
        auto t0 = clock_type::now();
        plainResize(rgba, img.w, img.h, &small, tw, th);
        return seconds(t0);
    });
    kavro_bench::row(name + " to 1600x1067 four-point output stage ours", oursResize * 1e3, "ms");
    // Our stage converts and resizes in one pass, so the reference is charged for both its output
    // stage and the separate resize.
    kavro_bench::row(name + " to 1600x1067 libjpeg-turbo colour + plain resize", (theirs + plain) * 1e3, "ms");
    kavro_bench::row(name + " resize speed ratio (ours / theirs)", (theirs + plain) / oursResize, "x");
}

}  // namespace

int main() {
    // Must come before the first libjpeg-turbo call, because the library reads this variable once
    // when it sets up its SIMD support.
    setenv("JSIMD_FORCENONE", "1", 1);
    std::string corpus = kavro_bench::corpusDir();
    if (corpus.empty()) {
        std::printf("no corpus\n");
        return 0;
    }
    std::printf("| case | value | unit |\n|---|---|---|\n");
    for (const char* f : {"/jpeg/bench-large_image.jpg", "/jpeg/bench-tower.jpg"}) benchIdct(corpus + f);
    benchOutput(corpus + "/jpeg/bench-large_image.jpg", true);
    benchOutput(corpus + "/jpeg/bench-tower.jpg", false);
    benchOutput(corpus + "/jpeg/bench-tower_grayscale.jpg", false);
    benchOutput(corpus + "/jpeg/mjpeg.jpg", false);
    return 0;
}
