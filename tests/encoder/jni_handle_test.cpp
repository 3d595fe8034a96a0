// The encoder binding's nativeInitHandle through a scripted JNI environment,
// under AddressSanitizer: a value in "mHandle" that the binding did not issue to
// that object (a forged address, freed memory, another encoder's handle) is
// never read through; the object gets a fresh handle.
#include <gtest/gtest.h>

#include <jni.h>
#include <kavro_agif_encoder.h>

#include <cstdint>
#include <cstdlib>
#include <map>

extern "C" void Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeInitHandle(JNIEnv*, jclass, jobject);

namespace {

// The "mHandle" fields of the scripted Java objects; a weak reference is the
// object itself.
std::map<jobject, jlong>* fields;

jclass findClass(JNIEnv*, const char*) { return reinterpret_cast<jclass>(0x10); }
jfieldID getFieldID(JNIEnv*, jclass, const char*, const char*) { return reinterpret_cast<jfieldID>(0x20); }
jboolean isInstanceOf(JNIEnv*, jobject, jclass) { return JNI_TRUE; }
void deleteLocalRef(JNIEnv*, jobject) {}
void exceptionClear(JNIEnv*) {}
jboolean exceptionCheck(JNIEnv*) { return JNI_FALSE; }
jlong getLongField(JNIEnv*, jobject object, jfieldID) { return (*fields)[object]; }
void setLongField(JNIEnv*, jobject object, jfieldID, jlong value) { (*fields)[object] = value; }
jweak newWeakGlobalRef(JNIEnv*, jobject object) { return object; }
jboolean isSameObject(JNIEnv*, jobject a, jobject b) { return a == b ? JNI_TRUE : JNI_FALSE; }

struct FakeEnv {
    JNINativeInterface_ table{};
    JNIEnv env{};
    std::map<jobject, jlong> objects;
    FakeEnv() {
        table.FindClass = findClass;
        table.GetFieldID = getFieldID;
        table.IsInstanceOf = isInstanceOf;
        table.DeleteLocalRef = deleteLocalRef;
        table.ExceptionClear = exceptionClear;
        table.ExceptionCheck = exceptionCheck;
        table.GetLongField = getLongField;
        table.SetLongField = setLongField;
        table.NewWeakGlobalRef = newWeakGlobalRef;
        table.IsSameObject = isSameObject;
        env.functions = &table;
        fields = &objects;
    }
    ~FakeEnv() { fields = nullptr; }
    jlong init(jobject object) {
        Java_com_kavrolabs_agifEncoder_KavroAGIFEncoder_nativeInitHandle(&env, nullptr, object);
        return objects[object];
    }
};

jobject object(uintptr_t n) { return reinterpret_cast<jobject>(n); }

}  // namespace

TEST(EncoderJni, InitialisingOverAHandleNotIssuedToTheObjectAllocatesAFreshOne) {
    FakeEnv fake;
    const jobject owner = object(0x100), forged = object(0x200), copy = object(0x300);

    // An address of freed memory: finishing or reusing it would read freed bytes.
    void* block = std::malloc(sizeof(AGIFEncHandle));
    const jlong freed = jlong(reinterpret_cast<intptr_t>(block));
    std::free(block);
    for (jlong value : {freed, jlong(0x10), jlong(-8)}) {
        fake.objects[forged] = value;
        const jlong fresh = fake.init(forged);
        EXPECT_NE(fresh, 0);
        // The fresh handle may reuse the freed block's address (no quarantine
        // without AddressSanitizer); it never lands on an address never allocated.
        if (value != freed) {
            EXPECT_NE(fresh, value);
        }
        EXPECT_EQ(reinterpret_cast<AGIFEncHandle*>(static_cast<intptr_t>(fresh))->started, 0);
    }

    // Another encoder's handle, mid-encode: left alone, the copy gets its own.
    const jlong h = fake.init(owner);
    ASSERT_NE(h, 0);
    AGIFEncHandle* handle = reinterpret_cast<AGIFEncHandle*>(static_cast<intptr_t>(h));
    ASSERT_EQ(KavroAGIFEncSetWriteFunc(handle, KAVRO_AGIF_WRITE_MEMORY), 1);
    ASSERT_EQ(KavroAGIFEncSetDelay(handle, 300), 1);
    ASSERT_EQ(KavroAGIFEncStartArray(handle), 1);
    ASSERT_EQ(handle->started, 1);
    fake.objects[copy] = h;
    const jlong other = fake.init(copy);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, h);
    EXPECT_EQ(handle->started, 1) << "the owner's encode was not finished";
    EXPECT_EQ(handle->delay, 30) << "nor its settings reset";

    // The owner re-initialising its own handle reuses it, set up afresh.
    EXPECT_EQ(fake.init(owner), h);
    EXPECT_EQ(handle->started, 0);
    EXPECT_EQ(handle->delay, 0);
}
