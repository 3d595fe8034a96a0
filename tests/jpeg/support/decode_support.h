// Support of the end-to-end JPEG decoding tests: buffers that end at a guard page,
// decodes through KAVROFENK_DecodeJPEG, libjpeg-turbo as oracle (raw planes and
// RGB output of its accurate integer IDCT without fancy upsampling), test images it
// encodes, EXIF segments, and models of every output layout.
#pragma once

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavro_decode_test {

// A buffer of exactly `size` bytes followed (or, with kBefore, preceded) by an
// inaccessible page.
enum class Guard { kAfter, kBefore };
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0xA5, Guard guard = Guard::kAfter);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

private:
    uint8_t* base_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Bytes of a w x h picture in an output format (0 for a format without a layout).
size_t outputBytes(uint32_t format, int w, int h);

struct DecodeOptions {
    uint32_t format = KAVROFENK_FORMAT_RGBA8888;
    uint32_t options = 0;
    int32_t mode = 0;
};

struct DecodeResult {
    int result = 0;
    int error = 0;
    std::vector<uint8_t> pixels;
};

// Decodes memory input into a guarded w x h buffer of the format.
DecodeResult decode(const std::vector<uint8_t>& jpeg, int w, int h, const DecodeOptions& o = {});

// --- libjpeg-turbo ---------------------------------------------------------------

struct Planes {
    int width = 0, height = 0, components = 0;
    int maxH = 1, maxV = 1;
    int h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    int planeWidth[3] = {}, planeHeight[3] = {};  // downsampled size
    std::vector<uint8_t> plane[3];                 // planeWidth x planeHeight each
    uint8_t at(int c, int x, int y) const {
        return plane[c][static_cast<size_t>(y) * planeWidth[c] + x];
    }
    // Sample of component c at full-resolution pixel (x, y), chroma by replication.
    uint8_t up(int c, int x, int y) const { return at(c, x * h[c] / maxH, y * v[c] / maxV); }
};

// Raw component planes (jpeg_read_raw_data); false when libjpeg-turbo refuses.
bool oracleRaw(const std::vector<uint8_t>& jpeg, Planes* out);
// RGB (3 bytes a pixel) or gray output without fancy upsampling.
bool oracleDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* out, int* w, int* h, int* comps);
// Header facts: colour space (libjpeg's code), progressive, and whether every scan
// holds every component (sequential files only).
struct OracleInfo {
    bool ok = false;
    int colorSpace = 0, components = 0, width = 0, height = 0;
    bool progressive = false;
};
OracleInfo oracleInfo(const std::vector<uint8_t>& jpeg);

struct Image {
    int width = 64, height = 48;
    int components = 3;
    int h0 = 1, v0 = 1;           // luma sampling; chroma 1 x 1
    int quality = 90;
    unsigned restartInterval = 0;  // MCUs
    bool progressive = false;
    bool separateScans = false;    // sequential, one scan per component
    bool arithmetic = false;       // arithmetic coding instead of Huffman
    uint32_t seed = 7;
};
std::vector<uint8_t> encodeImage(const Image& layout);
// A w x h image of `comps` components; luma sampled h0 x v0 when it has chroma.
std::vector<uint8_t> encodeImage(int w, int h, int comps, int h0, int v0, uint32_t seed);

// An APP1 EXIF segment with an Orientation tag and optionally an IFD1 JPEG
// thumbnail, inserted after the SOI of `jpeg`.
std::vector<uint8_t> withExif(const std::vector<uint8_t>& jpeg, int orientation,
                              const std::vector<uint8_t>& thumbnail = {});

// --- models of the writers ----------------------------------------------------------

// R, G, B of Y, Cb, Cr by the decoder's formula (16 fraction bits, floor, clamped).
void ycc2rgb(int y, int cb, int cr, uint8_t rgb[3]);
// The full-size picture of raw planes in a format, as the writers lay it out; the
// planes are at the picture's size. `direct` selects the direct writers' chroma
// rules (I420 from 4:4:4 averages pixel pairs).
std::vector<uint8_t> modelFullSize(const Planes& p, uint32_t format, bool direct);

// Full-resolution Y, Cb, Cr (or gray) of the planes.
struct Picture {
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> c[3];
    uint8_t at(int k, int x, int y) const { return c[k][static_cast<size_t>(y) * width + x]; }
};
Picture upsampled(const Planes& p);
// The four-point resampling of a picture onto tw x th (per component, floor mean).
Picture fourPoint(const Picture& src, int tw, int th);
// Centre-phase nearest neighbour onto tw x th.
Picture nearest(const Picture& src, int tw, int th);
// A picture as packed pixels in format 0, 5, 7 or 8 (gray: g, g, g).
std::vector<uint8_t> packed(const Picture& p, uint32_t format);

// PSNR of two RGB byte arrays (inf when equal).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// A PNG as 8-bit RGB; false on failure.
bool readPngRgb(const std::string& path, std::vector<uint8_t>* rgb, int* w, int* h);

}  // namespace kavro_decode_test
