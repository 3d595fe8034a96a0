// The body of the x86 YCbCr row kernels (ycc_x86.cpp), included once per
// instruction-set build with KAVRO_SIMD_FN defined as its function attributes (no
// include guard on purpose).

// The three colour terms of eight pixels, 16-bit lanes.
struct Terms {
    // Signed amounts to be added to luma, not yet clamped. For 8-bit chroma they run from -227 to
    // 225 (both ends in b), so a sum with luma stays far inside a 16-bit lane and clamping can
    // wait until after the addition.
    __m128i r, g, b;
};

// The terms of eight chroma samples in 16-bit lanes.
KAVRO_SIMD_FN Terms terms16(__m128i cb16, __m128i cr16) {
    // Chroma is stored with 128 as its zero, so b and r become -128..127 here and grey gives three
    // zero terms.
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i b = _mm_sub_epi16(cb16, c128);
    const __m128i r = _mm_sub_epi16(cr16, c128);
    Terms t;
    // The red factor, about 1.402, is too large for a signed 16-bit multiplier in 65536ths. The
    // whole part is therefore the added r, and mulhi supplies only the fraction, 26345 / 65536.
    // For cr = 255, r is 127, mulhi gives 51 and the term is 178. A negative product rounds down:
    // r = -128 gives -52 and a term of -180.
    t.r = _mm_add_epi16(r, _mm_mulhi_epi16(r, _mm_set1_epi16(26345)));
    // The same split for about 1.772: twice b, less 14942 / 65536 of it. For cb = 255 that is 254
    // - 29 = 225.
    t.b = _mm_add_epi16(_mm_add_epi16(b, b), _mm_mulhi_epi16(b, _mm_set1_epi16(-14942)));
    // _mm_set_epi16 lists the highest lane first, so the even lanes hold -22554 and the odd ones
    // 18734. That matches the b, r order of the unpacks below; swapping either side alone would
    // exchange the two chroma weights.
    const __m128i k = _mm_set_epi16(18734, -22554, 18734, -22554, 18734, -22554, 18734, -22554);
    // madd adds both products in 32 bits before the shift, so green is rounded down once for the
    // sum and not once per product.
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, r), k), 16);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, r), k), 16);
    // The r weight here is 18734 / 65536 - 1, about -0.714, which does not fit a signed 16-bit
    // multiplier, so the whole r is taken off afterwards. With b = r = 127 the shifted sum is -8
    // and the term -135. The pack never saturates on such values and puts the eight lanes back in
    // their input order.
    t.g = _mm_sub_epi16(_mm_packs_epi32(lo, hi), r);
    return t;
}

// The terms of eight chroma samples (the low eight bytes of cb8 and cr8).
KAVRO_SIMD_FN Terms terms8(__m128i cb8, __m128i cr8) {
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens unsigned bytes to 16 bits, which keeps samples of 128 and
    // above positive.
    return terms16(_mm_unpacklo_epi8(cb8, zero), _mm_unpacklo_epi8(cr8, zero));
}

// Each term twice: the first four samples' terms for pixels 0..7, the last four's for 8..15.
KAVRO_SIMD_FN void doubled(const Terms& t, Terms* first, Terms* second) {
    // Unpacking a register with itself repeats each lane: r0 r0 r1 r1 r2 r2 r3 r3. This is how one
    // chroma sample serves two neighbouring pixels.
    first->r = _mm_unpacklo_epi16(t.r, t.r);
    first->g = _mm_unpacklo_epi16(t.g, t.g);
    first->b = _mm_unpacklo_epi16(t.b, t.b);
    second->r = _mm_unpackhi_epi16(t.r, t.r);
    second->g = _mm_unpackhi_epi16(t.g, t.g);
    second->b = _mm_unpackhi_epi16(t.b, t.b);
}

// The four bytes of a 32-bit pixel in memory order, from the clamped channels.
template <class L, class V>
KAVRO_SIMD_FN void order(V r, V g, V b, V opaque, V* q0, V* q1, V* q2, V* q3) {
    // These are ordinary branches, so they are compiled for every layout passed in, the two-byte
    // one included, and each layout needs an index member. An index that is neither of the two
    // named ones gets the R, G, B, opaque order.
    if (L::index == kPackBgra8888) {
        *q0 = b, *q1 = g, *q2 = r, *q3 = opaque;
    } else if (L::index == kPackArgb8888) {
        *q0 = opaque, *q1 = r, *q2 = g, *q3 = b;
    } else {
        *q0 = r, *q1 = g, *q2 = b, *q3 = opaque;
    }
}

// Sixteen pixels of one row: luma in 16-bit lanes (pixels 0..7 in ylo, 8..15 in
// yhi), terms of pixels 0..7 and 8..15.
template <class L>
KAVRO_SIMD_FN void put16w(uint8_t* p, __m128i ylo, __m128i yhi, const Terms& t0, const Terms& t1) {
    const __m128i zero = _mm_setzero_si128();
    if (L::bytes == 4) {
        // packus clamps signed lanes to 0..255 as it narrows them, so this path needs no separate
        // min and max. Luma 250 with a term of 178 sums to 428 and is stored as 255.
        const __m128i r = _mm_packus_epi16(_mm_add_epi16(ylo, t0.r), _mm_add_epi16(yhi, t1.r));
        const __m128i g = _mm_packus_epi16(_mm_add_epi16(ylo, t0.g), _mm_add_epi16(yhi, t1.g));
        const __m128i b = _mm_packus_epi16(_mm_add_epi16(ylo, t0.b), _mm_add_epi16(yhi, t1.b));
        __m128i q0, q1, q2, q3;
        order<L>(r, g, b, _mm_set1_epi8(-1), &q0, &q1, &q2, &q3);
        // Two rounds of interleaving turn four channel planes into pixels: first bytes into q0 q1
        // and q2 q3 pairs, then the 16-bit pairs into whole pixels. The low-half results carry
        // pixels 0..7 and the high-half ones 8..15, which fixes the order of the four stores.
        const __m128i fgl = _mm_unpacklo_epi8(q0, q1), fgh = _mm_unpackhi_epi8(q0, q1);
        const __m128i tal = _mm_unpacklo_epi8(q2, q3), tah = _mm_unpackhi_epi8(q2, q3);
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, _mm_unpacklo_epi16(fgl, tal));
        _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(fgl, tal));
        _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(fgh, tah));
        _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(fgh, tah));
    } else {
        // RGB565: the clamped channels in 16-bit lanes, packed (r >> 3) << 11 | (g >> 2) << 5 | b >> 3.
        const __m128i top = _mm_set1_epi16(255);
        // The clamp must come before the shifts, because a negative sum or one above 255 would
        // spill into the neighbouring fields of the 565 word.
        const __m128i rl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.r), zero), top);
        const __m128i gl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.g), zero), top);
        const __m128i bl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.b), zero), top);
        const __m128i rh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.r), zero), top);
        const __m128i gh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.g), zero), top);
        const __m128i bh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.b), zero), top);
        const __m128i mr = _mm_set1_epi16(static_cast<short>(0xF800)), mg = _mm_set1_epi16(0x07E0);
        // One shift moves each channel straight to its field and the mask drops the low bits that
        // would land in the field below. Red 200 becomes 0xC800, which is 25 << 11; green 103
        // becomes 0x338, masked to 0x320, which is 25 << 5. Blue needs no mask since its low bits
        // fall off the right end.
        const __m128i vl = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(rl, 8), mr),
                                                     _mm_and_si128(_mm_slli_epi16(gl, 3), mg)),
                                        _mm_srli_epi16(bl, 3));
        const __m128i vh = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(rh, 8), mr),
                                                     _mm_and_si128(_mm_slli_epi16(gh, 3), mg)),
                                        _mm_srli_epi16(bh, 3));
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, vl);
        _mm_storeu_si128(q + 1, vh);
    }
}

// Sixteen pixels of one row: luma bytes y16.
template <class L>
KAVRO_SIMD_FN void put16(uint8_t* p, __m128i y16, const Terms& t0, const Terms& t1) {
    const __m128i zero = _mm_setzero_si128();
    put16w<L>(p, _mm_unpacklo_epi8(y16, zero), _mm_unpackhi_epi8(y16, zero), t0, t1);
}

#if KAVRO_YCC_WIDE
// Thirty-two pixels per step on 256-bit lanes. Unpacks and packs work within each
// 128-bit half, so the luma, the terms and the results run as [pixels 0..7 | 16..23]
// and [8..15 | 24..31] until the stores put the halves back in order.
struct WideTerms {
    __m256i r, g, b;
};

KAVRO_SIMD_FN WideTerms wideTerms(__m256i cb16, __m256i cr16) {
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i b = _mm256_sub_epi16(cb16, c128), r = _mm256_sub_epi16(cr16, c128);
    WideTerms t;
    t.r = _mm256_add_epi16(r, _mm256_mulhi_epi16(r, _mm256_set1_epi16(26345)));
    t.b = _mm256_add_epi16(_mm256_add_epi16(b, b), _mm256_mulhi_epi16(b, _mm256_set1_epi16(-14942)));
    // The cast to uint16_t keeps the negative weight from being sign-extended, which would fill
    // the upper half with ones and destroy 18734 in the OR.
    const __m256i k = _mm256_set1_epi32(static_cast<int32_t>((18734u << 16) | static_cast<uint16_t>(-22554)));
    const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, r), k), 16);
    const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, r), k), 16);
    // The unpacks and this pack both stay within a 128-bit half, so their reordering cancels out
    // and the terms leave in the same lane order as the chroma came in.
    t.g = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), r);
    return t;
}

template <class L>
KAVRO_SIMD_FN void put32(uint8_t* p, __m256i y32, const WideTerms& ta, const WideTerms& tb) {
    const __m256i zero = _mm256_setzero_si256();
    // ta must hold the terms for the lanes of ya, and tb those for yb, in this split order; the
    // caller prepares them to match.
    const __m256i ya = _mm256_unpacklo_epi8(y32, zero), yb = _mm256_unpackhi_epi8(y32, zero);
    __m256i* q = reinterpret_cast<__m256i*>(p);
    if (L::bytes == 4) {
        const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(ya, ta.r), _mm256_add_epi16(yb, tb.r));
        const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(ya, ta.g), _mm256_add_epi16(yb, tb.g));
        const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(ya, ta.b), _mm256_add_epi16(yb, tb.b));
        __m256i q0, q1, q2, q3;
        order<L>(r, g, b, _mm256_set1_epi8(-1), &q0, &q1, &q2, &q3);
        const __m256i fgl = _mm256_unpacklo_epi8(q0, q1), fgh = _mm256_unpackhi_epi8(q0, q1);
        const __m256i tal = _mm256_unpacklo_epi8(q2, q3), tah = _mm256_unpackhi_epi8(q2, q3);
        // u0 holds pixels [0..3 | 16..19], u1 [4..7 | 20..23], u2 [8..11 | 24..27] and u3 [12..15
        // | 28..31].
        const __m256i u0 = _mm256_unpacklo_epi16(fgl, tal), u1 = _mm256_unpackhi_epi16(fgl, tal);
        const __m256i u2 = _mm256_unpacklo_epi16(fgh, tah), u3 = _mm256_unpackhi_epi16(fgh, tah);
        // Selector 0x20 joins the two low halves and 0x31 the two high ones, so the four stores
        // write pixels 0..7, 8..15, 16..23 and 24..31.
        _mm256_storeu_si256(q, _mm256_permute2x128_si256(u0, u1, 0x20));
        _mm256_storeu_si256(q + 1, _mm256_permute2x128_si256(u2, u3, 0x20));
        _mm256_storeu_si256(q + 2, _mm256_permute2x128_si256(u0, u1, 0x31));
        _mm256_storeu_si256(q + 3, _mm256_permute2x128_si256(u2, u3, 0x31));
    } else {
        const __m256i top = _mm256_set1_epi16(255);
        const __m256i mr = _mm256_set1_epi16(static_cast<short>(0xF800)), mg = _mm256_set1_epi16(0x07E0);
        __m256i v[2];
        const __m256i ys[2] = {ya, yb};
        const WideTerms* ts[2] = {&ta, &tb};
        for (int h = 0; h < 2; ++h) {
            const __m256i r = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(ys[h], ts[h]->r), zero), top);
            const __m256i g = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(ys[h], ts[h]->g), zero), top);
            const __m256i b = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(ys[h], ts[h]->b), zero), top);
            v[h] = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(r, 8), mr),
                                                   _mm256_and_si256(_mm256_slli_epi16(g, 3), mg)),
                                   _mm256_srli_epi16(b, 3));
        }
        _mm256_storeu_si256(q, _mm256_permute2x128_si256(v[0], v[1], 0x20));
        _mm256_storeu_si256(q + 1, _mm256_permute2x128_si256(v[0], v[1], 0x31));
    }
}

// Pixels j..j+31 of the call (luma column X = x + j, even for half-width chroma).
template <bool Half, class L>
KAVRO_SIMD_FN void wide32(uint8_t* p0, uint8_t* p1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                          const uint8_t* cr, int32_t X, int rows) {
    WideTerms ta, tb;
    if (Half) {
        // Chroma c0..c15 as 16-bit lanes; each term doubled gives [c0..3 | c8..11] for
        // [pixels 0..7 | 16..23] and [c4..7 | c12..15] for [8..15 | 24..31].
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + (X >> 1))));
        const __m256i r = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + (X >> 1))));
        const WideTerms t = wideTerms(b, r);
        ta = WideTerms{_mm256_unpacklo_epi16(t.r, t.r), _mm256_unpacklo_epi16(t.g, t.g), _mm256_unpacklo_epi16(t.b, t.b)};
        tb = WideTerms{_mm256_unpackhi_epi16(t.r, t.r), _mm256_unpackhi_epi16(t.g, t.g), _mm256_unpackhi_epi16(t.b, t.b)};
    } else {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + X));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + X));
        // At full width the chroma is unpacked just like the luma in put32, so both have the same
        // split lane order without further work.
        ta = wideTerms(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(r, zero));
        tb = wideTerms(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(r, zero));
    }
    put32<L>(p0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + X)), ta, tb);
    // Both rows use the same terms, so the chroma is converted once. p1 and y1 are touched only
    // when there are two rows.
    if (rows == 2) put32<L>(p1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1 + X)), ta, tb);
}
#endif

template <bool Half, class L>
KAVRO_SIMD_FN void yccRowsX86(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2],
                              const uint8_t* cb, const uint8_t* cr, int32_t x, int32_t n, int rows,
                              const uint8_t* range) {
    // The vector stores write adjacent pixels going forward, so any other step, such as a rotated
    // or mirrored row, goes to the scalar kernel. So does a range table that is not the plain
    // sample clamp, because the vector path saturates and never looks at the table.
    if (step != L::bytes || n < 16 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, n, rows, range);
        return;
    }
    int32_t j = 0;
    if (Half && (x & 1) != 0) {
        // An odd first column shares its chroma with the column to its left.
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, 1, rows, range);
        // From here x + j is even, and steps of 32 and 16 keep it so. With x = 5, column 5 uses
        // chroma 2 alone, and the next block starts at column 6 with chroma 3.
        j = 1;
    }
    uint8_t* const o0 = out[0];
    // With a single row the second pointers repeat the first, so entry 1 of the arrays is never
    // read.
    uint8_t* const o1 = out[rows == 2 ? 1 : 0];
    const uint8_t* const l0 = luma[0];
    const uint8_t* const l1 = luma[rows == 2 ? 1 : 0];
#if KAVRO_YCC_WIDE
    for (; j + 32 <= n; j += 32)
        wide32<Half, L>(o0 + static_cast<ptrdiff_t>(j) * L::bytes, o1 + static_cast<ptrdiff_t>(j) * L::bytes, l0, l1,
                        cb, cr, x + j, rows);
#endif
    // Where the 32-pixel loop is built in, this one runs at most once: 50 pixels split into 32, 16
    // and a scalar rest of 2.
    for (; j + 16 <= n; j += 16) {
        const int32_t X = x + j;
        Terms t0, t1;
        if (Half) {
            // Loads exactly eight bytes, the chroma of sixteen pixels, so nothing is read past the
            // samples this block uses.
            const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + (X >> 1)));
            const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + (X >> 1)));
            doubled(terms8(cb8, cr8), &t0, &t1);
        } else {
            const __m128i cb16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + X));
            const __m128i cr16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + X));
            t0 = terms8(cb16, cr16);
            t1 = terms8(_mm_srli_si128(cb16, 8), _mm_srli_si128(cr16, 8));
        }
        put16<L>(o0 + static_cast<ptrdiff_t>(j) * L::bytes,
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + X)), t0, t1);
        if (rows == 2)
            put16<L>(o1 + static_cast<ptrdiff_t>(j) * L::bytes,
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(l1 + X)), t0, t1);
    }
    if (j < n) {
        // Only the output pointers move on by j. The sources stay at their base and the column x +
        // j selects the samples, so advancing them too would count j twice.
        uint8_t* const rest[2] = {o0 + static_cast<ptrdiff_t>(j) * L::bytes, o1 + static_cast<ptrdiff_t>(j) * L::bytes};
        kernels::yccRows<Half, L>(rest, step, luma, cb, cr, x + j, n - j, rows, range);
    }
}

// The accumulator rows (YccAccumRowFn): sixteen words a step, their fields read back
// as 16-bit lanes.
template <class L>
KAVRO_SIMD_FN void yccAccumX86(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n,
                               const uint8_t* range) {
    if (step != L::bytes || n < 16 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccAccum<L>(out, step, words, n, range);
        return;
    }
    const __m128i m255 = _mm_set1_epi32(255);
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m128i* w = reinterpret_cast<const __m128i*>(words + j);
        __m128i y[2], cb[2], cr[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i a = _mm_loadu_si128(w + 2 * h), b = _mm_loadu_si128(w + 2 * h + 1);
            // Each word carries luma in bits 22..31, Cb in 12..19 and Cr in 2..9. Luma is the top
            // field and needs no mask; at no more than 1023 it passes the signed pack unchanged.
            y[h] = _mm_packs_epi32(_mm_srli_epi32(a, 22), _mm_srli_epi32(b, 22));
            cb[h] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 12), m255),
                                    _mm_and_si128(_mm_srli_epi32(b, 12), m255));
            cr[h] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 2), m255),
                                    _mm_and_si128(_mm_srli_epi32(b, 2), m255));
        }
        // Luma goes in as 16-bit lanes because it can exceed 255; it is clamped only after the
        // term is added. Each word has its own chroma, so no terms are doubled.
        put16w<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, y[0], y[1], terms16(cb[0], cr[0]),
                  terms16(cb[1], cr[1]));
    }
    if (j < n) kernels::yccAccum<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, step, words + j, n - j, range);
}

// The nearest-neighbour rows (YccNearestRowFn): the columns of sixteen pixels are
// walked as the scalar kernel walks them and their samples gathered, then converted
// sixteen at once.
template <class L>
KAVRO_SIMD_FN void yccNearestX86(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb,
                                 const uint8_t* cr, int32_t source, int32_t target, int32_t n,
                                 const uint8_t* range) {
    if (step != L::bytes || n < 16 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccNearest<L>(out, step, y, cb, cr, source, target, n, range);
        return;
    }
    // One walk serves the vector loop and the tail. For source 3 and target 6 it yields columns 0,
    // 0, 1, 1, 2, 2.
    NearestWalk walk(source, target);
    // The alignment is required by the aligned loads below.
    alignas(16) uint8_t gy[16], gb[16], gr[16];
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        for (int k = 0; k < 16; ++k) {
            // next() advances the walk, so it is called once per pixel and its result is shared by
            // all three planes.
            const int32_t x = walk.next();
            gy[k] = y[x];
            gb[k] = cb[x];
            gr[k] = cr[x];
        }
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(gb));
        const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(gr));
        put16<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(gy)),
                 terms8(b, r), terms8(_mm_srli_si128(b, 8), _mm_srli_si128(r, 8)));
    }
    // The tail is converted here and not by the scalar kernel, whose arguments have no place for a
    // starting column; the walk simply continues from where the last block stopped.
    for (uint8_t* p = out + static_cast<ptrdiff_t>(j) * L::bytes; j < n; ++j, p += L::bytes) {
        const int32_t x = walk.next();
        storeYcc<L>(p, range, y[x], chromaTerms(cb[x], cr[x]));
    }
}
