// The inverse-DCT kernels on four 32-bit lanes, over an instruction-set record `O`
// (idct_x86.cpp, idct_neon.cpp). Included once per instruction set, inside that set's
// namespace and with KAVRO_SIMD_FN defined as the set's function attributes, so that
// every function here carries the target of the set it is built for (no include
// guard on purpose).
//
// The lanes compute exactly what the scalar kernels compute: the same 32-bit
// products and sums (wrapping, as the scalar arithmetic does), the same shifts, and
// the same per-column shortcut (a column without AC terms takes its shifted DC term,
// which is not what the full transform gives for hostile magnitudes). The clamp is
// done by arithmetic, which equals the look-up only in the sample clamp table; a
// kernel given any other table, and the sparse blocks the scalar kernel handles with
// little work, go to the scalar kernel.
//
// `O` provides, on a vector V of four 32-bit lanes: loadCoef (four int16, sign
// extended), load, mul (lane products), mulc (by a constant), add, sub, shl<n>,
// sra<n>, set, zeroMask (all ones in lanes that are 0), select(mask, a, b),
// transpose (a 4 x 4 block of four vectors), store8 / store4 / store2 (bytes from
// lanes holding descaled signed samples: 128 is added and the sum saturated to
// 0..255), and shape(coef) (the sparse-block test of the scalar kernels).

#ifndef KAVRO_UNROLL
#define KAVRO_UNROLL _Pragma("GCC unroll 8")
#endif

// Lane form of kavro_idct::llm8 (idct_common.h): y[0..7] from f[1..7] and t0base.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void llm8v(const V f[8], V t0base, V y[8]) {
    V z = O::mulc(O::add(f[2], f[6]), FIX_0_541196100);
    V e2 = O::sub(z, O::mulc(f[6], FIX_1_847759065));
    V e3 = O::add(z, O::mulc(f[2], FIX_0_765366865));
    V t0 = O::add(t0base, O::template shl<13>(f[4]));
    V t1 = O::sub(t0base, O::template shl<13>(f[4]));
    V t10 = O::add(t0, e3), t13 = O::sub(t0, e3), t11 = O::add(t1, e2), t12 = O::sub(t1, e2);

    V a = f[7], b = f[5], c = f[3], d = f[1];
    V z1 = O::add(a, d), z2 = O::add(b, c), z3 = O::add(a, c), z4 = O::add(b, d);
    V z5 = O::mulc(O::add(z3, z4), FIX_1_175875602);
    z1 = O::mulc(z1, -FIX_0_899976223);
    z2 = O::mulc(z2, -FIX_2_562915447);
    z3 = O::add(O::mulc(z3, -FIX_1_961570560), z5);
    z4 = O::add(O::mulc(z4, -FIX_0_390180644), z5);
    a = O::add(O::add(O::mulc(a, FIX_0_298631336), z1), z3);
    b = O::add(O::add(O::mulc(b, FIX_2_053119869), z2), z4);
    c = O::add(O::add(O::mulc(c, FIX_3_072711026), z2), z3);
    d = O::add(O::add(O::mulc(d, FIX_1_501321110), z1), z4);

    y[0] = O::add(t10, d);
    y[7] = O::sub(t10, d);
    y[1] = O::add(t11, c);
    y[6] = O::sub(t11, c);
    y[2] = O::add(t12, b);
    y[5] = O::sub(t12, b);
    y[3] = O::add(t13, a);
    y[4] = O::sub(t13, a);
}

// The signed sample of bits n..n+9 of each lane: what the clamp table's index
// (value >> n) & 1023 selects, less 128.
template <int N, class O, class V = typename O::V>
KAVRO_SIMD_FN V sampleBits(V y) {
    return O::template sra<22>(O::template shl<22 - N>(y));
}

// The dequantised coefficients of rows 0..7, columns c..c+3.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void dequantColumns(const int32_t* mult, const int16_t* coef, int c, V f[8], V* acZero) {
    V ac = O::set(0);
    KAVRO_UNROLL
    for (int v = 0; v < 8; ++v) {
        const V raw = O::loadCoef(coef + 8 * v + c);
        if (v > 0) ac = O::orv(ac, raw);
        f[v] = O::mul(raw, O::load(mult + 8 * v + c));
    }
    *acZero = O::zeroMask(ac);
}

// The accurate kernel's second pass on four workspace rows: w[r] holds row r's
// columns 0..3 and w[4 + r] its columns 4..7 (lanes: columns); written to rows[0..3].
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void islowFourRows(V w[8], uint8_t** rows, uint32_t col) {
    O::transpose(w[0], w[1], w[2], w[3]);
    O::transpose(w[4], w[5], w[6], w[7]);
    V y[8];
    llm8v<O>(w, O::template shl<13>(O::add(w[0], O::set(16))), y);
    KAVRO_UNROLL
    for (int c = 0; c < 8; ++c) y[c] = sampleBits<18, O>(y[c]);
    O::transpose(y[0], y[1], y[2], y[3]);
    O::transpose(y[4], y[5], y[6], y[7]);
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) O::store8(rows[r] + col, y[r], y[4 + r]);
}

// The accurate 8 x 8 kernel on a block with terms beyond row 0 and column 0.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void islowDense(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    V ws[2][8];  // [columns 4h..4h+3][row]
    KAVRO_UNROLL
    for (int h = 0; h < 2; ++h) {
        V f[8], acZero;
        dequantColumns<O>(mult, coef, 4 * h, f, &acZero);
        V y[8];
        llm8v<O>(f, O::add(O::template shl<13>(f[0]), O::set(1024)), y);
        const V dc = O::template shl<2>(f[0]);
        KAVRO_UNROLL
        for (int v = 0; v < 8; ++v) ws[h][v] = O::select(acZero, dc, O::template sra<11>(y[v]));
    }
    KAVRO_UNROLL
    for (int g = 0; g < 2; ++g) {
        // Lanes: rows 4g..4g+3; w[k]: workspace column k.
        V w[8] = {ws[0][4 * g], ws[0][4 * g + 1], ws[0][4 * g + 2], ws[0][4 * g + 3],
                  ws[1][4 * g], ws[1][4 * g + 1], ws[1][4 * g + 2], ws[1][4 * g + 3]};
        islowFourRows<O>(w, rows + 4 * g, col);
    }
}

template <class O>
KAVRO_SIMD_FN void islow(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                         uint32_t col) {
    if (!isSampleClampTable(range) || O::sparse(coef)) {
        FENKJ_DoIdct_islow(range, mult, coef, rows, col);
        return;
    }
    islowDense<O>(mult, coef, rows, col);
}

// Constants of the half-size transform (idct_reduced.cpp).
constexpr int32_t kC0_211164243 = 1730;
constexpr int32_t kC0_509795579 = 4176;
constexpr int32_t kC0_601344887 = 4926;
constexpr int32_t kC1_061594337 = 8697;
constexpr int32_t kC1_451774981 = 11893;
constexpr int32_t kC2_172734803 = 17799;
constexpr int32_t kC0_720959822 = 5906;
constexpr int32_t kC0_850430095 = 6967;
constexpr int32_t kC1_272758580 = 10426;
constexpr int32_t kC3_624509785 = 29692;

// Lane form of the 4-output transform of the half-size kernel: outputs o[0..3]
// before descaling, from f[0..7] (f[4] is not read) and the shift of f[0].
template <int Shift0, class O, class V = typename O::V>
KAVRO_SIMD_FN void half4v(const V f[8], V bias, V o[4]) {
    const V t0 = O::add(O::template shl<Shift0>(f[0]), bias);
    const V e = O::sub(O::mulc(f[2], FIX_1_847759065), O::mulc(f[6], FIX_0_765366865));
    const V t10 = O::add(t0, e), t12 = O::sub(t0, e);
    const V p = O::add(O::add(O::mulc(f[7], -kC0_211164243), O::mulc(f[5], kC1_451774981)),
                       O::add(O::mulc(f[3], -kC2_172734803), O::mulc(f[1], kC1_061594337)));
    const V q = O::add(O::add(O::mulc(f[7], -kC0_509795579), O::mulc(f[5], -kC0_601344887)),
                       O::add(O::mulc(f[3], FIX_0_899976223), O::mulc(f[1], FIX_2_562915447)));
    o[0] = O::add(t10, q);
    o[3] = O::sub(t10, q);
    o[1] = O::add(t12, p);
    o[2] = O::sub(t12, p);
}

// The half-scale kernel (FENKJ_DoIdct_4x4): a 4 x 4 cell.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void half(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                        uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_4x4(range, mult, coef, rows, col);
        return;
    }
    V ws[2][4];  // [columns 4h..4h+3][row]
    KAVRO_UNROLL
    for (int h = 0; h < 2; ++h) {
        V f[8], ac = O::set(0);
        KAVRO_UNROLL
        for (int v = 0; v < 8; ++v) {
            if (v == 4) continue;
            const V raw = O::loadCoef(coef + 8 * v + 4 * h);
            if (v > 0) ac = O::orv(ac, raw);
            f[v] = O::mul(raw, O::load(mult + 8 * v + 4 * h));
        }
        f[4] = f[0];
        V o[4];
        half4v<14, O>(f, O::set(2048), o);
        const V acZero = O::zeroMask(ac), dc = O::template shl<2>(f[0]);
        KAVRO_UNROLL
        for (int r = 0; r < 4; ++r) ws[h][r] = O::select(acZero, dc, O::template sra<12>(o[r]));
    }
    // Lanes: rows 0..3; w[k]: workspace column k (column 4 is not read).
    V w[8] = {ws[0][0], ws[0][1], ws[0][2], ws[0][3], ws[1][0], ws[1][1], ws[1][2], ws[1][3]};
    O::transpose(w[0], w[1], w[2], w[3]);
    O::transpose(w[4], w[5], w[6], w[7]);
    V o[4];
    half4v<14, O>(w, O::set(262144), o);
    KAVRO_UNROLL
    for (int c = 0; c < 4; ++c) o[c] = sampleBits<19, O>(o[c]);
    O::transpose(o[0], o[1], o[2], o[3]);
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) O::store4(rows[r] + col, o[r]);
}

// The quarter-scale kernel (FENKJ_DoIdct_2x2): a 2 x 2 cell. Lanes: columns 0, 1, 3,
// 5 of the first pass (column 7 in a second vector), rows 0, 1 of the second.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void quarter(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_2x2(range, mult, coef, rows, col);
        return;
    }
    // Both halves of the columns; lanes of columns 2, 4 and 6 are computed and unused.
    V ws[2][2];  // [columns 4h..4h+3][row]
    KAVRO_UNROLL
    for (int h = 0; h < 2; ++h) {
        const V c0 = O::loadCoef(coef + 4 * h);
        const V c1 = O::loadCoef(coef + 8 + 4 * h), c3 = O::loadCoef(coef + 24 + 4 * h);
        const V c5 = O::loadCoef(coef + 40 + 4 * h), c7 = O::loadCoef(coef + 56 + 4 * h);
        const V acZero = O::zeroMask(O::orv(O::orv(c1, c3), O::orv(c5, c7)));
        const V f0 = O::mul(c0, O::load(mult + 4 * h));
        const V t10 = O::template shl<15>(f0);
        const V p = O::add(O::add(O::mulc(O::mul(c7, O::load(mult + 56 + 4 * h)), -kC0_720959822),
                                  O::mulc(O::mul(c5, O::load(mult + 40 + 4 * h)), kC0_850430095)),
                           O::add(O::mulc(O::mul(c3, O::load(mult + 24 + 4 * h)), -kC1_272758580),
                                  O::mulc(O::mul(c1, O::load(mult + 8 + 4 * h)), kC3_624509785)));
        const V dc = O::template shl<2>(f0), bias = O::set(4096);
        ws[h][0] = O::select(acZero, dc, O::template sra<13>(O::add(O::add(t10, p), bias)));
        ws[h][1] = O::select(acZero, dc, O::template sra<13>(O::add(O::sub(t10, p), bias)));
    }
    // Rows 0 and 1 in lanes 0 and 1 (lanes 2 and 3 repeat them).
    V a = ws[0][0], b = ws[0][1], c = ws[0][0], d = ws[0][1];
    O::transpose(a, b, c, d);  // a..d: workspace columns 0..3, lanes rows 0, 1, 0, 1
    V e = ws[1][0], f = ws[1][1], g = ws[1][0], h = ws[1][1];
    O::transpose(e, f, g, h);  // e..h: columns 4..7
    const V t10 = O::template shl<15>(a);
    const V p = O::add(O::add(O::mulc(h, -kC0_720959822), O::mulc(f, kC0_850430095)),
                       O::add(O::mulc(d, -kC1_272758580), O::mulc(b, kC3_624509785)));
    const V bias = O::set(524288);
    V left = sampleBits<20, O>(O::add(O::add(t10, p), bias));
    V right = sampleBits<20, O>(O::add(O::sub(t10, p), bias));
    V r2 = left, r3 = right;
    O::transpose(left, right, r2, r3);  // left: row 0 (columns 0, 1), right: row 1
    O::store2(rows[0] + col, left);
    O::store2(rows[1] + col, right);
}

// The 4 x 2 kernel of per-component scaling (FENKJ_DoIdct_4x2): two-point columns,
// four-point rows, lane for lane the scalar kernel's arithmetic (it has no shortcut to
// mirror). Lanes: columns 0..3 of the first pass, rows 0, 1, 0, 1 of the second.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void wide4x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_4x2(range, mult, coef, rows, col);
        return;
    }
    const V a = O::mul(O::loadCoef(coef), O::load(mult));
    const V b = O::mul(O::loadCoef(coef + 8), O::load(mult + 8));
    V w0 = O::add(a, b), w1 = O::sub(a, b), w2 = w0, w3 = w1;
    O::transpose(w0, w1, w2, w3);  // w0..w3: workspace columns 0..3, lanes rows 0, 1, 0, 1
    const V t0 = O::add(w0, O::set(4));
    const V t10 = O::template shl<13>(O::add(t0, w2)), t12 = O::template shl<13>(O::sub(t0, w2));
    const V z = O::mulc(O::add(w1, w3), FIX_0_541196100);
    const V p = O::add(z, O::mulc(w1, FIX_0_765366865)), q = O::sub(z, O::mulc(w3, FIX_1_847759065));
    V o0 = sampleBits<16, O>(O::add(t10, p)), o1 = sampleBits<16, O>(O::add(t12, q));
    V o2 = sampleBits<16, O>(O::sub(t12, q)), o3 = sampleBits<16, O>(O::sub(t10, p));
    O::transpose(o0, o1, o2, o3);  // o0: row 0, o1: row 1 (o2, o3 repeat them)
    O::store4(rows[0] + col, o0);
    O::store4(rows[1] + col, o1);
}

// The 8 x 4 kernel of per-component scaling (FENKJ_DoIdct_8x4): four-point columns
// (each 4-point rotation with its half unit, descaled by 11), then the accurate
// kernel's second pass on rows 0..3. The scalar kernel has no shortcut to mirror.
template <class O, class V = typename O::V>
KAVRO_SIMD_FN void wide8x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    if (!isSampleClampTable(range)) {
        FENKJ_DoIdct_8x4(range, mult, coef, rows, col);
        return;
    }
    V ws[2][4];  // [columns 4h..4h+3][row]
    KAVRO_UNROLL
    for (int h = 0; h < 2; ++h) {
        V g[4];
        KAVRO_UNROLL
        for (int v = 0; v < 4; ++v) g[v] = O::mul(O::loadCoef(coef + 8 * v + 4 * h), O::load(mult + 8 * v + 4 * h));
        const V t10 = O::template shl<2>(O::add(g[0], g[2])), t12 = O::template shl<2>(O::sub(g[0], g[2]));
        const V z = O::add(O::mulc(O::add(g[1], g[3]), FIX_0_541196100), O::set(1024));
        const V p = O::template sra<11>(O::add(z, O::mulc(g[1], FIX_0_765366865)));
        const V q = O::template sra<11>(O::sub(z, O::mulc(g[3], FIX_1_847759065)));
        ws[h][0] = O::add(t10, p);
        ws[h][3] = O::sub(t10, p);
        ws[h][1] = O::add(t12, q);
        ws[h][2] = O::sub(t12, q);
    }
    V w[8] = {ws[0][0], ws[0][1], ws[0][2], ws[0][3], ws[1][0], ws[1][1], ws[1][2], ws[1][3]};
    islowFourRows<O>(w, rows, col);
}
