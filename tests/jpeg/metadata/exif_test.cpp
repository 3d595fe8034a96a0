// The EXIF, TIFF and GPS reader: fixtures tagged by exiftool compared field by field
// with exiftool's own reading of them, and hand-made TIFF data for the type, count
// and bounds rules.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/tiff_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

using namespace kavro_jpeg_test;

namespace {

// KAVRO_SOURCE_DIR is supplied by the build as a string literal, so the fixtures are found
// whatever directory the test is run from.
std::string fixture(const std::string& name) { return std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name; }

// The flat object of `exiftool -j`: key -> value text (strings unquoted).
std::map<std::string, std::string> readExiftoolJson(const std::string& path) {
    std::vector<uint8_t> raw = readAll(path);
    std::string text(raw.begin(), raw.end());
    std::map<std::string, std::string> out;
    size_t i = 0;
    // The cast matters because std::isspace has undefined behaviour for a negative char, which a
    // non-ASCII byte in the text could be.
    auto skipSpace = [&] { while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i; };
    // Expects i on the opening quote and leaves it just past the closing one. A backslash is
    // dropped and the character after it taken literally, so \" becomes a plain quote, but \n
    // becomes the letter n.
    auto readString = [&] {
        std::string s;
        ++i;  // opening quote
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            s += text[i++];
        }
        ++i;
        return s;
    };
    while (i < text.size()) {
        skipSpace();
        if (i < text.size() && text[i] == '"') {
            std::string key = readString();
            skipSpace();
            if (i < text.size() && text[i] == ':') {
                ++i;
                skipSpace();
                std::string value;
                // After a colon at the very end of the text, i equals size(); std::string yields a
                // null character there, so the value simply stays empty.
                if (text[i] == '"') {
                    value = readString();
                } else {
                    while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '}') value += text[i++];
                }
                // If a key occurs twice, the later value replaces the earlier one.
                out[key] = value;
            }
        } else {
            // Brackets, braces and commas are stepped over one at a time. This keeps the loop
            // moving and lets the array around the object be ignored.
            ++i;
        }
    }
    return out;
}

// Throws when the key is missing or its text does not start with a number, so callers test for the
// key first unless it must be there.
double number(const std::map<std::string, std::string>& j, const std::string& key) { return std::stod(j.at(key)); }

// A zero denominator marks a field that was not stored. Mapping it to 0 avoids the division and
// fits expectNumber, which wants 0 when exiftool lists no value.
double ratio(const ExifRational& r) { return r.den ? static_cast<double>(r.num) / r.den : 0; }
double ratio(const ExifSRational& r) { return r.den ? static_cast<double>(r.num) / r.den : 0; }
// Degrees, minutes and seconds become decimal degrees: 48/1, 30/1, 0/1 gives 48 + 0.5 + 0 = 48.5.
// No sign is applied for the hemisphere; the reference letters are compared separately.
double degrees(const ExifRational v[3]) { return ratio(v[0]) + ratio(v[1]) / 60 + ratio(v[2]) / 3600; }

// A tag exiftool does not list must be a null pointer here, not an empty string. The ASSERT leaves
// this helper alone, so the caller goes on to its next field.
void expectString(const std::map<std::string, std::string>& j, const std::string& key, const char* ours) {
    if (j.count(key) == 0) {
        EXPECT_EQ(ours, nullptr) << key;
        return;
    }
    ASSERT_NE(ours, nullptr) << key;
    EXPECT_EQ(std::string(ours), j.at(key)) << key;
}

// An absent key requires our value to be 0, the unset value, so a stored 0 and a missing field
// look the same here. The default tolerance of 0 demands an exact match for integers; ratios pass
// 1e-9 because the JSON holds rounded decimals.
void expectNumber(const std::map<std::string, std::string>& j, const std::string& key, double ours, double tolerance = 0) {
    if (j.count(key) == 0) {
        EXPECT_EQ(ours, 0) << key;
        return;
    }
    EXPECT_NEAR(ours, number(j, key), tolerance) << key;
}

// Compares every field the reader takes with exiftool's values.
void expectMatchesExiftool(const ExifInfo* e, const std::map<std::string, std::string>& j) {
    expectString(j, "IFD0:Make", e->make);
    expectString(j, "IFD0:Model", e->model);
    expectString(j, "IFD0:Software", e->software);
    expectString(j, "IFD0:Copyright", e->copyright);
    expectNumber(j, "IFD0:Orientation", e->orientation);
    expectNumber(j, "IFD0:XResolution", ratio(e->xResolution), 1e-9);
    expectNumber(j, "IFD0:YResolution", ratio(e->yResolution), 1e-9);
    expectNumber(j, "IFD0:ResolutionUnit", e->resolutionUnit);
    expectNumber(j, "IFD0:YCbCrPositioning", e->ycbcrPositioning);
    expectNumber(j, "ExifIFD:ExposureTime", ratio(e->exposureTime), 1e-9);
    expectNumber(j, "ExifIFD:FNumber", ratio(e->fNumber), 1e-9);
    expectNumber(j, "ExifIFD:ISO", e->isoSpeed);
    expectNumber(j, "ExifIFD:Flash", e->flash);
    expectNumber(j, "ExifIFD:ColorSpace", e->colorSpace);
    expectNumber(j, "ExifIFD:ExifImageWidth", e->pixelXDimension);
    expectNumber(j, "ExifIFD:ExifImageHeight", e->pixelYDimension);
    expectNumber(j, "ExifIFD:ExposureMode", e->exposureMode);
    expectNumber(j, "ExifIFD:WhiteBalance", e->whiteBalance);
    expectNumber(j, "ExifIFD:DigitalZoomRatio", ratio(e->digitalZoomRatio), 1e-9);
    expectNumber(j, "ExifIFD:FocalLength", ratio(e->focalLength), 1e-9);
    expectNumber(j, "ExifIFD:ExposureCompensation", ratio(e->exposureBias), 1e-9);
    // A stored 7/1 means 2^-7 = 0.0078125 seconds, the form the JSON value is in. The check is
    // skipped without the key, since an unset ratio of 0 would turn into an exposure of 1 and not
    // the 0 expectNumber wants.
    if (j.count("ExifIFD:ShutterSpeedValue")) {  // APEX: exposure = 2^-value
        EXPECT_NEAR(std::pow(2.0, -ratio(e->shutterSpeed)), number(j, "ExifIFD:ShutterSpeedValue"), 1e-9);
    }
    expectString(j, "ExifIFD:DateTimeOriginal", e->dateTimeOriginal);
    expectString(j, "ExifIFD:CreateDate", e->dateTimeDigitized);
    if (j.count("ExifIFD:ExifVersion")) {
        ASSERT_NE(e->exifVersion, nullptr);
        // The version is four characters with no terminator to rely on, so the length is given
        // explicitly.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->exifVersion), 4), j.at("ExifIFD:ExifVersion"));
    }
    // The GPS version tag stands for the whole GPS directory: without it the reader must not have
    // created a GPS record, and there is nothing further to compare.
    if (j.count("GPS:GPSVersionID") == 0) {
        EXPECT_EQ(e->gps, nullptr);
        return;
    }
    ASSERT_NE(e->gps, nullptr);
    const GpsInfo* g = e->gps;
    std::ostringstream version;
    // The casts print the bytes as numbers; a uint8_t would be streamed as a character. Bytes 2,
    // 3, 0, 0 become "2 3 0 0".
    version << int(g->versionId[0]) << " " << int(g->versionId[1]) << " " << int(g->versionId[2]) << " "
            << int(g->versionId[3]);
    EXPECT_EQ(version.str(), j.at("GPS:GPSVersionID"));
    if (j.count("GPS:GPSLatitudeRef")) {
        EXPECT_EQ(std::string(1, g->latitudeRef[0]), j.at("GPS:GPSLatitudeRef"));
    }
    if (j.count("GPS:GPSLongitudeRef")) {
        EXPECT_EQ(std::string(1, g->longitudeRef[0]), j.at("GPS:GPSLongitudeRef"));
    }
    expectNumber(j, "GPS:GPSLatitude", degrees(g->latitude), 1e-9);
    expectNumber(j, "GPS:GPSLongitude", degrees(g->longitude), 1e-9);
    expectNumber(j, "GPS:GPSAltitudeRef", g->altitudeRef);
    expectNumber(j, "GPS:GPSAltitude", ratio(g->altitude), 1e-9);
    if (j.count("GPS:GPSTimeStamp")) {
        char t[48];
        // Each part is a rational cut down to a whole number, so 9/1, 5/1, 7/1 becomes "09:05:07"
        // and any fraction of a second is lost.
        std::snprintf(t, sizeof(t), "%02d:%02d:%02d", int(ratio(g->timeStamp[0])), int(ratio(g->timeStamp[1])),
                      int(ratio(g->timeStamp[2])));
        EXPECT_EQ(std::string(t), j.at("GPS:GPSTimeStamp"));
    }
    expectString(j, "GPS:GPSMapDatum", g->mapDatum);
    if (j.count("GPS:GPSProcessingMethod")) {
        // The field starts with its 8-byte character code ("ASCII\0\0\0").
        ASSERT_GE(g->processingMethodLength, 8u);
        // The length check above must come first, or the subtraction would go below zero. A field
        // of 11 bytes leaves 3 characters of text.
        std::string text(reinterpret_cast<const char*>(g->processingMethod) + 8, g->processingMethodLength - 8);
        EXPECT_EQ(text, j.at("GPS:GPSProcessingMethod"));
    }
    if (j.count("GPS:GPSDateStamp")) {
        EXPECT_EQ(std::string(g->dateStamp), j.at("GPS:GPSDateStamp"));
    }
}

// Each name stands for a pair: the .jpg that is read and the .json holding exiftool's values for
// it.
const char* kFixtures[] = {"exif_intel", "exif_motorola", "exif_plain"};

// Runs each fixture through three entry points: the stream reader that also loads the thumbnail,
// the buffer reader, and the scan that leaves the thumbnail bytes out.
TEST(ExifReader, FixturesReadAsExiftoolReadsThem) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readAll(fixture(std::string(name) + ".jpg"));
        ASSERT_FALSE(bytes.empty());
        auto json = readExiftoolJson(fixture(std::string(name) + ".json"));
        auto in = Input::memory(bytes);
        ExifInfo* e = FENKJ_CreatExifInfo(in->ctx);
        ASSERT_NE(e, nullptr);
        expectMatchesExiftool(e, json);
        const ThumbnailInfo& t = e->thumbnail;
        // For the stream reader the thumbnail offset counts from the start of the file, which is
        // why it can index straight into bytes below.
        if (json.count("IFD1:ThumbnailOffset")) {
            uint32_t offset = static_cast<uint32_t>(number(json, "IFD1:ThumbnailOffset"));
            uint32_t length = static_cast<uint32_t>(number(json, "IFD1:ThumbnailLength"));
            EXPECT_EQ(t.found, 1u);
            EXPECT_EQ(t.kind, 6u);
            EXPECT_EQ(t.offset, offset);
            EXPECT_EQ(t.size, length);
            EXPECT_EQ(t.width, 24u);  // from the thumbnail's own frame header
            EXPECT_EQ(t.height, 16u);
            EXPECT_NEAR(static_cast<double>(t.xResolutionNum) / t.xResolutionDen, number(json, "IFD1:XResolution"), 1e-9);
            ASSERT_NE(t.data, nullptr);
            EXPECT_EQ(std::memcmp(t.data, bytes.data() + offset, length), 0);
        } else {
            EXPECT_EQ(t.found, 0u);
            EXPECT_EQ(t.data, nullptr);
        }
        // The reference t points into this record, so it must not be used after this call.
        EXPECT_EQ(FENKJ_DestroyExifInfo(e), 1);

        // The same segment handed over as bytes: offsets within them, no thumbnail loaded.
        size_t app1 = 0;
        while (app1 + 1 < bytes.size() && !(bytes[app1] == 0xFF && bytes[app1 + 1] == 0xE1)) ++app1;
        // The buffer starts at the APP1 marker itself and runs to the end of the file, so it may
        // be longer than the segment; the reader has to go by the segment's own length.
        ExifInfo* fromBuffer = FENKJ_CreatExifInfoUseExifBuffer(bytes.data() + app1, static_cast<int32_t>(bytes.size() - app1));
        ASSERT_NE(fromBuffer, nullptr);
        expectMatchesExiftool(fromBuffer, json);
        if (json.count("IFD1:ThumbnailOffset")) {
            // Here the offset counts from the start of the buffer. With the marker at file offset
            // 20, a reported 300 would mean file offset 320.
            EXPECT_EQ(fromBuffer->thumbnail.offset + app1, static_cast<size_t>(number(json, "IFD1:ThumbnailOffset")));
        }
        EXPECT_EQ(fromBuffer->thumbnail.data, nullptr);
        FENKJ_DestroyExifInfo(fromBuffer);

        // The scan without thumbnail bytes.
        auto in2 = Input::memory(bytes);
        // Zeroed first, so pointers the scan does not fill are null when they are checked and
        // later released.
        ExifInfo tiff{};
        EXPECT_EQ(FENKJ_GetTiffInfo(&in2->sb, &tiff), 1);
        EXPECT_EQ(tiff.thumbnail.data, nullptr);
        // The destroy call takes a heap record, so the stack copy is moved into one. The copy is
        // shallow: owned now holds the strings, and tiff must not be released as well.
        ExifInfo* owned = static_cast<ExifInfo*>(KAVROFENK_OsMalloc(sizeof(ExifInfo)));
        *owned = tiff;
        FENKJ_DestroyExifInfo(owned);
    }
}

// Checks that the header parser reports the same thumbnail position as the EXIF reader, though it
// goes through a different entry point and fills a different structure.
TEST(ExifReader, ThumbnailLocatorFindsTheExifThumbnailWhereExiftoolDoes) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        auto json = readExiftoolJson(fixture(std::string(name) + ".json"));
        auto in = Input::memory(readAll(fixture(std::string(name) + ".jpg")));
        FileHeaderInfo info{};
        EXPECT_EQ(FENKJ_ParseFileHeader(&in->sb, 8, &info), FENKJ_STATUS_OK);
        // 48 x 32 is the main image. The embedded thumbnail has a 24 x 16 frame header of its own,
        // so these values show that the outer frame was taken.
        EXPECT_EQ(info.imageWidth, 48);
        EXPECT_EQ(info.imageHeight, 32);
        EXPECT_EQ(info.progressive, 0);
        if (json.count("IFD1:ThumbnailOffset")) {
            EXPECT_EQ(info.thumbnail.found, 1u);
            EXPECT_EQ(info.thumbnail.kind, 6u);
            EXPECT_EQ(info.thumbnail.offset, static_cast<uint32_t>(number(json, "IFD1:ThumbnailOffset")));
            EXPECT_EQ(info.thumbnail.size, static_cast<uint32_t>(number(json, "IFD1:ThumbnailLength")));
        } else {
            EXPECT_EQ(info.thumbnail.found, 0u);
        }
    }
}

// A JPEG with an EXIF segment made of this TIFF data.
std::vector<uint8_t> jpegWithExif(const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    std::vector<uint8_t> seg = exifSegment(tiff);
    out.insert(out.end(), seg.begin(), seg.end());
    std::vector<uint8_t> rest = grayJpegOfBlocks(1, 1, {Block{}});
    // The first two bytes, the generated stream's own start-of-image marker, are skipped because
    // out already begins with one.
    out.insert(out.end(), rest.begin() + 2, rest.end());
    return out;
}

// Wraps the TIFF data in an EXIF segment and reads it through the buffer entry. The caller must
// destroy the result. Tests read its strings after seg is gone, so the record has to keep its own
// copies.
ExifInfo* readTiff(const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> seg = exifSegment(tiff);
    return FENKJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size() + 1));
}

// Writes the same entries in both byte orders; each field must be accepted or ignored by its type
// and count alike in either.
TEST(ExifReader, TypeAndCountRulesDecideWhatIsStored) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le);
        TiffWriter w(le);
        int ifd0 = w.directory();
        w.entry(ifd0, 274, 4, 1, w.u32(6));                 // orientation as LONG: ignored
        w.entry(ifd0, 296, 3, 2, w.u16(2));                 // two SHORTs: never read
        w.entry(ifd0, 271, 2, 4, TiffWriter::ascii("abc"));  // inline ASCII
        // Six bytes do not fit the entry's four-byte value field, so this copy is stored elsewhere
        // and reached by offset, unlike the inline one it replaces.
        w.entry(ifd0, 271, 2, 6, TiffWriter::ascii("again"));  // a second copy replaces the first
        w.entry(ifd0, 305, 2, 0, {});                        // empty string
        int exif = w.directory();
        w.pointer(ifd0, 34665, exif);
        w.entry(exif, 36867, 2, 19, TiffWriter::ascii("2024:01:02 03:04:0"));   // count 19: ignored
        w.entry(exif, 36868, 2, 20, TiffWriter::ascii("2024:01:02 03:04:05"));  // count 20: stored
        w.entry(exif, 36864, 7, 4, {'0', '2', '3', '2'});
        // 70000 is above 65535, the largest SHORT, so a reader that took this field as 16 bits
        // would fail the check below.
        w.entry(exif, 40962, 4, 1, w.u32(70000));  // LONG allowed
        w.entry(exif, 40963, 3, 1, w.u16(500));    // SHORT allowed
        w.entry(exif, 33434, 5, 2, w.rational(1, 2));  // two RATIONALs: ignored
        ExifInfo* e = readTiff(w.bytes());
        ASSERT_NE(e, nullptr);
        // Ignored entries leave their fields at zero, the same as if the tag were absent.
        EXPECT_EQ(e->orientation, 0u);
        EXPECT_EQ(e->resolutionUnit, 0u);
        EXPECT_STREQ(e->make, "again");
        // An ASCII entry with count 0 is still a present field: it gives a non-null pointer, while
        // a missing or refused string stays null.
        ASSERT_NE(e->software, nullptr);
        EXPECT_STREQ(e->software, "");
        EXPECT_EQ(e->dateTimeOriginal, nullptr);
        ASSERT_NE(e->dateTimeDigitized, nullptr);
        EXPECT_EQ(std::strlen(e->dateTimeDigitized), 19u);
        // The 20 counted bytes are 19 characters plus the terminator at index 19.
        EXPECT_EQ(e->dateTimeDigitized[19], 0);
        ASSERT_NE(e->exifVersion, nullptr);
        EXPECT_EQ(std::memcmp(e->exifVersion, "0232", 4), 0);
        EXPECT_EQ(e->pixelXDimension, 70000u);
        EXPECT_EQ(e->pixelYDimension, 500u);
        EXPECT_EQ(e->exposureTime.den, 0u);
        FENKJ_DestroyExifInfo(e);
    }
}

// An Exif sub-IFD whose next link is not 0 ends IFD0: no field after it, no IFD1.
TEST(ExifReader, SubDirectoryWithANextLinkEndsIfd0) {
    TiffWriter w(true);
    int ifd0 = w.directory(), exif = w.directory(), ifd1 = w.directory();
    // Order matters in this directory: orientation comes before the Exif pointer and is kept,
    // while the make entry after it is dropped.
    w.entry(ifd0, 274, 3, 1, w.u16(8));
    w.pointer(ifd0, 34665, exif);
    w.entry(ifd0, 271, 2, 4, TiffWriter::ascii("abc"));
    w.entry(exif, 34855, 3, 1, w.u16(100));
    w.link(exif, ifd1);
    // IFD0 has a valid link of its own to ifd1, so a thumbnail count of 0 shows that the reader
    // stopped before following it.
    w.link(ifd0, ifd1);
    w.entry(ifd1, 514, 4, 1, w.u32(10));
    ExifInfo* e = readTiff(w.bytes());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->orientation, 8u);
    EXPECT_EQ(e->isoSpeed, 100u);
    EXPECT_EQ(e->make, nullptr);
    EXPECT_EQ(e->thumbnail.found, 0u);
    FENKJ_DestroyExifInfo(e);
}

// Offsets and counts from the data are checked in 64 bits: values that would wrap
// a 32-bit sum are refused, and nothing outside the data is read.
TEST(ExifReader, OffsetsAndCountsNeverLeaveTheData) {
    TiffWriter w(true);
    int ifd0 = w.directory(), gps = w.directory();
    // 0xFFFFFFF0 + 0x20 is 0x100000010; cut to 32 bits it would be 0x10 and seem to lie inside the
    // data.
    w.rawEntry(ifd0, 271, 2, 0x20, 0xFFFFFFF0u);           // offset + size wraps 32 bits
    w.rawEntry(ifd0, 282, 5, 1, 0xFFFFFFFCu);
    // 0x80000001 values of 2 bytes make 0x100000002 bytes, which a 32-bit product would shrink to
    // a harmless-looking 2.
    w.rawEntry(ifd0, 258, 3, 0x80000001u, 8);              // count x 2 beyond 32 bits
    w.rawEntry(ifd0, 305, 2, 0xFFFFFFFFu, 8);
    w.rawEntry(ifd0, 34665, 4, 1, 0xFFFFFFF0u);            // a sub-IFD far outside
    w.pointer(ifd0, 34853, gps);
    w.pointer(ifd0, 34853, gps);                           // a second GPS pointer reuses the record
    w.entry(gps, 18, 2, 7, TiffWriter::ascii("WGS-84"));
    w.entry(gps, 18, 2, 7, TiffWriter::ascii("WGS-85"));   // duplicate tags do not leak
    // 0xFFFFFFF8 + 16 would wrap to 8 in 32 bits, so this count must be refused too.
    w.rawEntry(gps, 27, 7, 0xFFFFFFF8u, 16);
    w.rawEntry(ifd0, 0, 13, 1, 0);                         // type 13: not a field
    ExifInfo* e = readTiff(w.bytes());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->make, nullptr);
    EXPECT_EQ(e->xResolution.den, 0u);
    EXPECT_EQ(e->bitsPerSample[0], 0u);
    EXPECT_EQ(e->software, nullptr);
    // The unreadable Exif pointer earlier in IFD0 did not end the directory: the GPS pointers
    // after it were still followed.
    ASSERT_NE(e->gps, nullptr);
    EXPECT_STREQ(e->gps->mapDatum, "WGS-85");
    EXPECT_EQ(e->gps->processingMethod, nullptr);
    FENKJ_DestroyExifInfo(e);

    // Directory counts and links outside the data.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
    // The header is valid and IFD0 starts inside the data, but its count claims 65535 entries of
    // 12 bytes and none follow.
    e = readTiff(tiff);
    ASSERT_NE(e, nullptr);  // IFD0 unreadable: no fields, no thumbnail
    EXPECT_EQ(e->thumbnail.found, 0u);
    FENKJ_DestroyExifInfo(e);
    // A mixed byte-order mark fails the header check, which gives no record at all rather than an
    // empty one.
    std::vector<uint8_t> badHeader = {'I', 'M', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(readTiff(badHeader), nullptr);
    // The big-endian offset 9 points beyond these 8 bytes. Unlike an IFD0 that starts inside the
    // data but cannot be read, this also gives no record.
    std::vector<uint8_t> ifdPastEnd = {'M', 'M', 0, 42, 0, 0, 0, 9};
    EXPECT_EQ(readTiff(ifdPastEnd), nullptr);
}

TEST(ExifReader, SegmentChecksOfTheBufferEntry) {
    // The length 8 covers its own two bytes and the six-byte signature, leaving no room for a TIFF
    // header.
    std::vector<uint8_t> signatureOnly = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0, 0};
    EXPECT_EQ(FENKJ_CreatExifInfoUseExifBuffer(signatureOnly.data(), 11), nullptr);
    // The smallest complete TIFF here: an 8-byte header, an entry count of 0 and a next link of 0.
    // It yields a record although it has no fields.
    std::vector<uint8_t> seg = exifSegment({'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(FENKJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size() - 1)), nullptr);  // cut short
    ExifInfo* e = FENKJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size() + 1));
    EXPECT_NE(e, nullptr);
    FENKJ_DestroyExifInfo(e);
    // Index 4 is the first signature letter, after two marker bytes and two length bytes.
    seg[4] = 'X';
    EXPECT_EQ(FENKJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size() + 1)), nullptr);
    EXPECT_EQ(FENKJ_CreatExifInfoUseExifBuffer(nullptr, 100), nullptr);
    EXPECT_EQ(FENKJ_DestroyExifInfo(nullptr), 0);
    EXPECT_EQ(FENKJ_DecodeUncompressThumbnail(), 1);
}

// The thumbnail's size must lie inside its segment before anything is allocated.
TEST(ExifReader, ThumbnailOutsideItsSegmentIsNotLoaded) {
    // 10 fits the 16-byte blob. 100000 exceeds what a JPEG segment can hold, as its length field
    // is 16 bits. 0xFFFFFFF0 would wrap to a small end position once an offset of 16 or more is
    // added.
    for (uint32_t size : {10u, 100000u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(size);
        TiffWriter w(true);
        int ifd0 = w.directory(), ifd1 = w.directory();
        w.link(ifd0, ifd1);
        // The filler is not a JPEG stream, yet the thumbnail counts as found for size 10: the
        // decision rests on position and size, not on the content.
        int thumb = w.blob(std::vector<uint8_t>(16, 0xAB));
        w.blobEntry(ifd1, 513, 4, 1, thumb);
        w.entry(ifd1, 514, 4, 1, w.u32(size));
        std::vector<uint8_t> bytes = jpegWithExif(w.bytes());
        // Goes through the stream reader because the buffer entry does not load thumbnail bytes,
        // so it could not show whether data was allocated.
        auto in = Input::memory(bytes);
        ExifInfo* e = FENKJ_CreatExifInfo(in->ctx);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->thumbnail.found, size <= 16 ? 1u : 0u);
        EXPECT_EQ(e->thumbnail.data != nullptr, size <= 16);
        FENKJ_DestroyExifInfo(e);
    }
}

TEST(ExifReader, StreamWithoutExifGivesNoRecord) {
    auto in = Input::memory(grayJpegOfBlocks(1, 1, {Block{}}));
    EXPECT_EQ(FENKJ_CreatExifInfo(in->ctx), nullptr);
    auto notJpeg = Input::memory({'G', 'I', 'F', '8', '9', 'a'});
    EXPECT_EQ(FENKJ_CreatExifInfo(notJpeg->ctx), nullptr);
    EXPECT_EQ(FENKJ_CreatExifInfo(nullptr), nullptr);
}

TEST(JpegResolution, FrameSizeOfAJpegInMemory) {
    // Three by two blocks of 8 x 8 pixels give the expected 24 x 16.
    std::vector<uint8_t> jpeg = grayJpegOfBlocks(3, 2, std::vector<Block>(6));
    int32_t w = 0, h = 0;
    EXPECT_EQ(FENKJ_GetJPEGResolution(jpeg.data(), static_cast<int32_t>(jpeg.size()), &w, &h), FENKJ_STATUS_OK);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    // This stream reaches its scan without any frame header. The call still reports OK and leaves
    // the width at the preset 7, so callers must set the outputs beforehand to tell whether a size
    // was found.
    std::vector<uint8_t> noFrame = JpegBuilder().soi().dqt(0, 1).sos({{1, 0, 0}}).raw(std::vector<uint8_t>(20, 0)).bytes;
    w = h = 7;
    EXPECT_EQ(FENKJ_GetJPEGResolution(noFrame.data(), static_cast<int32_t>(noFrame.size()), &w, &h), FENKJ_STATUS_OK);
    EXPECT_EQ(w, 7);
    // Streams cut off before the frame size can be read are an error, unlike the complete walk to
    // a scan above.
    for (size_t cut : {size_t{1}, size_t{10}, size_t{25}}) {
        EXPECT_EQ(FENKJ_GetJPEGResolution(jpeg.data(), static_cast<int32_t>(cut), &w, &h), FENKJ_STATUS_ERROR);
    }
}

// The TIFF-container scan finds the embedded JPEG stream, also in a sub-IFD, and
// ends on directories that point back at themselves.
TEST(TiffContainer, EmbeddedJpegOffsetAndSubDirectoryCycles) {
    TiffWriter w(false);
    int ifd0 = w.directory(), sub = w.directory();
    w.pointer(ifd0, 330, sub);
    w.pointer(sub, 330, sub);  // a cycle
    w.pointer(sub, 330, ifd0);
    // This entry follows both looping pointers, so the scan has to come back from them to find it.
    w.entry(sub, 513, 4, 1, w.u32(1234));
    std::vector<uint8_t> tiff = w.bytes();
    auto in = Input::memory(tiff);
    ASSERT_TRUE(FENKJ_CheckBuffer(&in->sb, 8) != 0);
    EXPECT_EQ(FENKJ_ReadTiffInfo(in->ctx, &in->sb, nullptr, static_cast<int32_t>(tiff.size()), 0), 1);
    EXPECT_EQ(in->ctx->jpegOffset, 1234);
    // A limit of 7 bytes is less than the 8-byte TIFF header, so the same data is now refused.
    EXPECT_EQ(FENKJ_ReadTiffInfo(in->ctx, &in->sb, nullptr, 7, 0), 0);
    // Eight bytes are enough for a header, so it is the byte-order mark that makes this one fail.
    std::vector<uint8_t> notTiff = {'X', 'X', 0, 42, 0, 0, 0, 8};
    auto in2 = Input::memory(notTiff);
    EXPECT_EQ(FENKJ_ReadTiffInfo(in2->ctx, &in2->sb, nullptr, 8, 0), 0);
}

}  // namespace
