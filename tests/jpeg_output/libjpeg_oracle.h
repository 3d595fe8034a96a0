// The inverse-DCT kernels of libjpeg-turbo, called directly on one block. They read
// only the component's multiplier table and the decompressor's clamp table, so a
// zeroed decompressor with those two fields set is enough.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <csetjmp>

#include <jpeglib.h>

namespace jpeg_output_test {

// libjpeg errors end in a longjmp to `jump` (set with setjmp before any call) and
// print nothing.
struct JpegErrorExit {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void installErrorExit(jpeg_decompress_struct* cinfo, JpegErrorExit* err);

enum class OracleKernel { kIslow, k4x4, k2x2, k1x1 };

class IdctOracle {
public:
    // range: the clamp table pointer (256 bytes into a 1408-byte RangeLimitTbl block).
    explicit IdctOracle(uint8_t* range);
    // Writes the kernel's cell into rows at col, with mult as the quantiser values.
    void run(OracleKernel kernel, const int32_t* mult, const int16_t* coef, uint8_t** rows, unsigned col);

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

}  // namespace jpeg_output_test
