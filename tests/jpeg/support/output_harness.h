// A decoder state filled by hand, the way the decoding control sets it up, to drive
// the output stage without the rest of the decoder: component planes stand in for
// the IDCT's sample rows, and a small row loop hands them on one iMCU row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg/common/jpeg_types.h"

namespace jpeg_output_test {

// One component's decoded samples (at the decode scale).
struct Plane {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return px[static_cast<size_t>(y) * w + x];
    }
};

// A buffer of exactly `size` bytes that ends at an inaccessible page and is preceded
// by a checked fill, so a write past either end is caught.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0x5A);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    bool frontIntact() const;

private:
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Bytes a caller's buffer of w x h pixels needs for a format.
size_t bufferBytes(uint32_t format, int w, int h);

struct StageSetup {
    int width = 0, height = 0;            // frame size
    uint8_t colorSpace = FENKJ_CS_YCBCR;
    int comps = 3;
    uint8_t h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    uint32_t format = 7;
    int reqW = 0, reqH = 0;               // the caller's buffer (0: the frame size)
    int outW = 0, outH = 0;               // the picture delivered (0: the request)
    bool cover = false;                   // centre crop of the output onto the request
    uint32_t scaleShift = 0, numerator = 1;
    int32_t decodeMode = 0;
    uint32_t rotation = 0;                // 0 or 8 (half turn)
    uint32_t options = 0;
    ColorDriverFn driver = nullptr;       // nullptr: chosen as the decoding control does
};

class Harness {
public:
    explicit Harness(const StageSetup& setup);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    int initStatus() const { return status_; }
    JpegDecoder* decoder() { return d_; }
    DecInfo* context() { return &ctx_; }
    GuardedBuffer& buffer() { return *buffer_; }
    // The plane sizes the decoded components have at this scale.
    std::vector<Plane> emptyPlanes() const;
    // Hands the planes to the output stage as the row-group drivers would; false when
    // the stage stopped making progress.
    bool run(const std::vector<Plane>& planes);

private:
    void place();
    int cellHeight(int c) const;

    StageSetup s_;
    DecInfo ctx_;
    JpegDecoder* d_ = nullptr;
    GuardedBuffer* buffer_ = nullptr;
    int status_ = 0;
};

// Random planes of the right sizes (smooth or noisy content).
std::vector<Plane> randomPlanes(const std::vector<Plane>& shapes, uint32_t seed, bool noisy);

}  // namespace jpeg_output_test
