// LZW decoding of one frame's image data into rows of colour indices, each
// handed to the row writer (still path) or the composition (animated path).
//
// The frame's data sub-blocks are copied, one after another, into a stage
// on the stack, so that a code is read from contiguous bytes with one 8-byte
// load at its bit position; the stage is topped up as it runs low.
//
// Strings are written one after another into a strip: the state's strip
// block, which holds the whole frame when it fits and otherwise the last
// stretch of it, or the index line itself when that block cannot be had.
// Rows stay where they were decoded and are handed to the row writers from
// there; when the next row's room no longer fits, what is kept of the strip
// moves to its start. Every code defined records where the previous code's
// string starts: the new string is that string and the first byte of the
// string behind it, so it lies at that position too, and a long string is
// copied from there 16 bytes at a time while its position is still in the
// strip. Positions are recorded in the stretches between clear codes that
// follow one whose strings averaged kCopiedAverage bytes or more (short
// strings gain nothing by them).
//
// A table is tidy while every code below the next one to define was built
// from codes defined since the last clear code. Only damaged data makes it
// untidy: a first code after a clear code, or a code beyond the one being
// defined, that names a code above the table, from which the next code is
// then built. While the table is tidy, codes go through a tight loop of
// their own that writes a string of up to 8 bytes with one store and a
// longer one by copying it from its position (or a piece of 8 bytes at a
// time when it has left the strip). The clear and end codes, codes beyond
// the one being defined, and every code of an untidy table take the general
// step, which writes a string byte by byte along its prefix codes as they
// stand (for the codes the tight loop takes, the same bytes).
#include "gif_decoder/gif_internal.h"

#include <stddef.h>

#include <type_traits>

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

// The strip block holds a whole frame of up to kStripSpan bytes (beside a
// row's room); past that it keeps the kStripKeep bytes before the next row
// when it slides.
constexpr int64_t kStripSpan = int64_t{1} << 20;
constexpr int64_t kStripKeep = int64_t{1} << 18;
static_assert(kStripKeep <= kStripSpan && kStripKeep >= 4096, "what a slide keeps fits the strip and holds any tidy string");
// Bytes a code's string must average over a stretch between clear codes for
// the next stretch to record positions and copy long strings.
constexpr int64_t kCopiedAverage = 4;

// Bytes of code data the stage holds: whole sub-blocks are appended while
// one of the largest size still fits. Behind them the stage has room for
// the 8 zero bytes that the last code reads past the data's end.
constexpr int32_t kStageBytes = 4096;
constexpr int32_t kStagePadding = 8;
constexpr int32_t kLargestSubBlock = 255;

// Appends the frame's next sub-blocks behind `end` while the data goes on
// and there is room; returns the new end. The reader then stands at the
// next sub-block's size byte, or behind the point where the data ended.
__attribute__((noinline)) uint8_t* appendSubBlocks(IOStream* io, GIFDecoderInfo* g, Window* w, uint8_t* stage,
                                                   uint8_t* end) {
    while (w->status == Read::Code && (stage + kStageBytes) - end >= kLargestSubBlock) {
        *w = enterSubBlock(io, g, *w);
        if (w->status != Read::Code) break;
        memcpy(end, w->cur, static_cast<size_t>(w->subLeft));
        end += w->subLeft;
        w->cur += w->subLeft;
        w->avail -= w->subLeft;
        w->subLeft = 0;
    }
    return end;
}

// Once the frame's rows are done (or it failed), its data is passed over up
// to the terminator, unless the stage already took the terminator in.
void passRest(IOStream* io, GIFDecoderInfo* g, const Window& w) {
    storeWindow(g, w);
    if (w.status != Read::Terminator) fenki::skipSubBlocks(io, g);
}

inline void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The code a frame has not defined reads as empty.
const GIFCodeEntry kEmpty = {0, 0, 0, 0, 0};

// The last byte of an entry's string: the top byte of its last piece.
inline uint8_t lastByte(const GIFCodeEntry& e) {
    return static_cast<uint8_t>(e.chunk >> (8 * ((e.length - 1u) & 7u)));
}

// Writes the string of a code from a tidy table (length `length`, last
// piece `chunk`, the code before that piece `chunkPrefix`) at `at`, a piece
// of 8 bytes at a time from its end: the last piece may write up to 7 bytes
// past the string, inside the line's guard. Returns the string's first byte.
inline uint8_t writePieces(const GIFCodeEntry* entries, uint64_t chunk, uint32_t chunkPrefix, uint8_t* at,
                           uint32_t length) {
    uint8_t* q = at + ((length - 1) & ~7u);
    store64(q, chunk);
    while (q != at) {
        const GIFCodeEntry& e = entries[chunkPrefix];
        q -= 8;
        chunk = e.chunk;
        chunkPrefix = e.chunkPrefix;
        store64(q, chunk);
    }
    return static_cast<uint8_t>(chunk);
}

// Copies a string of `length` bytes (more than 8) from `from`, earlier in the
// strip and ending at or before `at`, 16 bytes at a time: up to 15 bytes past
// the string's end are written (inside the line's guard) and read (inside the
// strip). Returns the string's first byte.
inline uint8_t copyString(const uint8_t* from, uint8_t* at, uint32_t length) {
    for (uint32_t k = 0; k < length; k += 16) {
        uint8_t piece[16];
        memcpy(piece, from + k, 16);
        memcpy(at + k, piece, 16);
    }
    return from[0];
}

// Writes code c's string of `length` bytes at `at` byte by byte, following
// its prefix codes as they stand, where codes at or above `high` (not
// defined by this frame) read as empty; returns its first byte.
uint8_t writeBytes(const GIFCodeEntry* entries, uint32_t high, uint32_t c, uint8_t* at, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) {
        const GIFCodeEntry& e = c < high ? entries[c] : kEmpty;
        at[i] = lastByte(e);
        c = e.prefix;
    }
    return at[0];
}

// An entry's fields behind its piece as one word: from the least
// significant end length, chunkPrefix, prefix and spare, 16 bits each.
static_assert(sizeof(GIFCodeEntry) == 16 && offsetof(GIFCodeEntry, length) == 8 &&
                  offsetof(GIFCodeEntry, chunkPrefix) == 10 && offsetof(GIFCodeEntry, prefix) == 12,
              "the packed dictionary entry is laid out as its word says");
inline uint64_t loadFields(const GIFCodeEntry* e) { return load64(reinterpret_cast<const uint8_t*>(e) + 8); }
inline void storeFields(GIFCodeEntry* e, uint64_t v) { store64(reinterpret_cast<uint8_t*>(e) + 8, v); }

// Defines code `e` as the string of the previous code (entry `p`; `prevMid`
// is its code shifted left by 16) followed by `first`. Bytes above a piece's
// string are zero, so the byte is ORed in. kTidy: the previous string is
// shorter than 4096 bytes (so in a tidy table), and its length grows
// without carrying into the next field.
// Returns the previous string's length.
template <bool kTidy>
inline uint32_t defineCode(GIFCodeEntry* e, uint64_t prevMid, const GIFCodeEntry& p, uint8_t first) {
    const uint64_t fields = loadFields(&p);
    const uint64_t prefix = prevMid << 16;
    const uint32_t filled = static_cast<uint32_t>(fields) & 7u;
    if (__builtin_expect(filled != 0, 1)) {
        // The same last piece with the byte added, the same chunkPrefix.
        e->chunk = p.chunk | static_cast<uint64_t>(first) << (8 * filled);
        const uint64_t lengthAndPiece = kTidy ? static_cast<uint32_t>(fields + 1)
                                              : ((fields + 1) & 0xFFFFu) | (fields & 0xFFFF0000u);
        storeFields(e, lengthAndPiece | prefix);
    } else {
        // A new piece after the previous string.
        e->chunk = first;
        storeFields(e, ((fields + 1) & 0xFFFFu) | prevMid | prefix);
    }
    return static_cast<uint32_t>(fields) & 0xFFFFu;
}

// The dictionary as the decoding loop works on it.
struct Dictionary {
    GIFCodeEntry* entries;
    uint32_t codeSize, mask;
    uint32_t growAt;  // the code count at which codes grow by a bit
    uint32_t next;    // the next code to define
    uint32_t prev;    // the previous code
    uint8_t first;    // the first byte of the previous code's string

    void setCodeSize(uint32_t size) {
        codeSize = size;
        mask = (1u << size) - 1;
        growAt = mask + 1;
    }
    inline void grow() {
        if (++next == growAt && codeSize < 12) setCodeSize(codeSize + 1);
    }
};

// The decoding loop's state.
struct Decoder {
    Dictionary dict;
    const uint8_t* stage;
    uint32_t bitPos;   // the next code's first bit in the stage
    uint32_t fastEnd;  // codes starting below this bit have 8 staged bytes to read
    uint8_t* dst;     // where the next string goes in the strip
    uint8_t* rowEnd;  // the end of the row being decoded
};

// The first byte of the string of a code from a tidy table.
inline uint8_t firstByte(const GIFCodeEntry* entries, uint32_t c) {
    while (entries[c].length > 8) c = entries[c].chunkPrefix;
    return static_cast<uint8_t>(entries[c].chunk);
}

// Decodes codes of a tidy table while the previous code is below `next`,
// the row is not full and 8 staged bytes lie at the bit position, on copies
// of the state kept in registers. True when it stopped at a code it does
// not take (clear, end, or above `next`), left in *code for the caller.
//
// Codes are handled as the byte offsets of their entries (code x 16), so
// that an entry is addressed without arithmetic.
//
// kStrip: strings are written into the strip block, which keeps (at least)
// the 4095 bytes before the row, so the previous string always lies right
// before the current one; each code defined records its position, and a
// long string is copied from there while it has one. Otherwise (the index
// line) every long string is written a piece at a time.
template <bool kStrip>
__attribute__((noinline)) bool decodeTidyCodes(Decoder* state, uint32_t* code) {
    constexpr uint32_t kShift = 4;
    static_assert(sizeof(GIFCodeEntry) == 1u << kShift, "entries are addressed by code x 16");
    constexpr uint32_t kFull = FENKI_LZW_CODES << kShift;
    const Dictionary& in = state->dict;
    GIFCodeEntry* const entries = in.entries;
    uint8_t* const table = reinterpret_cast<uint8_t*>(entries);
    auto entry = [table](uint32_t offset) -> GIFCodeEntry& {
        return *reinterpret_cast<GIFCodeEntry*>(table + offset);
    };
    const uint8_t* const stage = state->stage;
    uint32_t bitPos = state->bitPos;
    const uint32_t fastEnd = state->fastEnd;
    uint8_t* dst = state->dst;
    uint8_t* const rowEnd = state->rowEnd;
    // The positions follow the entries in their block: a code's is at
    // code x the size of a pointer behind the last entry.
    constexpr uint32_t kPositionShift = sizeof(uint8_t*) == 8 ? 1 : 2;
    static_assert(sizeof(uint8_t*) << kPositionShift == sizeof(GIFCodeEntry), "positions are addressed from code x 16");
    auto position = [table](uint32_t offset) -> uint8_t*& {
        return *reinterpret_cast<uint8_t**>(table + kFull + static_cast<size_t>(offset >> kPositionShift));
    };
    uint32_t codeSize = in.codeSize, mask = in.mask << kShift, growAt = in.growAt << kShift;
    uint32_t next = in.next << kShift, prev = in.prev << kShift;
    // The code count at which something happens: codes grow by a bit, or
    // the table is full (which is all that can happen when the code count
    // is past the growing point already, as with minimum code sizes 0 and 1).
    uint32_t watch = growAt > next ? growAt : kFull;

    enum Halt { kGoOn, kLeaveCode, kFilled };
    // One code, in a table that is full or not; kLeaveCode (nothing done)
    // for a code this loop does not take.
    auto step = [&](auto full) __attribute__((always_inline)) -> Halt {
        const uint32_t c = (static_cast<uint32_t>(load64(stage + (bitPos >> 3)) >> (bitPos & 7)) << kShift) & mask;
        uint8_t first;
        uint8_t* const at = dst;
        if (__builtin_expect(c < next, 1)) {
            const GIFCodeEntry& e = entry(c);
            const uint32_t length = e.length;
            if (__builtin_expect(length - 1 < 8, 1)) {
                store64(dst, e.chunk);
                first = static_cast<uint8_t>(e.chunk);
            } else if (length == 0) {
                return kLeaveCode;  // the clear or end code
            } else {
                const uint8_t* const from = kStrip ? position(c) : nullptr;
                first = from != nullptr ? copyString(from, dst, length)
                                        : writePieces(entries, e.chunk, e.chunkPrefix, dst, length);
            }
            dst += length;
        } else if (c == next && !decltype(full)::value) {
            // The code being defined: the previous string plus its own
            // first byte.
            const GIFCodeEntry& p = entry(prev);
            first = p.length <= 8 ? (store64(dst, p.chunk), static_cast<uint8_t>(p.chunk))
                    : kStrip      ? copyString(dst - p.length, dst, p.length)
                                  : writePieces(entries, p.chunk, p.chunkPrefix, dst, p.length);
            dst[p.length] = first;
            dst += p.length + 1;
        } else {
            return kLeaveCode;
        }
        bitPos += codeSize;
        Halt halt = kGoOn;
        if (!decltype(full)::value) {
            const uint32_t prevLength =
                defineCode<true>(&entry(next), static_cast<uint64_t>(prev) << (16 - kShift), entry(prev), first);
            // A string longer than a piece is found again where the previous
            // string starts, right before this one.
            if (kStrip && prevLength >= 8) position(next) = at - prevLength;
            next += 1u << kShift;
            if (__builtin_expect(next == watch, 0)) {
                if (next == kFull) {
                    halt = kFilled;
                } else {
                    ++codeSize;
                    mask = mask << 1 | 1u << kShift;
                    watch = growAt <<= 1;
                }
            }
        }
        prev = c;
        return halt;
    };
    // The rest of the row, with no stage check.
    auto row = [&](auto full) -> Halt {
        do {
            const Halt halt = step(full);
            if (__builtin_expect(halt != kGoOn, 0)) return halt;
        } while (dst < rowEnd);
        return kGoOn;
    };

    bool full = next >= kFull;
    Halt halt = kGoOn;
    while (dst < rowEnd) {
        // Codes have at most 12 bits and write at least one byte each: with
        // this much staged, the rest of the row needs no stage check.
        const bool roomy = bitPos < fastEnd && static_cast<int64_t>(fastEnd - bitPos) >= 12 * (rowEnd - dst);
        if (!roomy && bitPos >= fastEnd) break;
        if (full) {
            halt = roomy ? row(std::true_type{}) : step(std::true_type{});
        } else {
            halt = roomy ? row(std::false_type{}) : step(std::false_type{});
        }
        if (halt == kFilled) {
            full = true;
        } else if (halt == kLeaveCode) {
            // The code it stopped at is consumed.
            *code = ((static_cast<uint32_t>(load64(stage + (bitPos >> 3)) >> (bitPos & 7)) << kShift) & mask) >> kShift;
            bitPos += codeSize;
            break;
        }
    }
    Dictionary& out = state->dict;
    out.codeSize = codeSize;
    out.mask = mask >> kShift;
    out.growAt = growAt >> kShift;
    out.next = next >> kShift;
    out.prev = prev >> kShift;
    out.first = firstByte(entries, out.prev);
    state->bitPos = bitPos;
    state->dst = dst;
    return halt == kLeaveCode;
}

}  // namespace

extern "C" int32_t FENKI_DecodeGIFImage(IOStream* io, GIFDecoderInfo* g, uint8_t* out) {
    if (io == nullptr || g == nullptr || g->input == nullptr || g->translationTable == nullptr ||
        g->translationTable->positions == nullptr) {
        return 0;
    }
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
    const uint32_t m = static_cast<uint32_t>(g->lzwMinCodeSize);
    const uint32_t clear = 1u << m, endCode = clear + 1;
    const int64_t width = g->frameWidth;
    const int32_t height = g->frameHeight;
    // Strings end inside the line; pieces may reach into the guard behind.
    // A string from a tidy table (at most 4095 bytes) starting inside the
    // row always fits: only the general step checks against this bound.
    const int64_t bound = g->indexLineSize - FENKI_LINE_GUARD;
    // The strip: the state's block when it can be had, else the index line,
    // which keeps nothing of rows already written.
    uint8_t* const line = g->indexLine + g->lineStart;
    const int64_t room = g->indexLineSize;  // what a row needs from its start
    uint8_t* strip = line;
    int64_t stripSize = g->indexLineSize - g->lineStart;
    int64_t keep = 0;
    bool useStrip = false;
    // Whether long strings are copied in this stretch between clear codes
    // (decided at each clear code: only where the last stretch's strings were
    // long enough on average for the positions to pay).
    bool copies = false;
    int64_t stretchStart = 0;  // bytes written in the frame before this stretch
    const int64_t frameBytes = width * (height > 0 ? height : 0);
    if (fenki::ensureStrip(g, (frameBytes < kStripSpan ? frameBytes : kStripSpan) + room)) {
        strip = g->lzwStrip;
        stripSize = g->lzwStripSize;
        keep = kStripKeep;
        useStrip = true;
        copies = true;
    }
    uint8_t* rowStart = strip;

    const bool animated = g->animated != 0;
    uint8_t* const savedLine = g->indexLine;
    const int32_t savedStart = g->lineStart;
    // Rows are written from where they were decoded.
    auto writeRow = [&](int32_t pixels) -> bool {
        g->rowPixels = pixels;
        uint8_t* const block = strip == line ? savedLine : strip;
        g->indexLine = block;
        g->lineStart = static_cast<int32_t>(rowStart - block);
        int32_t ok = animated ? FENKI_MakeFrameLineBuffer(g) : FENKI_WriteTheLine(g, out);
        g->indexLine = savedLine;
        g->lineStart = savedStart;
        ++g->rowsDone;
        return ok != 0;
    };

    uint8_t stage[kStageBytes + kStagePadding];
    uint8_t* stageEnd = appendSubBlocks(io, g, &w, stage, stage);
    uint8_t** const positions = t->positions;
    Decoder z;
    z.stage = stage;
    z.bitPos = 0;
    auto setStageEnd = [&](uint8_t* end) {
        stageEnd = end;
        const uint32_t bytes = static_cast<uint32_t>(end - stage);
        z.fastEnd = bytes >= 8 ? 8 * bytes - 63 : 0;
    };
    setStageEnd(stageEnd);
    Dictionary& d = z.dict;
    d.entries = t->entries;
    d.setCodeSize(m + 1);
    d.next = clear + 2;
    d.prev = 0;
    d.first = 0;
    z.dst = strip;
    z.rowEnd = strip + width;
    // Whether every code below `next` was defined since the last clear code.
    bool tidy = true;
    // The highest code count this frame has reached before its last clear
    // code: codes at or above max(highest, next) hold nothing of this frame.
    uint32_t highest = d.next;
    auto high = [&]() { return d.next > highest ? d.next : highest; };

    // Once the next row's room would pass the strip's end, what is kept
    // before that row moves to the strip's start, with every position.
    int64_t slid = 0;  // bytes the strip has slid by in this frame
    auto slide = [&]() {
        if ((rowStart - strip) + room <= stripSize) return;
        const int64_t kept = rowStart - strip < keep ? rowStart - strip : keep;
        const int32_t shift = static_cast<int32_t>(rowStart - strip - kept);
        memmove(strip, strip + shift, static_cast<size_t>(z.dst - strip - shift));
        rowStart -= shift;
        z.dst -= shift;
        slid += shift;
        // The codes since the clear code that have a position (longer than a piece).
        if (copies) {
            for (uint32_t k = clear + 2; k < d.next; ++k) {
                if (d.entries[k].length <= 8) continue;
                uint8_t* const p = positions[k];
                positions[k] = p != nullptr && p - strip >= shift ? p - shift : nullptr;
            }
        }
    };

    // The next code, read with care for the stage's end: more sub-blocks
    // when the data goes on; false when it has ended.
    auto readCode = [&](uint32_t* c) -> bool {
        if (z.bitPos >= z.fastEnd) {
            const uint32_t at = z.bitPos >> 3;
            if (w.status == Read::Code) {
                const size_t kept = static_cast<size_t>(stageEnd - stage) - at;
                memmove(stage, stage + at, kept);
                z.bitPos &= 7;
                setStageEnd(appendSubBlocks(io, g, &w, stage, stage + kept));
            }
            memset(stageEnd, 0, kStagePadding);
            if (z.bitPos + d.codeSize > 8 * static_cast<uint64_t>(stageEnd - stage)) return false;
        }
        *c = static_cast<uint32_t>(load64(stage + (z.bitPos >> 3)) >> (z.bitPos & 7)) & d.mask;
        z.bitPos += d.codeSize;
        return true;
    };
    // The first code after clear codes: a single index.
    auto firstCode = [&](uint32_t* c) -> bool {
        bool more;
        while ((more = readCode(c)) && *c == clear) {
        }
        if (!more || *c == endCode) return false;
        *z.dst++ = static_cast<uint8_t>(*c);
        d.prev = *c;
        d.first = static_cast<uint8_t>(*c);
        return true;
    };

    uint32_t c = 0;
    bool more = firstCode(&c);
    // Whether the data ended (rather than an end code being met).
    bool ended = !more && c != endCode;
    bool failed = false;
    if (more && height >= 1) {
        for (;;) {
            if (z.dst >= z.rowEnd) {
                // Every complete row, then the strip slides if it must.
                int64_t pos = z.dst - rowStart;
                do {
                    if (!writeRow(static_cast<int32_t>(width))) {
                        failed = true;
                        break;
                    }
                    pos -= width;
                    rowStart += width;
                } while (pos >= width && g->rowsDone < height);
                if (failed || g->rowsDone >= height) break;
                slide();
                z.rowEnd = rowStart + width;
            }
            const bool stopped = tidy && d.prev < d.next &&
                                 (copies ? decodeTidyCodes<true>(&z, &c) : decodeTidyCodes<false>(&z, &c));
            if (!stopped) {
                // The row is full, the stage runs low, or the table is not tidy.
                if (z.dst >= z.rowEnd) continue;
                if (!readCode(&c)) {
                    ended = true;
                    break;
                }
            }
            // The general step.
            const int64_t pos = z.dst - rowStart;
            uint8_t* const at = z.dst;
            if (c < d.next) {
                if (c == clear) {
                    // The table starts again.
                    const int64_t written = (z.dst - strip) + slid;
                    copies = useStrip && written - stretchStart >= kCopiedAverage * (d.next - clear - 1);
                    stretchStart = written;
                    if (d.next > highest) highest = d.next;
                    d.setCodeSize(m + 1);
                    d.next = clear + 2;
                    tidy = true;
                    if (!firstCode(&c)) {
                        ended = c != endCode;
                        break;
                    }
                    continue;
                }
                if (c == endCode) break;
                const uint32_t length = d.entries[c].length;
                if (pos + length > bound) {
                    failed = true;
                    break;
                }
                d.first = writeBytes(d.entries, high(), c, z.dst, length);
                z.dst += length;
            } else {
                // The code being defined now: the previous string plus its
                // own first byte.
                const uint32_t p = d.prev < d.next ? d.prev : 0;
                const uint32_t length = d.entries[p].length;
                if (pos + length + 1 > bound) {
                    failed = true;
                    break;
                }
                writeBytes(d.entries, high(), p, z.dst, length);
                z.dst[length] = d.first;
                z.dst += length + 1;
            }
            if (d.next < FENKI_LZW_CODES) {
                // A previous code above the table makes the table untidy.
                if (d.prev >= d.next) tidy = false;
                const GIFCodeEntry previous = d.prev < high() ? d.entries[d.prev] : kEmpty;
                defineCode<false>(d.entries + d.next, static_cast<uint64_t>(d.prev) << 16, previous, d.first);
                // In a tidy table the previous string lies right before this one.
                if (copies) positions[d.next] = tidy ? at - previous.length : nullptr;
                d.grow();
            }
            d.prev = c;
        }
    }
    const int64_t pos = z.dst - rowStart;
    if (failed || (ended && w.status == Read::Failed)) {
        passRest(io, g, w);
        return 0;
    }
    // The data ended before the frame's last row (end code, terminator or
    // the end of the file): the row in progress shows its decoded pixels.
    if (g->rowsDone < height && pos > 0 && pos < width && !writeRow(static_cast<int32_t>(pos))) {
        passRest(io, g, w);
        return 0;
    }
    if (!ended) {
        passRest(io, g, w);
    } else {
        storeWindow(g, w);
    }
    return 1;
}
