// The transcoder's JNI methods on com.kavrolabs.agifEncoder.KavroAGIFEncoder
// (static natives; the class argument is unused) and EncodeCallBackProc.
//
// File methods return the transcode's result (0 for a null path). Byte-stream
// methods return a new java.io.ByteArrayOutputStream holding the GIF followed
// by its trailer byte 0x3B, or only the byte 0x3B when the transcode failed,
// the length is not above 0 or beyond the array, or the GIF would exceed
// 14,000,000 bytes. They return null only when the stream class, its
// constructor or its write method cannot be found or the object cannot be
// made (looked up once per call). No method returns with a Java exception
// pending: one raised by a JNI call is cleared and the method fails.
#include <jni.h>

#include <kavro_agif_encoder.h>
#include <kavro_contact.h>

#include "contact/contact_transcode.h"

namespace {

using kavro_contact::Request;

// Clears a pending exception; true when there was one.
bool cleared(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// One byte[] of `length` bytes handed to `write` on the stream.
bool writeArray(JNIEnv* env, jobject stream, jmethodID write, const uint8_t* bytes, int32_t length) {
    jbyteArray array = env->NewByteArray(length);
    if (array == nullptr) {
        cleared(env);
        return false;
    }
    bool ok = true;
    if (length > 0) {
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes));
        ok = !cleared(env);
    }
    if (ok) {
        env->CallVoidMethod(stream, write, array);
        ok = !cleared(env);
    }
    env->DeleteLocalRef(array);
    return ok;
}

// java.io.ByteArrayOutputStream, its constructor and its write(byte[]).
struct StreamClass {
    jclass type = nullptr;
    jmethodID construct = nullptr;
    jmethodID write = nullptr;
};

bool findStreamClass(JNIEnv* env, StreamClass* s) {
    s->type = env->FindClass("java/io/ByteArrayOutputStream");
    if (s->type == nullptr) {
        cleared(env);
        return false;
    }
    s->construct = env->GetMethodID(s->type, "<init>", "()V");
    if (s->construct != nullptr) s->write = env->GetMethodID(s->type, "write", "([B)V");
    if (s->construct == nullptr || s->write == nullptr) {
        cleared(env);
        env->DeleteLocalRef(s->type);
        s->type = nullptr;
        return false;
    }
    return true;
}

jobject newStream(JNIEnv* env, const StreamClass& s) {
    jobject stream = env->NewObject(s.type, s.construct);
    if (stream == nullptr) cleared(env);
    return stream;
}

class JavaStreamWriter final : public kavro_contact::ChunkWriter {
public:
    JavaStreamWriter(JNIEnv* env, jobject stream, jmethodID write) : env_(env), stream_(stream), write_(write) {}
    bool write(const uint8_t* bytes, int32_t length) override {
        return writeArray(env_, stream_, write_, bytes, length);
    }

private:
    JNIEnv* env_;
    jobject stream_;
    jmethodID write_;
};

jobject streamTranscode(JNIEnv* env, jbyteArray data, jint length, jint quantiserFlag, const Request& request) {
    StreamClass s;
    if (!findStreamClass(env, &s)) return nullptr;
    jobject stream = newStream(env, s);
    if (stream == nullptr) {
        env->DeleteLocalRef(s.type);
        return nullptr;
    }
    jbyte* bytes = nullptr;
    if (data != nullptr && length > 0) {
        const jsize available = env->GetArrayLength(data);
        if (!cleared(env) && length <= available) {
            bytes = env->GetByteArrayElements(data, nullptr);
            if (bytes == nullptr) cleared(env);
        }
    }
    JavaStreamWriter writer(env, stream, s.write);
    // Without bytes the transcode fails at once and delivers the failure stream.
    const bool delivered = kavro_contact::transcodeMemory(reinterpret_cast<const uint8_t*>(bytes),
                                                          bytes != nullptr ? length : 0, quantiserFlag, request,
                                                          writer);
    // Nothing was written into the array.
    if (bytes != nullptr) env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
    if (!delivered) {
        // A chunk that could not be written leaves a cut stream: it is replaced
        // by a fresh one holding the failure byte.
        env->DeleteLocalRef(stream);
        stream = newStream(env, s);
        if (stream != nullptr) {
            const uint8_t trailer = 0x3B;
            if (!writeArray(env, stream, s.write, &trailer, 1)) {
                env->DeleteLocalRef(stream);
                stream = nullptr;
            }
        }
    }
    env->DeleteLocalRef(s.type);
    return stream;
}

jint fileTranscode(JNIEnv* env, jstring source, jstring destination, const Request& request) {
    if (source == nullptr || destination == nullptr) return 0;
    const char* from = env->GetStringUTFChars(source, nullptr);
    if (from == nullptr) {
        cleared(env);
        return 0;
    }
    const char* to = env->GetStringUTFChars(destination, nullptr);
    if (to == nullptr) {
        cleared(env);
        env->ReleaseStringUTFChars(source, from);
        return 0;
    }
    const jint result = kavro_contact::transcodeFile(from, to, request);
    env->ReleaseStringUTFChars(destination, to);
    env->ReleaseStringUTFChars(source, from);
    return result;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactImage(JNIEnv* env, jclass,
                                                                                            jstring source,
                                                                                            jstring destination,
                                                                                            jint size) {
    return fileTranscode(env, source, destination, kavro_contact::coverRequest(size));
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactImageRect(
    JNIEnv* env, jclass, jstring source, jstring destination, jint x, jint y, jint w, jint h) {
    return fileTranscode(env, source, destination, kavro_contact::rectRequest(x, y, w, h));
}

JNIEXPORT jint JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactResizeImageRect(
    JNIEnv* env, jclass, jstring source, jstring destination, jint decodedWidth, jint decodedHeight, jint x, jint y,
    jint w, jint h) {
    return fileTranscode(env, source, destination,
                         kavro_contact::resizeRectRequest(decodedWidth, decodedHeight, x, y, w, h));
}

JNIEXPORT jobject JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactBuffer(
    JNIEnv* env, jclass, jbyteArray data, jint length, jint size, jint quantiserFlag) {
    return streamTranscode(env, data, length, quantiserFlag, kavro_contact::coverRequest(size));
}

JNIEXPORT jobject JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactRectBuffer(
    JNIEnv* env, jclass, jbyteArray data, jint length, jint quantiserFlag, jint x, jint y, jint w, jint h) {
    return streamTranscode(env, data, length, quantiserFlag, kavro_contact::rectRequest(x, y, w, h));
}

JNIEXPORT jobject JNICALL Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactRectResizeBuffer(
    JNIEnv* env, jclass, jbyteArray data, jint length, jint quantiserFlag, jint decodedWidth, jint decodedHeight,
    jint x, jint y, jint w, jint h) {
    return streamTranscode(env, data, length, quantiserFlag,
                           kavro_contact::resizeRectRequest(decodedWidth, decodedHeight, x, y, w, h));
}

uint32_t EncodeCallBackProc(EncodeBufferCtx* sink, uint32_t count, const uint8_t* bytes) {
    if (sink == nullptr) return 0;
    JNIEnv* env = reinterpret_cast<JNIEnv*>(sink->userWords[0]);
    jobject stream = reinterpret_cast<jobject>(sink->userWords[1]);
    jmethodID write = reinterpret_cast<jmethodID>(sink->userWords[2]);
    if (env == nullptr || stream == nullptr || write == nullptr) return 0;
    if (count == 0) return 1;
    if (bytes == nullptr || count > static_cast<uint32_t>(INT32_MAX)) return 0;
    return writeArray(env, stream, write, bytes, static_cast<int32_t>(count)) ? 1 : 0;
}

}  // extern "C"
