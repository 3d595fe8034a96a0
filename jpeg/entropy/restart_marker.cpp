// Restart-marker processing and the skipping of whole restart intervals above a region.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>

namespace kavro_entropy {
bool gSequentialFastPath = true;
}  // namespace kavro_entropy

using namespace kavro_entropy;

extern "C" {

// Finds the next marker (unless one is pending), consumes it when it is the expected
// RSTn, and starts the next interval: bits dropped, DC predictions zeroed.
int FENKJ_ProcessRestartMarker(JpegDecoder* d) {
    EntropyDecoder* e = d->entropy;
    MarkerRecord* mr = d->markerRecord;
    if (e == nullptr || mr == nullptr) return 0;
    BitState s;
    load(d, s);
    FailedWindow window(d, s);
    while (s.marker == 0) {
        // Bytes other than 0xFF are passed over a window at a time (intervals passed
        // over above a region are found this way).
        if (s.left > 0) {
            const void* ff = std::memchr(s.p, 0xFF, static_cast<size_t>(s.left));
            const uint8_t* q = ff != nullptr ? static_cast<const uint8_t*>(ff) : s.p + s.left;
            s.left -= static_cast<int32_t>(q - s.p);
            s.p = q;
        }
        uint8_t b;
        if (!nextRaw(d, s, &b, false)) return 0;
        if (b != 0xFF) continue;
        uint8_t c;
        do {
            if (!nextRaw(d, s, &c, true)) return 0;
        } while (c == 0xFF);
        if (c != 0) s.marker = c;
    }
    window.stored();
    d->streamBuffer->buffer = const_cast<uint8_t*>(s.p);
    d->streamBuffer->available = s.left;
    e->bitCount = 0;
    if (s.marker == 0xD0u + mr->nextRestart) s.marker = 0;
    d->unreadMarker = s.marker;
    mr->nextRestart = static_cast<uint8_t>((mr->nextRestart + 1) & 7);
    uint32_t ns = d->scanComponentCount <= 4 ? d->scanComponentCount : 4;
    for (uint32_t i = 0; i < ns; ++i) e->dcPred[i] = 0;
    e->restartsToGo = static_cast<int32_t>(d->restartInterval);
    if (d->unreadMarker == 0) e->insufficient = 0;
    return 1;
}

// For MCUs above the region's top row: 1 when this MCU starts an interval that ends
// before the region and the interval was passed over, 2 when the MCU lies in such an
// interval already passed over, 0 when it must be decoded (also every MCU of an
// interval that reaches into the region).
int FENKJ_SkipMcuUsingRST(JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    if (ctx == nullptr || ctx->regionMode == 0 || d->mcuHeight == 0 || d->restartInterval == 0) return 0;
    if (ctx->regionY < 0) return 0;
    uint64_t top = static_cast<uint32_t>(ctx->regionY) / d->mcuHeight;
    uint64_t row = d->iMcuRowsDone;
    if (row >= top) return 0;
    uint64_t m = d->mcusPerRow, r = d->restartInterval;
    uint64_t index = m * row + d->mcuColumn;
    uint64_t intervalStart = index - index % r;
    if (intervalStart + r > m * top) return 0;
    if (index % r != 0) return 2;
    FENKJ_ProcessRestartMarker(d);
    return 1;
}

}  // extern "C"
