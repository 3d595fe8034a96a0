// The JPEG public header compiles as C and describes the same records as in C++.
#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

extern "C" size_t kavroCheckExifInfoSize(void);
extern "C" size_t kavroCheckThumbnailOffset(void);

TEST(JpegPublicHeader, CompilesAsCWithTheSameLayout) {
    EXPECT_EQ(kavroCheckExifInfoSize(), sizeof(ExifInfo));
    EXPECT_EQ(kavroCheckThumbnailOffset(), offsetof(FileHeaderInfo, thumbnail));
}
