/*
 * Times functions, reads memory figures, prints table rows and runs reference decodes with
 * libjpeg-turbo for the benchmark programs. A SIMD timing comes from running the same executable
 * again without JSIMD_FORCENONE, so a program using it must handle the child arguments and print
 * its seconds first. Reference decodes share one routine that sets up the decoder, catches library
 * errors and tears down, while a callback reads the rows.
 */
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace kavro_bench {

// Resolved here because /proc/self inside the shell command would refer to another process.
// readlink adds no terminator, so the string is built from the returned length.
std::string selfPath() {
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    return n > 0 ? std::string(resolved, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

// The arguments go to the shell as they are, so the caller must quote them. Returns 0 when the
// child cannot be started or prints no number.
double simdChildSeconds(const std::string& arguments) {
    std::string cmd = "env -u JSIMD_FORCENONE '" + selfPath() + "' " + arguments;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double s = 0;
    if (std::fscanf(p, "%lf", &s) != 1) s = 0;
    pclose(p);
    return s;
}

std::string corpusDir() {
    struct stat info;
    if (stat(KAVRO_CORPUS_DIR, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    return KAVRO_CORPUS_DIR;
}

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Stops only when both limits are met: with 0.1 s and 3 runs, a 4 ms function runs about 25 times
// and a 200 ms one 3 times.
double bestSeconds(const std::function<void()>& fn, double minSeconds, int minRuns) {
    using clock = std::chrono::steady_clock;
    double best = 1e300;
    double total = 0;
    for (int runs = 0; runs < minRuns || total < minSeconds; ++runs) {
        auto t0 = clock::now();
        fn();
        double s = std::chrono::duration<double>(clock::now() - t0).count();
        total += s;
        if (s < best) best = s;
    }
    return best;
}

// A high-water mark for the whole process so far, in KiB on Linux; child processes are not
// counted.
long peakRssKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long statusKiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon test rejects longer names that merely start with field. atol skips the padding
        // and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    }
    std::fclose(f);
    return value;
}

void row(const std::string& name, double value, const std::string& unit) {
    std::printf("| %-60s | %12.3f | %-8s |\n", name.c_str(), value, unit.c_str());
}

}  // namespace kavro_bench

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

}  // namespace

namespace kavro_bench {

// Reads from memory unless it is null, otherwise from file, which stays open. Library errors
// inside body also jump back here and give false; the jump runs no destructors, so buffers belong
// outside body.
bool withLibjpegRgba(const std::vector<uint8_t>* memory, FILE* file, int denom,
                     const std::function<void(jpeg_decompress_struct*)>& body) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    jpeg_create_decompress(&cinfo);
    bool ok = false;
    if (setjmp(err.jump) == 0) {
        if (memory != nullptr) jpeg_mem_src(&cinfo, memory->data(), static_cast<unsigned long>(memory->size()));
        else jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_RGBA;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.scale_num = 1;
        cinfo.scale_denom = static_cast<unsigned>(denom);
        jpeg_start_decompress(&cinfo);
        body(&cinfo);
        // Abort accepts a body that stopped before the last row, where jpeg_finish_decompress
        // would raise an error.
        jpeg_abort_decompress(&cinfo);
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool libjpegRgba(const std::vector<uint8_t>* memory, FILE* file, std::vector<uint8_t>* out, int* w, int* h,
                 int denom) {
    return withLibjpegRgba(memory, file, denom, [&](jpeg_decompress_struct* cinfo) {
        *w = static_cast<int>(cinfo->output_width);
        *h = static_cast<int>(cinfo->output_height);
        size_t stride = 4 * static_cast<size_t>(*w);
        out->resize(stride * *h);
        while (cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW rows[4];
            for (int i = 0; i < 4; ++i) rows[i] = out->data() + stride * (cinfo->output_scanline + i);
            // May return fewer rows than asked for, so the loop advances by output_scanline rather
            // than by 4.
            jpeg_read_scanlines(cinfo, rows, std::min<JDIMENSION>(4, cinfo->output_height - cinfo->output_scanline));
        }
        jpeg_finish_decompress(cinfo);
    });
}

}  // namespace kavro_bench
