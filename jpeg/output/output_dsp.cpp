// The output stage's kernel record: the scalar row kernels, and the choice of the
// record for this process.
#include "jpeg/output/output_dsp.h"

#include "jpeg/output/row_kernels.h"
#include "jpeg/output/ycc_vector.h"
#include "platform/cpu_features.h"

namespace kavro_output {

namespace {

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

void fourPointYcc(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                  const uint8_t* c2, int32_t sw, int32_t tw) {
    kernels::fourPointRow(first, second, points, YccSample{c0, c1, c2}, sw, tw);
}

void fourPointGray(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t*,
                   const uint8_t*, int32_t sw, int32_t tw) {
    kernels::fourPointRow(first, second, points, GraySample{c0}, sw, tw);
}

template <class L>
void fillLayout(OutputDsp* s, int i) {
    s->yccFull[i] = kernels::yccRows<false, L>;
    s->yccHalf[i] = kernels::yccRows<true, L>;
    s->yccNearest[i] = kernels::yccNearest<L>;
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

// The scalar record with the entries the processor's vector kernels replace.
OutputDsp makeForProcessor(uint32_t features) {
    OutputDsp s = makeScalar();
#if KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
    if ((features & kavro_platform::kCpuAvx2) != 0) {
        useRows(&s, kYccRowsAvx2);
        s.widen2 = widen2Avx2;
    } else if ((features & kavro_platform::kCpuSse2) != 0) {
        useRows(&s, kYccRowsSse2);
        s.widen2 = widen2Sse2;
    }
#elif KAVRO_VECTOR_KERNELS && (defined(__arm__) || defined(__aarch64__))
    if ((features & kavro_platform::kCpuNeon) != 0) {
        useRows(&s, kYccRowsNeon);
        s.widen2 = widen2Neon;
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
