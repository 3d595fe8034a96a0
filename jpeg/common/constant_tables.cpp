// Constant tables of scan decoding: the quality-85 quantisation tables, the AAN scale
// factors of the fast IDCT, and the sample clamp tables.
#include "jpeg/common/constant_tables.h"

namespace kavro_jpeg {

namespace {

// Indices relative to the table pointer (block + 256): -256..-1 give 0, 0..255 the
// index, 256..639 give 255, 640..1023 give 0, 1024..1151 the index - 1024.
constexpr uint8_t sampleClampValue(int i) {
    if (i < 0) return 0;
    if (i < 256) return static_cast<uint8_t>(i);
    if (i < 640) return 255;
    if (i < 1024) return 0;
    return static_cast<uint8_t>(i - 1024);
}

constexpr SampleClampBlock makeSampleClampBlock() {
    SampleClampBlock b{};
    for (int i = -256; i < 1152; ++i) b.bytes[i + FENKJ_RANGE_TABLE_OFFSET] = sampleClampValue(i);
    return b;
}

}  // namespace

extern const SampleClampBlock kSampleClampBlock = makeSampleClampBlock();

}  // namespace kavro_jpeg

extern "C" {

// ISO/IEC 10918-1 Annex K example tables scaled to quality 85 (entry = (base x 30 + 50)
// / 100, clamped to 1..255), natural order.
const uint16_t FENKJ_QUALITY85_LUMA[64] = {
    5,  3,  3,  5,  7,  12, 15, 18, 4,  4,  4,  6,  8,  17, 18, 17,
    4,  4,  5,  7,  12, 17, 21, 17, 4,  5,  7,  9,  15, 26, 24, 19,
    5,  7,  11, 17, 20, 33, 31, 23, 7,  11, 17, 19, 24, 31, 34, 28,
    15, 19, 23, 26, 31, 36, 36, 30, 22, 28, 29, 29, 34, 30, 31, 30};

const uint16_t FENKJ_QUALITY85_CHROMA[64] = {
    5,  5,  7,  14, 30, 30, 30, 30, 5,  6,  8,  20, 30, 30, 30, 30,
    7,  8,  17, 30, 30, 30, 30, 30, 14, 20, 30, 30, 30, 30, 30, 30,
    30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
    30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

// Entry (r, c): the integer nearest to a(r) a(c) 16384, a(0) = 1, a(k) = sqrt(2) cos(k pi / 16).
const int16_t FENKJ_AAN_SCALES[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

void FENKJ_FillRangeLimitTbl(uint8_t* block) {
    for (int i = -256; i < 1152; ++i) block[i + FENKJ_RANGE_TABLE_OFFSET] = kavro_jpeg::sampleClampValue(i);
}

// Chroma pulled towards 128 and clamped to 23..233; 1024..1151 repeat 0..127.
void FENKJ_FillChromaRangeTbl(uint8_t* block) {
    auto value = [](int i) -> uint8_t {
        if (i <= 15) return 23;
        if (i <= 240) return static_cast<uint8_t>(128 + ((i - 128) * 120) / 128);
        return 233;
    };
    for (int i = -256; i < 1152; ++i) {
        uint8_t v;
        if (i < 640) v = value(i);
        else if (i < 1024) v = 128;
        else v = value(i - 1024);
        block[i + FENKJ_RANGE_TABLE_OFFSET] = v;
    }
}

}  // extern "C"
