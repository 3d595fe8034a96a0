// Natives of the test class com.kavrolabs.testsupport.ContactProbe: an encode
// whose output goes through EncodeCallBackProc into a Java output stream.
#include <jni.h>
#include <kavro_agif_encoder.h>
#include <kavro_contact.h>
#include <kavro_internal/agif_encoder_ops.h>

#include <cstring>

// Encodes one RGBA frame into a Java stream and returns 1 on success, 0 if an encoder step fails,
// and -1 if the write method or the pixel array can't be obtained. The && chain skips the
// remaining steps after the first failure.
extern "C" JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_ContactProbe_encodeToStream(
    JNIEnv* env, jclass, jobject stream, jintArray pixels, jint width, jint height) {
    jclass type = env->GetObjectClass(stream);
    jmethodID write = env->GetMethodID(type, "write", "([B)V");
    env->DeleteLocalRef(type);
    if (write == nullptr) return -1;
    jint* rgba = env->GetIntArrayElements(pixels, nullptr);
    if (rgba == nullptr) return -1;
    AGIFEncHandle h;
    std::memset(&h, 0, sizeof h);
    initKavroHandle(&h);
    // The callback's three words go in the order env, stream, method ID, the same order
    // callbackRefusals stores in userWords. The env and the stream reference are valid only on
    // this thread and during this call, so encoding has to finish before returning.
    int ok = setWriteFunc(&h, reinterpret_cast<uintptr_t>(env), reinterpret_cast<uintptr_t>(stream),
                          reinterpret_cast<uintptr_t>(write), EncodeCallBackProc);
    ok = ok && start(&h, nullptr) == 1;
    ok = ok && setSize(&h, width, height) == 1;
    ok = ok && addFrameB(&h, rgba, KAVRO_AGIF_FORMAT_RGBA_8888, width, height) == 1;
    // Standing left of &&, the finish call runs even after a failed step, while ok still keeps
    // that earlier failure.
    ok = finishAGIFEncoder(&h, 1) == 1 && ok;
    // JNI_ABORT releases the elements without copying them back to the Java array.
    env->ReleaseIntArrayElements(pixels, rgba, JNI_ABORT);
    return ok ? 1 : 0;
}

// The callback with a sink whose words are missing, and with a stream whose
// write method throws: 0 each time and no exception left pending.
extern "C" JNIEXPORT jint JNICALL Java_com_kavrolabs_testsupport_ContactProbe_callbackRefusals(JNIEnv* env, jclass,
                                                                                            jobject throwing) {
    EncodeBufferCtx sink;
    std::memset(&sink, 0, sizeof sink);
    const uint8_t bytes[3] = {1, 2, 3};
    // The best score is 5: four refused calls plus one point for no pending exception.
    int refused = 0;
    refused += EncodeCallBackProc(nullptr, 3, bytes) == 0;
    refused += EncodeCallBackProc(&sink, 3, bytes) == 0;
    jclass type = env->GetObjectClass(throwing);
    sink.userWords[0] = reinterpret_cast<uintptr_t>(env);
    sink.userWords[1] = reinterpret_cast<uintptr_t>(throwing);
    sink.userWords[2] = reinterpret_cast<uintptr_t>(env->GetMethodID(type, "write", "([B)V"));
    env->DeleteLocalRef(type);
    refused += EncodeCallBackProc(&sink, 3, nullptr) == 0;
    refused += EncodeCallBackProc(&sink, 3, bytes) == 0;
    refused += env->ExceptionCheck() ? 0 : 1;
    return refused;
}
