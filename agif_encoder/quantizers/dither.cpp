// Palette mapping after the Wu partition, with optional error diffusion. Each
// pixel gathers the errors of its mapped neighbours (left 7, up-left 1, up 5,
// up-right 3, in sixteenths); the adjusted colour's palette entry is taken only
// when it lies within 32 of the pixel on every channel, else the plain mapping.
#include "agif_encoder/quantizers/wu_quantizer.h"

#include <kavrofenk_os.h>

#include <cstdlib>

namespace {

constexpr int32_t kAcceptWindow = 32;

struct Error {
    int32_t c[3];
};

// Once the transparency pass has marked the pixels it repainted, only those
// take the key index: any other pixel that lands in the key cell takes the
// entry its box had before the cell was redirected, so no opaque pixel turns
// transparent.
struct KeyGuard {
    bool active = false;
    uint8_t keyIndex = 255;
    uint8_t boxEntry = 0;
    uint8_t entry(uint8_t tagged) const { return active && tagged == keyIndex ? boxEntry : tagged; }
};

inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Division by 16 rounding toward minus infinity: an arithmetic shift (what
// both compilers of the project do with a negative int).
inline int32_t floorDiv16(int32_t v) { return v >> 4; }

class Mapper {
public:
    Mapper(WuQuantCtx* ctx, const uint8_t* tag, const KeyGuard& guard)
        : ctx_(ctx), tag_(tag), key_(static_cast<uint16_t>(ctx->keyCell)), flagged_(ctx->afterFirstFrame != 0),
          keyMask_(ctx->keyMask), guard_(guard) {}

    // True for pixels the transparency pass keeps as key (flagged pass only):
    // the repainted ones when the pass marked them, else every pixel of the key cell.
    bool isKey(int32_t index, const uint8_t* p) const {
        if (!flagged_) return false;
        if (keyMask_ != nullptr) return keyMask_[index] != 0;
        return static_cast<uint16_t>(wuCellOf(p[0], p[1], p[2])) == key_;
    }

    // The error a mapped pixel passes on: its colour minus its entry, 0 for key pixels.
    Error errorAt(int32_t index) const {
        const uint8_t* p = ctx_->pixels + 4 * static_cast<size_t>(index);
        if (isKey(index, p)) return Error{{0, 0, 0}};
        int32_t i = ctx_->outputIndices[index];
        return Error{{p[0] - ctx_->paletteR[i], p[1] - ctx_->paletteG[i], p[2] - ctx_->paletteB[i]}};
    }

    uint8_t plain(const uint8_t* p) const { return guard_.entry(tag_[wuCellOf(p[0], p[1], p[2])]); }

    // Maps pixel p with the colour adjusted by `adjust`.
    uint8_t adjusted(const uint8_t* p, const int32_t adjust[3]) const {
        int32_t a0 = clampByte(p[0] + adjust[0]);
        int32_t a1 = clampByte(p[1] + adjust[1]);
        int32_t a2 = clampByte(p[2] + adjust[2]);
        uint8_t i = guard_.entry(tag_[wuCellOf(a0, a1, a2)]);
        // |d| > window for any channel, tested on all three at once.
        const uint32_t span = 2 * kAcceptWindow;
        const bool outside = (static_cast<uint32_t>(p[0] - ctx_->paletteR[i] + kAcceptWindow) > span) |
                             (static_cast<uint32_t>(p[1] - ctx_->paletteG[i] + kAcceptWindow) > span) |
                             (static_cast<uint32_t>(p[2] - ctx_->paletteB[i] + kAcceptWindow) > span);
        return outside ? plain(p) : i;
    }

private:
    WuQuantCtx* ctx_;
    const uint8_t* tag_;
    uint16_t key_;
    bool flagged_;
    const uint8_t* keyMask_;
    const KeyGuard guard_;
};

// Where the errors of the row above come from: stored as each row is mapped
// (one slot per column, overwritten in place once read), or, without the
// buffer, worked out again from the mapped pixels.
class StoredErrors {
public:
    explicit StoredErrors(int16_t* slots) : slots_(slots) {}
    Error up(int32_t x) const { return Error{{slots_[3 * x], slots_[3 * x + 1], slots_[3 * x + 2]}}; }
    void store(int32_t x, const Error& e) {
        slots_[3 * x] = static_cast<int16_t>(e.c[0]);
        slots_[3 * x + 1] = static_cast<int16_t>(e.c[1]);
        slots_[3 * x + 2] = static_cast<int16_t>(e.c[2]);
    }
    void nextRow(int32_t) {}

private:
    int16_t* slots_;
};

class RecomputedErrors {
public:
    RecomputedErrors(const Mapper& mapper, int32_t width) : mapper_(mapper), width_(width) {}
    Error up(int32_t x) const { return mapper_.errorAt(up_ + x); }
    void store(int32_t, const Error&) {}
    void nextRow(int32_t y) { up_ = (y - 1) * width_; }

private:
    const Mapper& mapper_;
    int32_t width_;
    int32_t up_ = 0;
};

template <class Errors>
void diffuse(WuQuantCtx* ctx, const Mapper& mapper, Errors errors) {
    const int32_t width = ctx->width;
    const int32_t height = ctx->height;
    uint8_t* const out = ctx->outputIndices;
    const uint8_t* const pixels = ctx->pixels;
    const uint8_t* const palR = ctx->paletteR;
    const uint8_t* const palG = ctx->paletteG;
    const uint8_t* const palB = ctx->paletteB;
    const uint8_t keyIndex = static_cast<uint8_t>(ctx->keyIndex);
    const Error none{{0, 0, 0}};
    for (int32_t y = 0; y < height; ++y) {
        const int32_t row = y * width;
        errors.nextRow(y);
        // The row above's errors slide along: up-left, up and up-right of x.
        // Missing neighbours (left of the first column, right of the last)
        // count as no error.
        Error eUpLeft = none, eUp = none, eUpRight = none, eLeft = none;
        if (y > 0) {
            eUp = errors.up(0);
            if (width > 1) eUpRight = errors.up(1);
        }
        for (int32_t x = 0; x < width; ++x) {
            const int32_t index = row + x;
            const uint8_t* p = pixels + 4 * static_cast<size_t>(index);
            if (y > 0 && x > 0) {
                eUpLeft = eUp;
                eUp = eUpRight;
                eUpRight = x + 1 < width ? errors.up(x + 1) : none;
            }
            if (mapper.isKey(index, p)) {
                out[index] = keyIndex;
                eLeft = none;
                errors.store(x, none);
                continue;
            }
            uint8_t chosen;
            if (y == 0 && x == 0) {
                chosen = mapper.plain(p);
            } else if (y == 0) {
                // Row 0 takes the whole left error.
                chosen = mapper.adjusted(p, eLeft.c);
            } else {
                const int32_t adjust[3] = {
                    floorDiv16(5 * eUp.c[0] + 7 * eLeft.c[0] + eUpLeft.c[0] + 3 * eUpRight.c[0]),
                    floorDiv16(5 * eUp.c[1] + 7 * eLeft.c[1] + eUpLeft.c[1] + 3 * eUpRight.c[1]),
                    floorDiv16(5 * eUp.c[2] + 7 * eLeft.c[2] + eUpLeft.c[2] + 3 * eUpRight.c[2])};
                chosen = mapper.adjusted(p, adjust);
            }
            out[index] = chosen;
            eLeft = Error{{p[0] - palR[chosen], p[1] - palG[chosen], p[2] - palB[chosen]}};
            errors.store(x, eLeft);
        }
    }
}

void diffuse(WuQuantCtx* ctx, const uint8_t* tag, const KeyGuard& guard) {
    Mapper mapper(ctx, tag, guard);
    const size_t slots = ctx->width > 0 ? 3 * static_cast<size_t>(ctx->width) : 1;
    int16_t* row = static_cast<int16_t*>(KAVROFENK_OsMalloc(slots * sizeof(int16_t)));
    if (row == nullptr) {
        diffuse(ctx, mapper, RecomputedErrors(mapper, ctx->width));
        return;
    }
    diffuse(ctx, mapper, StoredErrors(row));
    KAVROFENK_OsFree(row);
}

}  // namespace

extern "C" void dither(WuQuantCtx* ctx, uint8_t* tag) {
    KeyGuard guard;
    if (ctx->transparencyMode == KAVRO_AGIF_TRANSPARENT_AUTO && ctx->keyCell > 0 && (ctx->keyCell & 0xFFFF) < kWuCells) {
        uint8_t& cell = tag[ctx->keyCell & 0xFFFF];
        guard.active = ctx->afterFirstFrame != 0 && ctx->keyMask != nullptr && cell != 255;
        guard.boxEntry = cell;
        cell = 255;  // the key cell maps to the reserved index
    }
    ctx->keyIndex = 255;
    if (!ctx->dither) {
        const uint16_t* cells = ctx->cellIndices;
        const uint8_t* mask = ctx->keyMask;
        uint8_t* out = ctx->outputIndices;
        for (int32_t i = 0, n = ctx->pixelCount; i < n; ++i) {
            out[i] = tag[cells[i]];
            if (guard.active && !mask[i]) out[i] = guard.entry(out[i]);
        }
        return;
    }
    diffuse(ctx, tag, guard);
}
