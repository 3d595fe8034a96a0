// The thumbnail locator over hand-built carriers.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/tiff_writer.h"

#include <gtest/gtest.h>

using namespace kavro_jpeg_test;

namespace {

// SOI, the given segments, then a frame of 40 x 30 and its scan header.
std::vector<uint8_t> withCarriers(const std::vector<std::vector<uint8_t>>& segments, bool progressive = false) {
    JpegBuilder b;
    b.soi();
    for (const auto& s : segments) b.raw(s);
    b.dqt(0, 1).sof(progressive ? 0xC2 : 0xC0, 40, 30, {{1, 1, 1, 0}}).standardLumaTables().sos({{1, 0, 0}});
    return b.raw({0x00, 0x00}).eoi().bytes;
}

std::vector<uint8_t> segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    return JpegBuilder().segment(marker, payload).bytes;
}

std::vector<uint8_t> jfif(uint8_t w, uint8_t h, size_t dataBytes) {
    std::vector<uint8_t> p = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, w, h};
    p.resize(p.size() + dataBytes, 0x77);
    return segment(0xE0, p);
}

std::vector<uint8_t> jfxx(uint8_t code, size_t dataBytes) {
    std::vector<uint8_t> p = {'J', 'F', 'X', 'X', 0, code};
    p.resize(p.size() + dataBytes, 0x66);
    return segment(0xE0, p);
}

// A Photoshop APP13 with one thumbnail resource (format, size and its data).
std::vector<uint8_t> photoshop(uint32_t format, uint32_t w, uint32_t h, uint32_t compressed, uint32_t dataSize) {
    std::vector<uint8_t> p = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    auto be32 = [&](uint32_t v) { p.insert(p.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
    p.insert(p.end(), {'8', 'B', 'I', 'M', 0x04, 0x09, 0, 0});  // another resource first
    be32(2);
    p.insert(p.end(), {1, 2});
    p.insert(p.end(), {'8', 'B', 'I', 'M', 0x04, 0x0C, 3, 'a', 'b', 'c'});  // named "abc" (4 bytes with its length)
    be32(dataSize);
    be32(format);
    be32(w);
    be32(h);
    be32(w * 3);
    be32(w * h * 3);
    be32(compressed);
    p.insert(p.end(), {0, 24, 0, 1});
    p.resize(p.size() + (dataSize > 28 ? dataSize - 28 : 0), 0x55);
    return segment(0xED, p);
}

std::vector<uint8_t> exifIfd1(const std::vector<std::pair<uint16_t, uint32_t>>& longs) {
    TiffWriter w(false);
    int ifd0 = w.directory(), ifd1 = w.directory();
    w.entry(ifd0, 274, 3, 1, w.u16(1));
    w.link(ifd0, ifd1);
    for (auto [tag, value] : longs) w.entry(ifd1, tag, 4, 1, w.u32(value));
    std::vector<uint8_t> tiff = w.bytes();
    tiff.resize(tiff.size() + 64, 0xEE);  // room for thumbnail data
    return exifSegment(tiff);
}

FileHeaderInfo locate(const std::vector<uint8_t>& bytes, int* result, int mode = 8) {
    auto in = Input::memory(bytes);
    FileHeaderInfo info{};
    *result = FENKJ_ParseFileHeader(&in->sb, mode, &info);
    return info;
}

size_t find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& what) {
    for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
        if (std::equal(what.begin(), what.end(), bytes.begin() + static_cast<long>(i))) return i;
    return std::string::npos;
}

TEST(ThumbnailLocator, JfifThumbnailNeedsExactlyItsRgbBytes) {
    int r;
    FileHeaderInfo info = locate(withCarriers({jfif(0, 0, 0)}), &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 0u);
    EXPECT_EQ(info.imageWidth, 40);
    EXPECT_EQ(info.imageHeight, 30);
    for (long extra : {-1L, 0L, 1L}) {
        SCOPED_TRACE(extra);
        std::vector<uint8_t> bytes = withCarriers({jfif(80, 60, static_cast<size_t>(14400 + extra))});
        info = locate(bytes, &r);
        EXPECT_EQ(r, FENKJ_STATUS_OK);
        EXPECT_EQ(info.thumbnail.found, extra == 0 ? 1u : 0u);
        if (extra == 0) {
            EXPECT_EQ(info.thumbnail.kind, 1u);
            EXPECT_EQ(info.thumbnail.format, 2u);
            EXPECT_EQ(info.thumbnail.width, 80u);
            EXPECT_EQ(info.thumbnail.size, 14400u);
            EXPECT_EQ(info.thumbnail.offset, static_cast<uint32_t>(find(bytes, {'J', 'F', 'I', 'F'}) + 14));
        }
    }
}

TEST(ThumbnailLocator, JfxxExtensionCodes) {
    int r;
    std::vector<uint8_t> bytes = withCarriers({jfxx(0x10, 300)});
    FileHeaderInfo info = locate(bytes, &r);
    EXPECT_EQ(info.thumbnail.found, 1u);
    EXPECT_EQ(info.thumbnail.kind, 6u);
    EXPECT_EQ(info.thumbnail.size, 300u);
    EXPECT_EQ(info.thumbnail.offset, static_cast<uint32_t>(find(bytes, {'J', 'F', 'X', 'X'}) + 6));
    // 0x13 (RGB) is found only with the dimensions' byte count, taken from JFIF.
    info = locate(withCarriers({jfif(4, 2, 0), jfxx(0x13, 24)}), &r);
    EXPECT_EQ(info.thumbnail.found, 1u);
    EXPECT_EQ(info.thumbnail.kind, 1u);
    info = locate(withCarriers({jfif(4, 2, 0), jfxx(0x13, 25)}), &r);
    EXPECT_EQ(info.thumbnail.found, 0u);
    EXPECT_EQ(info.thumbnail.size, 25u);  // written back with its failed check
    info = locate(withCarriers({jfif(4, 2, 0), jfxx(0x11, 8)}), &r);
    EXPECT_EQ(info.thumbnail.found, 1u);
}

TEST(ThumbnailLocator, PhotoshopResourceAndItsBounds) {
    int r;
    std::vector<uint8_t> bytes = withCarriers({photoshop(1, 20, 10, 100, 128)});
    FileHeaderInfo info = locate(bytes, &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 1u);
    EXPECT_EQ(info.thumbnail.kind, 7u);
    EXPECT_EQ(info.thumbnail.width, 20u);
    EXPECT_EQ(info.thumbnail.height, 10u);
    EXPECT_EQ(info.thumbnail.size, 100u);
    EXPECT_EQ(info.thumbnail.offset, static_cast<uint32_t>(find(bytes, {0, 24, 0, 1}) + 4));
    info = locate(withCarriers({photoshop(0, 20, 10, 100, 128)}), &r);
    EXPECT_EQ(info.thumbnail.kind, 1u);
    EXPECT_EQ(info.thumbnail.format, 2u);
    // A thumbnail larger than its resource ends the carrier, not the walk.
    info = locate(withCarriers({photoshop(1, 20, 10, 500, 128)}), &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 0u);
    EXPECT_EQ(info.imageWidth, 40);
    // A resource size beyond the segment likewise.
    std::vector<uint8_t> bad = photoshop(1, 20, 10, 100, 128);
    bad[4 + 14 + 12 + 10 + 3] = 0xFF;  // data size of the thumbnail resource
    info = locate(withCarriers({bad}), &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 0u);
    // After a found thumbnail, APP13 is not consulted.
    info = locate(withCarriers({jfif(1, 1, 3), photoshop(1, 20, 10, 100, 128)}), &r);
    EXPECT_EQ(info.thumbnail.kind, 1u);
    // A JFIF segment without a thumbnail writes nothing back (the earlier carrier's
    // record stands), and a later APP13 is consulted again.
    info = locate(withCarriers({jfxx(0x10, 20), jfif(0, 0, 0)}), &r);
    EXPECT_EQ(info.thumbnail.kind, 6u);
    EXPECT_EQ(info.thumbnail.found, 1u);
    info = locate(withCarriers({jfxx(0x10, 20), jfif(0, 0, 0), photoshop(1, 20, 10, 100, 128)}), &r);
    EXPECT_EQ(info.thumbnail.kind, 7u);
}

TEST(ThumbnailLocator, ExifIfd1Carrier) {
    int r;
    std::vector<uint8_t> seg = exifIfd1({{513, 40}, {514, 20}, {256, 16}});
    std::vector<uint8_t> bytes = withCarriers({seg});
    FileHeaderInfo info = locate(bytes, &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 1u);
    EXPECT_EQ(info.thumbnail.kind, 6u);
    EXPECT_EQ(info.thumbnail.size, 20u);
    EXPECT_EQ(info.thumbnail.width, 16u);
    EXPECT_EQ(info.thumbnail.offset, static_cast<uint32_t>(find(bytes, {'E', 'x', 'i', 'f'}) + 6 + 40));
    // Without a length there is no thumbnail.
    info = locate(withCarriers({exifIfd1({{513, 40}})}), &r);
    EXPECT_EQ(info.thumbnail.found, 0u);
    // Data outside the segment: the carrier ends itself.
    info = locate(withCarriers({exifIfd1({{513, 40}, {514, 5000}})}), &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 0u);
    info = locate(withCarriers({exifIfd1({{273, 0xFFFFFFF0u}, {279, 32}})}), &r);
    EXPECT_EQ(info.thumbnail.found, 0u);
    // Strips: kind 0.
    info = locate(withCarriers({exifIfd1({{273, 44}, {279, 8}})}), &r);
    EXPECT_EQ(info.thumbnail.found, 1u);
    EXPECT_EQ(info.thumbnail.kind, 0u);
    // An IFD entry count beyond the segment ends the carrier.
    std::vector<uint8_t> broken = exifIfd1({{513, 40}, {514, 20}});
    broken[10 + 8] = 0x7F;  // IFD0's entry count (big-endian)
    info = locate(withCarriers({broken}), &r);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.thumbnail.found, 0u);
}

TEST(ThumbnailLocator, FailuresOfTheWalk) {
    int r;
    locate(withCarriers({}), &r, 3);
    EXPECT_EQ(r, FENKJ_STATUS_ERROR);
    FileHeaderInfo info = locate(withCarriers({}, true), &r, 2);
    EXPECT_EQ(r, FENKJ_STATUS_OK);
    EXPECT_EQ(info.progressive, 1);
    EXPECT_EQ(info.thumbnail.found, 0u);
    // Height 0 in the frame header.
    std::vector<uint8_t> zero = JpegBuilder().soi().sof(0xC0, 8, 0, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).bytes;
    locate(zero, &r);
    EXPECT_EQ(r, FENKJ_STATUS_ERROR);
    // A carrier that runs past the end of the stream.
    std::vector<uint8_t> cut = withCarriers({jfif(80, 60, 14400)});
    cut.resize(200);
    locate(cut, &r);
    EXPECT_EQ(r, FENKJ_STATUS_ERROR);
    // No start of image, and a length below 2.
    locate({0x00, 0x01, 0x02}, &r);
    EXPECT_EQ(r, FENKJ_STATUS_ERROR);
    locate(JpegBuilder().soi().raw({0xFF, 0xFE, 0x00, 0x01}).bytes, &r);
    EXPECT_EQ(r, FENKJ_STATUS_ERROR);
}

}  // namespace
