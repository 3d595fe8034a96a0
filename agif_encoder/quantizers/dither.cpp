// Palette mapping after the Wu partition, with optional error diffusion. Each
// pixel gathers the errors of its mapped neighbours (left 7, up-left 1, up 5,
// up-right 3, in sixteenths); the adjusted colour's palette entry is taken only
// when it lies within 32 of the pixel on every channel, else the plain mapping.
#include "agif_encoder/quantizers/wu_quantizer.h"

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

// Division by 16 rounding toward minus infinity (an arithmetic shift).
inline int32_t floorDiv16(int32_t v) { return v >= 0 ? v / 16 : -((15 - v) / 16); }

class Mapper {
public:
    Mapper(WuQuantCtx* ctx, const uint8_t* tag, const KeyGuard& guard)
        : ctx_(ctx), tag_(tag), key_(static_cast<uint16_t>(ctx->keyCell)), flagged_(ctx->afterFirstFrame != 0),
          guard_(guard) {}

    // True for pixels the transparency pass keeps as key (flagged pass only):
    // the repainted ones when the pass marked them, else every pixel of the key cell.
    bool isKey(int32_t index, const uint8_t* p) const {
        if (!flagged_) return false;
        if (ctx_->keyMask != nullptr) return ctx_->keyMask[index] != 0;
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
        if (std::abs(p[0] - ctx_->paletteR[i]) > kAcceptWindow || std::abs(p[1] - ctx_->paletteG[i]) > kAcceptWindow ||
            std::abs(p[2] - ctx_->paletteB[i]) > kAcceptWindow) {
            return plain(p);
        }
        return i;
    }

private:
    WuQuantCtx* ctx_;
    const uint8_t* tag_;
    uint16_t key_;
    bool flagged_;
    const KeyGuard& guard_;
};

void diffuse(WuQuantCtx* ctx, const uint8_t* tag, const KeyGuard& guard) {
    Mapper mapper(ctx, tag, guard);
    const int32_t width = ctx->width;
    const int32_t height = ctx->height;
    uint8_t* out = ctx->outputIndices;
    const Error none{{0, 0, 0}};
    for (int32_t y = 0; y < height; ++y) {
        const int32_t row = y * width;
        const int32_t up = row - width;
        // The row above's errors slide along: up-left, up and up-right of x.
        Error eUpLeft = none, eUp = none, eUpRight = none, eLeft = none;
        if (y > 0) {
            eUp = mapper.errorAt(up);
            if (width > 1) eUpRight = mapper.errorAt(up + 1);
        }
        for (int32_t x = 0; x < width; ++x) {
            const int32_t index = row + x;
            const uint8_t* p = ctx->pixels + 4 * static_cast<size_t>(index);
            const bool hasLeft = x > 0;
            const bool hasRight = x + 1 < width;
            if (y > 0 && hasLeft) {
                eUpLeft = eUp;
                eUp = eUpRight;
                eUpRight = hasRight ? mapper.errorAt(up + x + 1) : none;
            }
            uint8_t chosen;
            if (mapper.isKey(index, p)) {
                out[index] = static_cast<uint8_t>(ctx->keyIndex);
                eLeft = none;
                continue;
            }
            if (y == 0 && x == 0) {
                chosen = mapper.plain(p);
            } else {
                int32_t adjust[3];
                for (int c = 0; c < 3; ++c) {
                    if (y == 0) {
                        adjust[c] = eLeft.c[c];  // row 0: the whole left error
                    } else {
                        int32_t sum = 5 * eUp.c[c];
                        if (hasLeft) sum += 7 * eLeft.c[c] + eUpLeft.c[c];
                        if (hasRight) sum += 3 * eUpRight.c[c];  // none for the last column
                        adjust[c] = floorDiv16(sum);
                    }
                }
                chosen = mapper.adjusted(p, adjust);
            }
            out[index] = chosen;
            eLeft = Error{{p[0] - ctx->paletteR[chosen], p[1] - ctx->paletteG[chosen], p[2] - ctx->paletteB[chosen]}};
        }
    }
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
