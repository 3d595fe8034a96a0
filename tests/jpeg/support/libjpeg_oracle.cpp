// libjpeg-turbo as an independent oracle of the JPEG decoder's tests: header fields,
// coefficient blocks, test images written with chosen sampling, restart intervals and
// tables, its inverse-DCT kernels on single blocks, and whole decodes into raw planes
// or pictures.
#include "tests/jpeg/support/libjpeg_oracle.h"

#include <cstdio>
#include <cstring>

extern "C" {
// jpeglib.h does not declare these library-internal kernels, so the prototypes must match the
// linked library by hand; C linkage keeps their names unmangled.
void jpeg_idct_islow(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_4x4(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_2x2(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
void jpeg_idct_1x1(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);
}

namespace kavro_jpeg_test {

using jpeg_output_test::Plane;
using jpeg_output_test::StageSetup;

namespace {

using Fn = void (*)(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION);

// k1x1 leaves the switch and reaches the final return, so a value outside the enumerators also
// gets the 1x1 kernel.
Fn kernelOf(OracleKernel k) {
    switch (k) {
        case OracleKernel::kIslow: return jpeg_idct_islow;
        case OracleKernel::k4x4: return jpeg_idct_4x4;
        case OracleKernel::k2x2: return jpeg_idct_2x2;
        case OracleKernel::k1x1: break;
    }
    return jpeg_idct_1x1;
}


// The cast works because mgr is the first member of JpegErrorExit, so a pointer to it is also a
// pointer to the whole struct; keep it first. libjpeg requires error_exit not to return, and the
// jump meets that.
void onError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErrorExit*>(cinfo->err)->jump, 1); }

}  // namespace

// Errors end the call (through the jump); warnings are not printed.
jpeg_error_mgr* quietErrors(JpegErrorExit* err) {
    // jpeg_std_error fills in every handler, so the two overrides have to come after it. The
    // returned pointer points into *err, which must outlive the libjpeg struct that uses it.
    jpeg_error_mgr* e = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = onError;
    err->mgr.output_message = [](j_common_ptr) {};
    return e;
}

// Has to run before jpeg_create_decompress, which can already report errors and keeps the err
// pointer when it clears the struct.
void installErrorExit(jpeg_decompress_struct* cinfo, JpegErrorExit* err) { cinfo->err = quietErrors(err); }

OracleHeader oracleHeader(const std::vector<uint8_t>& jpeg) {
    OracleHeader out;
    withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        // Set inside the body, which runs after a successful header read, so ok stays false for a
        // stream libjpeg rejects.
        out.ok = true;
        out.width = static_cast<int>(cinfo->image_width);
        out.height = static_cast<int>(cinfo->image_height);
        out.components = cinfo->num_components;
        // The arrays hold four components, while out.components keeps the full count from the
        // header.
        for (int c = 0; c < cinfo->num_components && c < 4; ++c) {
            out.id[c] = cinfo->comp_info[c].component_id;
            out.h[c] = cinfo->comp_info[c].h_samp_factor;
            out.v[c] = cinfo->comp_info[c].v_samp_factor;
            out.tq[c] = cinfo->comp_info[c].quant_tbl_no;
        }
        for (int t = 0; t < 4; ++t) {
            // A slot is null until the stream defines its table. The header read stops at the
            // first scan, so tables defined later do not show up here.
            if (cinfo->quant_tbl_ptrs[t] == nullptr) continue;
            out.hasQuant[t] = true;
            for (int k = 0; k < 64; ++k) out.quant[t][k] = cinfo->quant_tbl_ptrs[t]->quantval[k];
        }
        out.restartInterval = cinfo->restart_interval;
        out.colorSpace = cinfo->jpeg_color_space;
        out.progressive = cinfo->progressive_mode != 0;
        return true;
    });
    return out;
}

bool oracleCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out) {
    return withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        // Entropy-decodes the whole image into libjpeg's virtual arrays, with no dequantisation or
        // inverse DCT.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
        for (int c = 0; c < cinfo->num_components && c < out->components; ++c) {
            jpeg_component_info* ci = &cinfo->comp_info[c];
            // Copies just the area that both sides have; blocks of `out` beyond libjpeg's
            // dimensions keep their former contents.
            for (JDIMENSION row = 0; row < ci->height_in_blocks && row < out->blocksHigh[c]; ++row) {
                // Asks for one block row, read-only (FALSE); the pointer should be used before the
                // next access to the same array, which may swap the row out.
                JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[c],
                                                                     row, 1, FALSE);
                for (JDIMENSION col = 0; col < ci->width_in_blocks && col < out->blocksWide[c]; ++col)
                    for (int k = 0; k < 64; ++k) out->block(c, row, col)[k] = rows[0][col][k];
            }
        }
        return true;
    });
}

bool decodeScanlines(const std::vector<uint8_t>& jpeg, int num, int denom, bool keepYcc, std::vector<uint8_t>* px,
                     int* w, int* h, int* comps) {
    return withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        // These settings go between the header read, which sets defaults, and
        // jpeg_start_decompress, which fixes the output size from them.
        cinfo->dct_method = JDCT_ISLOW;
        cinfo->do_fancy_upsampling = FALSE;
        cinfo->scale_num = static_cast<unsigned>(num);
        cinfo->scale_denom = static_cast<unsigned>(denom);
        if (keepYcc && cinfo->num_components == 3) cinfo->out_color_space = JCS_YCbCr;
        jpeg_start_decompress(cinfo);
        *w = static_cast<int>(cinfo->output_width);
        *h = static_cast<int>(cinfo->output_height);
        *comps = cinfo->output_components;
        const size_t stride = static_cast<size_t>(*w) * *comps;
        // The outputs are filled as decoding proceeds, so after a libjpeg error they may hold a
        // partial picture even though the result is false.
        px->assign(stride * *h, 0);
        while (cinfo->output_scanline < cinfo->output_height) {
            // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects
            // the next row.
            JSAMPROW row = px->data() + stride * cinfo->output_scanline;
            jpeg_read_scanlines(cinfo, &row, 1);
        }
        jpeg_finish_decompress(cinfo);
        return true;
    });
}

std::vector<uint8_t> encode(const EncodeSpec& layout) {
    // Held outside the body, so the jump out of a libjpeg error does not skip this vector's
    // destructor.
    std::vector<JSAMPLE> row(static_cast<size_t>(layout.width) * layout.components);
    return withMemoryCompressor([&](jpeg_compress_struct* cinfo) {
        cinfo->image_width = static_cast<JDIMENSION>(layout.width);
        cinfo->image_height = static_cast<JDIMENSION>(layout.height);
        cinfo->input_components = layout.components;
        cinfo->in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Derives the JPEG colour space from in_color_space, so that must be set first. It also
        // sets default sampling factors, so the ones from the spec have to be written afterwards.
        jpeg_set_defaults(cinfo);
        // TRUE limits quantiser values to 255, as baseline JPEG needs.
        jpeg_set_quality(cinfo, layout.quality, TRUE);
        for (int c = 0; c < layout.components; ++c) {
            cinfo->comp_info[c].h_samp_factor = layout.h[c];
            cinfo->comp_info[c].v_samp_factor = layout.v[c];
        }
        cinfo->restart_interval = layout.restartInterval;
        // When this is above 0, libjpeg computes the restart interval from it and the value set
        // above has no effect.
        cinfo->restart_in_rows = layout.restartRows;
        cinfo->optimize_coding = layout.optimize ? TRUE : FALSE;
        // cinfo keeps a pointer to this array, so it must live until jpeg_finish_compress. Its
        // size limits components to 3.
        jpeg_scan_info scans[3];
        if (layout.scanPerComponent) {
            for (int c = 0; c < layout.components; ++c) {
                scans[c].comps_in_scan = 1;
                scans[c].component_index[0] = c;
                // Coefficients 0 to 63 with no successive approximation make each scan a complete
                // sequential one, not a progressive step.
                scans[c].Ss = 0;
                scans[c].Se = 63;
                scans[c].Ah = 0;
                scans[c].Al = 0;
            }
            cinfo->scan_info = scans;
            cinfo->num_scans = layout.components;
        }
        jpeg_start_compress(cinfo, TRUE);
        // The generator starts from the seed alone, so equal specs give equal pixels.
        uint32_t x = layout.seed * 2654435761u + 1;
        for (int y = 0; y < layout.height; ++y) {
            for (int i = 0; i < layout.width; ++i)
                for (int c = 0; c < layout.components; ++c) {
                    x = x * 1103515245u + 12345u;
                    // Uses the upper bits because the low bits of such a generator repeat quickly.
                    // A noise of 40 gives offsets from -40 to 40.
                    int noise = layout.noise ? static_cast<int>((x >> 16) % (2 * layout.noise + 1)) - layout.noise : 0;
                    // The gradient lies in 64..191 and differs by component: column 10, row 20 of
                    // component 0 gives 130 / 2 + 64 = 129. Clamping therefore takes effect only
                    // for a noise above 64.
                    int v = ((i * (3 + c) + y * (5 - c)) & 255) / 2 + 64 + noise;
                    row[static_cast<size_t>(i) * layout.components + c] =
                        static_cast<JSAMPLE>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(cinfo, rows, 1);
        }
        // Writes what is still buffered and sets the final memory pointer and size, which the
        // wrapper reads after the body returns.
        jpeg_finish_compress(cinfo);
        return true;
    });
}


// Sets up the zeroed structs and finds the library's multiplier width by a trial run. The clamp
// table behind `range` must be filled before construction, since the trial reads through it, and
// must outlive the object because just the pointer is kept.
IdctOracle::IdctOracle(uint8_t* range) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    std::memset(&comp_, 0, sizeof comp_);
    cinfo_.sample_range_limit = range;
    // Points into this very object, so a copied or moved IdctOracle would still use the table of
    // its source; keep it in place.
    comp_.dct_table = table_;
    // The library is built with 16-bit or 32-bit multipliers. Written as 16-bit
    // words, a multiplier of the first AC coefficient only takes effect when the
    // library reads 16-bit words (as 32-bit words it lands in an entry that is 0).
    shortMultipliers_ = true;
    // The single non-zero product, 16 * 100, belongs to the first horizontal frequency, so a
    // multiplier that takes effect makes the row fall from left to right.
    int32_t probe[64] = {0, 16};
    int16_t coef[64] = {0, 100};
    uint8_t cells[8][8];
    uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = cells[r];
    run(OracleKernel::kIslow, probe, coef, rows, 0);
    // Different ends of the row mean the 16-bit multiplier was read; a flat row means the library
    // reads 32-bit words.
    shortMultipliers_ = cells[0][0] != cells[0][7];
}

// Packs the multipliers into the first 128 bytes as 16-bit words or into all 256 as 32-bit ones.
// In the 16-bit case each value must fit an int16_t, as the upper half is dropped.
void IdctOracle::prepare(const int32_t* mult) {
    for (int i = 0; i < 64; ++i) {
        if (shortMultipliers_) {
            int16_t v = static_cast<int16_t>(mult[i]);
            std::memcpy(table_ + 2 * i, &v, 2);
        } else {
            std::memcpy(table_ + 4 * i, &mult[i], 4);
        }
    }
}

// Uses the multipliers of the latest prepare call, so one must come first. rows needs 8, 4, 2 or 1
// row pointers depending on the kernel, each with that many bytes from col onwards.
void IdctOracle::runPrepared(OracleKernel kernel, const int16_t* coef, uint8_t** rows, unsigned col) {
    static_assert(sizeof(JCOEF) == sizeof(int16_t), "16-bit coefficients");
    // The cast drops const to fit the library's signature; the static_assert above guards the
    // change of element type.
    kernelOf(kernel)(&cinfo_, &comp_, const_cast<JCOEF*>(reinterpret_cast<const JCOEF*>(coef)), rows, col);
}

void IdctOracle::run(OracleKernel kernel, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                     unsigned col) {
    prepare(mult);
    runPrepared(kernel, coef, rows, col);
}

bool readCoefficientBlocks(const std::string& path, std::vector<ComponentBlocks>* out, size_t maxBlocks) {
    return withFileDecompressor(path, [&](jpeg_decompress_struct* cinfo) {
        jvirt_barray_ptr* planes = jpeg_read_coefficients(cinfo);
        // Cleared after the coefficients are read, so a file that does not open or fails to decode
        // leaves *out as it was.
        out->clear();
        for (int c = 0; c < cinfo->num_components; ++c) {
            jpeg_component_info* comp = &cinfo->comp_info[c];
            ComponentBlocks blocks;
            // A component without a table is skipped, so positions in *out can differ from
            // component numbers.
            if (comp->quant_table == nullptr) continue;
            for (int i = 0; i < 64; ++i) blocks.quant[i] = comp->quant_table->quantval[i];
            // The limit is tested before each row and a started row is taken whole: with 10 blocks
            // per row and maxBlocks 25, 30 blocks are stored.
            for (JDIMENSION row = 0; row < comp->height_in_blocks && blocks.coefficients.size() < 64 * maxBlocks;
                 ++row) {
                JBLOCKARRAY rowBlocks =
                    (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), planes[c], row, 1, FALSE);
                for (JDIMENSION b = 0; b < comp->width_in_blocks; ++b)
                    for (int i = 0; i < 64; ++i) blocks.coefficients.push_back(rowBlocks[0][b][i]);
            }
            out->push_back(std::move(blocks));
        }
        jpeg_finish_decompress(cinfo);
        return true;
    });
}

bool decodeWithLibjpeg(const std::string& path, bool raw, long maxPixels, Decoded* out) {
    return withFileDecompressor(path, [&](jpeg_decompress_struct* cinfo) {
        bool ok = (cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3) ||
                  (cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1);
        ok = ok && static_cast<long>(cinfo->image_width) * cinfo->image_height <= maxPixels;
        // Requires whole-number upsampling ratios: a factor of 1 or 2 passes when the largest is
        // 2, but 2 fails when the largest is 3.
        for (int c = 0; ok && c < cinfo->num_components; ++c)
            ok = cinfo->max_h_samp_factor % cinfo->comp_info[c].h_samp_factor == 0 &&
                 cinfo->max_v_samp_factor % cinfo->comp_info[c].v_samp_factor == 0;
        // Nothing in *out has been written yet, so a refused image leaves it unchanged.
        if (!ok) return false;
        out->w = static_cast<int>(cinfo->image_width);
        out->h = static_cast<int>(cinfo->image_height);
        out->comps = cinfo->num_components;
        for (int c = 0; c < out->comps; ++c) {
            out->hs[c] = static_cast<uint8_t>(cinfo->comp_info[c].h_samp_factor);
            out->vs[c] = static_cast<uint8_t>(cinfo->comp_info[c].v_samp_factor);
        }
        cinfo->dct_method = JDCT_ISLOW;
        cinfo->do_fancy_upsampling = FALSE;
        if (raw) {
            cinfo->raw_data_out = TRUE;
            jpeg_start_decompress(cinfo);
            // Raw output comes in whole MCU rows. With 2x2 luma sampling and 1x1 chroma, a pass is
            // 16 image lines: 16 luma rows and 8 rows for each chroma plane.
            int rowsPerPass = cinfo->max_v_samp_factor * DCTSIZE;
            std::vector<std::vector<std::vector<uint8_t>>> store(static_cast<size_t>(out->comps));
            out->planes.resize(static_cast<size_t>(out->comps));
            for (int c = 0; c < out->comps; ++c) {
                jpeg_component_info* comp = &cinfo->comp_info[c];
                // The true component size, without the padding to whole blocks that the rows in
                // store have.
                out->planes[c].w = static_cast<int>(comp->downsampled_width);
                out->planes[c].h = static_cast<int>(comp->downsampled_height);
            }
            while (cinfo->output_scanline < cinfo->output_height) {
                JSAMPARRAY arrays[3];
                std::vector<std::vector<JSAMPROW>> pointers(static_cast<size_t>(out->comps));
                for (int c = 0; c < out->comps; ++c) {
                    jpeg_component_info* comp = &cinfo->comp_info[c];
                    int n = comp->v_samp_factor * DCTSIZE;
                    size_t width = comp->width_in_blocks * DCTSIZE;
                    for (int i = 0; i < n; ++i) {
                        store[c].emplace_back(width);
                        pointers[c].push_back(store[c].back().data());
                    }
                    arrays[c] = pointers[c].data();
                }
                // The row vectors must not move while libjpeg writes them.
                for (int c = 0; c < out->comps; ++c) {
                    int n = cinfo->comp_info[c].v_samp_factor * DCTSIZE;
                    // Takes the pointers again once all rows of this pass are in place: the last n
                    // rows, so 16 to 23 when store holds 24 and n is 8.
                    for (int i = 0; i < n; ++i) pointers[c][i] = store[c][store[c].size() - n + i].data();
                }
                jpeg_read_raw_data(cinfo, arrays, static_cast<JDIMENSION>(rowsPerPass));
            }
            for (int c = 0; c < out->comps; ++c) {
                Plane& p = out->planes[c];
                p.px.resize(static_cast<size_t>(p.w) * p.h);
                // Drops the padding: each row is cut to the plane's width, and rows past its
                // height are not copied.
                for (int y = 0; y < p.h; ++y) std::memcpy(&p.px[static_cast<size_t>(y) * p.w], store[c][y].data(), p.w);
            }
        } else {
            cinfo->out_color_space = out->comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
            jpeg_start_decompress(cinfo);
            // No scaling is requested, so the output width equals the image width in out->w.
            size_t stride = static_cast<size_t>(out->w) * cinfo->output_components;
            out->pixels.resize(stride * out->h);
            while (cinfo->output_scanline < cinfo->output_height) {
                JSAMPROW row = &out->pixels[stride * cinfo->output_scanline];
                jpeg_read_scanlines(cinfo, &row, 1);
            }
        }
        // Valid because both branches read every scanline; libjpeg raises an error when output is
        // left unread.
        jpeg_finish_decompress(cinfo);
        return true;
    });
}

StageSetup stageSetupFor(const Decoded& img, uint32_t format) {
    StageSetup s;
    s.width = img.w;
    s.height = img.h;
    s.comps = img.comps;
    s.colorSpace = img.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
    // For a gray image, entries 1 and 2 keep the default factor of 1 from Decoded.
    for (int c = 0; c < 3; ++c) {
        s.h[c] = img.hs[c];
        s.v[c] = img.vs[c];
    }
    s.format = format;
    return s;
}

}  // namespace kavro_jpeg_test
