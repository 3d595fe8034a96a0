// Bitmap stand-in over the test class android.graphics.Bitmap.
#include <android/bitmap.h>

namespace {

// Backs the three bitmap calls with JNI field access on the Java object they are given. Each call
// rejects a null env or bitmap, then has lookUp resolve all the field IDs afresh, so nothing is
// cached between calls. The lock and unlock counts live in the Java object itself, and no native
// state is kept.
struct BitmapFields {
    jfieldID width, height, stride, format, pixels, lockCount, unlockCount, failNextLock;
};

// Looks the fields up on the object's class. Any failure clears the pending
// exception so callers never inherit one from the stand-in.
bool lookUp(JNIEnv* env, jobject bitmap, BitmapFields* f) {
    jclass cls = env->GetObjectClass(bitmap);
    if (cls == nullptr) {
        env->ExceptionClear();
        return false;
    }
    // Each lookup runs only if the one before it succeeded, because JNI forbids another GetFieldID
    // while a NoSuchFieldError is pending. A null therefore passes down the chain, and testing
    // failNextLock alone covers every field.
    f->width = env->GetFieldID(cls, "width", "I");
    f->height = f->width ? env->GetFieldID(cls, "height", "I") : nullptr;
    f->stride = f->height ? env->GetFieldID(cls, "stride", "I") : nullptr;
    f->format = f->stride ? env->GetFieldID(cls, "format", "I") : nullptr;
    f->pixels = f->format ? env->GetFieldID(cls, "pixels", "Ljava/nio/ByteBuffer;") : nullptr;
    f->lockCount = f->pixels ? env->GetFieldID(cls, "lockCount", "I") : nullptr;
    f->unlockCount = f->lockCount ? env->GetFieldID(cls, "unlockCount", "I") : nullptr;
    f->failNextLock = f->unlockCount ? env->GetFieldID(cls, "failNextLock", "Z") : nullptr;
    // DeleteLocalRef is among the few JNI calls allowed with an exception pending, so it may run
    // before the check and serves both outcomes.
    env->DeleteLocalRef(cls);
    if (f->failNextLock == nullptr) {
        env->ExceptionClear();
        return false;
    }
    return true;
}

}  // namespace

extern "C" int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
    if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    BitmapFields f;
    if (!lookUp(env, bitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    if (info != nullptr) {
        info->width = static_cast<uint32_t>(env->GetIntField(bitmap, f.width));
        info->height = static_cast<uint32_t>(env->GetIntField(bitmap, f.height));
        info->stride = static_cast<uint32_t>(env->GetIntField(bitmap, f.stride));
        info->format = env->GetIntField(bitmap, f.format);
        info->flags = 0;
    }
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

extern "C" int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** addrPtr) {
    if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    BitmapFields f;
    if (!lookUp(env, bitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    // The flag works once: it is reset before returning, so the next lock can succeed. The failed
    // attempt leaves lockCount unchanged.
    if (env->GetBooleanField(bitmap, f.failNextLock)) {
        env->SetBooleanField(bitmap, f.failNextLock, JNI_FALSE);
        return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
    }
    jobject buffer = env->GetObjectField(bitmap, f.pixels);
    // A null field and a buffer that is not direct both give a null address, and both end as
    // BAD_PARAMETER.
    void* address = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
    if (buffer != nullptr) env->DeleteLocalRef(buffer);
    if (address == nullptr) {
        env->ExceptionClear();
        return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    }
    // Counted only once an address is known, so lockCount holds successful locks.
    env->SetIntField(bitmap, f.lockCount, env->GetIntField(bitmap, f.lockCount) + 1);
    if (addrPtr != nullptr) *addrPtr = address;
    return ANDROID_BITMAP_RESULT_SUCCESS;
}

// An unlock without a matching lock is tolerated: it is only counted.
extern "C" int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
    if (env == nullptr || bitmap == nullptr) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
    BitmapFields f;
    if (!lookUp(env, bitmap, &f)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
    env->SetIntField(bitmap, f.unlockCount, env->GetIntField(bitmap, f.unlockCount) + 1);
    return ANDROID_BITMAP_RESULT_SUCCESS;
}
