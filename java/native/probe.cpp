// Natives of the test class com.kavrolabs.testsupport.NativeProbe.
#include <android/bitmap.h>
#include <android_standin/capture.h>
#include <jni.h>
#include <kavro_internal/kavro_threadpool.h>
#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {

// Gives Java tests access to native state: the captured log, the live object count, file opening,
// bitmap pixels and the thread pool. Most functions are thin calls into the library, with failures
// turned into return codes or null.
JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_logCount(JNIEnv*, jclass) {
    return kavro_log_capture_count();
}

JNIEXPORT jstring JNICALL Java_com_kavrolabs_testsupport_NativeProbe_logLine(JNIEnv* env, jclass, jint index) {
    int prio = 0;
    char tag[128];
    char text[1024];
    if (!kavro_log_capture_get(index, &prio, tag, sizeof tag, text, sizeof text)) return nullptr;
    // Large enough for the longest line: 11 characters of int, two bars, 127 of tag, 1023 of text
    // and the terminator make 1164.
    char line[1200];
    std::snprintf(line, sizeof line, "%d|%s|%s", prio, tag, text);
    return env->NewStringUTF(line);
}

JNIEXPORT void JNICALL Java_com_kavrolabs_testsupport_NativeProbe_logClear(JNIEnv*, jclass) {
    kavro_log_capture_clear();
}

JNIEXPORT void JNICALL Java_com_kavrolabs_testsupport_NativeProbe_logEcho(JNIEnv*, jclass, jboolean on) {
    kavro_log_capture_set_echo(on ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_liveObjects(JNIEnv*, jclass) {
    return KAVRO_LiveObjectCount();
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_openFileFails(JNIEnv* env, jclass, jstring path) {
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (chars == nullptr) return -1;
    FILE* stream = KAVROFENK_OpenFile(chars);
    // The path is needed only for the open, so it is released here, ahead of both exits.
    env->ReleaseStringUTFChars(path, chars);
    if (stream == KAVROFENK_OPEN_FAILED) return 1;
    KAVROFENK_CloseFile(stream);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_fillBitmap(JNIEnv* env, jclass, jobject bitmap,
                                                                          jint value) {
    AndroidBitmapInfo info;
    int result = AndroidBitmap_getInfo(env, bitmap, &info);
    if (result != ANDROID_BITMAP_RESULT_SUCCESS) return result;
    void* pixels = nullptr;
    result = AndroidBitmap_lockPixels(env, bitmap, &pixels);
    if (result != ANDROID_BITMAP_RESULT_SUCCESS) return result;
    // The stride counts bytes per row including padding, so the whole buffer is filled. memset
    // keeps only the low byte of value: 0x1FF writes 0xFF everywhere.
    std::memset(pixels, value, static_cast<size_t>(info.stride) * info.height);
    AndroidBitmap_unlockPixels(env, bitmap);
    return result;
}

// Takes no lock of its own, so the caller sees the raw result of the unlock.
JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_unlockOnly(JNIEnv* env, jclass, jobject bitmap) {
    return AndroidBitmap_unlockPixels(env, bitmap);
}

namespace {
// Atomic because tasks may run on several workers at once. Every runPool call shares this counter,
// so overlapping calls would mix their counts.
std::atomic<int> poolRuns{0};
void* countTask(void*) {
    poolRuns.fetch_add(1);
    return nullptr;
}
}  // namespace

JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_NativeProbe_runPool(JNIEnv*, jclass, jint workers, jint tasks) {
    kavro_threadpool* pool = kavro_threadpool_init(workers);
    if (pool == nullptr) return -1;
    // Reset before the first task is queued, since a worker may start it immediately.
    poolRuns = 0;
    for (jint i = 0; i < tasks; ++i) {
        // A task that isn't accepted ends the loop, leaving the result below tasks.
        if (kavro_threadpool_add_task(pool, countTask, nullptr, 1) != 1) break;
    }
    // The pool is freed before the counter is read.
    kavro_threadpool_free(pool, 1);
    return poolRuns.load();
}

}  // extern "C"
