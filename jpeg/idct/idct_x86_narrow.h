// The accurate 8 x 8 inverse DCT on eight 16-bit lanes (SSE2), included by
// idct_x86.cpp once per instruction-set build with KAVRO_SIMD_FN defined as its
// function attributes (no include guard on purpose).
//
// The scalar kernel's arithmetic is products and sums modulo 2^32 between shifts, so
// any regrouping of its linear terms gives the same bits. Here each 32-bit term is a
// pair product of 16-bit lanes (pmaddwd), which is exact when the inputs are 16-bit
// values: the dequantised coefficients must be, and so must the first pass's
// results. Both hold when every dequantised coefficient lies within +-kNarrowBound:
// the largest row sum of the first pass's integer transform is 61214, so its results
// stay within +-32759 after the shift by 11 (and a column without AC terms then gives
// the same shifted DC term as the transform). Blocks outside the bound, sparse blocks
// and other clamp tables go to the scalar kernel.

constexpr int16_t kNarrowBound = 1088;

// Products of an interleaved pair vector with (k0, k1) per pair.
KAVRO_SIMD_FN __m128i pairs(int16_t k0, int16_t k1) {
    return _mm_set_epi16(k1, k0, k1, k0, k1, k0, k1, k0);
}

// k0 a + k1 b + k2 c + k3 d from the pairs (a, b) and (c, d).
KAVRO_SIMD_FN __m128i sum(__m128i ab, __m128i cd, int32_t k0, int32_t k1, int32_t k2, int32_t k3) {
    return _mm_add_epi32(_mm_madd_epi16(ab, pairs(static_cast<int16_t>(k0), static_cast<int16_t>(k1))),
                         _mm_madd_epi16(cd, pairs(static_cast<int16_t>(k2), static_cast<int16_t>(k3))));
}

// The lane operations of the generic kernels below, on 128-bit vectors (one block)
// and, in the AVX2 build, on 256-bit vectors holding two blocks, one per 128-bit half
// (every operation works within each half, so a half gives what one block's vector
// gives).
KAVRO_SIMD_FN __m128i unpackLo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
KAVRO_SIMD_FN __m128i unpackHi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
KAVRO_SIMD_FN __m128i unpackLo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
KAVRO_SIMD_FN __m128i unpackHi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
KAVRO_SIMD_FN __m128i unpackLo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
KAVRO_SIMD_FN __m128i unpackHi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
KAVRO_SIMD_FN __m128i madd16(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
KAVRO_SIMD_FN __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
KAVRO_SIMD_FN __m128i sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
KAVRO_SIMD_FN __m128i packs32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
KAVRO_SIMD_FN __m128i mullo16(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
KAVRO_SIMD_FN __m128i mulhi16(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
KAVRO_SIMD_FN __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
KAVRO_SIMD_FN __m128i subsU16(__m128i a, __m128i b) { return _mm_subs_epu16(a, b); }
KAVRO_SIMD_FN __m128i packus16(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
KAVRO_SIMD_FN __m128i orv(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
KAVRO_SIMD_FN __m128i xorv(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
KAVRO_SIMD_FN __m128i zeroLike(__m128i) { return _mm_setzero_si128(); }
KAVRO_SIMD_FN __m128i set16Like(__m128i, int16_t v) { return _mm_set1_epi16(v); }
KAVRO_SIMD_FN __m128i set32Like(__m128i, int32_t v) { return _mm_set1_epi32(v); }
KAVRO_SIMD_FN __m128i pairsLike(__m128i, int32_t k0, int32_t k1) {
    return pairs(static_cast<int16_t>(k0), static_cast<int16_t>(k1));
}
template <int N>
KAVRO_SIMD_FN __m128i srai16(__m128i v) { return _mm_srai_epi16(v, N); }
template <int N>
KAVRO_SIMD_FN __m128i srai32(__m128i v) { return _mm_srai_epi32(v, N); }
template <int N>
KAVRO_SIMD_FN __m128i slli32(__m128i v) { return _mm_slli_epi32(v, N); }
// A row's (w0, w2, w1, w3) in each half of v (rows of four 16-bit lanes) as the 32-bit
// pairs (w0, w2) of both rows, then (w1, w3).
KAVRO_SIMD_FN __m128i pairOrder(__m128i v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}
#ifdef KAVRO_NARROW_TWO_BLOCKS
KAVRO_SIMD_FN __m256i unpackLo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
KAVRO_SIMD_FN __m256i unpackHi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
KAVRO_SIMD_FN __m256i unpackLo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
KAVRO_SIMD_FN __m256i unpackHi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
KAVRO_SIMD_FN __m256i unpackLo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
KAVRO_SIMD_FN __m256i unpackHi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
KAVRO_SIMD_FN __m256i madd16(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
KAVRO_SIMD_FN __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
KAVRO_SIMD_FN __m256i sub32(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
KAVRO_SIMD_FN __m256i packs32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
KAVRO_SIMD_FN __m256i mullo16(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
KAVRO_SIMD_FN __m256i mulhi16(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
KAVRO_SIMD_FN __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
KAVRO_SIMD_FN __m256i subsU16(__m256i a, __m256i b) { return _mm256_subs_epu16(a, b); }
KAVRO_SIMD_FN __m256i packus16(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }
KAVRO_SIMD_FN __m256i orv(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
KAVRO_SIMD_FN __m256i xorv(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
KAVRO_SIMD_FN __m256i zeroLike(__m256i) { return _mm256_setzero_si256(); }
KAVRO_SIMD_FN __m256i set16Like(__m256i, int16_t v) { return _mm256_set1_epi16(v); }
KAVRO_SIMD_FN __m256i set32Like(__m256i, int32_t v) { return _mm256_set1_epi32(v); }
KAVRO_SIMD_FN __m256i pairsLike(__m256i, int32_t k0, int32_t k1) {
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(k1)) << 16) |
                                                  static_cast<uint16_t>(k0)));
}
template <int N>
KAVRO_SIMD_FN __m256i srai16(__m256i v) { return _mm256_srai_epi16(v, N); }
template <int N>
KAVRO_SIMD_FN __m256i srai32(__m256i v) { return _mm256_srai_epi32(v, N); }
template <int N>
KAVRO_SIMD_FN __m256i slli32(__m256i v) { return _mm256_slli_epi32(v, N); }
KAVRO_SIMD_FN __m256i pairOrder(__m256i v) {
    v = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}
#endif

// Coefficients of the odd part's inputs a = x7, b = x5, c = x3, d = x1 in its four
// outputs (kac: of a in one output and of c in another; the others alike).
constexpr int32_t ka = FIX_0_298631336 - FIX_0_899976223 - FIX_1_961570560 + FIX_1_175875602;
constexpr int32_t kb = FIX_2_053119869 - FIX_2_562915447 - FIX_0_390180644 + FIX_1_175875602;
constexpr int32_t kc = FIX_3_072711026 - FIX_2_562915447 - FIX_1_961570560 + FIX_1_175875602;
constexpr int32_t kd = FIX_1_501321110 - FIX_0_899976223 - FIX_0_390180644 + FIX_1_175875602;
constexpr int32_t kac = FIX_1_175875602 - FIX_1_961570560;
constexpr int32_t kad = FIX_1_175875602 - FIX_0_899976223;
constexpr int32_t kbc = FIX_1_175875602 - FIX_2_562915447;
constexpr int32_t kbd = FIX_1_175875602 - FIX_0_390180644;
constexpr int32_t kab = FIX_1_175875602, kcd = FIX_1_175875602;

// One 8-point transform over eight 16-bit lane vectors x[0..7] (lane = one
// independent column or row): y[v] for lanes 0..3 in lo[v], 4..7 in hi[v], 32-bit,
// with `bias` added to the DC term (the transform's t0base less f0 << 13).
KAVRO_SIMD_FN void llm8Narrow(const __m128i x[8], __m128i bias, __m128i lo[8], __m128i hi[8]) {
    const __m128i p26l = _mm_unpacklo_epi16(x[2], x[6]), p26h = _mm_unpackhi_epi16(x[2], x[6]);
    const __m128i p04l = _mm_unpacklo_epi16(x[0], x[4]), p04h = _mm_unpackhi_epi16(x[0], x[4]);
    const __m128i kE3 = pairs(FIX_0_541196100 + FIX_0_765366865, FIX_0_541196100);
    const __m128i kE2 = pairs(FIX_0_541196100, FIX_0_541196100 - FIX_1_847759065);
    const __m128i kT0 = pairs(8192, 8192), kT1 = pairs(8192, -8192);
    const __m128i e3l = _mm_madd_epi16(p26l, kE3), e3h = _mm_madd_epi16(p26h, kE3);
    const __m128i e2l = _mm_madd_epi16(p26l, kE2), e2h = _mm_madd_epi16(p26h, kE2);
    const __m128i t0l = _mm_add_epi32(_mm_madd_epi16(p04l, kT0), bias);
    const __m128i t0h = _mm_add_epi32(_mm_madd_epi16(p04h, kT0), bias);
    const __m128i t1l = _mm_add_epi32(_mm_madd_epi16(p04l, kT1), bias);
    const __m128i t1h = _mm_add_epi32(_mm_madd_epi16(p04h, kT1), bias);
    const __m128i t10l = _mm_add_epi32(t0l, e3l), t10h = _mm_add_epi32(t0h, e3h);
    const __m128i t13l = _mm_sub_epi32(t0l, e3l), t13h = _mm_sub_epi32(t0h, e3h);
    const __m128i t11l = _mm_add_epi32(t1l, e2l), t11h = _mm_add_epi32(t1h, e2h);
    const __m128i t12l = _mm_sub_epi32(t1l, e2l), t12h = _mm_sub_epi32(t1h, e2h);

    // Odd part: a = x7, b = x5, c = x3, d = x1; each output a sum over (a, b) and (c, d).
    const __m128i pabl = _mm_unpacklo_epi16(x[7], x[5]), pabh = _mm_unpackhi_epi16(x[7], x[5]);
    const __m128i pcdl = _mm_unpacklo_epi16(x[3], x[1]), pcdh = _mm_unpackhi_epi16(x[3], x[1]);
    // Coefficients of a, b, c, d in each odd output.
    const __m128i al = sum(pabl, pcdl, ka, kab, kac, kad), ah = sum(pabh, pcdh, ka, kab, kac, kad);
    const __m128i bl = sum(pabl, pcdl, kab, kb, kbc, kbd), bh = sum(pabh, pcdh, kab, kb, kbc, kbd);
    const __m128i cl = sum(pabl, pcdl, kac, kbc, kc, kcd), ch = sum(pabh, pcdh, kac, kbc, kc, kcd);
    const __m128i dl = sum(pabl, pcdl, kad, kbd, kcd, kd), dh = sum(pabh, pcdh, kad, kbd, kcd, kd);

    lo[0] = _mm_add_epi32(t10l, dl), hi[0] = _mm_add_epi32(t10h, dh);
    lo[7] = _mm_sub_epi32(t10l, dl), hi[7] = _mm_sub_epi32(t10h, dh);
    lo[1] = _mm_add_epi32(t11l, cl), hi[1] = _mm_add_epi32(t11h, ch);
    lo[6] = _mm_sub_epi32(t11l, cl), hi[6] = _mm_sub_epi32(t11h, ch);
    lo[2] = _mm_add_epi32(t12l, bl), hi[2] = _mm_add_epi32(t12h, bh);
    lo[5] = _mm_sub_epi32(t12l, bl), hi[5] = _mm_sub_epi32(t12h, bh);
    lo[3] = _mm_add_epi32(t13l, al), hi[3] = _mm_add_epi32(t13h, ah);
    lo[4] = _mm_sub_epi32(t13l, al), hi[4] = _mm_sub_epi32(t13h, ah);
}

KAVRO_SIMD_FN void transpose8x16(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The 16-bit lane products c x m, with the lanes whose product leaves +-kNarrowBound
// (or 16 bits) set in `bad`.
template <class V>
KAVRO_SIMD_FN V productNarrow(V c, V m, V* bad) {
    const V lo = mullo16(c, m), hi = mulhi16(c, m);
    *bad = orv(*bad, xorv(hi, srai16<15>(lo)));
    *bad = orv(*bad, subsU16(add16(lo, set16Like(c, kNarrowBound)), set16Like(c, 2 * kNarrowBound)));
    return lo;
}

// The dequantised rows of a block in 16-bit lanes; false when one of the rows read
// (row 4 is skipped when `skipRow4`, rows 5 to 7, known zero, when `zeroBelow4`) holds
// a product beyond the bound. A multiplier outside 16 bits saturates; with a nonzero
// coefficient the product then fails the bound, and with a zero one it is 0 either way.
KAVRO_SIMD_FN bool dequantNarrow(const int32_t* mult, const int16_t* coef, bool skipRow4, __m128i f[8],
                                 bool zeroBelow4 = false) {
    const __m128i* cp = reinterpret_cast<const __m128i*>(coef);
    const __m128i* mp = reinterpret_cast<const __m128i*>(mult);
    __m128i bad = _mm_setzero_si128();
    KAVRO_UNROLL
    for (int v = 0; v < 8; ++v) {
        if ((skipRow4 && v == 4) || (zeroBelow4 && v > 4)) {
            f[v] = _mm_setzero_si128();
            continue;
        }
        const __m128i m = _mm_packs_epi32(_mm_loadu_si128(mp + 2 * v), _mm_loadu_si128(mp + 2 * v + 1));
        f[v] = productNarrow(_mm_loadu_si128(cp + v), m, &bad);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

// The samples of the second pass's results (lo[c], hi[c]: output column c, rows 0..3
// and 4..7), written as eight rows of eight.
KAVRO_SIMD_FN void storeSecondPass(const __m128i lo[8], const __m128i hi[8], uint8_t** rows, uint32_t col) {
    __m128i out[8];
    KAVRO_UNROLL
    for (int c = 0; c < 8; ++c) {
        // The clamp table's index bits 18..27 as a signed sample.
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(lo[c], 4), 22);
        const __m128i h = _mm_srai_epi32(_mm_slli_epi32(hi[c], 4), 22);
        out[c] = _mm_add_epi16(_mm_packs_epi32(l, h), _mm_set1_epi16(128));
    }
    transpose8x16(out);  // out[r]: row r
    KAVRO_UNROLL
    for (int r = 0; r < 8; r += 2) {
        const __m128i b = _mm_packus_epi16(out[r], out[r + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r] + col), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[r + 1] + col), _mm_unpackhi_epi64(b, b));
    }
}

// The dense block of the accurate kernel; false (nothing written) for a block with a
// dequantised coefficient beyond the bound or a multiplier the 16-bit lanes cannot
// hold for a nonzero coefficient.
// Its first pass: the workspace columns in w[0..7] (lanes rows 0..7).
KAVRO_SIMD_FN bool islowFirstPass(const int32_t* mult, const int16_t* coef, __m128i w[8]) {
    __m128i f[8];
    if (!dequantNarrow(mult, coef, false, f)) return false;
    __m128i lo[8], hi[8];
    llm8Narrow(f, _mm_set1_epi32(1024), lo, hi);
    KAVRO_UNROLL
    for (int v = 0; v < 8; ++v) w[v] = _mm_packs_epi32(_mm_srai_epi32(lo[v], 11), _mm_srai_epi32(hi[v], 11));
    transpose8x16(w);  // w[k]: workspace column k, lanes rows 0..7
    return true;
}

KAVRO_SIMD_FN bool islowNarrow(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    __m128i w[8];
    if (!islowFirstPass(mult, coef, w)) return false;
    __m128i lo[8], hi[8];
    llm8Narrow(w, _mm_set1_epi32(16 << 13), lo, hi);
    storeSecondPass(lo, hi, rows, col);
    return true;
}

// Blocks with terms in row 0 only or column 0 only go to the scalar kernel, whose
// shortcuts for them are faster, unless `Dense`: for blocks whose last term lies past
// the top left corner's zigzag positions, where such blocks are rare and the test
// would cost more than it saves.
template <bool Dense = false>
KAVRO_SIMD_FN void islowX86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                            uint32_t col) {
    if (isSampleClampTable(range) && (Dense || !Sse2::sparse(coef)) && islowNarrow(mult, coef, rows, col)) return;
    FENKJ_DoIdct_islow(range, mult, coef, rows, col);
}

// The half-size 4-output transform (FENKJ_DoIdct_4x4's) of the lanes 0..3 (`High`
// false) or 4..7 of x[0..7] (x[4] not read): o[0..3], 32-bit, `bias` added.
template <bool High, class V>
KAVRO_SIMD_FN void half4Narrow(const V x[8], V bias, V o[4]) {
    const V zero = zeroLike(bias);
    const V p02 = High ? unpackHi16(x[0], x[2]) : unpackLo16(x[0], x[2]);
    const V p6 = High ? unpackHi16(x[6], zero) : unpackLo16(x[6], zero);
    const V p75 = High ? unpackHi16(x[7], x[5]) : unpackLo16(x[7], x[5]);
    const V p31 = High ? unpackHi16(x[3], x[1]) : unpackLo16(x[3], x[1]);
    const V e6 = madd16(p6, pairsLike(bias, FIX_0_765366865, 0));
    const V t10 = add32(sub32(madd16(p02, pairsLike(bias, 16384, FIX_1_847759065)), e6), bias);
    const V t12 = add32(add32(madd16(p02, pairsLike(bias, 16384, -FIX_1_847759065)), e6), bias);
    const V p = add32(madd16(p75, pairsLike(bias, -1730, 11893)), madd16(p31, pairsLike(bias, -17799, 8697)));
    const V q = add32(madd16(p75, pairsLike(bias, -4176, -4926)),
                      madd16(p31, pairsLike(bias, FIX_0_899976223, FIX_2_562915447)));
    o[0] = add32(t10, q);
    o[3] = sub32(t10, q);
    o[1] = add32(t12, p);
    o[2] = sub32(t12, p);
}

// The half-scale kernel's sums from a block's dequantised rows f[0..7] (f[4] not read):
// the second pass's results o[c] (output column c, lanes rows 0..3, 32-bit before
// descaling by 19).
template <class V>
KAVRO_SIMD_FN void halfDenseSums(const V f[8], V o[4]) {
    V lo[4], hi[4];
    const V bias1 = set32Like(f[0], 2048);
    half4Narrow<false>(f, bias1, lo);
    half4Narrow<true>(f, bias1, hi);
    // The workspace (rows 0..3, lanes columns 0..7) as columns 0..3 and 5..7, lanes
    // rows 0..3 (column 4 is not read).
    V w[4];
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) w[r] = packs32(srai32<12>(lo[r]), srai32<12>(hi[r]));
    const V a0 = unpackLo16(w[0], w[1]), a1 = unpackHi16(w[0], w[1]);
    const V a2 = unpackLo16(w[2], w[3]), a3 = unpackHi16(w[2], w[3]);
    const V b0 = unpackLo32(a0, a2), b1 = unpackHi32(a0, a2);  // columns 0, 1 and 2, 3
    const V b2 = unpackLo32(a1, a3), b3 = unpackHi32(a1, a3);  // 4, 5 and 6, 7
    const V zero = zeroLike(b0);
    const V x[8] = {unpackLo64(b0, zero), unpackHi64(b0, zero), unpackLo64(b1, zero), unpackHi64(b1, zero),
                    zero,                 unpackHi64(b2, zero), unpackLo64(b3, zero), unpackHi64(b3, zero)};
    half4Narrow<false>(x, set32Like(f[0], 262144), o);
}

// The half-scale kernel's sums for a block whose terms lie in the top left 4 x 4
// corner, from its dequantised corner rows 0 and 1 (f01) and 2 and 3 (f23), four
// lanes each: o as halfDenseSums gives it.
template <class V>
KAVRO_SIMD_FN void halfCornerSums(V f01, V f23, V o[4]) {
    // First pass, lanes columns 0..3: pairs (f0, f2) and (f1, f3).
    const V p02 = unpackLo16(f01, f23), p13 = unpackHi16(f01, f23);
    const V bias1 = set32Like(f01, 2048);
    const V kT10 = pairsLike(f01, 16384, FIX_1_847759065), kT12 = pairsLike(f01, 16384, -FIX_1_847759065);
    const V kP = pairsLike(f01, 8697, -17799), kQ = pairsLike(f01, FIX_2_562915447, FIX_0_899976223);
    V t10 = add32(madd16(p02, kT10), bias1);
    V t12 = add32(madd16(p02, kT12), bias1);
    V p = madd16(p13, kP), q = madd16(p13, kQ);
    // Workspace rows 0 and 1 (2 and 3), columns 0..3.
    const V w01 = packs32(srai32<12>(add32(t10, q)), srai32<12>(add32(t12, p)));
    const V w23 = packs32(srai32<12>(sub32(t12, p)), srai32<12>(sub32(t10, q)));
    // Second pass, lanes rows 0..3: each row's (w0, w2) and (w1, w3).
    const V a = pairOrder(w01), b = pairOrder(w23);
    const V s02 = unpackLo64(a, b), s13 = unpackHi64(a, b);
    const V bias2 = set32Like(f01, 262144);
    t10 = add32(madd16(s02, kT10), bias2);
    t12 = add32(madd16(s02, kT12), bias2);
    p = madd16(s13, kP);
    q = madd16(s13, kQ);
    o[0] = add32(t10, q);
    o[1] = add32(t12, p);
    o[2] = sub32(t12, p);
    o[3] = sub32(t10, q);
}

// The bytes of a 4 x 4 cell (rows 0..3, four each) from the second pass's results o[c]
// (output column c, lanes rows 0..3, 32-bit before descaling by 19), and the cell
// written.
template <class V>
KAVRO_SIMD_FN V halfCellBytes(const V o[4]) {
    V y[4];
    KAVRO_UNROLL
    for (int c = 0; c < 4; ++c) y[c] = srai32<22>(slli32<3>(o[c]));  // index bits 19..28, signed
    const V c01 = packs32(y[0], y[1]), c23 = packs32(y[2], y[3]);
    const V lo = unpackLo16(c01, c23), hi = unpackHi16(c01, c23);
    const V k128 = set16Like(c01, 128);
    const V r01 = add16(unpackLo16(lo, hi), k128);
    const V r23 = add16(unpackHi16(lo, hi), k128);
    return packus16(r01, r23);  // rows 0..3, four bytes each
}

KAVRO_SIMD_FN void storeHalfCell(const __m128i o[4], uint8_t** rows, uint32_t col) {
    const __m128i b = halfCellBytes(o);
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) {
        const int32_t w = _mm_cvtsi128_si32(r == 0 ? b : r == 1 ? _mm_srli_si128(b, 4) : r == 2 ? _mm_srli_si128(b, 8) : _mm_srli_si128(b, 12));
        memcpy(rows[r] + col, &w, 4);
    }
}

// The half-scale kernel for a block whose coefficients read lie in the top left 4 x 4
// corner (rows 5..7 and columns 5..7 zero): the terms of the zero inputs left out,
// which leaves every result as the whole transform computes it. Rows 0 and 1 (2 and
// 3) of the corner share a vector. False (nothing written) where a product leaves the
// bound.
KAVRO_SIMD_FN bool halfCornerNarrow(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    __m128i f[2], bad = _mm_setzero_si128();
    KAVRO_UNROLL
    for (int i = 0; i < 2; ++i) {
        const __m128i* mp = reinterpret_cast<const __m128i*>(mult + 16 * i);
        const __m128i* cp = reinterpret_cast<const __m128i*>(coef + 16 * i);
        const __m128i m = _mm_packs_epi32(_mm_loadu_si128(mp), _mm_loadu_si128(mp + 2));
        f[i] = productNarrow(_mm_unpacklo_epi64(_mm_loadl_epi64(cp), _mm_loadl_epi64(cp + 1)), m, &bad);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
    __m128i o[4];
    halfCornerSums(f[0], f[1], o);
    storeHalfCell(o, rows, col);
    return true;
}

// The half-scale kernel for a block whose terms lie in the top left 4 x 4 corner.
KAVRO_SIMD_FN void halfCornerX86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                 uint32_t col) {
    if (isSampleClampTable(range) && halfCornerNarrow(mult, coef, rows, col)) return;
    FENKJ_DoIdct_4x4(range, mult, coef, rows, col);
}

// The half-scale kernel on 16-bit lanes. Within the bound, the first pass's results
// stay within +-19.1 x 1088 (its largest row sum is 77910 before the shift by 12),
// and a column without AC terms gives the shifted DC term the scalar kernel takes.
// `Low`: the caller knows rows 5 to 7 are zero (they are not read).
template <bool Low = false>
KAVRO_SIMD_FN void halfX86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_4x4(range, mult, coef, rows, col);
        return;
    }
    const __m128i* cp = reinterpret_cast<const __m128i*>(coef);
    const __m128i zero = _mm_setzero_si128();
    const __m128i below = Low ? zero
                              : _mm_or_si128(_mm_or_si128(_mm_loadu_si128(cp + 5), _mm_loadu_si128(cp + 6)),
                                             _mm_loadu_si128(cp + 7));
    const __m128i top = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(cp), _mm_loadu_si128(cp + 1)),
                                     _mm_or_si128(_mm_loadu_si128(cp + 2), _mm_loadu_si128(cp + 3)));
    const __m128i outside = _mm_or_si128(below, _mm_and_si128(top, _mm_set_epi16(-1, -1, -1, 0, 0, 0, 0, 0)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) == 0xFFFF) {
        if (!halfCornerNarrow(mult, coef, rows, col)) FENKJ_DoIdct_4x4(range, mult, coef, rows, col);
        return;
    }
    __m128i f[8];
    if (!dequantNarrow(mult, coef, true, f, Low)) {
        FENKJ_DoIdct_4x4(range, mult, coef, rows, col);
        return;
    }
    __m128i o[4];
    halfDenseSums(f, o);
    storeHalfCell(o, rows, col);
}

// One dequantised row of a block in 16-bit lanes, its out-of-bound lanes (see
// dequantNarrow) or-ed into `bad`.
KAVRO_SIMD_FN __m128i dequantRowNarrow(const int32_t* mult, const int16_t* coef, int v, __m128i* bad) {
    const __m128i* mp = reinterpret_cast<const __m128i*>(mult + 8 * v);
    const __m128i m = _mm_packs_epi32(_mm_loadu_si128(mp), _mm_loadu_si128(mp + 1));
    return productNarrow(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * v)), m, bad);
}

// The quarter-scale kernel on 16-bit lanes (lanes of the first pass: columns; only
// columns 0, 1, 3, 5 and 7 are used). Within the bound the first pass's results stay
// within +-10.5 x 1088 (its largest sum is 85759 before the shift by 13); a column or
// a row without AC terms gives the shifted DC term or the sample the scalar kernel
// takes for it. Rows 5 and 7, zero in most blocks (all of those the 1/4 MCU decoder
// stores), leave their terms out when they are. `Low`: the caller knows rows 5 to 7
// are zero (they are not read).
template <bool Low = false>
KAVRO_SIMD_FN void quarterX86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                              uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_2x2(range, mult, coef, rows, col);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i* cp = reinterpret_cast<const __m128i*>(coef);
    bool low = Low;
    if (!Low) {
        const __m128i r57 = _mm_or_si128(_mm_loadu_si128(cp + 5), _mm_loadu_si128(cp + 7));
        low = _mm_movemask_epi8(_mm_cmpeq_epi16(r57, zero)) == 0xFFFF;
    }
    __m128i bad = zero;
    const __m128i f0 = dequantRowNarrow(mult, coef, 0, &bad);
    const __m128i f1 = dequantRowNarrow(mult, coef, 1, &bad);
    const __m128i f3 = dequantRowNarrow(mult, coef, 3, &bad);
    __m128i f5 = zero, f7 = zero;
    if (!low) {
        f5 = dequantRowNarrow(mult, coef, 5, &bad);
        f7 = dequantRowNarrow(mult, coef, 7, &bad);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) {
        FENKJ_DoIdct_2x2(range, mult, coef, rows, col);
        return;
    }
    // First pass, columns 0..3 (l) and 4..7 (h): t10 = f0 << 15, p from rows 1, 3, 5, 7.
    const __m128i k13 = pairs(29692, -10426), k57 = pairs(6967, -5906);
    __m128i pl = _mm_madd_epi16(_mm_unpacklo_epi16(f1, f3), k13);
    __m128i ph = _mm_madd_epi16(_mm_unpackhi_epi16(f1, f3), k13);
    if (!low) {
        pl = _mm_add_epi32(pl, _mm_madd_epi16(_mm_unpacklo_epi16(f5, f7), k57));
        ph = _mm_add_epi32(ph, _mm_madd_epi16(_mm_unpackhi_epi16(f5, f7), k57));
    }
    const __m128i bias1 = _mm_set1_epi32(4096);
    const __m128i tl = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(zero, f0), 1), bias1);
    const __m128i th = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(zero, f0), 1), bias1);
    // Workspace rows 0 and 1, columns 0..7.
    const __m128i w0 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(tl, pl), 13), _mm_srai_epi32(_mm_add_epi32(th, ph), 13));
    const __m128i w1 = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(tl, pl), 13), _mm_srai_epi32(_mm_sub_epi32(th, ph), 13));
    // Second pass: p of each row from columns 1, 3, 5, 7 (lane sums), in lanes
    // (row 0, row 0, row 1, row 1), negated in the second lane of each row.
    const __m128i k = _mm_set_epi16(-5906, 0, 6967, 0, -10426, 0, 29692, 0);
    const __m128i m0 = _mm_madd_epi16(w0, k), m1 = _mm_madd_epi16(w1, k);
    __m128i p = _mm_add_epi32(_mm_unpacklo_epi64(m0, m1), _mm_unpackhi_epi64(m0, m1));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i negate = _mm_set_epi32(-1, 0, -1, 0);
    p = _mm_sub_epi32(_mm_xor_si128(p, negate), negate);
    // w[0] << 15 in the same lanes.
    const __m128i x = _mm_unpacklo_epi16(w0, w1);
    const __m128i t = _mm_srai_epi32(_mm_unpacklo_epi16(zero, _mm_unpacklo_epi16(x, x)), 1);
    __m128i y = _mm_add_epi32(_mm_add_epi32(t, p), _mm_set1_epi32(524288));
    y = _mm_srai_epi32(_mm_slli_epi32(y, 2), 22);  // the clamp table's index bits 20..29, signed
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(_mm_packs_epi32(y, y), _mm_set1_epi16(128)), zero);
    const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    const uint16_t row0 = static_cast<uint16_t>(out), row1 = static_cast<uint16_t>(out >> 16);
    memcpy(rows[0] + col, &row0, 2);
    memcpy(rows[1] + col, &row1, 2);
}

// The 8 x 4 kernel (FENKJ_DoIdct_8x4: four-point columns, eight-point rows) on 16-bit
// lanes. Within the bound the first pass's results stay within +-15.4 x 1088 (its
// odd part's largest sum is 15137 before the shift by 11, its even part 8 times the
// bound), and the second pass is the accurate kernel's on rows 0..3 (llm8Narrow's
// lanes 4..7 are not used). False (nothing written) where a product leaves the bound.
KAVRO_SIMD_FN bool wide8x4Narrow(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    __m128i g[4], bad = _mm_setzero_si128();
    KAVRO_UNROLL
    for (int v = 0; v < 4; ++v) g[v] = dequantRowNarrow(mult, coef, v, &bad);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
    // First pass, lanes columns 0..7: the rotation of (g1, g3) with its half unit.
    const __m128i kP = pairs(FIX_0_541196100 + FIX_0_765366865, FIX_0_541196100);
    const __m128i kQ = pairs(FIX_0_541196100, FIX_0_541196100 - FIX_1_847759065);
    const __m128i bias1 = _mm_set1_epi32(1024);
    const __m128i g13l = _mm_unpacklo_epi16(g[1], g[3]), g13h = _mm_unpackhi_epi16(g[1], g[3]);
    const __m128i p = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(g13l, kP), bias1), 11),
                                      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(g13h, kP), bias1), 11));
    const __m128i q = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(g13l, kQ), bias1), 11),
                                      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(g13h, kQ), bias1), 11));
    const __m128i t10 = _mm_slli_epi16(_mm_add_epi16(g[0], g[2]), 2);
    const __m128i t12 = _mm_slli_epi16(_mm_sub_epi16(g[0], g[2]), 2);
    __m128i w[8] = {_mm_add_epi16(t10, p), _mm_add_epi16(t12, q), _mm_sub_epi16(t12, q), _mm_sub_epi16(t10, p),
                    _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    transpose8x16(w);  // w[k]: workspace column k, lanes 0..3 rows 0..3
    __m128i lo[8], hi[8];
    llm8Narrow(w, _mm_set1_epi32(16 << 13), lo, hi);
    // lo[c]: output column c, lanes rows 0..3; the clamp table's index bits 18..27.
    __m128i a[4];
    KAVRO_UNROLL
    for (int i = 0; i < 4; ++i)
        a[i] = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo[2 * i], 4), 22),
                               _mm_srai_epi32(_mm_slli_epi32(lo[2 * i + 1], 4), 22));
    // a[i]: columns 2i and 2i + 1, rows 0..3 each; put in row order.
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i d0 = _mm_unpacklo_epi16(b0, b1), d1 = _mm_unpackhi_epi16(b0, b1);  // columns 0..3
    const __m128i d2 = _mm_unpacklo_epi16(b2, b3), d3 = _mm_unpackhi_epi16(b2, b3);  // columns 4..7
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i r01 = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi64(d0, d2), k128),
                                         _mm_add_epi16(_mm_unpackhi_epi64(d0, d2), k128));
    const __m128i r23 = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi64(d1, d3), k128),
                                         _mm_add_epi16(_mm_unpackhi_epi64(d1, d3), k128));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0] + col), r01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1] + col), _mm_unpackhi_epi64(r01, r01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2] + col), r23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[3] + col), _mm_unpackhi_epi64(r23, r23));
    return true;
}

KAVRO_SIMD_FN void wide8x4X86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                              uint32_t col) {
    if (isSampleClampTable(range) && wide8x4Narrow(mult, coef, rows, col)) return;
    FENKJ_DoIdct_8x4(range, mult, coef, rows, col);
}

// The first pass's transform of the lanes 0..3 of x[0..3] (x[4..7] zero): lo[0..7],
// 32-bit. The terms of the zero inputs drop out of llm8Narrow's sums, which leaves
// every result as it computes it.
KAVRO_SIMD_FN void llm8NarrowTop(const __m128i x[4], __m128i bias, __m128i y[8]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p2 = _mm_unpacklo_epi16(x[2], zero), p0 = _mm_unpacklo_epi16(x[0], zero);
    const __m128i e3 = _mm_madd_epi16(p2, pairs(FIX_0_541196100 + FIX_0_765366865, 0));
    const __m128i e2 = _mm_madd_epi16(p2, pairs(FIX_0_541196100, 0));
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p0, pairs(8192, 0)), bias);
    const __m128i t10 = _mm_add_epi32(t0, e3), t13 = _mm_sub_epi32(t0, e3);
    const __m128i t11 = _mm_add_epi32(t0, e2), t12 = _mm_sub_epi32(t0, e2);
    const __m128i pcd = _mm_unpacklo_epi16(x[3], x[1]);
    const __m128i a = _mm_madd_epi16(pcd, pairs(kac, kad)), b = _mm_madd_epi16(pcd, pairs(kbc, kbd));
    const __m128i c = _mm_madd_epi16(pcd, pairs(kc, kcd)), d = _mm_madd_epi16(pcd, pairs(kcd, kd));
    y[0] = _mm_add_epi32(t10, d), y[7] = _mm_sub_epi32(t10, d);
    y[1] = _mm_add_epi32(t11, c), y[6] = _mm_sub_epi32(t11, c);
    y[2] = _mm_add_epi32(t12, b), y[5] = _mm_sub_epi32(t12, b);
    y[3] = _mm_add_epi32(t13, a), y[4] = _mm_sub_epi32(t13, a);
}

// The second pass's transform of all eight lanes of x[0..3] (x[4..7] zero).
KAVRO_SIMD_FN void llm8NarrowTopWide(const __m128i x[4], __m128i bias, __m128i lo[8], __m128i hi[8]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i xl[4], xh[4];
    KAVRO_UNROLL
    for (int i = 0; i < 4; ++i) {
        // Lanes 4..7 moved down, so that the top-pass arithmetic serves both halves.
        xl[i] = x[i];
        xh[i] = _mm_unpackhi_epi64(x[i], zero);
    }
    llm8NarrowTop(xl, bias, lo);
    llm8NarrowTop(xh, bias, hi);
}

// The accurate kernel for a block whose nonzero coefficients all lie in the top left
// 4 x 4 corner (zigzag positions up to 9) is llm8Narrow with the terms of the zero
// rows and columns left out. Its first pass: the workspace columns 0..3 in w[0..3]
// (lanes rows 0..7; columns 4..7 are zero); false where islowNarrow would fail.
// The transform of the dequantised rows f[0..3] (lanes 0..3: columns 0..3; the other
// lanes are not read) ...
KAVRO_SIMD_FN void topLeftTransform(const __m128i f[4], __m128i w[4]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i y[8];
    llm8NarrowTop(f, _mm_set1_epi32(1024), y);
    // Workspace rows 0..7, columns 0..3 (columns 4..7 are zero: a zero column gives
    // (0 + 1024) >> 11), transposed to columns 0..3 with lanes rows 0..7.
    __m128i a[4];
    KAVRO_UNROLL
    for (int v = 0; v < 4; ++v)
        a[v] = _mm_unpacklo_epi16(_mm_packs_epi32(_mm_srai_epi32(y[2 * v], 11), zero),
                                  _mm_packs_epi32(_mm_srai_epi32(y[2 * v + 1], 11), zero));
    const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]), b1 = _mm_unpackhi_epi32(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]), b3 = _mm_unpackhi_epi32(a[2], a[3]);
    w[0] = _mm_unpacklo_epi64(b0, b2);
    w[1] = _mm_unpackhi_epi64(b0, b2);
    w[2] = _mm_unpacklo_epi64(b1, b3);
    w[3] = _mm_unpackhi_epi64(b1, b3);
}

// ... after dequantising the corner.
KAVRO_SIMD_FN bool topLeftFirstPass(const int32_t* mult, const int16_t* coef, __m128i w[4]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i bad = zero, f[4];
    KAVRO_UNROLL
    for (int v = 0; v < 4; ++v) {
        // Columns 0..3 (the zero coefficients of 4..7 give zero products and pass).
        const __m128i m = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mult + 8 * v)), zero);
        f[v] = productNarrow(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coef + 8 * v)), m, &bad);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) return false;
    topLeftTransform(f, w);
    return true;
}

// The top left corner kernel on 16-bit lanes; false (nothing written) where
// islowNarrow would fail.
KAVRO_SIMD_FN bool islowTopLeftNarrow(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    __m128i w[4];
    if (!topLeftFirstPass(mult, coef, w)) return false;
    __m128i lo[8], hi[8];
    llm8NarrowTopWide(w, _mm_set1_epi32(16 << 13), lo, hi);
    storeSecondPass(lo, hi, rows, col);
    return true;
}

// The accurate kernel of blocks with terms in the top left 4 x 4 corner only.
KAVRO_SIMD_FN void islowTopLeftX86(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                   uint32_t col) {
    if (isSampleClampTable(range) && islowTopLeftNarrow(mult, coef, rows, col)) return;
    FENKJ_DoIdct_islow(range, mult, coef, rows, col);
}
