// The public header compiles as C and describes the same records as in C++.
#include <gtest/gtest.h>

#include <kavrofenk.h>

extern "C" size_t kavroCheckDecInfoSize(void);
extern "C" size_t kavroCheckIOStreamSize(void);
extern "C" size_t kavroCheckChildrenOffset(void);
extern "C" int kavroCheckErrorWord(void);

TEST(CodecHeader, CompilesAsCWithTheSameLayout) {
    EXPECT_EQ(kavroCheckDecInfoSize(), sizeof(DecInfo));
    EXPECT_EQ(kavroCheckIOStreamSize(), sizeof(IOStream));
    EXPECT_EQ(kavroCheckChildrenOffset(), offsetof(DecInfo, children));
    EXPECT_EQ(kavroCheckErrorWord(), gKAVROFENK_Error);
}
