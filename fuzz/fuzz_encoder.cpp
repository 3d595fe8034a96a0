// Fuzzes the encoder's settings and frames: any sizes, formats, transparency
// (automatic mode included), dither, positions, quantiser (Wu or NeuQuant, with
// a caller palette of any length), the parallel path and pixels must end in a
// clean result, and a stream handed out must be a complete GIF (signature to
// trailer).
#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    kavro_fuzz::beginInput();
    const uint8_t options = data[12];
    const int workers = (options >> 4) & 3;  // 0: sequential; else 2 to 4 workers
    int width = 1 + data[0] % 48;
    int height = 1 + data[1] % 48;
    int format = (data[2] & 1) ? KAVRO_AGIF_FORMAT_RGB_565 : KAVRO_AGIF_FORMAT_RGBA_8888;
    if (data[2] & 0x80) format = data[2] & 7;  // sometimes an arbitrary format code
    int frames = 1 + data[3] % (workers ? 10 : 3);
    int32_t transparent = (data[4] & 3) == 0 ? -1 : static_cast<int32_t>(data[5] << 16 | data[6] << 8 | data[7]);
    if (options & 4) transparent = 0;
    AGIFEncHandle h;
    initKavroHandle(&h);
    setDither(&h, data[4] & 4);
    setTransparent(&h, transparent);
    setDelay(&h, static_cast<int8_t>(data[8]) * 1000);
    setRepeat(&h, static_cast<int8_t>(data[9]));
    setDispose(&h, static_cast<int8_t>(data[10]) % 8);
    setPosition(&h, static_cast<int8_t>(data[11]), data[11] >> 2);
    if (data[4] & 8) setSize(&h, width - (data[0] & 8), height);
    if (data[4] & 16) setGlobalSize(&h, static_cast<int8_t>(data[5]), data[6]);
    const uint8_t* payload = data + 16;
    size_t payloadSize = size - 16;
    if (options & 1) setQuality(&h, 1 + data[13] % 40);
    if (options & 2) setUserTable(&h, payload, static_cast<int32_t>(std::min<size_t>(payloadSize, data[14] * 4u)));
    if (options & 8) setTransPair(&h, 1);
    setThreshold(&h, data[15]);
    if (workers) setMaxTaskTP(&h, 1 + workers);
    if (options & 0x40) setMaxResolution(&h, data[15]);
    setWriteFunc(&h, 0, 0, 0, nullptr);
    startArray(&h);
    size_t bytesPerFrame = static_cast<size_t>(width) * height * 4;
    std::vector<uint8_t> pixels(bytesPerFrame);
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < bytesPerFrame; ++i) {
            pixels[i] = payloadSize > 0 ? payload[(i + f * 7) % payloadSize] : static_cast<uint8_t>(i);
        }
        if (workers) {
            addFrameTP(&h, pixels.data(), format, width, height);
        } else {
            addFrameB(&h, pixels.data(), format, width, height);
        }
    }
    int32_t length = 0;
    uint8_t* gif = finishAGIFEncoderArray(&h, &length, 1);
    if (gif != nullptr) {
        if (length < 7 || std::memcmp(gif, "GIF89a", 6) != 0 || gif[length - 1] != 0x3B) std::abort();
        std::free(gif);
    }
    return 0;
}
