// The decoder handle table: slots, the open-set-get-close order and release.
#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavro_internal/fenk_os.h>
#include <kavro_internal/fenk_handles.h>

#include "codec_inputs.h"
#include "test_support.h"

#include <cstring>
#include <dirent.h>

using namespace kavro_codec_test;

namespace {

// The count includes the entries for the directory itself and its parent, and the descriptor that
// opendir holds. These are the same in each call, so only the difference between two counts has a
// meaning.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

}  // namespace

TEST(DecHandle, TableHoldsTwoHundredFiftyFiveHandles) {
    Bytes gif = gifImage(4, 4, {1});
    std::vector<int32_t> handles;
    for (int i = 0; i < 255; ++i) {
        int32_t n = KAVROFENK_OpenDecHandle(gif.data(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_MEMORY);
        // The lowest free slot is handed out first, from 1 up. This holds only if the table is
        // empty at the start, so each test has to close the handles it opens.
        ASSERT_EQ(n, i + 1);
        handles.push_back(n);
    }
    // With slots 1 to 255 taken, a further open returns 0.
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_MEMORY), 0);
    EXPECT_EQ(KAVROFENK_CloseDecHandle(7), 1);
    // Slot 7 is the only free one, so it is given out again. The list of handles still names it
    // correctly, and the closing loop below succeeds for all 255.
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_MEMORY), 7);
    for (int32_t n : handles) EXPECT_EQ(KAVROFENK_CloseDecHandle(n), 1);
    // 0, 256 and -1 lie outside the table, while 5 is a valid number whose handle was closed just
    // above. All four get the same refusal.
    for (int32_t n : {0, 256, -1, 5}) {
        EXPECT_EQ(KAVROFENK_GetDecInfoFromHandle(n), nullptr) << n;
        EXPECT_EQ(KAVROFENK_SetDecInfoFromHandle(n, 7), nullptr) << n;
        EXPECT_EQ(enk_dec_handle_destory(n), 0) << n;
        EXPECT_EQ(KAVROFENK_CloseDecHandle(n), 0) << n;
    }
    // The pointer starts as a non-null marker, so the null read afterwards must have been written
    // by the call. A return of 1 means that the slot number was accepted, not that the slot holds
    // a handle.
    enk_dec_handle* h = reinterpret_cast<enk_dec_handle*>(1);
    EXPECT_EQ(__enk_dec_handle_contorl(5, nullptr, &h, KAVROFENK_HANDLE_GET), 1);
    EXPECT_EQ(h, nullptr) << "an empty slot reads null";
    EXPECT_EQ(__enk_dec_handle_contorl(0, nullptr, &h, KAVROFENK_HANDLE_GET), 0);
    EXPECT_EQ(__enk_dec_handle_contorl(1, nullptr, nullptr, 3), 0);
}

TEST(DecHandle, OpenRefusesWhatItCannotServe) {
    Bytes gif = gifImage(4, 4, {1});
    // A memory input needs a positive size and a non-null pointer; each of these three calls
    // breaks one of the two conditions.
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), 0, KAVROFENK_IO_MEMORY), 0);
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), -4, KAVROFENK_IO_MEMORY), 0);
    EXPECT_EQ(KAVROFENK_OpenDecHandle(nullptr, 10, KAVROFENK_IO_MEMORY), 0);
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), 10, 2), 0);
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), 10, 4), 0);
    EXPECT_EQ(KAVROFENK_OpenDecHandle(gif.data(), 10, -1), 0);
    // The stream open has its own set of refused types, and the null routines are not what a
    // caller would pass with callback input.
    for (int32_t mode : {2, 3, 5}) {
        EXPECT_EQ(KAVROFENK_OpenDecHandle_Stream(gif.data(), 10, mode, nullptr, nullptr, nullptr), 0) << mode;
    }
    kavro_test::QuietLog quiet;
    // A size of 0 is accepted for a path, as the path test below relies on, so this open fails
    // because of the missing file.
    EXPECT_EQ(KAVROFENK_OpenDecHandle("/nonexistent/kavro.gif", 0, KAVROFENK_IO_FILE), 0);
    // None of the refusals left a slot in use.
    int32_t n = KAVROFENK_OpenDecHandle(gif.data(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_MEMORY);
    // Slots are given out from the lowest up, so a slot kept by a refused open would push this
    // number above 1.
    EXPECT_EQ(n, 1);
    KAVROFENK_CloseDecHandle(n);
}

TEST(DecHandle, SetDetectsOnceAndGetFollowsIt) {
    Bytes gif = gifImage(12, 9, {3, 4});
    int live = KAVRO_LiveObjectCount();
    int32_t n = KAVROFENK_OpenDecHandle(gif.data(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_MEMORY);
    ASSERT_NE(n, 0);
    // The context is made by the set call, so until then a valid handle has none to return.
    EXPECT_EQ(KAVROFENK_GetDecInfoFromHandle(n), nullptr) << "get before set is refused";
    DecInfo* d = KAVROFENK_SetDecInfoFromHandle(n, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->imageType, KAVROFENK_IMAGE_AGIF);
    EXPECT_EQ(d->outputFormat, KAVROFENK_FORMAT_RGBA8888);
    EXPECT_EQ(d->checkFn, nullptr) << "handle contexts make no progress calls";
    EXPECT_EQ(d->io->blockSize, 0);
    // GIF delays count hundredths of a second and the field holds milliseconds: 3 and 4 give 30 +
    // 40 = 70.
    EXPECT_EQ(d->gifDelay, 70);
    // The set call also copies the detected size and type into the handle's own record.
    enk_dec_handle* h = enk_dec_handle_get_struct(n);
    EXPECT_EQ(h->width, 12);
    EXPECT_EQ(h->height, 9);
    EXPECT_EQ(h->imageType, KAVROFENK_IMAGE_AGIF);
    // Detection is not run again: the summed delay would double.
    EXPECT_EQ(KAVROFENK_SetDecInfoFromHandle(n, KAVROFENK_FORMAT_BGRA8888), d);
    EXPECT_EQ(d->outputFormat, KAVROFENK_FORMAT_BGRA8888);
    EXPECT_EQ(KAVROFENK_GetDecInfoFromHandle(n), d);
    EXPECT_EQ(d->gifDelay, 70);
    EXPECT_EQ(KAVROFENK_CloseDecHandle(n), 1);
    EXPECT_EQ(KAVRO_LiveObjectCount(), live);
}

TEST(DecHandle, PathHandleCopiesThePathMeasuresAndClosesItsFileOnce) {
    Bytes jpeg = jpegImage(JpegLayout{});
    Input file(Kind::Path, jpeg);
    // Counted before the handle is opened, so the file it holds shows up as a difference of one.
    int descriptors = openDescriptors();
    std::vector<char> path(file.path().begin(), file.path().end());
    path.push_back('\0');
    int32_t n = KAVROFENK_OpenDecHandle(path.data(), 0, KAVROFENK_IO_FILE);
    ASSERT_NE(n, 0);
    EXPECT_EQ(enk_dec_handle_get_struct(n)->size, static_cast<int32_t>(jpeg.size()));
    // The terminator stays, so the buffer is still a valid string, but it no longer names the
    // file. The set call below can only open the file through the handle's own copy of the path.
    std::memset(path.data(), 'x', path.size() - 1);  // the caller's buffer is reused
    DecInfo* d = KAVROFENK_SetDecInfoFromHandle(n, KAVROFENK_FORMAT_RGB565);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->imageType, KAVROFENK_IMAGE_JPEG);
    EXPECT_EQ(d->imageWidth, 64);
    EXPECT_EQ(d->componentCount, 3);
    ASSERT_NE(d->io->pathCopy, nullptr);
    EXPECT_EQ(std::string(d->io->pathCopy), file.path());
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    EXPECT_EQ(KAVROFENK_CloseDecHandle(n), 1);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(DecHandle, ClosingAHandleWhoseStreamWasLoadedIntoMemoryFreesThatMemoryOnce) {
    Bytes gif = gifImage(4, 4, {1});
    Input src(Kind::Callbacks, gif);
    int32_t n = KAVROFENK_OpenDecHandle_Stream(&src.callbacks(), static_cast<int32_t>(gif.size()), KAVROFENK_IO_CALLBACK,
                                               CallbackSource::read, CallbackSource::skip, CallbackSource::rewind);
    ASSERT_NE(n, 0);
    DecInfo* d = KAVROFENK_SetDecInfoFromHandle(n, 7);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->io->type, KAVROFENK_IO_CALLBACK);
    EXPECT_EQ(d->io->read, &CallbackSource::read);
    EXPECT_EQ(d->imageType, KAVROFENK_IMAGE_UNKNOWN) << "set does not detect callback input";
    // For callback input the detection waits for the get call, unlike memory and path handles,
    // whose type is known after the set.
    EXPECT_EQ(KAVROFENK_GetDecInfoFromHandle(n), d);
    EXPECT_EQ(d->imageType, KAVROFENK_IMAGE_GIF) << "get does";
    // What the JPEG decoder does to a callback stream: load it into a block of its own.
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(gif.size()));
    std::memcpy(block, gif.data(), gif.size());
    // The stream now owns the block, so the test does not free it. The close has to go by the
    // stream's present type and source, not by those the handle was opened with.
    d->io->type = KAVROFENK_IO_OWNED_MEMORY;
    d->io->source = block;
    d->io->read = nullptr;
    d->io->skip = nullptr;
    EXPECT_EQ(KAVROFENK_CloseDecHandle(n), 1);  // the leak and double-free checks watch the block
}
