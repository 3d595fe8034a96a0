// Pieces shared by the progressive MCU decoders: the common entry (restart interval,
// a scan already past its data), the result when the input ends under an MCU, and
// the store of a finished MCU.
#pragma once

#include "jpeg/entropy/bit_reader.h"
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/progressive.h"

namespace kavro_entropy {

enum ProgEntry { kProgDecode, kProgSkipped, kProgFailed };

// A restart marker starts a new interval: DC predictions and the end-of-band run
// start again from zero (every prediction slot, as a one-component scan predicts in
// the slot of its frame component).
inline ProgEntry progEntry(JpegDecoder* d) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr || d->streamBuffer == nullptr || d->io == nullptr) return kProgFailed;
    if (d->restartInterval != 0 && e->restartsToGo == 0) {
        if (FENKJ_ProcessRestartMarker(d) == 0) return kProgFailed;
        for (int i = 0; i < 4; ++i) e->dcPred[i] = 0;
        d->eobRun = 0;
    }
    if (e->insufficient != 0) {
        countDownRestart(e);
        return kProgSkipped;
    }
    return kProgDecode;
}

// Load the bit state; a count left negative elsewhere is made good first.
inline bool progLoad(JpegDecoder* d, BitState& s) {
    load(d, s);
    if (s.cnt < 0) return settleNegative(d, s);
    return true;
}

// The input ended under the MCU: nothing is stored. Missing data fails the MCU (the
// stream is at its end, a read failed, or the end came after an FF); only a source
// that may still deliver more gets 1.
inline int progEnded(const JpegDecoder* d, const BitState& s) {
    if (s.endResult == 0) return 0;
    return d->io->position == d->io->size ? 0 : 1;
}

inline int progDone(JpegDecoder* d, const BitState& s) {
    store(d, s);
    countDownRestart(d->entropy);
    return 1;
}

// Natural position of zigzag index k, k clamped into the table.
inline uint32_t naturalAt(uint32_t k) { return FENKJ_NATURAL_ORDER[k < 79 ? k : 79]; }

// A value v stored shifted by al, cut to 16 bits (wrapping arithmetic).
inline int16_t shiftedCoefficient(int32_t v, uint32_t al) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) << (al & 15)));
}

}  // namespace kavro_entropy
