// Every allocation of a transcode fails in turn: each run ends with a clear
// result (the whole GIF, or 0 / the one-byte stream), and what the run
// allocated is released (the leak checker of the ASan build watches).
#include <gtest/gtest.h>

#include <kavro_contact.h>

#include "contact_fixtures.h"
#include "test_support.h"

// The tests below rely on 0 letting a run go through undisturbed and on n from 1 up making the
// n-th allocation of the next run fail. kavroAllocationCount is read right after a run started
// with 0.
void kavroFailAllocation(long nth);
long kavroAllocationCount();

namespace {

using namespace kavro_contact_test;

std::vector<uint8_t> rectStream(const std::vector<uint8_t>& src, int x, int y, int w, int h) {
    // The length starts at 0, so adopt gives an empty vector if the call leaves it unset.
    int32_t n = 0;
    uint8_t* bytes = KavroContactRectBuffer(src.data(), static_cast<int32_t>(src.size()), 0, x, y, w, h, &n);
    return adopt(bytes, n);
}

std::vector<uint8_t> coverStream(const std::vector<uint8_t>& src, int size) {
    int32_t n = 0;
    uint8_t* bytes = KavroContactBuffer(src.data(), static_cast<int32_t>(src.size()), size, 1, &n);
    return adopt(bytes, n);
}

// The first run, with no failure set, gives both the reference output and the number of
// allocations to go through. This needs a run that allocates alike each time, or nth would not
// reach the same places.
template <typename Run>
void failEachAllocation(Run run) {
    kavroFailAllocation(0);
    const std::vector<uint8_t> whole = run();
    const long count = kavroAllocationCount();
    // A one-byte reference would equal the failure stream and make the check in the loop
    // meaningless.
    ASSERT_GT(whole.size(), 1u);
    ASSERT_GT(count, 3);
    for (long nth = 1; nth <= count; ++nth) {
        kavroFailAllocation(nth);
        const std::vector<uint8_t> out = run();
        // Switched off before the comparison, which allocates a vector of its own.
        kavroFailAllocation(0);
        const bool failed = out == std::vector<uint8_t>{0x3B};
        // Either outcome passes, since a transcode may get over a refused allocation and still
        // write the whole GIF.
        EXPECT_TRUE(failed || out == whole) << "allocation " << nth << " of " << count << ": " << out.size() << " bytes";
    }
}

TEST(ContactFaults, EachAllocationFailureEndsCleanly) {
    kavro_test::QuietLog quiet;
    // Frames inside and beside the window; the last one ends the animation.
    const std::vector<uint8_t> gif =
        makeGif(64, 48, {{0, 0, 64, 48, 40, 1, 1}, {10, 10, 20, 20, 60, 2, 2}, {50, 0, 14, 48, 80, 1, 3}});
    failEachAllocation([&] { return rectStream(gif, 5, 5, 40, 30); });
    const std::vector<uint8_t> jpeg = grayJpeg(96, 64);
    failEachAllocation([&] { return coverStream(jpeg, 48); });
}

TEST(ContactFaults, FileTranscodeFailingAnAllocationReturnsZeroOrTheWholeFile) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    const std::vector<uint8_t> gif = makeGif(64, 48, {{0, 0, 64, 48, 40, 1, 1}, {10, 10, 20, 20, 60, 2, 2}});
    const std::string src = dir.file("in.gif"), dst = dir.file("out.gif");
    kavro_test::writeFile(src, gif.data(), gif.size());
    kavroFailAllocation(0);
    ASSERT_EQ(makeContactAGIFwithRect(src.c_str(), dst.c_str(), 0, 0, 64, 48), 3);
    const long count = kavroAllocationCount();
    std::vector<uint8_t> whole;
    kavro_test::readFile(dst, &whole);
    for (long nth = 1; nth <= count; ++nth) {
        // A file left by the round before could otherwise pass for this round's output.
        std::remove(dst.c_str());
        kavroFailAllocation(nth);
        const int r = makeContactAGIFwithRect(src.c_str(), dst.c_str(), 0, 0, 64, 48);
        kavroFailAllocation(0);
        std::vector<uint8_t> out;
        kavro_test::readFile(dst, &out);
        // With result 0 the destination's contents are not looked at; with 3 they must equal the
        // undisturbed run's.
        EXPECT_TRUE(r == 0 || (r == 3 && out == whole)) << "allocation " << nth << ": result " << r;
    }
}

}  // namespace
