/*
 * Generates JPEG test images, decodes them with libjpeg-turbo into reference planes, and computes
 * from those planes the exact bytes expected in each output layout. encodeImage makes the input
 * and withExif can add metadata to it; oracleRaw turns it into Planes. From there modelFullSize
 * gives unscaled output, while upsampled, then fourPoint or nearest, then packed give scaled RGB
 * output. Results can be compared byte for byte, or by psnr where they need only be close. The
 * environment variable set during static initialisation has to be in place before libjpeg-turbo is
 * first used.
 */
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/libjpeg_oracle.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace kavro_decode_test {

namespace {

// libjpeg-turbo's scalar code path, set before its first call.
struct ScalarOracle {
    // The constructor of a namespace-scope object runs during static initialisation, ahead of the
    // tests. The last argument replaces a value already in the environment.
    ScalarOracle() { setenv("JSIMD_FORCENONE", "1", 1); }
} const kScalarOracle;

}  // namespace

bool oracleRaw(const std::vector<uint8_t>& jpeg, Planes* out) {
    return kavro_jpeg_test::withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        if (cinfo->num_components != 1 && cinfo->num_components != 3) return false;
        // These settings have to precede jpeg_start_decompress, which fixes the decoding pipeline.
        // Raw output bypasses upsampling and colour conversion, so the samples are the bare IDCT
        // results.
        cinfo->raw_data_out = TRUE;
        cinfo->dct_method = JDCT_ISLOW;
        cinfo->do_fancy_upsampling = FALSE;
        cinfo->out_color_space = cinfo->jpeg_color_space;
        jpeg_start_decompress(cinfo);
        Planes& p = *out;
        p.width = static_cast<int>(cinfo->image_width);
        p.height = static_cast<int>(cinfo->image_height);
        p.components = cinfo->num_components;
        p.maxH = cinfo->max_h_samp_factor;
        p.maxV = cinfo->max_v_samp_factor;
        // jpeg_read_raw_data delivers one whole row of MCUs a call and needs room for it: 8 lines
        // for 4:4:4, 16 for 4:2:0.
        int rowsPerPass = DCTSIZE * p.maxV;
        std::vector<std::vector<uint8_t>> buf(3);
        std::vector<std::vector<JSAMPROW>> rowPtrs(3);
        JSAMPARRAY arrays[3];
        for (int c = 0; c < p.components; ++c) {
            jpeg_component_info* ci = &cinfo->comp_info[c];
            p.h[c] = ci->h_samp_factor;
            p.v[c] = ci->v_samp_factor;
            p.planeWidth[c] = static_cast<int>(ci->downsampled_width);
            p.planeHeight[c] = static_cast<int>(ci->downsampled_height);
            // The library writes whole 8 x 8 blocks, so the scratch rows are wider than the plane.
            // For a 37-pixel-wide 4:2:0 image the chroma plane is 19 wide, but its scratch stride
            // is 3 blocks, or 24 bytes.
            size_t stride = ci->width_in_blocks * DCTSIZE;
            int rows = ci->v_samp_factor * DCTSIZE;
            buf[c].assign(stride * rows, 0);
            rowPtrs[c].resize(rows);
            for (int r = 0; r < rows; ++r) rowPtrs[c][r] = buf[c].data() + r * stride;
            arrays[c] = rowPtrs[c].data();
            p.plane[c].assign(static_cast<size_t>(p.planeWidth[c]) * p.planeHeight[c], 0);
        }
        int done = 0;
        while (cinfo->output_scanline < cinfo->output_height) {
            jpeg_read_raw_data(cinfo, arrays, static_cast<JDIMENSION>(rowsPerPass));
            for (int c = 0; c < p.components; ++c) {
                int rows = p.v[c] * DCTSIZE;
                // Converts image lines into rows of this component. In 4:2:0 the second pass has
                // done = 16, so luma continues at row 16 and chroma at 16 / 2 * 1 = 8. The loop
                // bound drops the padding rows below the plane: at height 29 chroma has 15 rows,
                // so this pass copies 7 of its 8.
                int first = done / p.maxV * p.v[c];
                for (int r = 0; r < rows && first + r < p.planeHeight[c]; ++r)
                    std::memcpy(&p.plane[c][static_cast<size_t>(first + r) * p.planeWidth[c]], rowPtrs[c][r],
                                static_cast<size_t>(p.planeWidth[c]));
            }
            done += rowsPerPass;
        }
        jpeg_finish_decompress(cinfo);
        return true;
    });
}

bool oracleDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int* w, int* h, int* comps) {
    return kavro_jpeg_test::decodeScanlines(jpeg, 1, 1, false, out, w, h, comps);
}

OracleInfo oracleInfo(const std::vector<uint8_t>& jpeg) {
    OracleInfo info;
    // Only the callback sets ok, so info keeps its default of false when the header cannot be read
    // and the callback is not run.
    kavro_jpeg_test::withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        info.ok = true;
        info.colorSpace = cinfo->jpeg_color_space;
        info.components = cinfo->num_components;
        info.width = static_cast<int>(cinfo->image_width);
        info.height = static_cast<int>(cinfo->image_height);
        info.progressive = cinfo->progressive_mode != 0;
        return true;
    });
    return info;
}

std::vector<uint8_t> encodeImage(const Image& layout) {
    const int comps = layout.components;
    std::vector<JSAMPLE> row(static_cast<size_t>(layout.width) * comps);
    // The compressor keeps only a pointer to this script, so it is declared outside the callback
    // and stays alive until compression has finished.
    jpeg_scan_info scans[3];
    return kavro_jpeg_test::withMemoryCompressor([&](jpeg_compress_struct* cinfo) {
        cinfo->image_width = static_cast<JDIMENSION>(layout.width);
        cinfo->image_height = static_cast<JDIMENSION>(layout.height);
        cinfo->input_components = comps;
        cinfo->in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // The defaults depend on in_color_space, so that is set first. This call also resets
        // sampling, quality, restart and coding options, so every override has to come after it.
        jpeg_set_defaults(cinfo);
        jpeg_set_quality(cinfo, layout.quality, TRUE);
        cinfo->comp_info[0].h_samp_factor = layout.h0;
        cinfo->comp_info[0].v_samp_factor = layout.v0;
        for (int c = 1; c < comps; ++c) cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
        cinfo->restart_interval = layout.restartInterval;
        cinfo->arith_code = layout.arithmetic ? TRUE : FALSE;
        if (layout.progressive) jpeg_simple_progression(cinfo);
        // Placed after the progressive script, so separateScans wins when both are set. Each scan
        // carries coefficients 0 to 63 at full precision, which makes the file sequential. Gray
        // images ignore the flag.
        if (layout.separateScans && comps == 3) {
            for (int c = 0; c < 3; ++c) {
                scans[c].comps_in_scan = 1;
                scans[c].component_index[0] = c;
                scans[c].Ss = 0;
                scans[c].Se = 63;
                scans[c].Ah = scans[c].Al = 0;
            }
            cinfo->scan_info = scans;
            cinfo->num_scans = 3;
        }
        jpeg_start_compress(cinfo, TRUE);
        // The generator uses wrapping 32-bit arithmetic and advances once per sample, in row,
        // pixel, component order. Content therefore depends only on the seed, size and component
        // count; changing the loop order would change every fixture.
        uint32_t x = layout.seed * 2654435761u + 1;
        for (int y = 0; y < layout.height; ++y) {
            for (int i = 0; i < layout.width; ++i)
                for (int c = 0; c < comps; ++c) {
                    x = x * 1103515245u + 12345u;
                    int noise = static_cast<int>((x >> 16) % 61) - 30;
                    // The mask applies to the whole product, so the gradient is 0 to 255, halved
                    // to 0 to 127. With the offset of 40 and noise from -30 to 30, v lies in 10 to
                    // 197. The slopes differ by component, which gives the chroma planes content
                    // too.
                    int v = ((i * (3 + 2 * c) + y * (5 - c)) * 3 & 255) / 2 + 40 + noise;
                    // Inverts some 7 x 5 tiles, giving hard edges that do not line up with the 8 x
                    // 8 blocks. For example, tile column 2 in tile row 3 is inverted because 2 + 3
                    // is divisible by 5.
                    if (((i / 7) + (y / 5)) % 5 == 0) v = 255 - v;
                    row[static_cast<size_t>(i) * comps + c] = static_cast<JSAMPLE>(v < 0 ? 0 : (v > 255 ? 255 : v));
                }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(cinfo, rows, 1);
        }
        jpeg_finish_compress(cinfo);
        return true;
    });
}

std::vector<uint8_t> encodeImage(int w, int h, int comps, int h0, int v0, uint32_t seed) {
    Image layout;
    layout.width = w;
    layout.height = h;
    layout.components = comps;
    // Gray images have a single component, so the requested sampling is replaced by 1 x 1.
    layout.h0 = comps == 3 ? h0 : 1;
    layout.v0 = comps == 3 ? v0 : 1;
    layout.seed = seed;
    return encodeImage(layout);
}

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Appends one 12-byte IFD entry. A single SHORT (type 3) occupies the first two bytes of the
// 4-byte value field and the rest is zero; other entries here use the field as a 32-bit number or
// offset.
void entry(std::vector<uint8_t>& v, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(v, tag);
    put16(v, type);
    put32(v, count);
    if (type == 3 && count == 1) {
        put16(v, value);
        put16(v, 0);
    } else {
        put32(v, value);
    }
}

}  // namespace

std::vector<uint8_t> withExif(const std::vector<uint8_t>& jpeg, int orientation, const std::vector<uint8_t>& thumb) {
    // TIFF (little endian): header, IFD0 (Orientation), IFD1 (JPEG thumbnail).
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    const bool hasThumb = !thumb.empty();
    // Offsets count from the start of the TIFF header, not of the segment. IFD0 starts at 8 and
    // takes a 2-byte count, one 12-byte entry and a 4-byte link, so IFD1 starts at 26.
    const uint32_t ifd1 = 8 + 2 + 12 + 4;
    put16(tiff, 1);
    entry(tiff, 0x0112, 3, 1, static_cast<uint32_t>(orientation));
    // A link of 0 ends the IFD chain.
    put32(tiff, hasThumb ? ifd1 : 0);
    if (hasThumb) {
        // The thumbnail follows IFD1 directly: 26 + 2 + 36 + 4 = 68. Adding an entry means
        // changing the count below and this sum together.
        const uint32_t data = ifd1 + 2 + 3 * 12 + 4;
        put16(tiff, 3);
        entry(tiff, 0x0103, 3, 1, 6);
        entry(tiff, 0x0201, 4, 1, data);
        entry(tiff, 0x0202, 4, 1, static_cast<uint32_t>(thumb.size()));
        put32(tiff, 0);
        tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    }
    std::vector<uint8_t> segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // The length includes its own two bytes but not the marker, and is big endian, unlike the TIFF
    // data. Without a thumbnail the segment is 36 bytes, so the length is 34. The 16-bit field
    // leaves room for a thumbnail of up to 65459 bytes.
    size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    // The first two bytes, the SOI marker, must stay in front, so the input needs at least two
    // bytes.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void ycc2rgb(int y, int cb, int cr, uint8_t rgb[3]) {
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    int b = cb - 128, r = cr - 128;
    rgb[0] = clamp(y + ((91881 * r) >> 16));
    // Both products are added before the one shift, so green is rounded down once; shifting each
    // term separately could give a value one lower. The shift rounds negative sums towards minus
    // infinity: in the red line, r = -1 gives -2.
    rgb[1] = clamp(y + ((-22554 * b - 46802 * r) >> 16));
    rgb[2] = clamp(y + ((116130 * b) >> 16));
}

Picture upsampled(const Planes& p) {
    Picture pic;
    pic.width = p.width;
    pic.height = p.height;
    pic.components = p.components;
    for (int k = 0; k < p.components; ++k) {
        pic.c[k].resize(static_cast<size_t>(p.width) * p.height);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) pic.c[k][static_cast<size_t>(y) * p.width + x] = p.up(k, x, y);
    }
    return pic;
}

namespace {

void putPixel(std::vector<uint8_t>& out, uint32_t format, const uint8_t rgb[3]) {
    switch (format) {
        case 0: {
            // Packs 5, 6 and 5 bits with red on top, stored low byte first: pure red is 0xF800,
            // written as 00 F8.
            uint16_t v = static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
            break;
        }
        case 5: out.insert(out.end(), {255, rgb[0], rgb[1], rgb[2]}); break;
        case 7: out.insert(out.end(), {rgb[0], rgb[1], rgb[2], 255}); break;
        case 8: out.insert(out.end(), {rgb[2], rgb[1], rgb[0], 255}); break;
        default: break;
    }
}

}  // namespace

// Formats that putPixel does not handle append nothing, so the result is empty for them.
std::vector<uint8_t> packed(const Picture& p, uint32_t format) {
    std::vector<uint8_t> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t rgb[3];
            if (p.components == 1) rgb[0] = rgb[1] = rgb[2] = p.at(0, x, y);
            else ycc2rgb(p.at(0, x, y), p.at(1, x, y), p.at(2, x, y), rgb);
            putPixel(out, format, rgb);
        }
    return out;
}

std::vector<uint8_t> modelFullSize(const Planes& planes, uint32_t format, bool direct) {
    const Picture p = upsampled(planes);
    const int W = p.width, H = p.height;
    const bool gray = p.components == 1;
    // Gray pictures have no chroma planes, so layouts with chroma get the neutral value 128.
    auto chroma = [&](int k, int x, int y) -> uint8_t { return gray ? 128 : p.at(k, x, y); };
    // Chroma of the pixel pair starting at even x (I420 of the direct 4:4:4 writer averages).
    const bool average = direct && !gray && planes.maxH == 1 && planes.maxV == 1;
    auto pair = [&](int k, int x, int y) -> uint8_t {
        // The last column of an odd width has no right neighbour and keeps its own sample.
        // Otherwise the mean rounds down: 100 and 103 give 101.
        if (!average || x + 1 >= W) return chroma(k, x, y);
        return static_cast<uint8_t>((chroma(k, x, y) + chroma(k, x + 1, y)) >> 1);
    };
    if (format == 0 || format == 5 || format == 7 || format == 8) return packed(p, format);
    std::vector<uint8_t> out;
    // Colour images have no model for gray output; the empty vector says so.
    if (format == 4) return gray ? p.c[0] : out;
    std::vector<uint8_t> Y = p.c[0];
    switch (format) {
        case 2: {
            out = Y;
            // Stepping by 2 from 0 visits (W + 1) / 2 columns and (H + 1) / 2 rows, the chroma
            // size outputBytes uses. For a 4:2:0 source, even positions map straight back to the
            // stored samples, so the planes come out unchanged.
            for (int k = 1; k <= 2; ++k)
                for (int y = 0; y < H; y += 2)
                    for (int x = 0; x < W; x += 2) out.push_back(pair(k, x, y));
            return out;
        }
        case 18: case 19: {
            out = Y;
            for (int y = 0; y < H; y += 2)
                for (int x = 0; x < W; x += 2) {
                    uint8_t u = chroma(1, x, y), v = chroma(2, x, y);
                    // The two formats differ only in chroma order: 18 puts V first, 19 puts U
                    // first.
                    if (format == 18) out.insert(out.end(), {v, u});
                    else out.insert(out.end(), {u, v});
                }
            return out;
        }
        case 3: {
            out = Y;
            for (int k = 1; k <= 2; ++k)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; x += 2) out.push_back(chroma(k, x, y));
            return out;
        }
        case 14: {
            out = Y;
            for (int k = 1; k <= 2; ++k)
                for (int y = 0; y < H; y += 2)
                    for (int x = 0; x < W; ++x) out.push_back(chroma(k, x, y));
            return out;
        }
        case 15: {
            out = Y;
            for (int k = 1; k <= 2; ++k)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) out.push_back(chroma(k, x, y));
            return out;
        }
        case 17: {
            // An odd width still needs a full 4-byte group for its last pixel: width 37 has 19
            // groups in 76 bytes. That group repeats the last luma sample.
            size_t stride = (2 * static_cast<size_t>(W) + 3) & ~size_t{3};
            out.assign(stride * H, 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; x += 2) {
                    uint8_t* q = &out[y * stride + 2 * static_cast<size_t>(x)];
                    q[0] = p.at(0, x, y);
                    q[1] = chroma(1, x, y);
                    q[2] = x + 1 < W ? p.at(0, x + 1, y) : p.at(0, x, y);
                    q[3] = chroma(2, x, y);
                }
            return out;
        }
        default: return out;
    }
}

Picture fourPoint(const Picture& src, int tw, int th) {
    Picture out;
    out.width = tw;
    out.height = th;
    out.components = src.components;
    const int64_t sw = src.width, sh = src.height;
    for (int k = 0; k < src.components; ++k) {
        out.c[k].resize(static_cast<size_t>(tw) * th);
        for (int j = 0; j < th; ++j) {
            // The two source rows lie a quarter and three quarters of the way through the target
            // row's span. Scaling 8 rows to 4, target row 1 uses (2 + 8) / 4 = 2 and (6 + 8) / 4 =
            // 3. At equal sizes both indexes are j, so the picture is unchanged.
            int64_t y1 = ((sh >> 2) + j * sh) / th, y2 = (((3 * sh) >> 2) + j * sh) / th;
            for (int i = 0; i < tw; ++i) {
                int64_t x1 = ((sw >> 2) + i * sw) / tw, x2 = (((3 * sw) >> 2) + i * sw) / tw;
                int sum = src.at(k, static_cast<int>(x1), static_cast<int>(y1)) +
                          src.at(k, static_cast<int>(x2), static_cast<int>(y1)) +
                          src.at(k, static_cast<int>(x1), static_cast<int>(y2)) +
                          src.at(k, static_cast<int>(x2), static_cast<int>(y2));
                out.c[k][static_cast<size_t>(j) * tw + i] = static_cast<uint8_t>(sum >> 2);
            }
        }
    }
    return out;
}

Picture nearest(const Picture& src, int tw, int th) {
    Picture out;
    out.width = tw;
    out.height = th;
    out.components = src.components;
    const int64_t sw = src.width, sh = src.height;
    for (int k = 0; k < src.components; ++k) {
        out.c[k].resize(static_cast<size_t>(tw) * th);
        for (int j = 0; j < th; ++j) {
            // Adding half the source size picks the sample at the centre of the target's span:
            // from 8 to 4, row 1 reads (8 + 4) / 4 = 3. The result stays below sh, so no clamp is
            // needed.
            int64_t y = (j * sh + sh / 2) / th;
            for (int i = 0; i < tw; ++i) {
                int64_t x = (i * sw + sw / 2) / tw;
                out.c[k][static_cast<size_t>(j) * tw + i] = src.at(k, static_cast<int>(x), static_cast<int>(y));
            }
        }
    }
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Mismatched or empty inputs score 0, so they fail a minimum-quality check instead of being
    // compared in part.
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    // Avoids dividing by zero for equal arrays. For scale, a difference of 1 in every byte gives
    // about 48.1 dB.
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

bool readPngRgb(const std::string& path, std::vector<uint8_t>* rgb, int* w, int* h) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set between the two read calls: beginning the read fills in the file's own
    // format, and finishing it converts to the one requested. PNG_IMAGE_SIZE depends on it as
    // well, so the buffer is sized afterwards.
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    // On failure rgb has already been resized, while w and h are left as they were.
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    return true;
}

}  // namespace kavro_decode_test
