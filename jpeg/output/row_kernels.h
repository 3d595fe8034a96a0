// The scalar row kernels of the output stage, as templates over the packed layout
// (output_dsp.cpp instantiates them into the kernel record). Each works on explicit
// rows only; the contracts are those of the record's entries in output_dsp.h.
#pragma once

#include "jpeg/output/output_dsp.h"
#include "jpeg/output/yuv_rows.h"

namespace kavro_output {
namespace kernels {

// `Rows` luma rows sharing the chroma row (o1 and l1 are read only for two), pixels
// `Step` bytes apart (a whole pixel either way for the unrotated and the half-turned
// output, or 0 for the distance in `step`). The rows come by value so that the loops
// keep them in registers.
template <bool Half, class L, int Rows, int Step>
void yccRowsStepped(const uint8_t* range, ptrdiff_t step, uint8_t* o0, uint8_t* o1, const uint8_t* l0,
                    const uint8_t* l1, const uint8_t* cb, const uint8_t* cr, int32_t x, int32_t n) {
    const ptrdiff_t s = Step != 0 ? Step : step;
    auto put = [&](int32_t at, int32_t lumaX, const ChromaTerms& t) {
        storeYcc<L>(o0 + at * s, range, l0[lumaX], t);
        if (Rows == 2) storeYcc<L>(o1 + at * s, range, l1[lumaX], t);
    };
    int32_t j = 0;
    if (Half) {
        if ((x & 1) != 0 && n > 0) {
            // An odd first column shares its chroma with the column to its left.
            put(0, x, chromaTerms(cb[x >> 1], cr[x >> 1]));
            j = 1;
            ++x;
        }
        // From here x is even: unit k holds pixels j + 2k, j + 2k + 1 and chroma x / 2 + k.
        const int32_t units = (n - j) / 2;
        const uint8_t* cbu = cb + (x >> 1);
        const uint8_t* cru = cr + (x >> 1);
        const uint8_t* y0 = l0 + x;
        const uint8_t* y1 = l1 + x;
        uint8_t* p0 = o0 + j * s;
        uint8_t* p1 = o1 + j * s;
        for (int32_t k = 0; k < units; ++k) {
            const ChromaTerms t = chromaTerms(cbu[k], cru[k]);
            storeYcc<L>(p0 + 2 * k * s, range, y0[2 * k], t);
            storeYcc<L>(p0 + (2 * k + 1) * s, range, y0[2 * k + 1], t);
            if (Rows == 2) {
                storeYcc<L>(p1 + 2 * k * s, range, y1[2 * k], t);
                storeYcc<L>(p1 + (2 * k + 1) * s, range, y1[2 * k + 1], t);
            }
        }
        j += 2 * units;
        x += 2 * units;
        if (j < n) put(j, x, chromaTerms(cb[x >> 1], cr[x >> 1]));
    } else {
        const uint8_t* y0 = l0 + x;
        const uint8_t* y1 = l1 + x;
        const uint8_t* cbx = cb + x;
        const uint8_t* crx = cr + x;
#pragma GCC unroll 2
        for (int32_t k = 0; k < n; ++k) {
            const ChromaTerms t = chromaTerms(cbx[k], crx[k]);
            storeYcc<L>(o0 + k * s, range, y0[k], t);
            if (Rows == 2) storeYcc<L>(o1 + k * s, range, y1[k], t);
        }
    }
}

template <bool Half, class L, int Rows>
void yccRowsOf(const uint8_t* range, ptrdiff_t step, uint8_t* o0, uint8_t* o1, const uint8_t* l0,
               const uint8_t* l1, const uint8_t* cb, const uint8_t* cr, int32_t x, int32_t n) {
    if (step == L::bytes) yccRowsStepped<Half, L, Rows, L::bytes>(range, step, o0, o1, l0, l1, cb, cr, x, n);
    else if (step == -L::bytes) yccRowsStepped<Half, L, Rows, -L::bytes>(range, step, o0, o1, l0, l1, cb, cr, x, n);
    else yccRowsStepped<Half, L, Rows, 0>(range, step, o0, o1, l0, l1, cb, cr, x, n);
}

// YccRowsFn.
template <bool Half, class L>
void yccRows(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2], const uint8_t* cb,
             const uint8_t* cr, int32_t x, int32_t n, int rows, const uint8_t* range) {
    if (rows == 2) yccRowsOf<Half, L, 2>(range, step, out[0], out[1], luma[0], luma[1], cb, cr, x, n);
    else yccRowsOf<Half, L, 1>(range, step, out[0], out[0], luma[0], luma[0], cb, cr, x, n);
}

// YccNearestRowFn.
template <class L>
void yccNearest(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                int32_t source, int32_t target, int32_t n, const uint8_t* range) {
    NearestWalk walk(source, target);
    for (int32_t k = 0; k < n; ++k, out += step) {
        int32_t x = walk.next();
        storeYcc<L>(out, range, y[x], chromaTerms(cb[x], cr[x]));
    }
}

// YccAccumRowFn.
template <class L>
void yccAccum(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n, const uint8_t* range) {
    writePackedYccRow<L>(out, step, range, n, [words](int32_t j) { return accumY(words[j]); },
                         [words](int32_t j) { return accumCb(words[j]); },
                         [words](int32_t j) { return accumCr(words[j]); });
}

// ReplicateRowFn, factor 2.
inline void widen2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t /*factor*/) {
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t s = in[i];
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
}

// ReplicateRowFn, any factor.
inline void widen(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < factor; ++k) *out++ = in[i];
}

// The accumulator form of one pixel's source sample, from three planes or from one.
struct YccSample {
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    uint32_t operator()(int32_t x) const {
        return (static_cast<uint32_t>(y[x]) << 20) | (static_cast<uint32_t>(cb[x]) << 10) | cr[x];
    }
};
struct GraySample {
    const uint8_t* g;
    uint32_t operator()(int32_t x) const { return g[x] * 0x100401u; }
};

// Where the four-point row pass stands: target pixel k, its columns x1, x2 and their
// remainders (x1 tw + r1 = (sw >> 2) + k sw, the same for x2 with (3 sw) >> 2).
struct ColumnWalk {
    int32_t k, x1, r1, x2, r2;
};
inline ColumnWalk columnWalkStart(int32_t sw, int32_t tw) {
    return {0, (sw >> 2) / tw, (sw >> 2) % tw, ((3 * sw) >> 2) / tw, ((3 * sw) >> 2) % tw};
}

// The columns of the four-point row pass, walked pixel by pixel as quotients kept
// with their remainders so that no pixel needs a division: emit(k, s) once per
// target pixel k from w.k on, s = sample(x1(k)) + sample(x2(k)). Works for any ratio
// of sw to tw.
template <class Sample, class Emit>
inline void horizontalPass(int32_t sw, int32_t tw, ColumnWalk w, Sample sample, Emit emit) {
    const int32_t dq = sw / tw, dr = sw % tw;
    int32_t x1 = w.x1, r1 = w.r1, x2 = w.x2, r2 = w.r2;
    for (int32_t k = w.k; k < tw; ++k) {
        emit(k, sample(x1) + sample(x2));
        x1 += dq;
        r1 += dr;
        if (r1 >= tw) {
            r1 -= tw;
            ++x1;
        }
        x2 += dq;
        r2 += dr;
        if (r2 >= tw) {
            r2 -= tw;
            ++x2;
        }
    }
}

// The field sums of a pixel's two samples stay below 1024, so they are added as one
// word. `from`: where the pass starts (a vector pass hands over its last position).
template <class Sample>
inline void fourPointRow(uint32_t* f, uint32_t* s, Points points, Sample sample, int32_t sw, int32_t tw,
                         const ColumnWalk* from = nullptr) {
    if (sw <= 0 || tw <= 0) return;
    const ColumnWalk w = from != nullptr ? *from : columnWalkStart(sw, tw);
    if (points == Points::kFirst) {
        horizontalPass(sw, tw, w, sample, [f](int32_t k, uint32_t v) { f[k] += v; });
    } else if (points == Points::kSecond) {
        horizontalPass(sw, tw, w, sample, [s](int32_t k, uint32_t v) { s[k] += v; });
    } else if (f == s) {
        horizontalPass(sw, tw, w, sample, [f](int32_t k, uint32_t v) { f[k] += v << 1; });
    } else {
        horizontalPass(sw, tw, w, sample, [f, s](int32_t k, uint32_t v) {
            f[k] += v;
            s[k] += v;
        });
    }
}

}  // namespace kernels
}  // namespace kavro_output
