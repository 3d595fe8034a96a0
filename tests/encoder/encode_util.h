// Encoding helpers shared by the encoder's tests.
#pragma once

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"
#include "test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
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

// Finishes a memory encode (startArray) with the trailer: the array's bytes,
// or nothing when the finish handed out no array.
inline std::vector<uint8_t> finishArrayBytes(AGIFEncHandle* handle) {
    int32_t length = 0;
    uint8_t* array = finishAGIFEncoderArray(handle, &length, 1);
    std::vector<uint8_t> bytes;
    if (array != nullptr) bytes.assign(array, array + length);
    std::free(array);
    return bytes;
}

// Where an encode writes its stream.
enum class Sink {
    Memory,      // the memory sink and startArray
    File,        // a file opened by start
    Descriptor,  // an open descriptor (startFD)
    SinkToFile,  // the memory sink, spilling into a file opened by start
};

struct EncodeSpec {
    int format = 1;
    int width = 0, height = 0;
    Sink sink = Sink::Memory;
    int workers = 0;  // 0: addFrameB; else setMaxTaskTP(workers) and addFrameTP
    Setup setup;      // before the start
    std::function<void(AGIFEncHandle*, size_t)> beforeFrame;  // before each add
};

struct EncodeRun {
    bool started = false;
    std::vector<int> adds;  // each add's result
    bool finished = false;  // the finish reported success
    std::vector<uint8_t> bytes;
    bool allOk() const {
        if (!started || !finished) return false;
        for (int a : adds) {
            if (a != 1) return false;
        }
        return true;
    }
};

inline EncodeSpec specOf(int width, int height, int workers, Setup setup = nullptr) {
    EncodeSpec layout;
    layout.width = width;
    layout.height = height;
    layout.workers = workers;
    layout.setup = std::move(setup);
    return layout;
}

// Encodes the frames through the handle's operations on the chosen sink.
inline EncodeRun encodeWith(const std::vector<Frame>& frames, const EncodeSpec& layout) {
    EncodeRun run;
    auto h = newHandle();
    if (layout.setup) layout.setup(h.get());
    if (layout.workers > 0) setMaxTaskTP(h.get(), layout.workers);
    TempDir dir;
    std::string path = dir.file("out.gif");
    int fd = -1;
    switch (layout.sink) {
        case Sink::Memory:
            setWriteFunc(h.get(), 0, 0, 0, nullptr);
            run.started = startArray(h.get()) == 1;
            break;
        case Sink::File:
            run.started = start(h.get(), path.c_str()) == 1;
            break;
        case Sink::Descriptor:
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            run.started = startFD(h.get(), fd) == 1;
            break;
        case Sink::SinkToFile:
            setWriteFunc(h.get(), 0, 0, 0, nullptr);
            run.started = start(h.get(), path.c_str()) == 1;
            break;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (layout.beforeFrame) layout.beforeFrame(h.get(), i);
        void* pixels = const_cast<uint8_t*>(frames[i].data());
        run.adds.push_back(layout.workers > 0 ? addFrameTP(h.get(), pixels, layout.format, layout.width, layout.height)
                                            : addFrameB(h.get(), pixels, layout.format, layout.width, layout.height));
    }
    if (layout.sink == Sink::Memory) {
        int32_t length = 0;
        uint8_t* array = finishAGIFEncoderArray(h.get(), &length, 1);
        run.finished = array != nullptr;
        if (array != nullptr) run.bytes.assign(array, array + length);
        std::free(array);
    } else {
        run.finished = finishAGIFEncoder(h.get(), 1) == 1;
        if (fd >= 0) ::close(fd);
        readFile(path, &run.bytes);
    }
    return run;
}

}  // namespace kavro_test
