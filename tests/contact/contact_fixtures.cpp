/*
 * Builds the test inputs in memory. Animated GIFs are drawn frame by frame and passed through the
 * encoder's array mode, and gray JPEGs are assembled from coefficient blocks, after which their
 * frame header is patched to the wanted size. The PNG and BMP inputs are written byte by byte and
 * hold a header followed by filler instead of a real picture. Buffers that come from the C
 * interface go through adopt, which copies them into a vector and frees them, so callers hold
 * plain vectors.
 */
#include "contact_fixtures.h"

#include <kavro_agif_encoder.h>

#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/support/synthetic_frames.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace kavro_contact_test {

std::vector<uint8_t> makeGif(int screenWidth, int screenHeight, const std::vector<GifFrameSpec>& frames, int repeat) {
    AGIFEncHandle h;
    KavroAGIFEncInitHandle(&h);
    KavroAGIFEncSetRepeat(&h, repeat);
    KavroAGIFEncSetWriteFunc(&h, 2);
    KavroAGIFEncStartArray(&h);
    KavroAGIFEncSetGlobalSize(&h, screenWidth, screenHeight);
    for (const GifFrameSpec& f : frames) {
        // Size, position, delay and disposal are set ahead of the frame they describe, because the
        // handle carries them into the add call.
        KavroAGIFEncSetSize(&h, f.width, f.height);
        KavroAGIFEncSetPosition(&h, f.left, f.top);
        KavroAGIFEncSetDelay(&h, f.delayMs);
        KavroAGIFEncSetDispose(&h, f.disposal);
        // The seed also serves as the picture's third argument, so frames with different seeds
        // differ in content.
        std::vector<uint8_t> rgba = kavro_synthetic::naturalFrame(f.width, f.height, static_cast<int>(f.seed), f.seed);
        KavroAGIFEncAddFrame(&h, rgba.data(), KAVRO_AGIF_FORMAT_RGBA_8888, f.width, f.height);
    }
    int32_t length = 0;
    uint8_t* bytes = KavroAGIFEncFinishArray(&h, &length, 1);
    return adopt(bytes, length);
}

std::vector<uint8_t> panningGif(int width, int height, int count) {
    std::vector<GifFrameSpec> frames;
    // Frames differ in the seed alone, which runs from 1 to count.
    for (int i = 0; i < count; ++i) frames.push_back({0, 0, width, height, 40, 1, static_cast<uint32_t>(i + 1)});
    return makeGif(width, height, frames);
}

std::vector<uint8_t> grayJpeg(int width, int height) {
    using kavro_jpeg_test::Block;
    // Rounded up to whole 8 x 8 blocks: a width of 97 takes 13 blocks, 96 takes 12.
    const int bw = (width + 7) / 8, bh = (height + 7) / 8;
    std::vector<Block> blocks;
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            Block b{};
            // DC over the level range, a diagonal ramp; a first AC term gives
            // each block a soft edge.
            b[0] = static_cast<int16_t>(-900 + 1800 * (bx + by) / (bw + bh));
            // The first horizontal term stays within -48 to 48 and the first vertical one, b[8],
            // within -30 to 30. For 96 x 64 the DC runs from -900 in the first block to -900 +
            // 1800 * 18 / 20 = 720 in the last.
            b[1] = static_cast<int16_t>(((bx * 7 + by * 3) % 9) * 12 - 48);
            b[8] = static_cast<int16_t>(((bx * 5 + by * 11) % 7) * 10 - 30);
            blocks.push_back(b);
        }
    }
    std::vector<uint8_t> jpeg = kavro_jpeg_test::grayJpegOfBlocks(bw, bh, blocks);
    // The frame header gives the picture's own size; the blocks cover it.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        // FF C0 starts a baseline frame header. Two length bytes and one precision byte follow the
        // marker, so the height is at offset 5 and the width at 7, high byte first.
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

namespace {
// PNG stores its numbers high byte first, BMP low byte first, hence the two writers.
void be32(std::vector<uint8_t>* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}
void le32(std::vector<uint8_t>* out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) out->push_back(static_cast<uint8_t>(v >> s));
}
}  // namespace

std::vector<uint8_t> pngHeader(int width, int height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    be32(&out, 13);
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    be32(&out, static_cast<uint32_t>(width));
    be32(&out, static_cast<uint32_t>(height));
    out.insert(out.end(), {8, 6, 0, 0, 0});
    be32(&out, 0);  // CRC (not checked by detection)
    out.resize(out.size() + 64, 0);
    return out;
}

std::vector<uint8_t> bmpHeader(int width, int height) {
    std::vector<uint8_t> out = {'B', 'M'};
    const uint32_t pixels = static_cast<uint32_t>(width * height * 4);
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
    le32(&out, 54 + pixels);
    le32(&out, 0);
    le32(&out, 54);
    le32(&out, 40);
    le32(&out, static_cast<uint32_t>(width));
    le32(&out, static_cast<uint32_t>(height));
    out.insert(out.end(), {1, 0, 32, 0});
    le32(&out, 0);
    le32(&out, pixels);
    le32(&out, 2835);
    le32(&out, 2835);
    le32(&out, 0);
    le32(&out, 0);
    out.resize(out.size() + pixels, 0x80);
    return out;
}

// Takes ownership of the buffer, which must not be used afterwards. Null or a length of 0 or less
// gives an empty vector, and the buffer is freed in either case.
std::vector<uint8_t> adopt(uint8_t* bytes, int32_t length) {
    std::vector<uint8_t> out;
    if (bytes != nullptr && length > 0) out.assign(bytes, bytes + length);
    std::free(bytes);
    return out;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kavro_contact_test
