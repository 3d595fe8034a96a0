// The exported KavroAGIFEnc* interface: null-checked forwards to the handle's
// operations.
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"

#include <android/log.h>

extern "C" {

// Gives C callers an entry point for the encoder's operations and stops a null handle before it
// reaches them. Plain setters go through KAVRO_FORWARD_VOID and report 1 for a non-null handle,
// while calls such as the size, start, add-frame and finish ones pass on the operation's own
// result. A few entry points answer without doing any work. The two version functions at the end
// need no handle.
int32_t KavroAGIFEncInitHandle(AGIFEncHandle* handle) {
    if (handle == nullptr) return 0;
    initKavroHandle(handle);
    return 1;
}

// Expands to a whole function body, returns included, so it must be the last thing in its
// function, and the parameter must be named handle. The 1 says that the handle was present; it
// carries no result from the call.
#define KAVRO_FORWARD_VOID(call) \
    if (handle == nullptr) return 0; \
    call;                            \
    return 1

int32_t KavroAGIFEncSetUserTable(AGIFEncHandle* handle, const uint8_t* table, int32_t bytes) {
    KAVRO_FORWARD_VOID(setUserTable(handle, table, bytes));
}
int32_t KavroAGIFEncResetUserTable(AGIFEncHandle* handle) { KAVRO_FORWARD_VOID(resetUserTable(handle)); }
int32_t KavroAGIFEncSetMaxResolution(AGIFEncHandle* handle, int32_t pixels) {
    KAVRO_FORWARD_VOID(setMaxResolution(handle, pixels));
}
int32_t KavroAGIFEncSetDelay(AGIFEncHandle* handle, int32_t milliseconds) {
    KAVRO_FORWARD_VOID(setDelay(handle, milliseconds));
}
int32_t KavroAGIFEncSetDispose(AGIFEncHandle* handle, int32_t method) { KAVRO_FORWARD_VOID(setDispose(handle, method)); }
int32_t KavroAGIFEncSetDither(AGIFEncHandle* handle, int32_t flag) { KAVRO_FORWARD_VOID(setDither(handle, flag)); }
int32_t KavroAGIFEncSetRepeat(AGIFEncHandle* handle, int32_t count) { KAVRO_FORWARD_VOID(setRepeat(handle, count)); }
int32_t KavroAGIFEncSetTransparent(AGIFEncHandle* handle, int32_t mode) {
    KAVRO_FORWARD_VOID(setTransparent(handle, mode));
}
int32_t KavroAGIFEncSetTransparentIndex(AGIFEncHandle* handle, int32_t index) {
    KAVRO_FORWARD_VOID(setTransparentIndex(handle, index));
}
int32_t KavroAGIFEncSetFrameRate(AGIFEncHandle* handle, float framesPerSecond) {
    KAVRO_FORWARD_VOID(setFrameRate(handle, framesPerSecond));
}
int32_t KavroAGIFEncSetQuality(AGIFEncHandle* handle, int32_t factor) { KAVRO_FORWARD_VOID(setQuality(handle, factor)); }
int32_t KavroAGIFEncSetPosition(AGIFEncHandle* handle, int32_t left, int32_t top) {
    KAVRO_FORWARD_VOID(setPosition(handle, left, top));
}

#undef KAVRO_FORWARD_VOID

// The two add-frame calls take the same arguments but run different operations: this one
// addFrameB, the fast one addFrameTP.
int32_t KavroAGIFEncAddFrame(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height) {
    return handle == nullptr ? 0 : addFrameB(handle, pixels, format, width, height);
}

int32_t KavroAGIFEncAddFrameFast(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width,
                                 int32_t height) {
    return handle == nullptr ? 0 : addFrameTP(handle, pixels, format, width, height);
}

// Adds no frame and reports 0 for any handle, so a caller sees it as a failed add.
int32_t KavroAGIFEncAddFrameMP(AGIFEncHandle* handle) {
    (void)handle;
    return 0;
}

int32_t KavroAGIFEncStart(AGIFEncHandle* handle, const char* path) {
    return handle == nullptr ? 0 : start(handle, path);
}

int32_t KavroAGIFEncStartArray(AGIFEncHandle* handle) { return handle == nullptr ? 0 : startArray(handle); }

int32_t KavroAGIFEncStartFD(AGIFEncHandle* handle, int32_t descriptor) {
    return handle == nullptr ? 0 : startFD(handle, descriptor);
}

int32_t KavroAGIFEncFinish(AGIFEncHandle* handle, int32_t writeTrailer) {
    return handle == nullptr ? 0 : finishAGIFEncoder(handle, writeTrailer);
}

// With a null handle the result is null and lengthOut is not written, so a caller must test the
// pointer before reading the length.
uint8_t* KavroAGIFEncFinishArray(AGIFEncHandle* handle, int32_t* lengthOut, int32_t writeTrailer) {
    return handle == nullptr ? nullptr : finishAGIFEncoderArray(handle, lengthOut, writeTrailer);
}

// The count has no effect and the handle comes back unchanged, null included. The worker count is
// set through KavroAGIFEncSetMaxTaskTP.
void* KavroAGIFEncSetMaxTask(AGIFEncHandle* handle, int32_t count) {
    (void)count;
    return handle;
}

int32_t KavroAGIFEncSetMaxTaskTP(AGIFEncHandle* handle, int32_t workers) {
    return handle == nullptr ? 0 : setMaxTaskTP(handle, workers);
}

// Unlike the plain setters, both size calls hand back the operation's result, so 0 can also mean
// that the operation itself reported 0.
int32_t KavroAGIFEncSetSize(AGIFEncHandle* handle, int32_t width, int32_t height) {
    return handle == nullptr ? 0 : setSize(handle, width, height);
}

int32_t KavroAGIFEncSetGlobalSize(AGIFEncHandle* handle, int32_t width, int32_t height) {
    return handle == nullptr ? 0 : setGlobalSize(handle, width, height);
}

int32_t KavroAGIFEncSetWriteFunc(AGIFEncHandle* handle, int32_t mode) {
    if (handle == nullptr) return 0;
    // Only the memory mode changes the handle. Other modes are accepted with 1 and leave the
    // channel as it was, and the result of setWriteFunc is dropped.
    if (mode == KAVRO_AGIF_WRITE_MEMORY) (void)setWriteFunc(handle, 0, 0, 0, nullptr);
    return 1;
}

int32_t KavroAGIFEncGetVersion(void) { return getKagifVersion(); }

// The build date is the commit date of the tree, passed in by the build, so
// that two builds of one tree give the same bytes.
#ifndef KAVRO_BUILD_DATE
#define KAVRO_BUILD_DATE "Jan  1 1970"
// The time has its default inside the date's #ifndef, so a build that passes KAVRO_BUILD_DATE must
// pass KAVRO_BUILD_TIME as well, or the log call below does not compile.
#define KAVRO_BUILD_TIME "00:00:00"
#endif

// The version goes to the log as four strings. The return value is that of the last log call, not
// a version number; KavroAGIFEncGetVersion returns the number.
int kavro_agif_get_version(void) {
    __android_log_print(ANDROID_LOG_INFO, "kavro", "Build Date\t : %s %s\n", KAVRO_BUILD_DATE, KAVRO_BUILD_TIME);
    return __android_log_print(ANDROID_LOG_INFO, "kavro", "Version\t : %s %s %s %s\n", "1", "10", "15", "29418");
}

}  // extern "C"
