#include "tests/jpeg/support/libjpeg_oracle.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace kavro_jpeg_test {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void onMessage(j_common_ptr) {}

// Errors end the call (through the jump); warnings are not printed.
jpeg_error_mgr* quietErrors(ErrorManager* err) {
    jpeg_error_mgr* e = jpeg_std_error(&err->pub);
    err->pub.error_exit = onError;
    err->pub.output_message = onMessage;
    return e;
}

}  // namespace

OracleHeader oracleHeader(const std::vector<uint8_t>& jpeg) {
    OracleHeader out;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = quietErrors(&err);
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            out.ok = true;
            out.width = static_cast<int>(cinfo.image_width);
            out.height = static_cast<int>(cinfo.image_height);
            out.components = cinfo.num_components;
            for (int c = 0; c < cinfo.num_components && c < 4; ++c) {
                out.id[c] = cinfo.comp_info[c].component_id;
                out.h[c] = cinfo.comp_info[c].h_samp_factor;
                out.v[c] = cinfo.comp_info[c].v_samp_factor;
                out.tq[c] = cinfo.comp_info[c].quant_tbl_no;
            }
            for (int t = 0; t < 4; ++t) {
                if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
                out.hasQuant[t] = true;
                for (int k = 0; k < 64; ++k) out.quant[t][k] = cinfo.quant_tbl_ptrs[t]->quantval[k];
            }
            out.restartInterval = cinfo.restart_interval;
            out.colorSpace = cinfo.jpeg_color_space;
            out.progressive = cinfo.progressive_mode != 0;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return out;
}

bool oracleCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = quietErrors(&err);
    jpeg_create_decompress(&cinfo);
    bool ok = false;
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
            for (int c = 0; c < cinfo.num_components && c < out->components; ++c) {
                jpeg_component_info* ci = &cinfo.comp_info[c];
                for (JDIMENSION row = 0; row < ci->height_in_blocks && row < out->blocksHigh[c]; ++row) {
                    JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(
                        reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
                    for (JDIMENSION col = 0; col < ci->width_in_blocks && col < out->blocksWide[c]; ++col)
                        for (int k = 0; k < 64; ++k) out->block(c, row, col)[k] = rows[0][col][k];
                }
            }
            ok = true;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

std::vector<uint8_t> encode(const EncodeSpec& layout) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = quietErrors(&err);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> result;
    std::vector<JSAMPLE> row(static_cast<size_t>(layout.width) * layout.components);
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump) == 0) {
        jpeg_mem_dest(&cinfo, &mem, &size);
        cinfo.image_width = static_cast<JDIMENSION>(layout.width);
        cinfo.image_height = static_cast<JDIMENSION>(layout.height);
        cinfo.input_components = layout.components;
        cinfo.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, layout.quality, TRUE);
        for (int c = 0; c < layout.components; ++c) {
            cinfo.comp_info[c].h_samp_factor = layout.h[c];
            cinfo.comp_info[c].v_samp_factor = layout.v[c];
        }
        cinfo.restart_interval = layout.restartInterval;
        cinfo.restart_in_rows = layout.restartRows;
        cinfo.optimize_coding = layout.optimize ? TRUE : FALSE;
        jpeg_scan_info scans[3];
        if (layout.scanPerComponent) {
            for (int c = 0; c < layout.components; ++c) {
                scans[c].comps_in_scan = 1;
                scans[c].component_index[0] = c;
                scans[c].Ss = 0;
                scans[c].Se = 63;
                scans[c].Ah = 0;
                scans[c].Al = 0;
            }
            cinfo.scan_info = scans;
            cinfo.num_scans = layout.components;
        }
        jpeg_start_compress(&cinfo, TRUE);
        uint32_t x = layout.seed * 2654435761u + 1;
        for (int y = 0; y < layout.height; ++y) {
            for (int i = 0; i < layout.width; ++i)
                for (int c = 0; c < layout.components; ++c) {
                    x = x * 1103515245u + 12345u;
                    int noise = layout.noise ? static_cast<int>((x >> 16) % (2 * layout.noise + 1)) - layout.noise : 0;
                    int v = ((i * (3 + c) + y * (5 - c)) & 255) / 2 + 64 + noise;
                    row[static_cast<size_t>(i) * layout.components + c] =
                        static_cast<JSAMPLE>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        result.assign(mem, mem + size);
    }
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return result;
}

}  // namespace kavro_jpeg_test
