/*
 * Builds GIF byte streams from a Doc, predicts what each frame should look like, and checks the
 * decoder's output against that prediction. A Doc feeds two independent paths: write() turns it
 * into bytes through lzwData(), and Composer paints it straight from the indices.
 * compareWithModel() joins them: decodeEach() runs the decoder over the bytes and hands each
 * result to checkFrame(), which advances the Composer by one frame and compares pixels. The
 * Composer carries disposal, transparency and canvas state from frame to frame, so frames have to
 * be drawn in order, one next() per decoded frame. The builders at the end supply the documents.
 */
#include "gif_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace gif_test {

namespace {

// Entries a table of `size` colours occupies in the file (a power of two, 2..256).
int paddedCount(size_t size) {
    // Five colours double up through 2 and 4 to 8. A size of zero also gives 2, so callers test
    // for an empty table before asking.
    int n = 2;
    while (n < static_cast<int>(size) && n < 256) n *= 2;
    return n;
}

// Rounds up and never goes below 1: a count of 16 gives 4, a count of 5 gives 3.
int log2Count(int count) {
    int bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

// The low byte of the word is the first byte in memory on a little-endian machine, and that is the
// one that loses its lowest bit. {10, 20, 30} becomes 0xFF1E140A, or 0xFF0A141E for format 8.
uint32_t deliver(Rgb c, uint32_t format) {
    if (format == 8) return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | (c.b & 0xFE);
    return 0xFF000000u | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | (c.r & 0xFE);
}

// Writes only the padded count of entries, black past the given colours, and leaves the rest of
// `table` alone. A 4-entry local table after a 64-entry one therefore still has the older colours
// at 4 to 63.
void fillTable(const std::vector<Rgb>& colours, uint32_t format, uint32_t* table) {
    int count = paddedCount(colours.size());
    for (int i = 0; i < count; ++i) table[i] = deliver(i < int(colours.size()) ? colours[i] : Rgb{0, 0, 0}, format);
}

// Rows of an interlaced frame in the order they are stored.
std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // Four passes, each with its first row and its stride. A height of 5 gives 0, then 4, then 2,
    // then 1 and 3; a pass that starts at or below the frame's bottom adds nothing.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
        for (int y = start[p]; y < height; y += step[p]) rows.push_back(y);
    }
    return rows;
}

}  // namespace

// Only a reference to `doc` is kept, so the document must outlive the Composer. Without a global
// table global_ stays all zero and globalCount_ stays 0.
Composer::Composer(const Doc& doc, uint32_t options, uint32_t format)
    : doc_(doc), format_(format), keepTransparent_(options == 17), canvas_(size_t(doc.width) * doc.height) {
    if (!doc.globalTable.empty()) {
        fillTable(doc.globalTable, format, global_);
        globalCount_ = paddedCount(doc.globalTable.size());
    }
}

// The order of steps matters: control values, then the table, then the transparency they imply,
// then the previous frame's disposal, then the snapshot for this frame's own disposal, and only
// then the drawing.
bool Composer::next() {
    if (frame_ >= doc_.frames.size()) return false;
    const int sw = doc_.width, sh = doc_.height;
    const Frame& f = doc_.frames[frame_];
    // These are members rather than locals so that a frame without a control extension goes on
    // using the last values.
    if (f.hasControl) {
        disposal_ = f.disposal;
        transparent_ = f.transparentIndex >= 0;
        transparentIndex_ = transparent_ ? f.transparentIndex : -1;
    }
    const uint32_t* table = global_;
    int count = globalCount_;
    if (!f.localTable.empty()) {
        fillTable(f.localTable, format_, local_);
        table = local_;
        count = paddedCount(f.localTable.size());
    }
    // Changing the members, not a local copy, is what makes the switch-off last until the next
    // extension. With 4 entries an index of 63 turns transparency off, while an index of 4 does
    // not.
    if (transparentIndex_ > count) {
        transparent_ = false;
        transparentIndex_ = -1;
    }
    // Taken from the table in force, so a local table changes the background colour too. The index
    // may lie past the table's count and then reads whatever that slot holds.
    uint32_t backgroundEntry = table[doc_.background & 0xFF];
    if (transparent_) backgroundEntry &= 0x00FFFFFFu;
    if (frame_ == 0) std::fill(canvas_.begin(), canvas_.end(), keepTransparent_ ? backgroundEntry : 0u);
    // The previous frame's disposal.
    for (int y = py0_; y < py1_; ++y) {
        for (int x = px0_; x < px1_; ++x) {
            // The rectangle is the previous frame's, already clipped to the screen. It starts out
            // empty, so nothing is disposed before the first frame.
            size_t i = size_t(y) * sw + x;
            if (pendingDisposal_ == 2) canvas_[i] = pendingBackground_;
            if (pendingDisposal_ == 3) canvas_[i] = saved_[i];
        }
    }
    const int dispose = disposal_ >= 4 ? 1 : disposal_;
    // Taken after the previous disposal and before drawing, so it holds exactly what this frame
    // will cover. One snapshot is enough, because the next call restores from it before it can be
    // replaced.
    if (dispose == 3) saved_ = canvas_;
    // Clips to the right and bottom edges; a frame that starts beyond the screen gets an empty
    // rectangle. A frame at left 30, 25 wide, on a 41-wide screen draws columns 30 to 40.
    const int x0 = std::min(f.left, sw), y0 = std::min(f.top, sh);
    const int x1 = std::min(f.left + f.width, sw), y1 = std::min(f.top + f.height, sh);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // The stride is the frame's full width even when it is clipped, so `pixels` must hold
            // complete rows down to the last visible one.
            uint8_t i = f.pixels[size_t(y - f.top) * f.width + (x - f.left)];
            if (transparent_ && i == transparentIndex_) continue;
            canvas_[size_t(y) * sw + x] = table[i];
        }
    }
    pendingDisposal_ = dispose;
    px0_ = x0, py0_ = y0, px1_ = x1, py1_ = y1;
    // Worked out now, because by the time it is painted the next frame may have changed the
    // transparency or the table.
    pendingBackground_ = keepTransparent_ ? backgroundEntry : (transparent_ ? 0u : 0x00FFFFFFu);
    ++frame_;
    return true;
}

std::vector<std::vector<uint32_t>> compose(const Doc& doc, uint32_t options, uint32_t format) {
    Composer c(doc, options, format);
    std::vector<std::vector<uint32_t>> shown;
    while (c.next()) shown.push_back(c.shown());
    return shown;
}

// Picks one source pixel per output pixel, without blending. Going from 41 to 20 columns, output 0
// reads column 1 and output 19 reads column 39. Equal sizes map each pixel to itself, and the
// half-size offset is too small to reach past the last row or column.
std::vector<uint32_t> sample(const std::vector<uint32_t>& full, int sw, int sh, int ow, int oh) {
    std::vector<uint32_t> out(size_t(ow) * oh);
    for (int r = 0; r < oh; ++r) {
        int64_t y = (int64_t(r) * sh + sh / 2) / oh;
        for (int k = 0; k < ow; ++k) {
            int64_t x = (int64_t(k) * sw + sw / 2) / ow;
            out[size_t(r) * ow + k] = full[size_t(y) * sw + x];
        }
    }
    return out;
}

// Low byte first: 300 is written as 0x2C, 0x01. Bits above the sixteenth are dropped.
void putLe16(std::vector<uint8_t>* out, int v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

// Greedy LZW: extends the current string while the dictionary knows it, otherwise emits its code
// and records the string plus the new pixel. Each pixel must be below 1 << m, or it would collide
// with the clear and end codes.
std::vector<uint8_t> lzwData(const std::vector<uint8_t>& pixels, int m, const WriteOptions& options, bool endCode,
                             const std::vector<std::vector<uint8_t>>& extra) {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int nbits = 0;
    const int clear = 1 << m, end = clear + 1;
    int codeSize = m + 1, next = clear + 2;
    std::unordered_map<uint32_t, int> dict;
    // Packs codes from the lowest bit up and moves whole bytes out, so fewer than 8 bits stay in
    // `acc` between calls.
    auto emit = [&](int code) {
        acc |= uint32_t(code) << nbits;
        nbits += codeSize;
        while (nbits >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
        // Checked before the caller adds its new entry, because a decoder builds each entry one
        // code later than the encoder. With m = 2, `next` starts at 6: the clear code and the
        // first three codes take 3 bits, and the third finds `next` at 8, so the fourth takes 4.
        if (next >= (1 << codeSize) && codeSize < 12) ++codeSize;
    };
    emit(clear);
    // -1 means no string is pending. Empty input therefore yields just the clear code and, if
    // wanted, the end code.
    int current = -1;
    for (uint8_t p : pixels) {
        if (current < 0) {
            current = p;
            continue;
        }
        // Codes stay below 4096 and pixels below 256, so each pair of string and pixel has its own
        // key.
        uint32_t key = uint32_t(current) << 8 | p;
        auto it = dict.find(key);
        if (it != dict.end()) {
            current = it->second;
            continue;
        }
        emit(current);
        if (next < 4096) {
            dict[key] = next++;
        } else if (options.clearWhenFull) {
            // The clear code has to go out at the old width before codeSize is reset, since the
            // reader is still at that width. The pair that found the table full is not recorded;
            // its pixel starts the next string.
            emit(clear);
            dict.clear();
            codeSize = m + 1;
            next = clear + 2;
        }
        current = p;
    }
    if (current >= 0) emit(current);
    if (endCode) emit(end);
    // Flushes the last partial byte, its unused high bits zero.
    if (nbits > 0) bytes.push_back(uint8_t(acc));
    // Sub-blocks behind the minimum code size byte.
    std::vector<uint8_t> out;
    out.push_back(uint8_t(m));
    // The length must fit one byte and the loop must advance, so subBlock has to be 1 to 255. With
    // 255, 300 bytes become blocks of 255 and 45.
    for (size_t i = 0; i < bytes.size(); i += size_t(options.subBlock)) {
        size_t n = std::min(bytes.size() - i, size_t(options.subBlock));
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    // Each extra block may hold at most 255 bytes. An empty one writes a zero length, which a
    // reader takes as the end of the image data.
    for (const auto& block : extra) {
        out.push_back(uint8_t(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> write(const Doc& doc, const WriteOptions& options) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    putLe16(&out, doc.width);
    putLe16(&out, doc.height);
    auto putTable = [&](const std::vector<Rgb>& t) {
        int count = paddedCount(t.size());
        for (int i = 0; i < count; ++i) {
            Rgb c = i < int(t.size()) ? t[i] : Rgb{0, 0, 0};
            out.push_back(c.r);
            out.push_back(c.g);
            out.push_back(c.b);
        }
    };
    int globalBits = doc.globalTable.empty() ? 1 : log2Count(paddedCount(doc.globalTable.size()));
    // The low three bits store the table size as bits minus one, and 0x80 marks the table as
    // present: 16 colours give 0xF3.
    out.push_back(uint8_t((doc.globalTable.empty() ? 0 : 0x80) | 0x70 | (globalBits - 1)));
    out.push_back(uint8_t(doc.background));
    out.push_back(0);
    if (!doc.globalTable.empty()) putTable(doc.globalTable);
    for (const Frame& f : doc.frames) {
        if (f.hasControl) {
            out.insert(out.end(), {0x21, 0xF9, 0x04});
            // Disposal sits in bits 2 to 4 and the transparency flag in bit 0, so disposal 3 with
            // a transparent index gives 13. The index byte is written as 0 when the flag is clear.
            out.push_back(uint8_t((f.disposal & 7) << 2 | (f.transparentIndex >= 0 ? 1 : 0)));
            putLe16(&out, f.delay);
            out.push_back(uint8_t(f.transparentIndex >= 0 ? f.transparentIndex : 0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        putLe16(&out, f.left);
        putLe16(&out, f.top);
        putLe16(&out, f.width);
        putLe16(&out, f.height);
        int localBits = f.localTable.empty() ? 0 : log2Count(paddedCount(f.localTable.size()));
        // A 64-entry local table gives 0x85, or 0xC5 when interlaced.
        out.push_back(uint8_t((f.localTable.empty() ? 0 : 0x80 | (localBits - 1)) | (f.interlaced ? 0x40 : 0)));
        if (!f.localTable.empty()) putTable(f.localTable);
        int maxIndex = 1;
        for (uint8_t p : f.pixels) maxIndex = std::max<int>(maxIndex, p);
        int m = options.minCodeSize;
        // The code size must cover the table and also the largest index used, which may lie beyond
        // the table: indices up to 15 over a 4-colour table need 4 bits. A size set in the options
        // is used unchecked.
        if (m == 0) m = std::max({2, log2Count(maxIndex + 1), f.localTable.empty() ? globalBits : localBits});
        std::vector<uint8_t> stored = f.pixels;
        if (f.interlaced) {
            stored.clear();
            // Reordering copies whole rows, so an interlaced frame needs all width x height
            // indices; a sequential frame is encoded at whatever length it has.
            for (int y : storedRowOrder(f.height, f.interlaced)) {
                stored.insert(stored.end(), f.pixels.begin() + long(y) * f.width,
                              f.pixels.begin() + long(y + 1) * f.width);
            }
        }
        std::vector<uint8_t> data = lzwData(stored, m, options, f.endCode, f.extraSubBlocks);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (options.trailer) out.push_back(0x3B);
    return out;
}

bool decodeEach(const std::vector<uint8_t>& bytes, int w, int h, uint32_t options, int maxCalls, FrameFn each,
                void* user) {
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), int32_t(bytes.size()));
    // The only false return. Once the handle is open the result is true, even if a frame fails or
    // `each` stops the run.
    if (d == nullptr) return false;
    d->options = options;
    std::vector<uint32_t> buffer(size_t(w) * h);
    for (int call = 0; call < maxCalls; ++call) {
        // A marker value shows any pixel the decode left unwritten.
        std::fill(buffer.begin(), buffer.end(), 0xDEADBEEFu);
        int r = KavroAGIFDecDecodeFrame(d, buffer.data(), w, h);
        // Rows lie w pixels apart (the output width apart when the buffer is
        // exactly the output); `each` sees them packed.
        const size_t ow = size_t(d->outputWidth), oh = size_t(d->outputHeight);
        // Using the wrong pitch would shear the picture: under 0x100 the rows are packed,
        // otherwise they start `w` pixels apart however narrow the output is.
        const size_t pitch = (options & 0x700) == 0x100 ? ow : size_t(w);
        // Starts zeroed and is not filled when the call fails, so `each` sees zeros after an
        // error.
        std::vector<uint32_t> packed(ow * oh);
        for (size_t y = 0; y < oh && r != AGIF_DECODE_ERROR; ++y) {
            std::copy(buffer.begin() + long(y * pitch), buffer.begin() + long(y * pitch + ow), packed.begin() + long(y * ow));
        }
        // `each` runs first, so it also sees the final or failed result before the loop ends.
        if (!each(user, call, r, packed.data(), d) || r != AGIF_DECODE_MORE) break;
    }
    KavroAGIFDecFinish(d);
    return true;
}

Decoded decodeAll(const std::vector<uint8_t>& bytes, int w, int h, uint32_t options, int maxCalls) {
    // Bytes that do not open leave this empty, so callers can tell by `results` having no entries.
    Decoded result;
    decodeEach(bytes, w, h, options, maxCalls,
               [](void* user, int, int r, const uint32_t* pixels, const DecInfo* d) {
                   // The lambda must not capture, or it would not convert to FrameFn; the result
                   // travels through `user` instead.
                   Decoded* out = static_cast<Decoded*>(user);
                   out->results.push_back(r);
                   out->outputWidth = d->outputWidth;
                   out->outputHeight = d->outputHeight;
                   out->frames.emplace_back(pixels, pixels + size_t(d->outputWidth) * d->outputHeight);
                   out->rects.push_back({d->frameLeft, d->frameTop, d->frameWidth, d->frameHeight,
                                         d->gifDisposal, d->gifDelay});
                   return true;
               },
               &result);
    return result;
}

namespace {

struct Check {
    gif_test::Composer* model;
    const Doc* doc;
    int ow, oh;  // expected output size; 0: the screen
    int frames;
    int delay;   // the carried delay of the frame, in hundredths
    std::string failure;
};

// Compares each decoded frame with the model, sampled to the output size.
bool checkFrame(void* user, int call, int result, const uint32_t* pixels, const DecInfo* d) {
    auto* c = static_cast<Check*>(user);
    const Doc& doc = *c->doc;
    // Only the document's final frame may report LAST; an earlier LAST or a late MORE is a
    // failure.
    const int expected = call + 1 == int(doc.frames.size()) ? AGIF_DECODE_LAST : AGIF_DECODE_MORE;
    // Advances the model exactly once per decoder call, which keeps the two in step.
    if (!c->model->next() || result != expected) {
        c->failure = "frame " + std::to_string(call) + ": result " + std::to_string(result);
        return false;
    }
    const int ow = c->ow ? c->ow : doc.width, oh = c->oh ? c->oh : doc.height;
    if (d->outputWidth != ow || d->outputHeight != oh) {
        c->failure = "output size " + std::to_string(d->outputWidth) + "x" + std::to_string(d->outputHeight);
        return false;
    }
    const Frame& f = doc.frames[size_t(call)];
    if (f.hasControl) c->delay = f.delay;
    // The document counts in hundredths of a second and the decoder in milliseconds, so a delay of
    // 5 must read 50.
    if (d->gifDelay != c->delay * 10) {
        c->failure = "frame " + std::to_string(call) + ": delay " + std::to_string(d->gifDelay);
        return false;
    }
    std::vector<uint32_t> want = c->model->shown();
    if (ow != doc.width || oh != doc.height) want = gif_test::sample(want, doc.width, doc.height, ow, oh);
    for (size_t i = 0; i < want.size(); ++i) {
        if (pixels[i] != want[i]) {
            char text[160];
            std::snprintf(text, sizeof text, "frame %d pixel (%zu, %zu): got %08x want %08x", call,
                          i % size_t(ow), i / size_t(ow), pixels[i], want[i]);
            c->failure = text;
            return false;
        }
    }
    // Compares the rectangle as written in the file, not clipped to the screen, and only when no
    // explicit output size was given.
    if (c->ow == 0 && (d->frameLeft != f.left || d->frameTop != f.top || d->frameWidth != f.width ||
                       d->frameHeight != f.height)) {
        c->failure = "frame " + std::to_string(call) + ": rectangle";
        return false;
    }
    ++c->frames;
    return true;
}

// Decodes the bytes at a requested size and compares every frame.
}  // namespace

std::string compareWithModel(const std::vector<uint8_t>& bytes, const Doc& doc, int w, int h, uint32_t options,
                             int ow, int oh) {
    // The model uses the default format, 7. Of the options it looks only at whether they equal 17;
    // scaling is left to checkFrame().
    gif_test::Composer model(doc, options);
    Check c{&model, &doc, ow, oh, 0, 0, ""};
    if (!gif_test::decodeEach(bytes, w, h, options, int(doc.frames.size()) + 1, checkFrame, &c)) return "no handle";
    if (!c.failure.empty()) return c.failure;
    if (c.frames != int(doc.frames.size())) return "decoded " + std::to_string(c.frames) + " frames";
    return "";
}

// For a 41 x 29 screen, 20 x 14 is used as is because 29 * 20 / 41 rounds down to 14. A request of
// 14 x 29 is limited by its width and gives 14 x 9; 41 x 10 is limited by its height and gives 14
// x 10. Neither side drops below 1.
void fitted(const Doc& doc, int w, int h, uint32_t options, int* ow, int* oh) {
    const int64_t sw = doc.width, sh = doc.height;
    if ((options & 0x700) == 0x700) {
        *ow = w, *oh = h;
    } else if (w >= sw && h >= sh) {
        *ow = int(sw), *oh = int(sh);
    } else if ((sh * w / sw == h || sw * h / sh == w) && w <= sw && h <= sh) {
        *ow = w, *oh = h;
    } else if (w < sw && sh * w / sw <= h) {
        *ow = w, *oh = int(sh * w / sw);
    } else {
        *ow = int(sw * h / sh), *oh = h;
    }
    *ow = std::max(*ow, 1);
    *oh = std::max(*oh, 1);
}

void expectMatchesAtSizes(const std::vector<uint8_t>& bytes, const Doc& doc, const std::string& name) {
    EXPECT_EQ(compareWithModel(bytes, doc, doc.width, doc.height, 0), "") << name << " at full size";
    EXPECT_EQ(compareWithModel(bytes, doc, doc.width, doc.height, 17), "") << name << " with transparent output";
    struct Request {
        int w, h;
        uint32_t options;
    };
    const Request requests[] = {
        {doc.width / 2, doc.height / 2, 0},         // halved
        {doc.width / 3 + 1, doc.height, 0},         // fit by width
        {doc.width, doc.height / 3 + 1, 0},         // fit by height
        {doc.width * 2, doc.height + 3, 0},         // larger: full size
        {doc.width * 3 / 2 + 1, doc.height * 2 / 3 + 1, 0x700},  // stretched
        {7, 5, 0x700},
    };
    for (const Request& r : requests) {
        // Halving a one-pixel side gives 0, which is no usable request.
        if (r.w < 1 || r.h < 1) continue;
        int ow = 0, oh = 0;
        fitted(doc, r.w, r.h, r.options, &ow, &oh);
        EXPECT_EQ(compareWithModel(bytes, doc, r.w, r.h, r.options, ow, oh), "")
            << name << " requested at " << r.w << "x" << r.h << " options " << r.options;
    }
}

Frame patternFrame(int left, int top, int w, int h, int colours, int seed) {
    Frame f;
    f.left = left, f.top = top, f.width = w, f.height = h;
    f.pixels.resize(size_t(w) * h);
    // Unsigned arithmetic wraps, so a given seed produces the same pixels on every run.
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        // Runs of equal pixels, as real images have, with noise between them.
        if (i % 5 == 0) x = x * 1103515245u + 12345u;
        // `x` changes only at every fifth pixel, which makes the runs. `colours` must be 1 to 256
        // for the index to be valid and fit a byte.
        f.pixels[i] = uint8_t((x >> 16) % uint32_t(colours));
    }
    return f;
}

Frame controlled(Frame f, int disposal, int transparentIndex) {
    f.hasControl = true;
    f.disposal = disposal;
    f.transparentIndex = transparentIndex;
    return f;
}

std::vector<Rgb> palette(int n, int seed) {
    std::vector<Rgb> t;
    // The channels wrap at 256: with seed 1, entry 7 has red 260, stored as 4.
    for (int i = 0; i < n; ++i) t.push_back({uint8_t(i * 37 + seed), uint8_t(i * 91 + 3 * seed), uint8_t(255 - i * 13)});
    return t;
}

// Frame order is part of the fixture: frames without a control extension depend on the one before
// them, so inserting or moving a frame can change what they test.
Doc fixtureDoc() {
    Doc doc;
    doc.width = 41;
    doc.height = 29;
    doc.background = 3;
    doc.globalTable = palette(16, 1);
    // Every disposal, each frame smaller than the screen so the disposals show.
    for (int disposal = 0; disposal < 8; ++disposal) {
        // Even disposals carry transparent index 5 and odd ones none, so both kinds of background
        // after disposal 2 need the later frames as well.
        Frame f = controlled(patternFrame(disposal * 3, disposal * 2, 17, 13, 16, disposal), disposal,
                             disposal % 2 == 0 ? 5 : -1);
        f.delay = disposal + 1;
        doc.frames.push_back(f);
    }
    // Transparency with disposal 2 and 3 over a full-screen frame.
    doc.frames.push_back(controlled(patternFrame(0, 0, 41, 29, 16, 20), 0));
    for (int disposal : {2, 3, 2, 3}) doc.frames.push_back(controlled(patternFrame(5, 4, 20, 15, 8, 30 + disposal), disposal, 2));
    // Local tables, of several sizes, and a frame without its own control
    // extension (it keeps the previous one's values: here an index above its
    // table's count, so no transparency).
    Frame withLocal = controlled(patternFrame(2, 3, 30, 20, 64, 40), 0, 63);
    withLocal.localTable = palette(64, 9);
    doc.frames.push_back(withLocal);
    // Inherits index 63 from the frame before, which is above the 4 entries of its own table.
    Frame inherits = patternFrame(10, 1, 11, 26, 4, 41);
    inherits.localTable = palette(4, 17);
    doc.frames.push_back(inherits);
    // Interlaced frames of many heights, including ones below 5 rows.
    for (int h : {1, 2, 3, 4, 5, 9, 17, 29}) {
        // Placed so that its last row touches the bottom of the screen, with disposals from 0 to 3
        // across the heights.
        Frame f = controlled(patternFrame(h % 7, 29 - h, 23, h, 16, 50 + h), h % 4);
        f.interlaced = true;
        doc.frames.push_back(f);
    }
    // Clipped frames: past the right, past the bottom (interlaced), and both.
    doc.frames.push_back(controlled(patternFrame(30, 2, 25, 10, 16, 60), 0));
    // Starts at row 20 with 21 rows, so only 9 of them show. The hidden rows are still stored and
    // spread over the interlace passes.
    Frame below = patternFrame(3, 20, 12, 21, 16, 61);
    below.interlaced = true;
    doc.frames.push_back(below);
    doc.frames.push_back(controlled(patternFrame(36, 25, 10, 10, 16, 62), 2));
    // A transparent index above the table's count switches transparency off.
    Frame overIndex = controlled(patternFrame(0, 0, 8, 8, 4, 70), 0, 200);
    overIndex.localTable = palette(4, 5);
    doc.frames.push_back(overIndex);
    // Has no control extension, so it checks that transparency stays off after the frame before
    // it.
    doc.frames.push_back(patternFrame(4, 4, 8, 8, 16, 71));

    return doc;
}

Doc screen(int w, int h, int colours, int seed) {
    Doc doc;
    doc.width = w;
    doc.height = h;
    doc.globalTable = palette(colours, seed);
    return doc;
}

Doc simpleDoc(int sw, int sh, int frames) {
    Doc doc;
    doc.width = sw;
    doc.height = sh;
    doc.globalTable = {{10, 20, 30}, {200, 100, 50}, {7, 77, 177}, {255, 255, 255}};
    for (int n = 0; n < frames; ++n) {
        Frame f;
        f.width = sw;
        f.height = sh;
        f.hasControl = true;
        f.delay = 5 * (n + 1);
        f.pixels.resize(size_t(sw) * sh);
        // Neighbours in a row differ, and each frame shifts the index by 3 modulo 4, so every
        // pixel changes from one frame to the next and a repeated or skipped frame shows up.
        for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i * 7 + n * 3 + i / size_t(sw)) % 4);
        doc.frames.push_back(f);
    }
    return doc;
}

}  // namespace gif_test
