// Helpers shared by the benchmark programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct jpeg_decompress_struct;

namespace kavro_bench {

// Corpus folder, or "" when absent.
std::string corpusDir();
bool readFile(const std::string& path, std::vector<uint8_t>* out);

// Runs `fn` repeatedly for at least `minSeconds` (and at least `minRuns` times)
// and returns the best (smallest) wall time of one run, in seconds.
double bestSeconds(const std::function<void()>& fn, double minSeconds = 1.0, int minRuns = 3);

// This program's own path, for starting it again as a child.
std::string selfPath();
// Runs this program as a child with `arguments` and without JSIMD_FORCENONE (so that
// libjpeg-turbo uses its SIMD code there), and reads the seconds it prints; 0 on failure.
double simdChildSeconds(const std::string& arguments);

// Peak resident set size of this process so far, in KiB.
long peakRssKiB();
// A size field of /proc/self/status ("VmRSS", "VmHWM"), in KiB; -1 when absent.
long statusKiB(const char* field);

// libjpeg-turbo started (header read, jpeg_start_decompress done) at 1/denom for RGBA
// (its extended colour space), accurate integer IDCT, no fancy upsampling, from
// memory or (when `memory` is null) from a stdio file; `body` reads what it needs and
// the decode then ends with jpeg_abort_decompress (nothing further is decoded).
// False when libjpeg-turbo reports an error.
bool withLibjpegRgba(const std::vector<uint8_t>* memory, FILE* file, int denom,
                     const std::function<void(jpeg_decompress_struct*)>& body);

// libjpeg-turbo's whole decode to RGBA, set up as above.
bool libjpegRgba(const std::vector<uint8_t>* memory, FILE* file, std::vector<uint8_t>* out, int* w, int* h,
                 int denom = 1);

// Prints one result row: "| name | value | unit |" in a Markdown table.
void row(const std::string& name, double value, const std::string& unit);

}  // namespace kavro_bench
