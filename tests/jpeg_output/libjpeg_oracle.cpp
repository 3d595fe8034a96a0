/*
 * Gives the tests reference results from libjpeg: single blocks through its inverse-DCT kernels,
 * and the quantised coefficients of a file. The IdctOracle constructor first finds out the
 * library's multiplier width by running a probe block, and run() then writes its table in that
 * width. File reading relies on installErrorExit, whose handler jumps back to the caller's setjmp
 * instead of ending the process.
 */
#include "tests/jpeg_output/libjpeg_oracle.h"

#include <csetjmp>
#include <cstring>

extern "C" {
// The public jpeglib.h does not declare these kernels. With C linkage the linker cannot detect a
// wrong parameter list, so these must match the library's own.
void jpeg_idct_islow(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_4x4(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_2x2(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_1x1(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
}

namespace jpeg_output_test {

namespace {

using Fn = void (*)(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);

Fn kernelOf(OracleKernel k) {
    switch (k) {
        case OracleKernel::kIslow: return jpeg_idct_islow;
        case OracleKernel::k4x4: return jpeg_idct_4x4;
        case OracleKernel::k2x2: return jpeg_idct_2x2;
        case OracleKernel::k1x1: break;
    }
    return jpeg_idct_1x1;
}

// The cast holds because `mgr` is the first member of JpegErrorExit. libjpeg requires that this
// handler does not return.
void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrorExit*>(cinfo->err)->jump, 1); }

}  // namespace

void installErrorExit(jpeg_decompress_struct* cinfo, JpegErrorExit* err) {
    // jpeg_std_error fills in the whole handler table, so the two overrides must come after it.
    cinfo->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = onError;
    err->mgr.output_message = [](j_common_ptr) {};
}

IdctOracle::IdctOracle(uint8_t* range) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    std::memset(&comp_, 0, sizeof comp_);
    cinfo_.sample_range_limit = range;
    comp_.dct_table = table_;
    // The library is built with 16-bit or 32-bit multipliers. Written as 16-bit
    // words, a multiplier of the first AC coefficient only takes effect when the
    // library reads 16-bit words (as 32-bit words it lands in an entry that is 0).
    shortMultipliers_ = true;
    // A multiplier of 16 and a coefficient of 100 give a horizontal AC term of 1600, so the ends
    // of a row differ. If the multiplier is misplaced, it meets a zero coefficient and the block
    // stays flat.
    int32_t probe[64] = {0, 16};
    int16_t coef[64] = {0, 100};
    uint8_t cells[8][8];
    uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = cells[r];
    run(OracleKernel::kIslow, probe, coef, rows, 0);
    shortMultipliers_ = cells[0][0] != cells[0][7];
}

void IdctOracle::run(OracleKernel kernel, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                     unsigned col) {
    for (int i = 0; i < 64; ++i) {
        if (shortMultipliers_) {
            int16_t v = static_cast<int16_t>(mult[i]);
            std::memcpy(table_ + 2 * i, &v, 2);
        } else {
            std::memcpy(table_ + 4 * i, &mult[i], 4);
        }
    }
    JCOEF block[64];
    // The kernels take a non-const block, so they work on a copy of the caller's coefficients.
    for (int i = 0; i < 64; ++i) block[i] = coef[i];
    kernelOf(kernel)(&cinfo_, &comp_, block, rows, col);
}

bool readCoefficientBlocks(const std::string& path, std::vector<ComponentBlocks>* out, size_t maxBlocks) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    JpegErrorExit err;
    installErrorExit(&cinfo, &err);
    // A libjpeg error in the calls below resumes here. `out` may then be partly filled, so its
    // contents count only when the function returns true.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* planes = jpeg_read_coefficients(&cinfo);
    out->clear();
    for (int c = 0; c < cinfo.num_components; ++c) {
        jpeg_component_info* comp = &cinfo.comp_info[c];
        ComponentBlocks blocks;
        // Components without a table are left out, so positions in `out` can differ from component
        // numbers.
        if (comp->quant_table == nullptr) continue;
        for (int i = 0; i < 64; ++i) blocks.quant[i] = comp->quant_table->quantval[i];
        // The limit is tested between rows and a started row is finished: with maxBlocks 100 and
        // 40 blocks per row, 120 are stored.
        for (JDIMENSION row = 0; row < comp->height_in_blocks && blocks.coefficients.size() < 64 * maxBlocks;
             ++row) {
            // Fetches one block row for reading; FALSE means it will not be modified.
            JBLOCKARRAY rowBlocks =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), planes[c], row, 1, FALSE);
            for (JDIMENSION b = 0; b < comp->width_in_blocks; ++b)
                for (int i = 0; i < 64; ++i) blocks.coefficients.push_back(rowBlocks[0][b][i]);
        }
        out->push_back(std::move(blocks));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

}  // namespace jpeg_output_test
