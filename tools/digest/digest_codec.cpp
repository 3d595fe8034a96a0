// Decoding framework: detection results over generated headers and their
// truncations, and the quick JPEG scanners, read from memory and callbacks.
#include "digest_registry.h"

#include <kavrofenk.h>

#include <algorithm>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// Only the low 16 bits of v survive, so larger values wrap silently. With big set, 0x1234 becomes
// 12 34, otherwise 34 12.
void put16(Bytes* b, uint32_t v, bool big) {
    uint8_t lo = static_cast<uint8_t>(v);
    uint8_t hi = static_cast<uint8_t>(v >> 8);
    b->push_back(big ? hi : lo);
    b->push_back(big ? lo : hi);
}

// The half that goes first depends on the byte order, and put16 then orders the bytes inside each
// half, so both choices must use the same flag.
void put32(Bytes* b, uint32_t v, bool big) {
    put16(b, big ? v >> 16 : v & 0xFFFF, big);
    put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// Results are stored low byte first whatever the host's byte order, so the recorded bytes compare
// equal between targets.
void word(Bytes* out, int32_t v) { put32(out, static_cast<uint32_t>(v), false); }

// The packed byte 0x81 announces a global table of four colours, which is why exactly 12 table
// bytes follow. Each frame is a graphic control extension with its own delay, then a 2x2 image at
// the origin. Zero frames gives a header, a table and a trailer.
Bytes gif(uint32_t width, uint32_t height, int frames, uint32_t seed) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(&b, width, false);
    put16(&b, height, false);
    b.insert(b.end(), {0x81, 0, 0});
    for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(seed * 31 + static_cast<uint32_t>(i)));
    for (int f = 0; f < frames; ++f) {
        b.insert(b.end(), {0x21, 0xF9, 4, 0x04});
        put16(&b, (seed + static_cast<uint32_t>(f) * 7) % 300, false);
        b.insert(b.end(), {0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, static_cast<uint8_t>(f % 2 ? 0x80 : 0)});
        // Odd frames set 0x80 in the image descriptor, which promises a two-colour local table, so
        // these six bytes must follow or the image data would be read as colours.
        if (f % 2) b.insert(b.end(), {1, 2, 3, 4, 5, 6});
        b.insert(b.end(), {2, 3, 0x84, 0x05, 0x0A, 0});
    }
    b.push_back(0x3B);
    return b;
}

// Segment lengths count their own two bytes: 0x43 is 2 + 1 + 64 for the quantisation table, 17 is
// 8 + 3 * 3 for the frame header. There are no Huffman tables, as the stream is used for header
// parsing and marker scanning, not for pixels.
Bytes jpeg(uint32_t width, uint32_t height, uint8_t sof, uint8_t sampling, int restart, size_t appBytes) {
    Bytes b = {0xFF, 0xD8};
    if (appBytes > 0) {
        b.insert(b.end(), {0xFF, 0xE1});
        put16(&b, static_cast<uint32_t>(appBytes + 2), true);
        // The payload holds 0xFF bytes, the first at i = 85 (85 * 3 = 255), so a scanner has to
        // step over the segment by its length rather than search it for markers.
        for (size_t i = 0; i < appBytes; ++i) b.push_back(static_cast<uint8_t>(i * 3));
    }
    b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    b.resize(b.size() + 64, 2);
    b.insert(b.end(), {0xFF, sof, 0x00, 17, 8});
    put16(&b, height, true);
    put16(&b, width, true);
    b.insert(b.end(), {3, 1, sampling, 0, 2, 0x11, 1, 3, 0x11, 1});
    if (restart >= 0) {
        b.insert(b.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(&b, static_cast<uint32_t>(restart), true);
    }
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    // The modulus keeps each scan byte below 0xF0, so no 0xFF appears before the end marker.
    for (int i = 0; i < 700; ++i) b.push_back(static_cast<uint8_t>(i % 0xF0));
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

Bytes png(uint32_t width, uint32_t height, uint8_t interlace) {
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put32(&b, width, true);
    put32(&b, height, true);
    b.insert(b.end(), {8, 6, 0, 0, interlace, 0, 0, 0, 0});
    return b;
}

// The fields follow the layout with 32-bit width and height whatever headerSize says. The result
// is 66 bytes long in each case, while its size field says 100.
Bytes bmp(uint32_t headerSize, int32_t width, int32_t height) {
    Bytes b = {'B', 'M'};
    put32(&b, 100, false);
    put32(&b, 0, false);
    put32(&b, 14 + headerSize, false);
    put32(&b, headerSize, false);
    put32(&b, static_cast<uint32_t>(width), false);
    put32(&b, static_cast<uint32_t>(height), false);
    b.resize(b.size() + 40, 0);
    return b;
}

std::vector<Bytes> inputs() {
    std::vector<Bytes> all;
    for (uint32_t seed = 0; seed < 6; ++seed) {
        // Seeds 0 to 5 give 0, 1, 2, 3, 0 and 1 frames, so a GIF without frames occurs twice at
        // different screen sizes.
        all.push_back(gif(1 + seed * 997, 1 + seed * 613, static_cast<int>(seed % 4), seed));
    }
    all.push_back(gif(5001, 10, 2, 9));
    for (uint8_t sof : {0xC0, 0xC1, 0xC2}) {
        // The sampling byte holds the horizontal factor in its high half and the vertical one in
        // its low half. 0x15 means 1 by 5, beyond the 4 that JPEG allows.
        for (uint8_t sampling : {0x11, 0x21, 0x22, 0x44, 0x15}) {
            // Width comes from the sampling and height from the frame marker, so each combination
            // has its own size: 0x11 with 0xC0 gives 117 x 242. The 20000-byte segment is longer
            // than one readSome call can deliver.
            all.push_back(jpeg(100 + sampling, 50 + sof, sof, sampling, sampling == 0x22 ? 7 : -1,
                               sampling == 0x44 ? 20000 : 0));
        }
    }
    all.push_back(jpeg(50001, 10, 0xC0, 0x11, -1, 0));
    for (uint32_t w : {1u, 3000u, 65536u}) all.push_back(png(w, 9000, static_cast<uint8_t>(w & 1)));
    all.push_back(bmp(40, 640, -480));
    // INT32_MIN has no positive counterpart in 32 bits, which makes it the edge case for a height
    // whose sign marks the row order.
    all.push_back(bmp(40, 640, INT32_MIN));
    all.push_back(bmp(124, -33, 20));
    all.push_back(bmp(20, 5, 5));
    all.push_back({0x00, 0x00, 0x81, 0x00, 0x64, 0xFF, 0xFF});
    all.push_back({'B', 'A', 1, 2, 3, 4, 5, 6});
    return all;
}

// Borrows the bytes, which must outlive it. pos must never pass the size, because readSome
// subtracts the two as unsigned values.
struct Cursor {
    const Bytes* data;
    size_t pos;
};

// Delivers at most 5000 bytes a call, so a caller asking for more sees a short read even in the
// middle of the data. At the end it returns 0 and leaves the buffer alone.
int32_t readSome(void* user, void* buffer, uint32_t count) {
    auto* c = static_cast<Cursor*>(user);
    size_t n = std::min<size_t>(std::min<size_t>(count, c->data->size() - c->pos), 5000);
    if (n > 0) std::memcpy(buffer, c->data->data() + c->pos, n);
    c->pos += n;
    return static_cast<int32_t>(n);
}

// Clamps the target to the data and reports the distance really moved, negative for a step back.
// At position 90 of 100, a skip of 20 moves 10 and returns 10. The sum is made in 64 bits so that
// a huge count cannot overflow.
int32_t skipSome(void* user, void*, int32_t count) {
    auto* c = static_cast<Cursor*>(user);
    int64_t target = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(c->pos) + count,
                                                            static_cast<int64_t>(c->data->size())));
    int32_t moved = static_cast<int32_t>(target - static_cast<int64_t>(c->pos));
    c->pos = static_cast<size_t>(target);
    return moved;
}

int32_t rewindAll(void* user, void*, int32_t) {
    static_cast<Cursor*>(user)->pos = 0;
    return 0;
}

// Takes ownership of d and destroys it. A failed creation adds two words, -1 and the error, while
// a created one adds 14, so the two outcomes also differ in length.
void record(DecInfo* d, Bytes* out) {
    if (d == nullptr) {
        word(out, -1);
        word(out, gKAVROFENK_Error);
        return;
    }
    ImageInfo info;
    word(out, static_cast<int32_t>(KAVROFENK_Parser(d, &info)));
    // The error is a global, so it is read straight after the parse, before the end-of-image scan
    // below gets a chance to run.
    word(out, gKAVROFENK_Error);
    for (int32_t v : {info.width, info.height, info.streamSize, info.frameCount, info.layoutFlag,
                      info.restartInterval, info.maxH, info.maxV, info.componentCount, d->gifDelay,
                      static_cast<int32_t>(d->imageType)}) {
        word(out, v);
    }
    ImageInfo eoi{};
    word(out, FENKJ_GetEOIOffset(d->io, &eoi));
    KAVROFENK_DestroyDecInfo(d);
}

}  // namespace

KAVRO_DIGEST_CASE(codecDetection, "codec/detection") {
    for (const Bytes& whole : inputs()) {
        // The whole input and cuts of it at every 7th length.
        for (size_t length = whole.size();; length = length > 7 ? length - 7 : 0) {
            // A copy of its own gives the memory reader exactly the cut bytes, with the rest of
            // the input out of its reach.
            Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
            auto size = static_cast<int32_t>(cut.size());
            record(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, cut.data(), size, 7, 0), out);
            // A fresh cursor for each cut starts the stream at 0, and the cut is the same one the
            // memory reader just had.
            Cursor cursor{&cut, 0};
            record(KAVROFENK_CreateDecInfoWithStream(&cursor, size, readSome, skipSome, rewindAll, 7, 0), out);
            // Tested after recording, so the empty cut is included; without it the length would
            // stay at 0 forever. Long inputs stop at the first cut more than 400 bytes short, 406
            // = 58 * 7, which makes 59 lengths. A 66-byte BMP runs down to 3 and then 0, which
            // makes 11.
            if (length == 0 || length + 400 < whole.size()) break;
        }
    }
    return true;
}
