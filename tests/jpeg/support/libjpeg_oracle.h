// libjpeg-turbo as an independent oracle of the JPEG decoder's tests: header fields,
// coefficient blocks and test images written with chosen sampling, restart intervals
// and tables; its inverse-DCT kernels called directly on one block (they read only the
// component's multiplier table and the decompressor's clamp table, so a zeroed
// decompressor with those two fields set is enough); and whole decodes into raw
// planes or pictures.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tests/jpeg/support/output_harness.h"
#include "tests/jpeg/support/scan_harness.h"

namespace kavro_jpeg_test {

struct OracleHeader {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    int id[4] = {}, h[4] = {}, v[4] = {}, tq[4] = {};
    bool hasQuant[4] = {};
    uint16_t quant[4][64] = {};  // natural order
    unsigned restartInterval = 0;
    int colorSpace = 0;          // libjpeg's J_COLOR_SPACE (1 gray .. 5 YCCK)
    bool progressive = false;
};

OracleHeader oracleHeader(const std::vector<uint8_t>& jpeg);

// The coefficient blocks libjpeg-turbo decodes, into planes shaped like `out` (which
// the caller shapes from our decoder state). False when libjpeg-turbo refuses.
bool oracleCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out);

struct EncodeSpec {
    int width = 64, height = 64;
    int components = 3;          // 1 gray or 3 YCbCr
    int h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    int quality = 90;
    unsigned restartInterval = 0;  // in MCUs
    int restartRows = 0;           // in MCU rows
    bool optimize = false;         // image-specific Huffman tables
    int noise = 40;                // amplitude of pseudo-random detail
    bool scanPerComponent = false; // a sequential scan for each component
    uint32_t seed = 1;
};

std::vector<uint8_t> encode(const EncodeSpec& layout);

// libjpeg errors end in a longjmp to `jump` (set with setjmp before any call) and
// print nothing.
struct JpegErrorExit {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// The error manager for a compress or decompress struct; installErrorExit sets it.
jpeg_error_mgr* quietErrors(JpegErrorExit* err);
void installErrorExit(jpeg_decompress_struct* cinfo, JpegErrorExit* err);

// Runs body(cinfo) on a decompressor whose source `source(cinfo)` sets, its header
// read, then destroys the decompressor. A libjpeg error ends the body (the jump
// comes back here) and gives false; otherwise the body's result.
template <class Source, class Body>
bool withDecompressor(Source&& source, Body&& body) {
    jpeg_decompress_struct cinfo;
    JpegErrorExit err;
    installErrorExit(&cinfo, &err);
    jpeg_create_decompress(&cinfo);
    volatile bool ok = false;
    if (setjmp(err.jump) == 0) {
        source(&cinfo);
        ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && body(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// The same over `jpeg` in memory, or over the file at `path` (false when it does not
// open).
template <class Body>
bool withMemoryDecompressor(const std::vector<uint8_t>& jpeg, Body&& body) {
    return withDecompressor(
        [&](jpeg_decompress_struct* cinfo) {
            jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        },
        body);
}
template <class Body>
bool withFileDecompressor(const std::string& path, Body&& body) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool ok = withDecompressor([f](jpeg_decompress_struct* cinfo) { jpeg_stdio_src(cinfo, f); }, body);
    std::fclose(f);
    return ok;
}

// Runs body(cinfo) on a compressor writing to memory, then destroys it: the bytes
// written, or none when a libjpeg error ended the body or the body returned false.
template <class Body>
std::vector<uint8_t> withMemoryCompressor(Body&& body) {
    jpeg_compress_struct cinfo;
    JpegErrorExit err;
    cinfo.err = quietErrors(&err);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> bytes;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_dest(&cinfo, &mem, &size);
        if (body(&cinfo)) bytes.assign(mem, mem + size);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return bytes;
}

// The picture libjpeg-turbo decodes with the accurate integer IDCT and no fancy
// upsampling, scaled by num / denom: *w x *h pixels of *comps bytes (RGB or gray; a
// three-component image as its YCbCr samples when keepYcc).
bool decodeScanlines(const std::vector<uint8_t>& jpeg, int num, int denom, bool keepYcc, std::vector<uint8_t>* px,
                     int* w, int* h, int* comps);

enum class OracleKernel { kIslow, k4x4, k2x2, k1x1 };

class IdctOracle {
public:
    // range: the clamp table pointer (256 bytes into a 1408-byte RangeLimitTbl block).
    explicit IdctOracle(uint8_t* range);
    // Writes the kernel's cell into rows at col, with mult as the quantiser values.
    void run(OracleKernel kernel, const int32_t* mult, const int16_t* coef, uint8_t** rows, unsigned col);
    // The same in two steps: the multipliers once, then any number of blocks.
    void prepare(const int32_t* mult);
    void runPrepared(OracleKernel kernel, const int16_t* coef, uint8_t** rows, unsigned col);

private:
    jpeg_decompress_struct cinfo_;
    jpeg_component_info comp_;
    bool shortMultipliers_;
    alignas(16) unsigned char table_[64 * sizeof(int32_t)];
};

// The quantised coefficient blocks of one component of a JPEG file and its
// quantisation table (natural order), read with jpeg_read_coefficients.
struct ComponentBlocks {
    int32_t quant[64];
    std::vector<int16_t> coefficients; // 64 per block
};
bool readCoefficientBlocks(const std::string& path, std::vector<ComponentBlocks>* out, size_t maxBlocks);

// A gray or YCbCr image decoded by libjpeg-turbo with the accurate integer IDCT and
// no fancy upsampling: its raw component planes, or its RGB (gray) picture.
struct Decoded {
    int w = 0, h = 0, comps = 0;
    uint8_t hs[3] = {1, 1, 1}, vs[3] = {1, 1, 1};
    std::vector<jpeg_output_test::Plane> planes;    // raw component planes
    std::vector<uint8_t> pixels;  // RGB or gray, w x h
};

// raw: the planes; otherwise the picture. False for other images, images above
// maxPixels, or sampling factors that do not divide the largest.
bool decodeWithLibjpeg(const std::string& path, bool raw, long maxPixels, Decoded* out);

// The output-stage set-up of a decoded image at full size in a format.
jpeg_output_test::StageSetup stageSetupFor(const Decoded& img, uint32_t format);

}  // namespace kavro_jpeg_test
