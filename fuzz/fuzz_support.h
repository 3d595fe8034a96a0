// Shared pieces of the fuzz targets: a trap on a broken promise, the log
// capture kept per input, the byte size of an output picture, and decode
// parameters taken from the input's last bytes (the JPEG and GIF decoders
// ignore what follows the trailer, so mutating them changes only the call).
#pragma once

#include <android_standin/capture.h>

#include <cstddef>
#include <cstdint>

namespace kavro_fuzz {

inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Once per process: log lines are captured, not echoed.
inline void quietLog() { kavro_log_capture_set_echo(0); }

// At the start of every input: lines of the previous input are dropped, so
// memory the capture holds never outlives the input that logged it.
inline void beginInput() { kavro_log_capture_clear(); }

// Bytes of a w x h picture in an output format (0: not a format of the
// decoders' writers).
inline size_t outputBytes(uint32_t format, int32_t w, int32_t h) {
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    const size_t hw = (W + 1) / 2, hh = (H + 1) / 2;
    switch (format) {
        case 0: case 9: return 2 * W * H;
        case 5: case 7: case 8: return 4 * W * H;
        case 4: case 13: return W * H;
        case 2: case 18: case 19: return W * H + 2 * hw * hh;
        case 3: return W * H + 2 * hw * H;
        case 14: return W * H + 2 * W * hh;
        case 15: return 3 * W * H;
        case 17: return ((2 * W + 3) & ~size_t{3}) * H;
        default: return 0;
    }
}

// Parameters read from the input's last bytes, the last first (0 once the
// input's bytes are used up).
class Tail {
public:
    Tail(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    uint8_t byte() { return left_ > 0 ? data_[--left_] : 0; }
    template <size_t N>
    uint32_t pick(const uint32_t (&choices)[N]) {
        return choices[byte() % N];
    }

private:
    const uint8_t* data_;
    size_t left_;
};

}  // namespace kavro_fuzz
