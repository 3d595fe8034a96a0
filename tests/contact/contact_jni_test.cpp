// The contact JNI methods over a scripted JNI environment: every JNI call can
// be made to fail (null result with an exception pending, or a throwing write),
// and the environment checks the rules a JVM holds native code to: no call but
// the exception and release calls while an exception is pending, no exception
// left pending on return, every local reference but the result deleted, the
// byte array released with JNI_ABORT.
#include <gtest/gtest.h>
#include <jni.h>

#include <kavro_contact.h>

#include "contact_fixtures.h"
#include "test_support.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// Declared by hand so the tests can call the exported functions directly; the signatures must
// match the definitions, as C linkage does not check the parameters.
jobject Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactBuffer(JNIEnv*, jclass, jbyteArray, jint, jint,
                                                                                 jint);
jobject Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactRectBuffer(JNIEnv*, jclass, jbyteArray, jint,
                                                                                     jint, jint, jint, jint, jint);
jint Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactImage(JNIEnv*, jclass, jstring, jstring, jint);
}

namespace {

// Stands for a Java object of any kind. A jobject in these tests is the address of one of these,
// cast back by FakeJvm::of.
struct Object {
    std::string kind;            // "class", "stream", "bytes", "array", "string"
    std::vector<uint8_t> bytes;  // stream contents, array contents
    std::string text;            // string value
};

// The scripted environment. A failure is chosen by call name and its count
// (1 = the first call of that name).
struct FakeJvm {
    // Zeroed first, so a JNI function the constructor does not fill in is a null pointer, and
    // native code that starts to use it crashes the test until a fake is added.
    JNINativeInterface_ table{};
    JNIEnv_ env{};
    // Held by pointer so that an object keeps its address, and with it its jobject value, when the
    // vector grows.
    std::vector<std::unique_ptr<Object>> objects;
    // True while the reference is live, false once deleted. Objects made with local = false have
    // no entry.
    std::map<const Object*, bool> localLive;
    // Counts by call name. GetMethodID is counted under its name plus the method's, so one lookup
    // can be failed without the other.
    std::map<std::string, int> calls;
    std::map<std::string, int> failAt;
    // Set by a scripted failure and cleared by ExceptionClear, as a thrown Java exception would
    // be.
    bool pending = false;
    std::vector<std::string> violations;
    // No JNI release mode has this value, so it shows that no release took place.
    int releaseMode = -100;
    // Two distinct non-null tokens; they are compared and passed back, not dereferenced.
    jmethodID construct = reinterpret_cast<jmethodID>(1), write = reinterpret_cast<jmethodID>(2);

    FakeJvm();
    // The FakeJvm owns the object until it is destroyed, so a test can still read a stream after
    // the native call returns or its reference is deleted.
    jobject make(const std::string& kind, bool local) {
        objects.push_back(std::make_unique<Object>());
        objects.back()->kind = kind;
        if (local) localLive[objects.back().get()] = true;
        return reinterpret_cast<jobject>(objects.back().get());
    }
    static Object* of(jobject o) { return reinterpret_cast<Object*>(o); }
    // Counts the call; true when it is to fail (an exception is then pending).
    bool enter(const std::string& name) {
        // The breach is recorded and the call goes on, so expectClean reports it at the end
        // instead of the test stopping here.
        if (pending) violations.push_back(name + " called with an exception pending");
        // Counting starts at 1: with failAt["NewByteArray"] = 2 the first call succeeds, the
        // second fails, and the third succeeds again.
        const int n = ++calls[name];
        auto it = failAt.find(name);
        if (it != failAt.end() && it->second == n) {
            pending = true;
            return true;
        }
        return false;
    }
    // Deleted references stay in the map as false, so they are skipped here and a second delete
    // can be told apart.
    int liveLocals() const {
        int n = 0;
        for (const auto& e : localLive) n += e.second ? 1 : 0;
        return n;
    }
};

// The table's functions are plain C functions and find their state here. It points to the FakeJvm
// built last, so an earlier one must not be used for calls once another exists.
FakeJvm* gJvm = nullptr;

jclass JNICALL findClass(JNIEnv*, const char* name) {
    if (gJvm->enter("FindClass")) return nullptr;
    EXPECT_STREQ(name, "java/io/ByteArrayOutputStream");
    return static_cast<jclass>(gJvm->make("class", true));
}
jmethodID JNICALL getMethodID(JNIEnv*, jclass, const char* name, const char* sig) {
    // The method name becomes part of the key, giving "GetMethodID <init>" and "GetMethodID
    // write".
    if (gJvm->enter(std::string("GetMethodID ") + name)) return nullptr;
    if (std::strcmp(name, "<init>") == 0 && std::strcmp(sig, "()V") == 0) return gJvm->construct;
    if (std::strcmp(name, "write") == 0 && std::strcmp(sig, "([B)V") == 0) return gJvm->write;
    // An unexpected name or signature gives null with no exception pending.
    return nullptr;
}
// The C++ NewObject wrapper in jni.h packs its arguments and calls the V form, so that is the
// table entry to fake; CallVoidMethod works the same way.
jobject JNICALL newObjectV(JNIEnv*, jclass, jmethodID id, va_list) {
    if (gJvm->enter("NewObject")) return nullptr;
    EXPECT_EQ(id, gJvm->construct);
    return gJvm->make("stream", true);
}
jbyteArray JNICALL newByteArray(JNIEnv*, jsize length) {
    if (gJvm->enter("NewByteArray")) return nullptr;
    EXPECT_GE(length, 0);
    jobject a = gJvm->make("bytes", true);
    FakeJvm::of(a)->bytes.assign(static_cast<size_t>(length), 0);
    return static_cast<jbyteArray>(a);
}
void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* bytes) {
    // On a scripted failure the array keeps its zeros and the exception is the sole sign of it,
    // since this function returns nothing.
    if (gJvm->enter("SetByteArrayRegion")) return;
    Object* a = FakeJvm::of(array);
    // A copy past the end of the array stops here, before memcpy writes outside the vector.
    ASSERT_LE(static_cast<size_t>(start) + static_cast<size_t>(length), a->bytes.size());
    ASSERT_NE(bytes, nullptr);
    std::memcpy(a->bytes.data() + start, bytes, static_cast<size_t>(length));
}
void JNICALL callVoidMethodV(JNIEnv*, jobject target, jmethodID id, va_list args) {
    if (gJvm->enter("CallVoidMethod")) return;  // the write threw
    EXPECT_EQ(id, gJvm->write);
    // write([B)V takes one argument, the byte array, whose whole contents are appended to the
    // stream as ByteArrayOutputStream does.
    Object* array = FakeJvm::of(va_arg(args, jobject));
    Object* stream = FakeJvm::of(target);
    stream->bytes.insert(stream->bytes.end(), array->bytes.begin(), array->bytes.end());
}
void JNICALL deleteLocalRef(JNIEnv*, jobject o) {
    // Catches both a second delete and the delete of an object that was not handed out as a local
    // reference, such as the caller's input array.
    auto it = gJvm->localLive.find(FakeJvm::of(o));
    if (it == gJvm->localLive.end() || !it->second) {
        gJvm->violations.push_back("DeleteLocalRef of a reference that is not live");
        return;
    }
    it->second = false;
}
// The check, the clear and the release functions do not go through enter, because JNI allows them
// while an exception is pending.
jboolean JNICALL exceptionCheck(JNIEnv*) { return gJvm->pending ? JNI_TRUE : JNI_FALSE; }
void JNICALL exceptionClear(JNIEnv*) { gJvm->pending = false; }
jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    if (gJvm->enter("GetArrayLength")) return 0;
    return static_cast<jsize>(FakeJvm::of(array)->bytes.size());
}
jbyte* JNICALL getByteArrayElements(JNIEnv*, jbyteArray array, jboolean*) {
    if (gJvm->enter("GetByteArrayElements")) return nullptr;
    // Hands out the array's own storage without a copy, so the pointer is valid as long as the
    // object's bytes are not resized.
    return reinterpret_cast<jbyte*>(FakeJvm::of(array)->bytes.data());
}
void JNICALL releaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint mode) {
    // Counted by hand, as enter would record a violation when an exception is pending.
    ++gJvm->calls["ReleaseByteArrayElements"];
    gJvm->releaseMode = mode;
}
const char* JNICALL getStringUTFChars(JNIEnv*, jstring s, jboolean*) {
    if (gJvm->enter("GetStringUTFChars")) return nullptr;
    return FakeJvm::of(s)->text.c_str();
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char*) { ++gJvm->calls["ReleaseStringUTFChars"]; }

FakeJvm::FakeJvm() {
    table.FindClass = findClass;
    table.GetMethodID = getMethodID;
    table.NewObjectV = newObjectV;
    table.NewByteArray = newByteArray;
    table.SetByteArrayRegion = setByteArrayRegion;
    table.CallVoidMethodV = callVoidMethodV;
    table.DeleteLocalRef = deleteLocalRef;
    table.ExceptionCheck = exceptionCheck;
    table.ExceptionClear = exceptionClear;
    table.GetArrayLength = getArrayLength;
    table.GetByteArrayElements = getByteArrayElements;
    table.ReleaseByteArrayElements = releaseByteArrayElements;
    table.GetStringUTFChars = getStringUTFChars;
    table.ReleaseStringUTFChars = releaseStringUTFChars;
    // The JNIEnv wrappers call through this pointer into the FakeJvm's own table, so a copied
    // FakeJvm would still use the table of the first.
    env.functions = &table;
    gJvm = this;
}

// The single GIF trailer byte, which stands for a failed transcode.
const std::vector<uint8_t> kFailureStream = {0x3B};

struct Call {
    jobject stream = nullptr;
    std::vector<uint8_t> bytes;
};

// nativeMakeContactBuffer over `data` (a fresh array of the fake JVM).
Call coverCall(FakeJvm& jvm, const std::vector<uint8_t>& data, jint length, jint size) {
    // The array belongs to the caller, so it is not tracked as a local reference and does not
    // count as a leak.
    jobject array = jvm.make("array", false);
    FakeJvm::of(array)->bytes = data;
    Call c;
    c.stream = Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactBuffer(
        &jvm.env, nullptr, static_cast<jbyteArray>(array), length, size, 1);
    // Copied while the stream is at hand; a null stream leaves bytes empty, which differs from the
    // one-byte failure stream.
    if (c.stream != nullptr) c.bytes = FakeJvm::of(c.stream)->bytes;
    return c;
}

void expectClean(const FakeJvm& jvm, const Call& c) {
    EXPECT_FALSE(jvm.pending) << "an exception is left pending";
    // The message is evaluated when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(jvm.violations.empty()) << jvm.violations.front();
    // Only the returned stream is still a live local reference.
    EXPECT_EQ(jvm.liveLocals(), c.stream != nullptr ? 1 : 0);
}

TEST(ContactJni, StreamOfTheTranscodeThroughEveryCheckedCall) {
    const std::vector<uint8_t> gif = kavro_contact_test::panningGif(96, 64, 3);
    FakeJvm jvm;
    const Call c = coverCall(jvm, gif, static_cast<jint>(gif.size()), 48);
    ASSERT_NE(c.stream, nullptr);
    int32_t n = 0;
    // The same transcode through the C function gives the reference, so the test covers how the
    // chunks are joined and not the picture itself.
    uint8_t* expected = KavroContactBuffer(gif.data(), static_cast<int32_t>(gif.size()), 48, 1, &n);
    EXPECT_EQ(c.bytes, kavro_contact_test::adopt(expected, n));
    EXPECT_EQ(jvm.calls["FindClass"], 1);
    EXPECT_EQ(jvm.releaseMode, JNI_ABORT);
    expectClean(jvm, c);
}

TEST(ContactJni, FailedClassOrMethodLookUpIsTriedOnceThenACleanNull) {
    const std::vector<uint8_t> gif = kavro_contact_test::panningGif(48, 32, 2);
    // Each name is one step of making the output stream. Without a stream there is nothing to
    // carry a failure byte, so the result is null.
    for (const char* name : {"FindClass", "GetMethodID <init>", "GetMethodID write", "NewObject"}) {
        FakeJvm jvm;
        jvm.failAt[name] = 1;
        const Call c = coverCall(jvm, gif, static_cast<jint>(gif.size()), 24);
        EXPECT_EQ(c.stream, nullptr) << name;
        EXPECT_EQ(jvm.calls["FindClass"], 1) << name;
        // The input's elements must not be fetched before the stream exists, which leaves nothing
        // to release on this path.
        EXPECT_EQ(jvm.calls["GetByteArrayElements"], 0) << name;
        expectClean(jvm, c);
    }
}

TEST(ContactJni, FailedChunkGivesTheOneByteFailureStream) {
    // A small GIF goes as one chunk of its bytes, then the trailer chunk; the
    // first and second call of each kind fail in turn.
    const std::vector<uint8_t> gif = kavro_contact_test::panningGif(48, 32, 2);
    for (const char* name : {"NewByteArray", "SetByteArrayRegion", "CallVoidMethod"}) {
        for (int nth = 1; nth <= 2; ++nth) {
            FakeJvm jvm;
            // With nth = 2 the first chunk is already in a stream when the trailer fails. The
            // result must still be the one byte, so the partial stream cannot be the one returned.
            jvm.failAt[name] = nth;
            const Call c = coverCall(jvm, gif, static_cast<jint>(gif.size()), 24);
            ASSERT_NE(c.stream, nullptr) << name << " " << nth;
            EXPECT_EQ(c.bytes, kFailureStream) << name << " " << nth;
            EXPECT_EQ(jvm.releaseMode, JNI_ABORT);
            expectClean(jvm, c);
        }
    }
    // The failure stream itself cannot be made: null, still clean.
    FakeJvm jvm;
    jvm.failAt["NewByteArray"] = 1;
    // The first NewObject makes the stream of the transcode. The second makes the failure stream
    // once the first chunk has failed, and here it fails too.
    jvm.failAt["NewObject"] = 2;
    const Call c = coverCall(jvm, gif, static_cast<jint>(gif.size()), 24);
    EXPECT_EQ(c.stream, nullptr);
    expectClean(jvm, c);
}

TEST(ContactJni, NullArrayOrLengthOutsideTheArrayIsNeverRead) {
    const std::vector<uint8_t> gif = kavro_contact_test::panningGif(48, 32, 2);
    const jint n = static_cast<jint>(gif.size());
    // Zero, a negative length and one byte more than the array holds: the nearest values outside
    // the accepted range of 1 to n.
    for (jint length : {0, -1, n + 1}) {
        FakeJvm jvm;
        const Call c = coverCall(jvm, gif, length, 24);
        EXPECT_EQ(c.bytes, kFailureStream) << length;
        EXPECT_EQ(jvm.calls["GetByteArrayElements"], 0) << length;
        EXPECT_EQ(jvm.calls["ReleaseByteArrayElements"], 0) << length;
        expectClean(jvm, c);
    }
    FakeJvm jvm;
    jobject stream = Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactRectBuffer(
        &jvm.env, nullptr, nullptr, 100, 0, 0, 0, 10, 10);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(FakeJvm::of(stream)->bytes, kFailureStream);
    // Elements that cannot be had: the failure stream.
    FakeJvm refusing;
    refusing.failAt["GetByteArrayElements"] = 1;
    const Call c = coverCall(refusing, gif, n, 24);
    EXPECT_EQ(c.bytes, kFailureStream);
    // Elements that were not obtained must not be released.
    EXPECT_EQ(refusing.calls["ReleaseByteArrayElements"], 0);
    expectClean(refusing, c);
}

TEST(ContactJni, FileMethodWithNullOrUnreadableStringsReturnsZero) {
    kavro_test::QuietLog quiet;
    FakeJvm jvm;
    jobject source = jvm.make("string", false);
    jobject destination = jvm.make("string", false);
    FakeJvm::of(source)->text = "/nonexistent/in.gif";
    FakeJvm::of(destination)->text = "/nonexistent/out.gif";
    auto call = [&](jobject s, jobject d) {
        return Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeMakeContactImage(
            &jvm.env, nullptr, static_cast<jstring>(s), static_cast<jstring>(d), 24);
    };
    EXPECT_EQ(call(nullptr, destination), 0);
    EXPECT_EQ(call(source, nullptr), 0);
    // Both strings are tested for null before either is read, so there is nothing to hand back in
    // these two calls.
    EXPECT_EQ(jvm.calls["GetStringUTFChars"], 0);
    // The count runs per name across calls on this FakeJvm: the source's read is the first and the
    // destination's the second.
    jvm.failAt["GetStringUTFChars"] = 2;  // the destination's characters cannot be had
    EXPECT_EQ(call(source, destination), 0);
    EXPECT_EQ(jvm.calls["ReleaseStringUTFChars"], 1);  // the source's are handed back
    EXPECT_FALSE(jvm.pending);
    // These reads are the third and fourth, past the scripted failure, so both succeed.
    EXPECT_EQ(call(source, destination), 0);  // both read; the source is missing
    // One release from the call before and two from this one.
    EXPECT_EQ(jvm.calls["ReleaseStringUTFChars"], 3);
    EXPECT_TRUE(jvm.violations.empty());
}

}  // namespace
