// Natives of the test class com.kavrolabs.agifDecoder.GifDecodeProbe: the
// same decode through the exported C interface, to compare with the JNI
// binding's results.
#include <jni.h>
#include <kavro_agif_decoder.h>

#include <vector>

extern "C" {

// Every frame of the GIF in `data` decoded at width x height, packed one
// after the other (width x height ints each; pixels as the bytes R, G, B, A
// read in native order), followed by one int per call with its result.
JNIEXPORT jintArray JNICALL Java_com_kavrolabs_agifDecoder_GifDecodeProbe_decodeAll(JNIEnv* env, jclass,
                                                                                  jbyteArray data, jint width,
                                                                                  jint height) {
    const jsize n = env->GetArrayLength(data);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), n);
    if (d == nullptr) return nullptr;
    std::vector<jint> pixels, results;
    std::vector<uint32_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int call = 0; call < 10000; ++call) {
        int r = KavroAGIFDecDecodeFrame(d, frame.data(), width, height);
        results.push_back(r);
        if (r == AGIF_DECODE_ERROR) break;
        pixels.insert(pixels.end(), frame.begin(), frame.end());
        if (r == AGIF_DECODE_LAST) break;
    }
    KavroAGIFDecFinish(d);
    pixels.insert(pixels.end(), results.begin(), results.end());
    jintArray out = env->NewIntArray(static_cast<jsize>(pixels.size()));
    if (out != nullptr) env->SetIntArrayRegion(out, 0, static_cast<jsize>(pixels.size()), pixels.data());
    return out;
}

}  // extern "C"
