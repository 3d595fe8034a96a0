// GIF decoder: decoded frames of GIFs made here (by the library's encoder,
// and by a small writer below for what the encoder does not write:
// disposals, transparency, interlace, local tables, clipped frames), at full
// size, scaled, stretched and in both 32-bit byte orders.
#include "digest_registry.h"

#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>

#include "tests/support/synthetic_frames.h"

#include <cstdlib>

namespace {

// Keeps the low 16 bits, low byte first, as GIF stores its numbers: 300 becomes 2C 01.
void le16(std::vector<uint8_t>* out, int v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// A negative transparent means no transparent index. The rectangle may reach past the screen, and
// the image data still covers all of width x height.
struct Frame {
    int left, top, width, height, disposal, transparent;
    bool interlaced, local;
    uint32_t seed;
};

// A GIF of 64-colour tables whose image data codes each pixel as a clear
// code and the pixel (every code 7 bits, no dictionary).
std::vector<uint8_t> handMade(int sw, int sh, const std::vector<Frame>& frames) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(&out, sw);
    le16(&out, sh);
    // 0xF5 announces a global table of 2^(5+1) = 64 colours, so exactly 64 entries must follow; 7
    // is the background index.
    out.insert(out.end(), {0xF5, 7, 0});
    for (int i = 0; i < 64; ++i) out.insert(out.end(), {uint8_t(i * 4), uint8_t(255 - i * 3), uint8_t(i * 37)});
    for (const Frame& f : frames) {
        out.insert(out.end(), {0x21, 0xF9, 0x04});
        // The disposal sits above bit 2 and the transparency flag in bit 0: disposal 3 with an
        // index gives 0x0D. Values 0 to 7 fill the three disposal bits.
        out.push_back(uint8_t(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)));
        le16(&out, 3);
        out.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
        out.push_back(0);
        out.push_back(0x2C);
        le16(&out, f.left);
        le16(&out, f.top);
        le16(&out, f.width);
        le16(&out, f.height);
        // 0x85 marks a local table of 64 entries, written by the next line only when f.local is
        // set. The flag and the table must stay together.
        out.push_back(uint8_t((f.local ? 0x85 : 0) | (f.interlaced ? 0x40 : 0)));
        for (int i = 0; f.local && i < 64; ++i) out.insert(out.end(), {uint8_t(i * 9), uint8_t(i), uint8_t(200 - i)});
        // A minimum code size of 6 makes 64 the clear code and 65 the end code, with 7 bits for
        // the first codes.
        out.push_back(6);
        std::vector<uint8_t> data;
        uint32_t acc = 0, bits = 0, x = f.seed;
        // Packs codes from the lowest bit up. After 64 and then 5, acc holds 0x2C0 in 14 bits: the
        // byte 0xC0 goes out, and 2 stays behind in 6 bits.
        auto code = [&](uint32_t c) {
            acc |= c << bits;
            for (bits += 7; bits >= 8; bits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
        };
        // Pixels are coded in stream order, also for interlaced frames, where placing the rows is
        // the decoder's work. The generator steps on every third pixel, which gives runs of three
        // equal indices.
        for (int i = 0; i < f.width * f.height; ++i) {
            if (i % 3 == 0) x = x * 1103515245u + 12345u;
            // A clear before each pixel keeps the decoder's dictionary from growing, so the code
            // width stays at 7 bits.
            code(64);
            code((x >> 16) % 64);
        }
        code(65);
        if (bits > 0) data.push_back(uint8_t(acc));
        // A sub-block's length is a single byte, so the data is split at 255. A 20x15 frame has
        // 601 codes, 4207 bits or 526 bytes, split into 255, 255 and 16.
        for (size_t i = 0; i < data.size(); i += 255) {
            size_t n = data.size() - i < 255 ? data.size() - i : 255;
            out.push_back(uint8_t(n));
            out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

std::vector<uint8_t> fixture() {
    std::vector<Frame> frames;
    // Runs through all eight values of the disposal field, of which GIF89a defines only 0 to 3.
    // Even ones have transparent index 9, and 5 has a local table. The last rectangle ends at 41 x
    // 29, still inside the 47x31 screen.
    for (int d = 0; d < 8; ++d) frames.push_back({d * 3, d * 2, 20, 15, d, d % 2 ? -1 : 9, false, d == 5, 10u + d});
    frames.push_back({2, 1, 30, 33, 0, 4, true, false, 30});  // interlaced, past the bottom
    frames.push_back({40, 5, 20, 7, 2, 9, false, true, 31});  // past the right
    frames.push_back({5, 5, 10, 10, 3, 9, true, false, 32});
    return handMade(47, 31, frames);
}

// Appends every frame decoded at w x h (outputWidth x outputHeight pixels
// each) and the getters' values.
bool decodeAll(const std::vector<uint8_t>& gif, int w, int h, uint32_t format, uint32_t options,
               std::vector<uint8_t>* out) {
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, gif.data(), int32_t(gif.size()), format, options);
    if (d == nullptr) return false;
    // Zeroed once and then reused for each frame, so earlier pixels remain wherever a decode does
    // not write.
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
    bool ok = true;
    // An error also ends the loop, but only after its values and pixels have been appended, so a
    // failed decode still leaves its trace in out.
    for (int r = AGIF_DECODE_MORE; r == AGIF_DECODE_MORE;) {
        r = KAVROFENKI_DecodeAGIF(d, frame.data(), w, h);
        if (r == AGIF_DECODE_ERROR) ok = false;
        // Nine 32-bit values, 36 bytes, precede each frame's pixels, so a change in geometry or
        // delay shows even when the pixels are equal.
        const int32_t values[] = {r, d->outputWidth, d->outputHeight, d->frameLeft, d->frameTop, d->frameWidth,
                                  d->frameHeight, d->gifDisposal, d->gifDelay};
        const uint8_t* v = reinterpret_cast<const uint8_t*>(values);
        out->insert(out->end(), v, v + sizeof values);
        // Rows are w pixels apart, or the output width apart with the option 0x100.
        const size_t pitch = (options & 0x700) == 0x100 ? static_cast<size_t>(d->outputWidth) : static_cast<size_t>(w);
        // Copies just the output area. When the output is smaller than w x h, the rest of the
        // buffer stays out of the digest.
        for (int y = 0; y < d->outputHeight; ++y) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data() + y * pitch);
            out->insert(out->end(), p, p + static_cast<size_t>(d->outputWidth) * 4);
        }
    }
    // The GIF state hangs on the context, so it has to go before the context itself.
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return ok;
}

// Returns an empty vector when any step fails, which the calling case must test. The array is
// still fetched and freed then.
std::vector<uint8_t> encoded() {
    AGIFEncHandle* h = new AGIFEncHandle();
    KavroAGIFEncInitHandle(h);
    KavroAGIFEncSetDither(h, 1);
    KavroAGIFEncSetWriteFunc(h, 2);
    bool ok = KavroAGIFEncStartArray(h) == 1;
    for (int t = 0; t < 4; ++t) {
        std::vector<uint8_t> f = kavro_synthetic::naturalFrame(120, 90, 3 * t, 5);
        // ok comes first here, so no further frame is added once one has failed.
        ok = ok && KavroAGIFEncAddFrame(h, f.data(), KAVRO_AGIF_FORMAT_RGBA_8888, 120, 90) == 1;
    }
    int32_t length = 0;
    uint8_t* bytes = KavroAGIFEncFinishArray(h, &length, 1);
    delete h;
    std::vector<uint8_t> gif;
    if (ok && bytes != nullptr) gif.assign(bytes, bytes + length);
    std::free(bytes);
    return gif;
}

}  // namespace

// Decodes at the animation's own size, then into a 50x50 square, which does not match its 4:3
// shape.
KAVRO_DIGEST_CASE(gifDecodeEncoded, "gif_decoder/encoded-animation-full-and-fitted") {
    const std::vector<uint8_t> gif = encoded();
    return !gif.empty() && decodeAll(gif, 120, 90, 7, 0, out) && decodeAll(gif, 50, 50, 7, 0, out);
}

KAVRO_DIGEST_CASE(gifDecodeFixture, "gif_decoder/disposal-transparency-interlace") {
    const std::vector<uint8_t> gif = fixture();
    return decodeAll(gif, 47, 31, 7, 0, out) && decodeAll(gif, 47, 31, 7, 17, out) && decodeAll(gif, 47, 31, 8, 0, out);
}

// With 0x700 the masked value is not 0x100, so decodeAll steps rows by w; with 0x100 it steps by
// the output width.
KAVRO_DIGEST_CASE(gifDecodeScaled, "gif_decoder/scaled-and-stretched") {
    const std::vector<uint8_t> gif = fixture();
    return decodeAll(gif, 20, 20, 7, 0, out) && decodeAll(gif, 100, 23, 7, 0x700, out) &&
           decodeAll(gif, 33, 19, 8, 0x100, out);
}

KAVRO_DIGEST_CASE(gifDecodeStill, "gif_decoder/still-rgba-and-index") {
    const std::vector<uint8_t> gif = fixture();
    for (uint32_t format : {7u, 13u}) {
        DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, gif.data(), int32_t(gif.size()), format, 0);
        if (d == nullptr) return false;
        // Sized for the four-byte format, 9600 bytes. Format 13 is read back as one byte a pixel,
        // so only the first 2400 bytes are kept for it.
        std::vector<uint32_t> still(60 * 40);
        const bool ok = KAVROFENKI_DecodeGIF(d, still.data(), 60, 40) == 1;
        KAVROFENK_DestroyDecInfo(d);
        if (!ok) return false;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(still.data());
        out->insert(out->end(), p, p + (format == 13 ? 60 * 40 : 60 * 40 * 4));
    }
    return true;
}
