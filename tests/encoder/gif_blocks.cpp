/*
 * Splits a GIF89a byte stream into its screen header, colour tables, extensions and images.
 * parseGifBlocks makes one forward pass with a Reader, whose failed flag stays set once a read
 * runs out, so the loop tests it once per block instead of after each read. A control extension
 * waits in pending until the next image takes it. The result can become ok only at the trailer;
 * each other outcome puts a reason in error.
 */
#include "gif_blocks.h"

#include <cstring>

namespace kavro_test {

namespace {
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool failed = false;
    int byte() {
        if (at >= b.size()) {
            failed = true;
            return 0;
        }
        return b[at++];
    }
    // Low byte first. The two reads are separate statements because the operands of | have no
    // fixed order of evaluation.
    int u16() {
        int lo = byte();
        return lo | (byte() << 8);
    }
    std::vector<uint8_t> take(size_t n) {
        if (at + n > b.size()) {
            failed = true;
            return {};
        }
        std::vector<uint8_t> out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        at += n;
        return out;
    }
    // Sub-blocks up to the zero terminator.
    std::vector<uint8_t> subBlocks(std::vector<int>* sizes) {
        std::vector<uint8_t> out;
        for (;;) {
            int n = byte();
            if (failed || n == 0) return out;
            if (sizes != nullptr) sizes->push_back(n);
            std::vector<uint8_t> part = take(static_cast<size_t>(n));
            out.insert(out.end(), part.begin(), part.end());
        }
    }
};
}  // namespace

GifBlocks parseGifBlocks(const std::vector<uint8_t>& bytes) {
    GifBlocks g;
    Reader r{bytes};
    if (bytes.size() < 13 || std::memcmp(bytes.data(), "GIF89a", 6) != 0) {
        g.error = "no GIF89a signature";
        return g;
    }
    r.at = 6;
    g.screenWidth = r.u16();
    g.screenHeight = r.u16();
    g.screenPacked = static_cast<uint8_t>(r.byte());
    r.byte();
    r.byte();
    // The low three bits give the table size: 7 means 3 << 8 = 768 bytes, 256 colours of three
    // bytes.
    if (g.screenPacked & 0x80) g.globalTable = r.take(3u << ((g.screenPacked & 7) + 1));
    GifFrameBlocks pending;
    while (!r.failed) {
        int kind = r.byte();
        if (kind == 0x3B) {
            g.ok = r.at == bytes.size();
            if (!g.ok) g.error = "bytes after the trailer";
            return g;
        }
        if (kind == 0x21) {
            int label = r.byte();
            std::vector<uint8_t> body = r.subBlocks(nullptr);
            if (label == 0xF9 && body.size() == 4) {
                pending.hasControl = true;
                pending.controlPacked = body[0];
                pending.delay = body[1] | (body[2] << 8);
                pending.transparentIndex = body[3];
            } else if (label == 0xFF && body.size() == 14 && std::memcmp(body.data(), "NETSCAPE2.0", 11) == 0) {
                // Joined, the body is 11 identifier bytes and a 3-byte sub-block, so the count
                // sits at 12 and 13, low byte first.
                g.loopCount = body[12] | (body[13] << 8);
            }
            continue;
        }
        if (kind == 0x2C) {
            GifFrameBlocks f = pending;
            // Reset so that a later image without its own control extension does not inherit these
            // values.
            pending = GifFrameBlocks();
            f.left = r.u16();
            f.top = r.u16();
            f.width = r.u16();
            f.height = r.u16();
            f.descriptorPacked = static_cast<uint8_t>(r.byte());
            if (f.descriptorPacked & 0x80) f.localTable = r.take(3u << ((f.descriptorPacked & 7) + 1));
            f.codeSize = r.byte();
            f.data = r.subBlocks(&f.subBlockSizes);
            g.frames.push_back(f);
            continue;
        }
        g.error = "unknown block " + std::to_string(kind);
        return g;
    }
    g.error = "truncated";
    return g;
}

}  // namespace kavro_test
