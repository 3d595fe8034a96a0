// Full-size decoding of 12-megapixel RGB and CMYK JPEGs (written here with
// libjpeg-turbo, 4000 x 3000, 4:4:4) to RGBA8888, ours against libjpeg-turbo in the
// same run: its scalar build (JSIMD_FORCENONE=1, accurate integer IDCT, no fancy
// upsampling) in this process and its SIMD build in a child process. For RGB it
// decodes straight to RGBA; for CMYK it decodes to CMYK and the same conversion to
// RGBA (floor(c k / 255)) is done here.
#include "bench_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// libjpeg passes callbacks a pointer to pub only. Since pub is the first member, onError can cast
// that pointer back and reach the jump buffer.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg requires that error_exit not return. The jump makes setjmp in theirs return 1, which
// skips the rest of the decode and leaves ok false.
void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

constexpr int kWidth = 4000, kHeight = 3000;

// A photo-like picture: smooth fields with fine detail, 3 or 4 components.
std::vector<uint8_t> write(bool cmyk) {
    const int comps = cmyk ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * comps);
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size, libjpeg allocates the output and may replace it as it
    // grows. buf and size are final only after jpeg_finish_compress, and the caller then has to
    // free the buffer.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = comps;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    // The defaults would store RGB input as YCbCr. This call has to follow them; it keeps the
    // components as RGB, each at full resolution.
    jpeg_set_colorspace(&c, cmyk ? JCS_CMYK : JCS_RGB);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    uint32_t seed = 12345;
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < comps; ++k) {
                seed = seed * 1103515245u + 12345u;
                // Two ramps plus noise of 0 to 15. The cast below wraps modulo 256: at x = 3999, y
                // = 0, k = 0 the ramp is 7998 / 31 = 258, stored as 2 before noise. The fourth
                // CMYK component is held in 128 to 255 instead, so multiplying by it keeps about
                // half of a colour or more.
                int v = (x * (2 + k)) / 31 + (y * (5 - k)) / 23 + static_cast<int>((seed >> 16) & 15);
                row[static_cast<size_t>(x) * comps + k] = static_cast<uint8_t>(cmyk && k == 3 ? 128 + (v & 127) : v);
            }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

// libjpeg-turbo's decode to RGBA: RGB images straight to its extended RGBA, CMYK
// images to CMYK followed by the conversion.
bool theirs(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, std::vector<uint8_t>* cmykRow) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    jpeg_create_decompress(&cinfo);
    bool ok = false;
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header fills in default output settings, so these choices must come after it
        // and before jpeg_start_decompress, which acts on them.
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&cinfo);
        const size_t w = cinfo.output_width, stride = 4 * w;
        out->resize(stride * cinfo.output_height);
        cmykRow->resize(stride);
        while (cinfo.output_scanline < cinfo.output_height) {
            uint8_t* dst = out->data() + stride * cinfo.output_scanline;
            // RGB rows land directly in the output, CMYK rows in a scratch row that is converted
            // afterwards. Both take 4 bytes per pixel, so one stride serves both.
            JSAMPROW r = cmyk ? cmykRow->data() : dst;
            jpeg_read_scanlines(&cinfo, &r, 1);
            if (cmyk) {
                const uint8_t* s = cmykRow->data();
                for (size_t i = 0; i < w; ++i, s += 4, dst += 4) {
                    // k = 255 leaves a colour unchanged and k = 0 gives black. With s[0] = 200 and
                    // k = 128, 25600 / 255 truncates to 100; rounding instead of truncating would
                    // change the bytes that main compares exactly.
                    const unsigned k = s[3];
                    dst[0] = static_cast<uint8_t>(s[0] * k / 255);
                    dst[1] = static_cast<uint8_t>(s[1] * k / 255);
                    dst[2] = static_cast<uint8_t>(s[2] * k / 255);
                    dst[3] = 255;
                }
            }
        }
        jpeg_finish_decompress(&cinfo);
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// Each call creates and destroys its own context, so main's timings include both. The buffer is
// sized from the constants, not from the file's header.
bool ours(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return false;
    out->resize(4 * static_cast<size_t>(kWidth) * kHeight);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), kWidth, kHeight);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

// The process environment decides whether this times scalar or SIMD code. The buffers live outside
// the timed function, so later runs reuse their storage.
double theirsSeconds(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out, row;
    return kavro_bench::bestSeconds([&] { theirs(jpeg, &out, &row); });
}

// Prints one bare number, because simdChildSeconds in the parent parses the start of standard
// output as seconds.
int child(const char* path) {
    std::vector<uint8_t> jpeg;
    if (!kavro_bench::readFile(path, &jpeg)) return 1;
    std::printf("%.9f\n", theirsSeconds(jpeg));
    return 0;
}


}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    // Must precede the first libjpeg-turbo call, since the library settles its SIMD choice once
    // per process. The child branch returns before this, so it keeps SIMD.
    setenv("JSIMD_FORCENONE", "1", 1);
    std::printf("| %-60s | %12s | %-8s |\n|---|---:|---|\n", "case", "value", "unit");
    for (bool cmyk : {false, true}) {
        const std::vector<uint8_t> jpeg = write(cmyk);
        // mkstemp replaces the X characters in place, hence a writable array. The child is a
        // separate process and receives the picture through this file.
        char path[] = "/tmp/kavro-bench-rgb-family-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 1;
        FILE* f = fdopen(fd, "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
        const std::string name = std::string(cmyk ? "CMYK" : "RGB") + " 4000x3000 to RGBA8888";
        std::vector<uint8_t> mine, want, row;
        if (!ours(jpeg, &mine) || !theirs(jpeg, &want, &row)) {
            std::printf("| %-60s | %12s | %-8s |\n", (name + ": decode failed").c_str(), "-", "");
            unlink(path);
            continue;
        }
        if (mine != want) std::printf("| %-60s | %12s | %-8s |\n", (name + ": outputs differ").c_str(), "-", "");
        // Alternating: ours, theirs scalar, theirs SIMD, ours again.
        double a = kavro_bench::bestSeconds([&] { ours(jpeg, &mine); });
        double scalar = theirsSeconds(jpeg);
        double simd = kavro_bench::simdChildSeconds(std::string("--child '") + path + "'");
        double b = kavro_bench::bestSeconds([&] { ours(jpeg, &mine); });
        const double best = a < b ? a : b;
        unlink(path);
        kavro_bench::row(name + ": ours", 1e3 * best, "ms");
        kavro_bench::row(name + ": libjpeg-turbo scalar", 1e3 * scalar, "ms");
        // Zero means that the child gave no reading; both SIMD rows are then left out.
        if (simd > 0) kavro_bench::row(name + ": libjpeg-turbo SIMD", 1e3 * simd, "ms");
        kavro_bench::row(name + ": speed ratio vs scalar (>1 ours faster)", scalar / best, "x");
        if (simd > 0) kavro_bench::row(name + ": speed ratio vs SIMD", simd / best, "x");
    }
    kavro_bench::row("peak RSS", static_cast<double>(kavro_bench::peakRssKiB()), "KiB");
    return 0;
}
