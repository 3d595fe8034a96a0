// The window after a failed MCU. A decoder stores its bit state, read pointer and
// window only when an MCU ends normally, so after a failure the stored read pointer
// stays in the window the MCU started in. The careful path may meanwhile have read
// further windows: the stream has moved on, and a caller stream or file has read
// them into the same block. Left so, the next MCU (the flat fill of an image's last
// rows, an MCU that counted as decoded because the input may still deliver, the
// restart step above a region) would read bytes of a later window in the old one's
// place and then skip a window. FailedWindow puts the window right:
// - the input is over (it ended under the MCU and cannot deliver more): the stored
//   read point moves to where the reads stopped, at the input's end, where a later
//   MCU meets the end again;
// - otherwise (the data goes on, or the input ended where it may still deliver)
//   the stream and window are put back where the MCU started (memory input: the
//   stream position and window base; other streams: that window read again), so
//   that the next MCU reads the same bytes, as it does when no window was read. An
//   MCU that read more than kFailedWindowPutBack bytes (fill bytes, damaged data)
//   moves to where it stopped instead, so that no MCU reads such a run again.
#pragma once

#include "jpeg/entropy/bit_reader.h"

namespace kavro_entropy {

constexpr int32_t kFailedWindowPutBack = 4 * FENKJ_WINDOW_BYTES;

// The stored state's read point after a failure: `position` and `base` are the
// stream position and window base when the MCU loaded it, `reached` the bit state
// where the MCU stopped. Nothing changes when no window was read since.
void settleFailedWindow(JpegDecoder* d, int32_t position, uint8_t* base, const BitState& reached);

// Settles the window when it goes out of scope, unless the MCU's state was stored
// (stored()). Made right after the MCU's state is loaded into `s`.
class FailedWindow {
public:
    FailedWindow(JpegDecoder* d, const BitState& s)
        : d_(d), s_(s), position_(d->io != nullptr ? d->io->position : 0), base_(d->windowBase) {}
    ~FailedWindow() {
        if (!stored_ && d_->io != nullptr && d_->io->position != position_)
            settleFailedWindow(d_, position_, base_, s_);
    }
    FailedWindow(const FailedWindow&) = delete;
    FailedWindow& operator=(const FailedWindow&) = delete;
    void stored() { stored_ = true; }

private:
    JpegDecoder* d_;
    const BitState& s_;
    int32_t position_;
    uint8_t* base_;
    bool stored_ = false;
};

}  // namespace kavro_entropy
