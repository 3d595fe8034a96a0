// The handle's defaults and setters. Values written into 16-bit stream fields
// (delay, loop count, position) are clamped to 0..65535 here.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {
// Prepares an encoder handle and stores the options that later frames are encoded with.
// initKavroHandle must run before the setters, since it wipes whatever they stored. Most setters
// just record a value that the frame code reads later, while the two size setters also bring the
// canvas into line straight away. Out-of-range input is clamped, replaced or ignored depending on
// the setter, and a null handle is tolerated throughout.
int32_t clamp16(int64_t value) {
    return value < 0 ? 0 : (value > 65535 ? 65535 : static_cast<int32_t>(value));
}
}  // namespace

extern "C" void initKavroHandle(AGIFEncHandle* handle) {
    if (handle == nullptr) return;
    // Every field but the writer mutex, which stays as it is.
    auto* bytes = reinterpret_cast<unsigned char*>(handle);
    // Zeroing runs in two spans around the mutex, because overwriting a live mutex would destroy
    // its state. Pointers are cleared without being freed, so a reused handle has to be released
    // first.
    size_t mutexAt = offsetof(AGIFEncHandle, writerMutex);
    size_t afterMutex = mutexAt + sizeof(handle->writerMutex);
    std::memset(bytes, 0, mutexAt);
    std::memset(bytes + afterMutex, 0, sizeof(AGIFEncHandle) - afterMutex);
    handle->transparent = -1;
    handle->repeat = -1;
    handle->paletteSizeBits = 7;
    handle->dispose = -1;
    handle->firstFrame = 1;
    handle->quality = 10;
    handle->threshold = 6;
}

extern "C" void setUserTable(AGIFEncHandle* handle, const uint8_t* table, int32_t bytes) {
    if (handle == nullptr) return;
    if (table == nullptr || bytes < 3) {
        // Not a palette: no table is installed.
        handle->userTable = nullptr;
        handle->userTableBytes = 0;
        return;
    }
    if (bytes > 768) bytes = 768;  // at most 256 colours
    // The pointer is stored, not copied, so the table must outlive its use by the encoder.
    handle->userTable = table;
    // Only whole RGB triples count: 100 bytes become 99, which is 33 colours.
    handle->userTableBytes = bytes - bytes % 3;
}

extern "C" void resetUserTable(AGIFEncHandle* handle) {
    if (handle == nullptr) return;
    handle->userTable = nullptr;
    handle->userTableBytes = 0;
}

extern "C" void setDelay(AGIFEncHandle* handle, int32_t milliseconds) {
    if (handle == nullptr) return;
    // The division drops the remainder, so 45 ms is stored as 4 and anything under 10 ms as 0.
    handle->delay = clamp16(milliseconds / 10);
}

extern "C" void setFrameRate(AGIFEncHandle* handle, float framesPerSecond) {
    if (handle == nullptr || framesPerSecond == 0.0f || std::isnan(framesPerSecond)) return;
    double delay = 100.0 / static_cast<double>(framesPerSecond);
    // The range is tested before the cast, since converting an oversized double to int32_t is
    // undefined. 30 frames per second gives 3.33, stored as 3; a negative rate gives 0.
    handle->delay = delay <= 0.0 ? 0 : (delay >= 65535.0 ? 65535 : static_cast<int32_t>(delay));
}

extern "C" void setDispose(AGIFEncHandle* handle, int32_t method) {
    if (handle != nullptr && method >= 0) handle->dispose = method;
}

extern "C" void setRepeat(AGIFEncHandle* handle, int32_t count) {
    if (handle != nullptr && count >= 0) handle->repeat = clamp16(count);
}

extern "C" void setDither(AGIFEncHandle* handle, int32_t flag) {
    if (handle != nullptr) handle->dither = flag;
}

extern "C" void setTransparent(AGIFEncHandle* handle, int32_t mode) {
    if (handle != nullptr) handle->transparent = mode;
}

extern "C" void setTransparentIndex(AGIFEncHandle* handle, int32_t index) {
    if (handle == nullptr) return;
    handle->transparentIndex = index;
    handle->transparentIndexSet = 1;
}

extern "C" void setQuality(AGIFEncHandle* handle, int32_t factor) {
    if (handle == nullptr) return;
    // This flag selects the NeuQuant path, which resets transparent to -1 on each frame it
    // converts.
    handle->qualitySet = 1;
    handle->quality = factor < 1 ? 1 : factor;
}

extern "C" void setThreshold(AGIFEncHandle* handle, int32_t value) {
    if (handle != nullptr) handle->threshold = value;
}

extern "C" void setTransPair(AGIFEncHandle* handle, int32_t flag) {
    if (handle != nullptr) handle->transPair = flag;
}

extern "C" void setPosition(AGIFEncHandle* handle, int32_t left, int32_t top) {
    if (handle == nullptr) return;
    handle->frameLeft = clamp16(left);
    handle->frameTop = clamp16(top);
}

extern "C" void setMaxResolution(AGIFEncHandle* handle, int32_t pixels) {
    if (handle != nullptr) handle->maxResolution = pixels;
}

namespace {
// A size below 1 stands for 320 x 240; sizes whose buffers would not fit are refused.
bool acceptSize(int32_t width, int32_t height, int32_t* w, int32_t* h) {
    *w = width < 1 ? 320 : width;
    *h = height < 1 ? 240 : height;
    // The check sees the substituted sides, so 0 x 100 is judged as 320 x 100.
    if (kavro_agif::sizeAcceptable(*w, *h)) return true;
    KAGIF_LOG_FAIL();
    return false;
}
}  // namespace

extern "C" int32_t setSize(AGIFEncHandle* handle, int32_t width, int32_t height) {
    int32_t w, h;
    if (handle == nullptr || !acceptSize(width, height, &w, &h)) return 0;
    handle->frameWidth = w;
    handle->frameHeight = h;
    // Set before the canvas is attempted, so the size stays in force even when this returns 0 for
    // a failed allocation.
    handle->sizeSet = 1;
    return ensureCanvas(handle, 0);
}

extern "C" int32_t setGlobalSize(AGIFEncHandle* handle, int32_t width, int32_t height) {
    int32_t w, h;
    if (handle == nullptr || !acceptSize(width, height, &w, &h)) return 0;
    handle->globalWidth = w;
    handle->globalHeight = h;
    // Unlike setSize, this also wipes a canvas whose dimensions already match.
    return ensureCanvas(handle, 1);
}

extern "C" int32_t getKagifVersion(void) { return KAVRO_AGIF_VERSION; }
