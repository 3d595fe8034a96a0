// Encoding helpers shared by the encoder's tests.
#pragma once

#include <kavro_agif_encoder.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace kavro_test {

using Frame = std::vector<uint8_t>;
using Setup = std::function<void(AGIFEncHandle*)>;

// A zero-filled handle on the heap, initialised.
inline std::unique_ptr<AGIFEncHandle> newHandle() {
    std::unique_ptr<AGIFEncHandle> h(new AGIFEncHandle());
    initKavroHandle(h.get());
    return h;
}

struct Encoded {
    bool ok = false;  // every add and the finish succeeded
    std::vector<uint8_t> bytes;
};

// Encodes the frames to memory through the exported interface.
inline Encoded encodeToMemory(const std::vector<Frame>& frames, int format, int width, int height,
                              const Setup& setup = nullptr) {
    auto h = newHandle();
    Encoded result;
    if (setup) setup(h.get());
    KavroAGIFEncSetWriteFunc(h.get(), 2);
    bool ok = KavroAGIFEncStartArray(h.get()) == 1;
    for (const Frame& f : frames) {
        ok = KavroAGIFEncAddFrame(h.get(), const_cast<uint8_t*>(f.data()), format, width, height) == 1 && ok;
    }
    int32_t length = 0;
    uint8_t* array = KavroAGIFEncFinishArray(h.get(), &length, 1);
    if (array != nullptr) {
        result.bytes.assign(array, array + length);
        std::free(array);
    }
    result.ok = ok && array != nullptr;
    return result;
}

}  // namespace kavro_test
