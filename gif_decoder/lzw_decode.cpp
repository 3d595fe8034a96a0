// LZW decoding of one frame's image data into rows of colour indices, each
// handed to the row writer (still path) or the composition (animated path).
#include "gif_decoder/gif_internal.h"

namespace {

// Why reading stopped.
enum class Read { Code, Terminator, CutShort, Failed };

// The unread part of the reader's window and of the current sub-block.
struct Window {
    uint8_t* cur;
    int32_t avail;
    int32_t subLeft;
    Read status;
};

void storeWindow(GIFDecoderInfo* g, const Window& w) {
    g->input->cursor = w.cur;
    g->input->left = w.avail;
}

// Enters the next sub-block, whose size byte is at the cursor. A sub-block
// is entered only once its data and the size byte behind it are in the
// window. Where the data runs short, the frame ends cleanly when the stream
// is exhausted (the file simply ends there) and fails otherwise.
__attribute__((noinline)) Window enterSubBlock(IOStream* io, GIFDecoderInfo* g, Window w) {
    auto refill = [&](int32_t n) {
        storeWindow(g, w);
        bool ok = fenki::need(g, io, n);
        w.cur = g->input->cursor;
        w.avail = g->input->left;
        return ok;
    };
    auto shortData = [&]() {
        w.status = io->position >= io->size ? Read::CutShort : Read::Failed;
        return w;
    };
    if (w.avail < 1 && !refill(1)) return shortData();
    const int32_t size = *w.cur;
    if (size == 0) {
        ++w.cur;
        --w.avail;
        w.status = Read::Terminator;
        return w;
    }
    if (w.avail < size + 2 && !refill(size + 2)) return shortData();
    ++w.cur;
    --w.avail;
    w.subLeft = size;
    w.status = Read::Code;
    return w;
}

// Consumes the rest of the frame's data up to its terminator.
void skipRest(IOStream* io, GIFDecoderInfo* g, Window w) {
    w.cur += w.subLeft;
    w.avail -= w.subLeft;
    storeWindow(g, w);
    fenki::skipSubBlocks(io, g);
}

inline void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

// Writes code c's string of `length` bytes at `at` and returns its first
// byte. A whole code goes a piece of 8 bytes at a time from its end (its
// last piece may write up to 7 bytes past the string, inside the line's
// guard); any other code follows its prefix chain byte by byte.
inline uint8_t writeString(const GIFCodeEntry* entries, uint32_t c, uint8_t* __restrict at, uint32_t length) {
    if (entries[c].whole) {
        uint8_t* q = at + ((length - 1) & ~7u);
        for (;;) {
            const GIFCodeEntry& e = entries[c];
            store64(q, e.chunk);
            if (q == at) return static_cast<uint8_t>(e.chunk);
            c = e.chunkPrefix;
            q -= 8;
        }
    }
    for (uint8_t* q = at + length - 1; q >= at; --q) {
        *q = entries[c].suffix;
        c = entries[c].prefix;
    }
    return *at;
}

// Defines code c as the string of code p followed by byte s; `whole` as
// GIFCodeEntry says.
inline void addEntry(GIFCodeEntry* entries, uint32_t p, uint8_t s, uint32_t c, bool whole) {
    const GIFCodeEntry& from = entries[p];
    GIFCodeEntry& e = entries[c];
    const uint32_t filled = from.length & 7u;
    if (filled == 0) {
        e.chunk = s;
        e.chunkPrefix = static_cast<uint16_t>(p);
    } else {
        const uint64_t keep = (uint64_t(1) << (8 * filled)) - 1;
        e.chunk = (from.chunk & keep) | static_cast<uint64_t>(s) << (8 * filled);
        e.chunkPrefix = from.chunkPrefix;
    }
    e.length = static_cast<uint16_t>(from.length + 1);
    e.prefix = static_cast<uint16_t>(p);
    e.suffix = s;
    e.whole = whole ? 1 : 0;
}

}  // namespace

extern "C" int32_t FENKI_DecodeGIFImage(IOStream* io, GIFDecoderInfo* g, uint8_t* out) {
    if (io == nullptr || g == nullptr || g->input == nullptr || g->translationTable == nullptr) return 0;
    GIFTranslationTable* const t = g->translationTable;
    Window w{g->input->cursor, g->input->left, 0, Read::Code};
    g->rowsDone = 0;
    g->rowPixels = 0;
    // A frame without columns has no rows to step through: it is refused
    // (its data passed over) rather than looped on.
    if (g->frameWidth < 1 || !fenki::resetTable(g->lzwMinCodeSize, t) || !fenki::ensureIndexLine(g, g->frameWidth)) {
        skipRest(io, g, w);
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
    const int64_t width = g->frameWidth;
    const int32_t height = g->frameHeight;
    // Strings end inside the line; pieces may reach into the guard behind.
    const int64_t bound = g->indexLineSize - FENKI_LINE_GUARD;
    uint8_t* const line = g->indexLine + g->lineStart;
    GIFCodeEntry* const entries = t->entries;
    uint32_t codeSize = m + 1, mask = (1u << codeSize) - 1, next = clear + 2, highest = next;
    uint32_t c = 0, prev = 0;
    uint8_t first = 0;
    int64_t pos = 0;
    // Bits not yet used, least significant first, and the unread bytes of
    // the current sub-block [cur, subEnd).
    uint64_t acc = 0;
    uint32_t nbits = 0;
    uint8_t* cur = w.cur;
    uint8_t* subEnd = cur;
    bool failed = false;

    // The next code of codeSize bits.
    auto code = [&]() __attribute__((always_inline)) -> bool {
        while (nbits < codeSize) {
            if (subEnd - cur >= 8) {
                // Eight bytes at once: as many whole bytes as fit above the
                // bits still held.
                uint64_t v;
                memcpy(&v, cur, 8);
                const uint32_t take = (63 - nbits) >> 3;
                acc |= v << nbits;
                nbits += 8 * take;
                acc &= (uint64_t(1) << nbits) - 1;
                cur += take;
            } else if (cur < subEnd) {
                acc |= static_cast<uint64_t>(*cur++) << nbits;
                nbits += 8;
            } else {
                w.avail -= static_cast<int32_t>(cur - w.cur);
                w.cur = cur;
                w.subLeft = 0;
                w = enterSubBlock(io, g, w);
                cur = w.cur;
                subEnd = cur + w.subLeft;
                if (w.status != Read::Code) return false;
            }
        }
        c = static_cast<uint32_t>(acc) & mask;
        acc >>= codeSize;
        nbits -= codeSize;
        return true;
    };

    // Leading clear codes; the first real code is a single index.
    bool more;
    while ((more = code()) && c == clear) {
    }
    if (more && c != end) {
        line[0] = static_cast<uint8_t>(c);
        pos = 1;
        prev = c;
        first = static_cast<uint8_t>(c);
    }
    if (more && c != end && height >= 1) {
        while (g->rowsDone < height) {
            while (pos < width) {
                if (!(more = code())) break;
                if (c < next) {
                    if (c - clear < 2) {
                        if (c == end) break;
                        // Clear code: the table starts again.
                        if (next > highest) highest = next;
                        codeSize = m + 1;
                        mask = (1u << codeSize) - 1;
                        next = clear + 2;
                        while ((more = code()) && c == clear) {
                        }
                        if (!more || c == end) break;
                        line[pos++] = static_cast<uint8_t>(c);
                        prev = c;
                        first = static_cast<uint8_t>(c);
                        continue;
                    }
                    const uint32_t len = entries[c].length;
                    if (pos + len > bound) {
                        failed = true;
                        break;
                    }
                    first = writeString(entries, c, line + pos, len);
                    pos += len;
                } else {
                    // The code being defined now: the previous string plus
                    // its own first byte.
                    const uint32_t p = prev < next ? prev : 0;
                    const uint32_t len = entries[p].length;
                    if (pos + len + 1 > bound) {
                        failed = true;
                        break;
                    }
                    writeString(entries, p, line + pos, len);
                    line[pos + len] = first;
                    pos += len + 1;
                }
                if (next < FENKI_LZW_CODES) {
                    addEntry(entries, prev, first, next, prev < next && entries[prev].whole);
                    ++next;
                    if (next == mask + 1 && codeSize < 12) {
                        ++codeSize;
                        mask = (1u << codeSize) - 1;
                    }
                }
                prev = c;
            }
            if (pos < width) break;
            // Every complete row, then what is left over moves to the start.
            do {
                if (!writeRow(static_cast<int32_t>(width))) {
                    failed = true;
                    break;
                }
                pos -= width;
                if (pos > 0) memmove(line, line + width, static_cast<size_t>(pos));
            } while (pos >= width && g->rowsDone < height);
            if (failed) break;
        }
    }
    if (next > highest) highest = next;
    if (static_cast<int32_t>(highest) > t->used) t->used = static_cast<int32_t>(highest);
    w.avail -= static_cast<int32_t>(cur - w.cur);
    w.cur = cur;
    w.subLeft = static_cast<int32_t>(subEnd - cur);
    if (failed || (!more && w.status == Read::Failed)) {
        skipRest(io, g, w);
        return 0;
    }
    // The data ended before the frame's last row (end code, terminator or
    // the end of the file): the row in progress shows its decoded pixels.
    if (g->rowsDone < height && pos > 0 && pos < width && !writeRow(static_cast<int32_t>(pos))) {
        skipRest(io, g, w);
        return 0;
    }
    if (more) {
        skipRest(io, g, w);
    } else {
        storeWindow(g, w);
    }
    return 1;
}
