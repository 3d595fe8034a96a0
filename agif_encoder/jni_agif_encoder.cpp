// The encoder's JNI binding: the native methods of
// com.kavrolabs.agifEncoder.KavroAGIFEncoder. The Java object keeps the address
// of its AGIFEncHandle in its long field "mHandle" (as a pointer-sized
// integer); every method but nativeInitHandle is handed that value back and
// does nothing for 0. No method frees the handle. No method returns with a
// Java exception pending: one raised by a JNI call is cleared and the method
// reports failure.
#include <android/bitmap.h>
#include <jni.h>

#include <kavro_agif_encoder.h>
#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"
#include "platform/handle_registry.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kEncoderClass = "com/kavrolabs/agifEncoder/KavroAGIFEncoder";

// The handles nativeInitHandle allocated, each with a weak reference to the
// Java object it was stored in. They are never freed (a handle lives as long
// as the process keeps it), so an issued address stays valid.
// Never destroyed: natives may run while the process exits, and what it
// holds stays reachable.
kavro::HandleRegistry& issued() {
    static kavro::HandleRegistry* registry = new kavro::HandleRegistry;
    return *registry;
}

AGIFEncHandle* handleOf(jlong value) { return reinterpret_cast<AGIFEncHandle*>(static_cast<intptr_t>(value)); }

jlong valueOf(AGIFEncHandle* handle) { return static_cast<jlong>(reinterpret_cast<intptr_t>(handle)); }

// Clears a pending exception; true when there was one.
bool cleared(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

jboolean status(int32_t result) { return (result & 0xFF) != 0 ? JNI_TRUE : JNI_FALSE; }

// Releases everything a handle still holds before it is set up afresh: an
// encode in progress is completed, memory output never collected is freed.
void releaseHandle(AGIFEncHandle* handle) {
    finishAGIFEncoder(handle, 1);
    KavroFreeArray(handle->outputArray);
    handle->outputArray = nullptr;
}

// The int field "descriptor" of java.io.FileDescriptor (Android's name), else
// "fd" (OpenJDK's); -1 when neither can be read.
jint descriptorOf(JNIEnv* env, jobject fileDescriptor) {
    jclass cls = env->FindClass("java/io/FileDescriptor");
    if (cls == nullptr) {
        cleared(env);
        return -1;
    }
    jfieldID field = env->GetFieldID(cls, "descriptor", "I");
    if (field == nullptr) {
        cleared(env);
        field = env->GetFieldID(cls, "fd", "I");
        if (field == nullptr) cleared(env);
    }
    jint descriptor = field != nullptr ? env->GetIntField(fileDescriptor, field) : -1;
    if (cleared(env)) descriptor = -1;
    env->DeleteLocalRef(cls);
    return descriptor;
}

// Locks the bitmap, hands its pixels (rows packed) to the add, unlocks it.
jboolean addBitmap(JNIEnv* env, jlong value, jobject bitmap, bool parallel) {
    AGIFEncHandle* handle = handleOf(value);
    if (handle == nullptr || bitmap == nullptr) return JNI_FALSE;
    AndroidBitmapInfo info;
    if (AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS) {
        cleared(env);
        return JNI_FALSE;
    }
    if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 && info.format != ANDROID_BITMAP_FORMAT_RGB_565) return JNI_FALSE;
    if (!kavro_agif::sizeAcceptable(info.width, info.height)) return JNI_FALSE;
    const size_t rowBytes = static_cast<size_t>(info.width) * (info.format == ANDROID_BITMAP_FORMAT_RGBA_8888 ? 4 : 2);
    if (info.stride < rowBytes) return JNI_FALSE;  // rows cannot overlap
    void* pixels = nullptr;
    if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS) {
        cleared(env);
        return JNI_FALSE;  // nothing locked, so nothing to unlock
    }
    int32_t result = 0;
    uint8_t* packed = nullptr;
    void* frame = pixels;
    if (pixels != nullptr && info.stride != rowBytes) {
        // Padded rows: the encoder reads packed rows, so they are packed first.
        packed = static_cast<uint8_t*>(std::malloc(rowBytes * info.height));
        if (packed != nullptr) {
            KAVRO_LiveObjectCreated();
            for (uint32_t y = 0; y < info.height; ++y) {
                std::memcpy(packed + y * rowBytes, static_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * info.stride,
                            rowBytes);
            }
        }
        frame = packed;
    }
    if (frame != nullptr) {
        int32_t w = static_cast<int32_t>(info.width);
        int32_t h = static_cast<int32_t>(info.height);
        result = parallel ? addFrameTP(handle, frame, info.format, w, h) : addFrameB(handle, frame, info.format, w, h);
    }
    AndroidBitmap_unlockPixels(env, bitmap);
    cleared(env);
    if (packed != nullptr) {
        std::free(packed);
        KAVRO_LiveObjectReleased();
    }
    return status(result);
}

}  // namespace

#define KAVRO_ENCODER_JNI(name) Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_##name

extern "C" {

JNIEXPORT void JNICALL KAVRO_ENCODER_JNI(nativeInitHandle)(JNIEnv* env, jclass, jobject encoder) {
    if (encoder == nullptr) return;
    jclass cls = env->FindClass(kEncoderClass);
    if (cls == nullptr) {
        cleared(env);
        return;
    }
    jfieldID field = env->GetFieldID(cls, "mHandle", "J");
    bool usable = field != nullptr && env->IsInstanceOf(encoder, cls);
    cleared(env);
    env->DeleteLocalRef(cls);
    if (!usable) return;
    // A second initialisation reuses the handle the object already holds, when
    // this binding issued it to this very object. Any other value (forged, or
    // copied from another encoder) is never read through: the object gets a
    // fresh handle and the other encoder's stream is left alone.
    AGIFEncHandle* handle = issued().lookUp<AGIFEncHandle>(env->GetLongField(encoder, field));
    cleared(env);
    if (handle != nullptr) {
        jweak owner = static_cast<jweak>(const_cast<void*>(issued().ownerOf(handle)));
        if (owner == nullptr || !env->IsSameObject(owner, encoder)) handle = nullptr;
    }
    if (handle != nullptr) {
        releaseHandle(handle);
    } else {
        handle = static_cast<AGIFEncHandle*>(std::calloc(1, sizeof(AGIFEncHandle)));
        if (handle == nullptr) return;
        // Handles are never freed, so neither is the weak reference naming the owner.
        jweak owner = env->NewWeakGlobalRef(encoder);
        cleared(env);
        issued().remember(handle, owner);
    }
    initKavroHandle(handle);
    env->SetLongField(encoder, field, valueOf(handle));
}

// The setters without a result: a forward for a non-zero handle.
#define KAVRO_ENCODER_SETTER(method, setter, type)                                                 \
    JNIEXPORT void JNICALL KAVRO_ENCODER_JNI(method)(JNIEnv*, jclass, jlong handle, type value) { \
        if (handle != 0) setter(handleOf(handle), value);                                           \
    }

KAVRO_ENCODER_SETTER(nativeSetDelay, setDelay, jint)
KAVRO_ENCODER_SETTER(nativeSetDispose, setDispose, jint)
KAVRO_ENCODER_SETTER(nativeSetThreshold, setThreshold, jint)
KAVRO_ENCODER_SETTER(nativeSetTransPair, setTransPair, jint)
KAVRO_ENCODER_SETTER(nativeSetRepeat, setRepeat, jint)
KAVRO_ENCODER_SETTER(nativeSetTransparent, setTransparent, jint)
KAVRO_ENCODER_SETTER(nativeSetFrameRate, setFrameRate, jfloat)
KAVRO_ENCODER_SETTER(nativeSetQuality, setQuality, jint)
KAVRO_ENCODER_SETTER(nativeSetDither, setDither, jint)
KAVRO_ENCODER_SETTER(setMaxResolution, setMaxResolution, jint)

#undef KAVRO_ENCODER_SETTER

JNIEXPORT void JNICALL KAVRO_ENCODER_JNI(nativeSetMaxTask)(JNIEnv*, jclass, jlong, jint) {}

JNIEXPORT jint JNICALL KAVRO_ENCODER_JNI(nativeSetMaxTaskTP)(JNIEnv*, jclass, jlong handle, jint workers) {
    return handle != 0 ? setMaxTaskTP(handleOf(handle), workers) : 0;
}

JNIEXPORT jint JNICALL KAVRO_ENCODER_JNI(nativeSetSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
    return handle != 0 ? setSize(handleOf(handle), width, height) : 0;
}

JNIEXPORT jint JNICALL KAVRO_ENCODER_JNI(nativeSetGlobalSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
    return handle != 0 ? setGlobalSize(handleOf(handle), width, height) : 0;
}

JNIEXPORT void JNICALL KAVRO_ENCODER_JNI(nativeSetPosition)(JNIEnv*, jclass, jlong handle, jint left, jint top) {
    if (handle != 0) setPosition(handleOf(handle), left, top);
}

JNIEXPORT jint JNICALL KAVRO_ENCODER_JNI(nativeSetWriteFunc)(JNIEnv*, jclass, jlong handle, jint mode) {
    if (handle == 0) return 0;
    if (mode != KAVRO_AGIF_WRITE_MEMORY) return 1;  // other modes change nothing
    return setWriteFunc(handleOf(handle), 0, 0, 0, nullptr);
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeStart)(JNIEnv* env, jclass, jlong value, jstring path) {
    AGIFEncHandle* handle = handleOf(value);
    if (handle == nullptr) return JNI_FALSE;
    const char* chars = nullptr;
    if (path != nullptr) {
        chars = env->GetStringUTFChars(path, nullptr);
        if (chars == nullptr) {
            cleared(env);
            return JNI_FALSE;
        }
    }
    int32_t result = 0;
    if (handle->outputMode != KAVRO_AGIF_OUTPUT_DESCRIPTOR && (handle->outputMode != KAVRO_AGIF_OUTPUT_STDIO || chars != nullptr)) result = start(handle, chars);
    if (chars != nullptr) env->ReleaseStringUTFChars(path, chars);
    return status(result);
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeStartFD)(JNIEnv* env, jclass, jlong value, jobject fileDescriptor) {
    AGIFEncHandle* handle = handleOf(value);
    if (handle == nullptr || fileDescriptor == nullptr) return JNI_FALSE;
    jint descriptor = descriptorOf(env, fileDescriptor);
    if (descriptor < 0 || handle->outputMode == KAVRO_AGIF_OUTPUT_DESCRIPTOR) return JNI_FALSE;
    return status(startFD(handle, descriptor));
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeAddFrame)(JNIEnv* env, jclass, jlong handle, jobject bitmap) {
    return addBitmap(env, handle, bitmap, false);
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeAddFrameTP)(JNIEnv* env, jclass, jlong handle, jobject bitmap) {
    return addBitmap(env, handle, bitmap, true);
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeAddIntBufferTP)(JNIEnv* env, jclass, jlong value, jintArray pixels) {
    AGIFEncHandle* handle = handleOf(value);
    if (handle == nullptr || pixels == nullptr || !handle->sizeSet) return JNI_FALSE;
    // The ints are one RGBA_8888 frame of the handle's frame size.
    int64_t needed = static_cast<int64_t>(handle->frameWidth) * handle->frameHeight;
    if (env->GetArrayLength(pixels) < needed) return JNI_FALSE;
    jint* elements = env->GetIntArrayElements(pixels, nullptr);
    if (elements == nullptr) {
        cleared(env);
        return JNI_FALSE;
    }
    int32_t result = addFrameTP(handle, elements, KAVRO_AGIF_FORMAT_RGBA_8888, handle->frameWidth, handle->frameHeight);
    env->ReleaseIntArrayElements(pixels, elements, 0);
    return status(result);
}

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeAddFrameMP)(JNIEnv*, jclass, jlong, jobject) { return JNI_FALSE; }

JNIEXPORT jboolean JNICALL KAVRO_ENCODER_JNI(nativeFinish)(JNIEnv*, jclass, jlong handle) {
    return handle != 0 ? status(finishAGIFEncoder(handleOf(handle), 1)) : JNI_FALSE;
}

}  // extern "C"
