// LZW decoding of one frame's image data into rows of colour indices, each
// handed to the row writer (still path) or the composition (animated path).
#include "gif_decoder/gif_internal.h"

namespace {

// Why reading a code stopped.
enum class Read { Code, Terminator, CutShort, Failed };

// Bits of the image data, least significant first, taken from the
// sub-blocks in the reader's window. Each sub-block is entered only once its
// data and the size byte behind it are in the window.
struct BitReader {
    IOStream* io;
    GIFDecoderInfo* g;
    uint8_t* cur;
    int32_t avail;
    int32_t subLeft;
    uint64_t acc;
    uint32_t nbits;

    void store() {
        g->input->cursor = cur;
        g->input->left = avail;
    }
    void load() {
        cur = g->input->cursor;
        avail = g->input->left;
    }

    bool refill(int32_t n) {
        store();
        bool ok = fenki::need(g, io, n);
        load();
        return ok;
    }

    // Where data runs short: a clean end when the stream is exhausted (the
    // file simply ends there), a failure otherwise.
    Read shortData() {
        return io->position >= io->size ? Read::CutShort : Read::Failed;
    }

    Read enterSubBlock() {
        if (avail < 1 && !refill(1)) return shortData();
        int32_t size = *cur;
        if (size == 0) {
            ++cur;
            --avail;
            return Read::Terminator;
        }
        if (avail < size + 2 && !refill(size + 2)) return shortData();
        ++cur;
        --avail;
        subLeft = size;
        return Read::Code;
    }

    inline Read code(uint32_t width, uint32_t* out) {
        while (nbits < width) {
            if (subLeft == 0) {
                Read r = enterSubBlock();
                if (r != Read::Code) return r;
            }
            int32_t take = static_cast<int32_t>((64 - nbits) >> 3);
            if (take > subLeft) take = subLeft;
            subLeft -= take;
            avail -= take;
            for (int32_t i = 0; i < take; ++i) {
                acc |= static_cast<uint64_t>(*cur++) << nbits;
                nbits += 8;
            }
        }
        *out = static_cast<uint32_t>(acc) & ((1u << width) - 1);
        acc >>= width;
        nbits -= width;
        return Read::Code;
    }

    // Consumes the rest of the frame's data up to its terminator.
    void skipRest() {
        cur += subLeft;
        avail -= subLeft;
        subLeft = 0;
        store();
        fenki::skipSubBlocks(io, g);
        load();
    }
};

// Writes `length` bytes of code c's string at line[pos..] (backwards along
// the prefix chain) and returns its first byte.
inline uint8_t writeString(const GIFTranslationTable* t, uint32_t c, uint8_t* at, uint32_t length) {
    uint8_t* q = at + length - 1;
    while (q > at) {
        *q-- = t->suffix[c];
        c = t->prefix[c];
    }
    *at = t->suffix[c];
    return *at;
}

}  // namespace

extern "C" int32_t FENKI_DecodeGIFImage(IOStream* io, GIFDecoderInfo* g, uint8_t* out) {
    if (io == nullptr || g == nullptr || g->input == nullptr || g->translationTable == nullptr) return 0;
    GIFTranslationTable* t = g->translationTable;
    BitReader in{io, g, g->input->cursor, g->input->left, 0, 0, 0};
    g->rowsDone = 0;
    g->rowPixels = 0;
    // A frame without columns has no rows to step through: it is refused
    // (its data passed over) rather than looped on.
    if (g->frameWidth < 1 || !FENKI_InitializeTransTBL(g->lzwMinCodeSize, t) ||
        !fenki::ensureIndexLine(g, g->frameWidth)) {
        in.skipRest();
        return 0;
    }
    const bool animated = g->animated != 0;
    auto writeRow = [&](int32_t pixels) -> bool {
        g->rowPixels = pixels;
        int32_t ok = animated ? FENKI_MakeFrameLineBuffer(g) : FENKI_WriteTheLine(g, out);
        ++g->rowsDone;
        return ok != 0;
    };

    const uint32_t m = static_cast<uint32_t>(g->lzwMinCodeSize);
    const uint32_t clear = 1u << m, end = clear + 1;
    const int32_t width = g->frameWidth, height = g->frameHeight;
    const int64_t bound = g->indexLineSize;
    uint8_t* const line = g->indexLine + g->lineStart;
    uint32_t codeSize = m + 1, next = clear + 2;
    uint32_t c = 0, prev = 0;
    uint8_t first = 0;
    int64_t pos = 0;
    Read r;
    bool failed = false;

    // Leading clear codes; the first real code is a single index.
    do {
        r = in.code(codeSize, &c);
    } while (r == Read::Code && c == clear);
    if (r == Read::Code && c != end) {
        line[0] = static_cast<uint8_t>(c);
        pos = 1;
        prev = c;
        first = static_cast<uint8_t>(c);
    }
    if (r == Read::Code && c != end && height >= 1) {
        while (g->rowsDone < height) {
            while (pos < width) {
                r = in.code(codeSize, &c);
                if (r != Read::Code) break;
                if (c == clear) {
                    codeSize = m + 1;
                    next = clear + 2;
                    do {
                        r = in.code(codeSize, &c);
                    } while (r == Read::Code && c == clear);
                    if (r != Read::Code || c == end) break;
                    line[pos++] = static_cast<uint8_t>(c);
                    prev = c;
                    first = static_cast<uint8_t>(c);
                    continue;
                }
                if (c == end) break;
                if (c < next) {
                    uint32_t len = t->length[c];
                    if (len < 1 || pos + len > bound) {
                        failed = true;
                        break;
                    }
                    first = writeString(t, c, line + pos, len);
                    pos += len;
                } else {
                    // The code being defined now: the previous string plus
                    // its own first byte.
                    uint32_t p = prev < next ? prev : 0;
                    uint32_t len = t->length[p];
                    if (len < 1 || pos + len + 1 > bound) {
                        failed = true;
                        break;
                    }
                    writeString(t, p, line + pos, len);
                    line[pos + len] = first;
                    pos += len + 1;
                }
                if (next < FENKI_LZW_CODES) {
                    t->prefix[next] = prev;
                    t->suffix[next] = first;
                    t->length[next] = t->length[prev] + 1;
                    ++next;
                }
                prev = c;
                if (codeSize < 12 && next == (1u << codeSize)) ++codeSize;
            }
            if (pos < width) break;
            // Every complete row, then what is left over moves to the start.
            do {
                if (!writeRow(width)) {
                    failed = true;
                    break;
                }
                pos -= width;
                if (pos > 0) memmove(line, line + width, static_cast<size_t>(pos));
            } while (pos >= width && g->rowsDone < height);
            if (failed) break;
        }
    }
    if (failed || r == Read::Failed) {
        in.skipRest();
        return 0;
    }
    // The data ended before the frame's last row (end code, terminator or
    // the end of the file): the row in progress shows its decoded pixels.
    if (g->rowsDone < height && pos > 0 && pos < width && !writeRow(static_cast<int32_t>(pos))) {
        in.skipRest();
        return 0;
    }
    if (r != Read::Terminator && r != Read::CutShort) in.skipRest();
    in.store();
    return 1;
}
