// The output stage's kernel record: the scalar row kernels, and the choice of the
// record for this process.
#include "jpeg/output/output_dsp.h"

#include "jpeg/output/row_kernels.h"
#include "jpeg/output/ycc_vector.h"
#include "platform/cpu_features.h"

namespace kavro_output {

namespace {

void fourPointYcc(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                  const uint8_t* c2, int32_t sw, int32_t tw) {
    kernels::fourPointRow(first, second, points, kernels::YccSample{c0, c1, c2}, sw, tw);
}

void fourPointGray(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t*,
                   const uint8_t*, int32_t sw, int32_t tw) {
    kernels::fourPointRow(first, second, points, kernels::GraySample{c0}, sw, tw);
}

template <class L>
void fillLayout(OutputDsp* s, int i) {
    s->yccFull[i] = kernels::yccRows<false, L>;
    s->yccHalf[i] = kernels::yccRows<true, L>;
    s->yccNearest[i] = kernels::yccNearest<L>;
    s->yccAccum[i] = kernels::yccAccum<L>;
}

OutputDsp makeScalar() {
    OutputDsp s{};
    fillLayout<Rgb565>(&s, kPackRgb565);
    fillLayout<Rgba8888>(&s, kPackRgba8888);
    fillLayout<Bgra8888>(&s, kPackBgra8888);
    fillLayout<Argb8888>(&s, kPackArgb8888);
    s.widen2 = kernels::widen2;
    s.widen = kernels::widen;
    s.fourPointYcc = fourPointYcc;
    s.fourPointGray = fourPointGray;
    return s;
}

// The entries of a vector row-kernel table ([layout][half chroma]) that it has.
[[maybe_unused]] void useRows(OutputDsp* s, const YccRowsFn (&rows)[kPackCount][2]) {
    for (int i = 0; i < kPackCount; ++i) {
        if (rows[i][0] != nullptr) s->yccFull[i] = rows[i][0];
        if (rows[i][1] != nullptr) s->yccHalf[i] = rows[i][1];
    }
}

// ... and of the per-layout tables of accumulator and nearest-neighbour rows.
[[maybe_unused]] void useLayoutRows(OutputDsp* s, const YccAccumRowFn (&accum)[kPackCount],
                                    const YccNearestRowFn (&nearest)[kPackCount]) {
    for (int i = 0; i < kPackCount; ++i) {
        s->yccAccum[i] = accum[i];
        s->yccNearest[i] = nearest[i];
    }
}

// The scalar record with the entries the processor's vector kernels replace. The
// four-point row pass picks its columns with byte shuffles, which SSE2 lacks: it
// stays scalar there.
OutputDsp makeForProcessor(uint32_t features) {
    OutputDsp s = makeScalar();
#if KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
    if ((features & kavro_platform::kCpuAvx2) != 0) {
        useRows(&s, kYccRowsAvx2);
        useLayoutRows(&s, kYccAccumAvx2, kYccNearestAvx2);
        s.widen2 = widen2Avx2;
        s.widen = widenAvx2;
        s.fourPointYcc = fourPointYccAvx2;
        s.fourPointGray = fourPointGrayAvx2;
    } else if ((features & kavro_platform::kCpuSse2) != 0) {
        useRows(&s, kYccRowsSse2);
        useLayoutRows(&s, kYccAccumSse2, kYccNearestSse2);
        s.widen2 = widen2Sse2;
        s.widen = widenSse2;
    }
#elif KAVRO_VECTOR_KERNELS && (defined(__arm__) || defined(__aarch64__))
    if ((features & kavro_platform::kCpuNeon) != 0) {
        useRows(&s, kYccRowsNeon);
        useLayoutRows(&s, kYccAccumNeon, kYccNearestNeon);
        s.widen2 = widen2Neon;
        s.widen = widenNeon;
        s.fourPointYcc = fourPointYccNeon;
        s.fourPointGray = fourPointGrayNeon;
    }
#else
    (void)features;
#endif
    return s;
}

}  // namespace

const OutputDsp& outputScalarDsp() {
    static const OutputDsp dsp = makeScalar();
    return dsp;
}

OutputDsp outputDspFor(uint32_t features) { return makeForProcessor(features & kavro_platform::cpuFeatures()); }

const OutputDsp& outputDsp() {
    static const OutputDsp dsp = makeForProcessor(kavro_platform::kernelFeatures());
    return dsp;
}

}  // namespace kavro_output
