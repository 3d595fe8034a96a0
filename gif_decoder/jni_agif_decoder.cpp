// JNI binding of com.kavrolabs.agifDecoder.KavroAGIFDecoder: one decoding
// context per Java object, its address kept in the object's long "mHandle".
// The two initialisers are handed the decoder object as their first argument
// and store the handle in it; every other method is handed the handle back.
//
// Contexts are counted live by the framework; the binding counts its copies
// of byte arrays. It remembers the contexts it handed out, so a handle that was
// never issued, or was already finished, is answered with 0 instead of
// being used: finishing twice is harmless.
#include "gif_decoder/gif_internal.h"

#include <android/bitmap.h>
#include <jni.h>
#include <kavro_agif_decoder.h>
#include <kavro_internal/fenk_os.h>

#include "platform/handle_registry.h"

#include <stdlib.h>

namespace {

const char kDecoderClass[] = "com/kavrolabs/agifDecoder/KavroAGIFDecoder";

// The contexts this binding handed out and has not finished.
// Never destroyed: natives may run while the process exits, and what it
// holds stays reachable.
kavro::HandleRegistry& issued() {
    static kavro::HandleRegistry* registry = new kavro::HandleRegistry;
    return *registry;
}

// The context behind a handle, or null for 0 or a handle not (or no longer) issued.
DecInfo* lookUp(jlong handle) { return issued().lookUp<DecInfo>(handle); }

// The "mHandle" field of the decoder class, or null (no exception left pending)
// when the class or field is missing or the object is null or not a decoder.
jfieldID handleField(JNIEnv* env, jobject decoder) {
    if (decoder == nullptr) return nullptr;
    jclass cls = env->FindClass(kDecoderClass);
    if (cls == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jfieldID field = env->GetFieldID(cls, "mHandle", "J");
    if (field == nullptr) env->ExceptionClear();
    if (field != nullptr && !env->IsInstanceOf(decoder, cls)) field = nullptr;
    env->DeleteLocalRef(cls);
    return field;
}

void freeCopy(uint8_t* copy) {
    if (copy == nullptr) return;
    free(copy);
    KAVRO_LiveObjectReleased();
}

// Detects a fresh context: the context for a GIF, else it is destroyed and
// null returned.
DecInfo* keepIfGif(DecInfo* d) {
    ImageInfo info;
    ImageType type = KAVROFENK_Parser(d, &info);
    if (type != KAVROFENK_IMAGE_GIF && type != KAVROFENK_IMAGE_AGIF) {
        KAVROFENK_DestroyDecInfo(d);
        return nullptr;
    }
    d->frameCount = info.frameCount;
    issued().remember(d);
    return d;
}

// A field of the context behind a handle; 0 for an unknown handle.
jint fieldOf(jlong handle, int32_t DecInfo::*field) {
    DecInfo* d = lookUp(handle);
    return d != nullptr ? d->*field : 0;
}

jlong toHandle(DecInfo* d) { return static_cast<jlong>(reinterpret_cast<intptr_t>(d)); }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitHandle(JNIEnv* env, jclass,
                                                                                     jobject decoder,
                                                                                     jstring path) {
    jfieldID field = handleField(env, decoder);
    if (field == nullptr) return;
    DecInfo* d = nullptr;
    const char* chars = path != nullptr ? env->GetStringUTFChars(path, nullptr) : nullptr;
    if (chars != nullptr) {
        d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, chars, 0, KAVROFENK_FORMAT_RGBA8888, 0);
        if (d != nullptr) d = keepIfGif(d);
    } else if (path != nullptr) {
        env->ExceptionClear();
    }
    // The stream keeps its own copy of the path.
    if (chars != nullptr) env->ReleaseStringUTFChars(path, chars);
    env->SetLongField(decoder, field, toHandle(d));
}

JNIEXPORT void JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(JNIEnv* env,
                                                                                              jclass,
                                                                                              jobject decoder,
                                                                                              jbyteArray data,
                                                                                              jint size) {
    if (data == nullptr) return;
    jfieldID field = handleField(env, decoder);
    if (field == nullptr) return;
    DecInfo* d = nullptr;
    // The size must lie inside the array.
    if (size > 0 && size <= env->GetArrayLength(data)) {
        uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
        if (copy != nullptr) {
            KAVRO_LiveObjectCreated();
            env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(copy));
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
            } else {
                d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, copy, size, KAVROFENK_FORMAT_RGBA8888, 0);
            }
            if (d != nullptr) {
                d->ownedInput = copy;
                d = keepIfGif(d);
            }
            if (d == nullptr) freeCopy(copy);
        }
    }
    env->SetLongField(decoder, field, toHandle(d));
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetNumOfFrame(JNIEnv*, jobject,
                                                                                        jlong handle) {
    return fieldOf(handle, &DecInfo::frameCount);
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetDelay(JNIEnv*, jobject,
                                                                                   jlong handle) {
    return fieldOf(handle, &DecInfo::gifDelay);
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetWidth(JNIEnv*, jobject,
                                                                                   jlong handle) {
    return fieldOf(handle, &DecInfo::imageWidth);
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetHeight(JNIEnv*, jobject,
                                                                                    jlong handle) {
    return fieldOf(handle, &DecInfo::imageHeight);
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeDecodeFrame(JNIEnv* env, jobject,
                                                                                      jlong handle,
                                                                                      jobject bitmap) {
    DecInfo* d = lookUp(handle);
    if (d == nullptr || bitmap == nullptr) return 0;
    AndroidBitmapInfo info;
    if (AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS) return 0;
    // Frames are 32-bit RGBA pixels in rows of exactly the bitmap's width:
    // any other bitmap would be written past its end or garbled.
    if (info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || info.width == 0 || info.height == 0 ||
        info.width > 0x7FFFFFFFu / 4 || info.height > 0x7FFFFFFFu ||
        static_cast<uint64_t>(info.stride) != static_cast<uint64_t>(info.width) * 4) {
        return 0;
    }
    void* pixels = nullptr;
    if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS || pixels == nullptr) {
        return 0;
    }
    AGIFDecodeResult r = KAVROFENKI_DecodeAGIF(d, static_cast<uint32_t*>(pixels), static_cast<int32_t>(info.width),
                                               static_cast<int32_t>(info.height));
    AndroidBitmap_unlockPixels(env, bitmap);
    return r & 0xFF;
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeFinish(JNIEnv*, jobject,
                                                                                 jlong handle) {
    DecInfo* d = lookUp(handle);
    if (d == nullptr || !issued().forget(d)) return 0;
    uint8_t* copy = d->ownedInput;
    d->ownedInput = nullptr;
    freeCopy(copy);
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return 1;
}

}  // extern "C"
