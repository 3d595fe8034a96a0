// The body of the x86 YCbCr row kernels (ycc_x86.cpp), included once per
// instruction-set build with KAVRO_SIMD_FN defined as its function attributes (no
// include guard on purpose).

// The three colour terms of eight pixels, 16-bit lanes.
struct Terms {
    __m128i r, g, b;
};

// The terms of eight chroma samples (the low eight bytes of cb8 and cr8).
KAVRO_SIMD_FN Terms terms8(__m128i cb8, __m128i cr8) {
    const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    const __m128i b = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, zero), c128);
    const __m128i r = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, zero), c128);
    Terms t;
    t.r = _mm_add_epi16(r, _mm_mulhi_epi16(r, _mm_set1_epi16(26345)));
    t.b = _mm_add_epi16(_mm_add_epi16(b, b), _mm_mulhi_epi16(b, _mm_set1_epi16(-14942)));
    const __m128i k = _mm_set_epi16(18734, -22554, 18734, -22554, 18734, -22554, 18734, -22554);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, r), k), 16);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, r), k), 16);
    t.g = _mm_sub_epi16(_mm_packs_epi32(lo, hi), r);
    return t;
}

// Each term twice: the first four samples' terms for pixels 0..7, the last four's for 8..15.
KAVRO_SIMD_FN void doubled(const Terms& t, Terms* first, Terms* second) {
    first->r = _mm_unpacklo_epi16(t.r, t.r);
    first->g = _mm_unpacklo_epi16(t.g, t.g);
    first->b = _mm_unpacklo_epi16(t.b, t.b);
    second->r = _mm_unpackhi_epi16(t.r, t.r);
    second->g = _mm_unpackhi_epi16(t.g, t.g);
    second->b = _mm_unpackhi_epi16(t.b, t.b);
}

// Sixteen pixels of one row: luma y16, terms of pixels 0..7 and 8..15.
template <class L>
KAVRO_SIMD_FN void put16(uint8_t* p, __m128i y16, const Terms& t0, const Terms& t1) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ylo = _mm_unpacklo_epi8(y16, zero), yhi = _mm_unpackhi_epi8(y16, zero);
    if (L::bytes == 4) {
        const __m128i r = _mm_packus_epi16(_mm_add_epi16(ylo, t0.r), _mm_add_epi16(yhi, t1.r));
        const __m128i g = _mm_packus_epi16(_mm_add_epi16(ylo, t0.g), _mm_add_epi16(yhi, t1.g));
        const __m128i b = _mm_packus_epi16(_mm_add_epi16(ylo, t0.b), _mm_add_epi16(yhi, t1.b));
        const __m128i first = L::index == kPackBgra8888 ? b : r;
        const __m128i third = L::index == kPackBgra8888 ? r : b;
        const __m128i opaque = _mm_set1_epi8(-1);
        const __m128i fgl = _mm_unpacklo_epi8(first, g), fgh = _mm_unpackhi_epi8(first, g);
        const __m128i tal = _mm_unpacklo_epi8(third, opaque), tah = _mm_unpackhi_epi8(third, opaque);
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, _mm_unpacklo_epi16(fgl, tal));
        _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(fgl, tal));
        _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(fgh, tah));
        _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(fgh, tah));
    } else {
        // RGB565: the clamped channels in 16-bit lanes, packed (r >> 3) << 11 | (g >> 2) << 5 | b >> 3.
        const __m128i top = _mm_set1_epi16(255);
        const __m128i rl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.r), zero), top);
        const __m128i gl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.g), zero), top);
        const __m128i bl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ylo, t0.b), zero), top);
        const __m128i rh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.r), zero), top);
        const __m128i gh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.g), zero), top);
        const __m128i bh = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(yhi, t1.b), zero), top);
        const __m128i mr = _mm_set1_epi16(static_cast<short>(0xF800)), mg = _mm_set1_epi16(0x07E0);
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

template <bool Half, class L>
KAVRO_SIMD_FN void yccRowsX86(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2],
                              const uint8_t* cb, const uint8_t* cr, int32_t x, int32_t n, int rows,
                              const uint8_t* range) {
    if (step != L::bytes || n < 16 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, n, rows, range);
        return;
    }
    int32_t j = 0;
    if (Half && (x & 1) != 0) {
        // An odd first column shares its chroma with the column to its left.
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, 1, rows, range);
        j = 1;
    }
    uint8_t* const o0 = out[0];
    uint8_t* const o1 = out[rows == 2 ? 1 : 0];
    const uint8_t* const l0 = luma[0];
    const uint8_t* const l1 = luma[rows == 2 ? 1 : 0];
    for (; j + 16 <= n; j += 16) {
        const int32_t X = x + j;
        Terms t0, t1;
        if (Half) {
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
        uint8_t* const rest[2] = {o0 + static_cast<ptrdiff_t>(j) * L::bytes, o1 + static_cast<ptrdiff_t>(j) * L::bytes};
        kernels::yccRows<Half, L>(rest, step, luma, cb, cr, x + j, n - j, rows, range);
    }
}
