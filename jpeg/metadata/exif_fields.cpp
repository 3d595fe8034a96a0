// TIFF IFD entries and the IFD0, Exif and GPS directory readers of the EXIF reader.
// Every offset, count and size from the data is checked against the data's length in
// 64-bit arithmetic before anything is read.
#include "jpeg/common/byte_order.h"
#include "jpeg/metadata/metadata.h"

#include <cstddef>
#include <cstring>

namespace {

using kavro_exif::readU16;
using kavro_exif::readU32;

// Bytes of one value of TIFF types 1..12.
constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Names only for the types that shapeMatches tests; FENKJ_ReadExifField accepts 1 to 12 and
// switches on the raw numbers.
enum Type : uint16_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10
};

// What a tag must be to be stored, and where it goes.
enum class Shape : uint8_t {
    Short1,        // SHORT, 1 -> u32
    ShortOrLong1,  // SHORT or LONG, 1 -> u32
    Rational1,     // RATIONAL, 1 -> ExifRational
    SRational1,    // SRATIONAL, 1 -> ExifSRational
    // A count of 0 also matches and gives an owned empty string, just the terminator.
    AsciiAny,      // ASCII, any count -> owned string
    Ascii20,       // ASCII, 20 -> owned string
    Undefined4,    // UNDEFINED, 4 -> owned 4 bytes
    Short3,        // SHORT, 3 -> 3 x u32
    Byte1,         // BYTE, 1 -> u8
    Byte4,         // BYTE, 4 -> 4 bytes
    Ascii2,        // ASCII, 2 -> 2 bytes
    Rational3,     // RATIONAL, 3 -> 3 x ExifRational
    UndefinedAny,  // UNDEFINED, any -> owned bytes with a length
    Ascii11,       // ASCII, 11 -> 11 bytes, the last set to 0
};

// The offset is applied to a bare byte pointer, so a rule table may only be used with the record
// its offsetof entries name: ExifInfo for the first two tables, GpsInfo for the third.
struct TagRule {
    uint16_t tag;
    Shape shape;
    size_t offset;  // of the field in the target record
    size_t extra;   // UndefinedAny: offset of its length word
};

// The directory pointers 34665 and 34853 have no row here, since FENKJ_Read0thIFDInfo handles them
// before it looks up a rule.
constexpr TagRule kIfd0Rules[] = {
    {258, Shape::Short3, offsetof(ExifInfo, bitsPerSample), 0},
    {259, Shape::Short1, offsetof(ExifInfo, compression), 0},
    {271, Shape::AsciiAny, offsetof(ExifInfo, make), 0},
    {272, Shape::AsciiAny, offsetof(ExifInfo, model), 0},
    {274, Shape::Short1, offsetof(ExifInfo, orientation), 0},
    {282, Shape::Rational1, offsetof(ExifInfo, xResolution), 0},
    {283, Shape::Rational1, offsetof(ExifInfo, yResolution), 0},
    {296, Shape::Short1, offsetof(ExifInfo, resolutionUnit), 0},
    {305, Shape::AsciiAny, offsetof(ExifInfo, software), 0},
    {531, Shape::Short1, offsetof(ExifInfo, ycbcrPositioning), 0},
    {33432, Shape::AsciiAny, offsetof(ExifInfo, copyright), 0},
};

constexpr TagRule kExifRules[] = {
    {33434, Shape::Rational1, offsetof(ExifInfo, exposureTime), 0},
    {36864, Shape::Undefined4, offsetof(ExifInfo, exifVersion), 0},
    {36867, Shape::Ascii20, offsetof(ExifInfo, dateTimeOriginal), 0},
    {36868, Shape::Ascii20, offsetof(ExifInfo, dateTimeDigitized), 0},
    {37385, Shape::Short1, offsetof(ExifInfo, flash), 0},
    {40961, Shape::Short1, offsetof(ExifInfo, colorSpace), 0},
    {40962, Shape::ShortOrLong1, offsetof(ExifInfo, pixelXDimension), 0},
    {40963, Shape::ShortOrLong1, offsetof(ExifInfo, pixelYDimension), 0},
    {41986, Shape::Short1, offsetof(ExifInfo, exposureMode), 0},
    {41987, Shape::Short1, offsetof(ExifInfo, whiteBalance), 0},
    {41988, Shape::Rational1, offsetof(ExifInfo, digitalZoomRatio), 0},
    {37386, Shape::Rational1, offsetof(ExifInfo, focalLength), 0},
    {34855, Shape::Short1, offsetof(ExifInfo, isoSpeed), 0},
    {37380, Shape::SRational1, offsetof(ExifInfo, exposureBias), 0},
    {33437, Shape::Rational1, offsetof(ExifInfo, fNumber), 0},
    {37377, Shape::SRational1, offsetof(ExifInfo, shutterSpeed), 0},
};

// A separate table is needed because GPS tags are numbered from 0 and have meaning only inside
// their own directory.
constexpr TagRule kGpsRules[] = {
    {0, Shape::Byte4, offsetof(GpsInfo, versionId), 0},
    {1, Shape::Ascii2, offsetof(GpsInfo, latitudeRef), 0},
    {2, Shape::Rational3, offsetof(GpsInfo, latitude), 0},
    {3, Shape::Ascii2, offsetof(GpsInfo, longitudeRef), 0},
    {4, Shape::Rational3, offsetof(GpsInfo, longitude), 0},
    {5, Shape::Byte1, offsetof(GpsInfo, altitudeRef), 0},
    {6, Shape::Rational1, offsetof(GpsInfo, altitude), 0},
    {7, Shape::Rational3, offsetof(GpsInfo, timeStamp), 0},
    {18, Shape::AsciiAny, offsetof(GpsInfo, mapDatum), 0},
    {27, Shape::UndefinedAny, offsetof(GpsInfo, processingMethod),
     offsetof(GpsInfo, processingMethodLength)},
    {29, Shape::Ascii11, offsetof(GpsInfo, dateStamp), 0},
};

// This test is what makes the fixed-size copies in storeField stay in bounds: FENKJ_ReadExifField
// has checked count times type size, and the count is pinned here. For Rational3, 3 x 8 = 24 bytes
// were checked and storeRationals reads 6 words of 4. An entry that does not match is skipped, not
// treated as an error.
bool shapeMatches(Shape shape, const ExifField& f) {
    switch (shape) {
        case Shape::Short1: return f.type == kShort && f.count == 1;
        case Shape::ShortOrLong1: return (f.type == kShort || f.type == kLong) && f.count == 1;
        case Shape::Rational1: return f.type == kRational && f.count == 1;
        case Shape::SRational1: return f.type == kSRational && f.count == 1;
        case Shape::AsciiAny: return f.type == kAscii;
        case Shape::Ascii20: return f.type == kAscii && f.count == 20;
        case Shape::Undefined4: return f.type == kUndefined && f.count == 4;
        case Shape::Short3: return f.type == kShort && f.count == 3;
        case Shape::Byte1: return f.type == kByte && f.count == 1;
        case Shape::Byte4: return f.type == kByte && f.count == 4;
        case Shape::Ascii2: return f.type == kAscii && f.count == 2;
        case Shape::Rational3: return f.type == kRational && f.count == 3;
        case Shape::UndefinedAny: return f.type == kUndefined;
        case Shape::Ascii11: return f.type == kAscii && f.count == 11;
    }
    return false;
}

// Replaces an owned block (a repeated tag frees the earlier copy); false when the
// allocation fails.
bool storeOwned(void* fieldAddress, const uint8_t* source, uint32_t count, bool terminate) {
    // The extra byte is requested with or without a terminator, so copy[count] is inside the block
    // and a count of 0 still asks for one byte.
    uint8_t* copy = static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(count) + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, source, count);
    if (terminate) copy[count] = 0;
    uint8_t* old;
    // The field must hold null or an earlier copy, so the record has to be zeroed before its first
    // directory is read. The old block is released only after the new one is filled; a failed
    // allocation leaves the field as it was.
    std::memcpy(&old, fieldAddress, sizeof(old));
    KAVROFENK_OsFree(old);
    std::memcpy(fieldAddress, &copy, sizeof(copy));
    return true;
}

// Each rational is two 32-bit words, so n = 3 copies 6 words. The bits are moved unchanged, which
// lets signed rationals share this path, and a zero denominator is stored as it is.
void storeRationals(uint8_t* field, const uint8_t* data, uint32_t position, int le, int n) {
    for (int i = 0; i < 2 * n; ++i) {
        uint32_t word = readU32(data + position + 4u * static_cast<uint32_t>(i), le);
        std::memcpy(field + 4 * i, &word, 4);
    }
}

// Stores one entry that matched its rule; false only on an allocation failure.
bool storeField(const TagRule& rule, uint8_t* target, const uint8_t* data, const ExifField& f, int le) {
    uint8_t* field = target + rule.offset;
    // For Short1 and ShortOrLong1 f.value is the number itself, not a position, so `at` must not
    // be read in those cases.
    const uint8_t* at = data + f.value;  // the field's data (inline or at its offset)
    switch (rule.shape) {
        case Shape::Short1:
        case Shape::ShortOrLong1: std::memcpy(field, &f.value, 4); return true;
        case Shape::Rational1:
        case Shape::SRational1: storeRationals(field, data, f.value, le, 1); return true;
        case Shape::Rational3: storeRationals(field, data, f.value, le, 3); return true;
        case Shape::Short3:
            // Three SHORTs take 6 bytes and never fit inline, so `at` points at the offset data;
            // each value is widened, filling 12 bytes of the record.
            for (int i = 0; i < 3; ++i) {
                uint32_t v = readU16(at + 2 * i, le);
                std::memcpy(field + 4 * i, &v, 4);
            }
            return true;
        case Shape::AsciiAny:
        // The added terminator ends the string even when the data has none: a count of 20 gives a
        // block of 21 bytes.
        case Shape::Ascii20: return storeOwned(field, at, f.count, true);
        case Shape::Undefined4: return storeOwned(field, at, 4, false);
        case Shape::UndefinedAny:
            // The length is written only once the copy is in place, so a failed allocation cannot
            // leave a new length beside the old block.
            if (!storeOwned(field, at, f.count, false)) return false;
            std::memcpy(target + rule.extra, &f.count, 4);
            return true;
        case Shape::Byte1: field[0] = at[0]; return true;
        case Shape::Byte4: std::memcpy(field, at, 4); return true;
        case Shape::Ascii2: std::memcpy(field, at, 2); return true;
        case Shape::Ascii11:
            std::memcpy(field, at, 11);
            field[10] = 0;
            return true;
    }
    return true;
}

// Null means the tag is not stored. The array size is deduced, so a new row needs no other change.
template <size_t N>
const TagRule* findRule(const TagRule (&rules)[N], uint16_t tag) {
    for (const TagRule& r : rules)
        if (r.tag == tag) return &r;
    return nullptr;
}

// Walks one directory. `visit` sees every usable entry and returns false to end the
// directory with 0. The result is the next-IFD link when it lies inside the data.
template <class Visit>
uint32_t walkDirectory(const uint8_t* data, uint32_t ifd, uint32_t limit, int le, Visit visit) {
    // The sum is widened first: in 32 bits an ifd of 0xFFFFFFFF plus 2 would wrap to 1 and pass.
    if (static_cast<uint64_t>(ifd) + 2 > limit) return 0;
    uint32_t n = readU16(data + ifd, le);
    // The whole entry table must fit before any entry is visited. With ifd 8 and 3 entries, 8 + 2
    // + 36 = 46 must not exceed limit. This also keeps the 32-bit position computed in the loop
    // from wrapping.
    if (static_cast<uint64_t>(ifd) + 2 + 12ull * n > limit) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        ExifField f;
        // An unusable entry costs only itself; the walk goes on with the next one.
        if (!FENKJ_ReadExifField(data, ifd + 2 + 12 * i, limit, le, &f)) continue;
        if (!visit(f)) return 0;
    }
    // The link follows the last entry. If its 4 bytes are cut off the result is 0, but the fields
    // already stored stay in the record.
    uint64_t link = static_cast<uint64_t>(ifd) + 2 + 12ull * n;
    if (link + 4 > limit) return 0;
    uint32_t next = readU32(data + link, le);
    return next < limit ? next : 0;
}

// Unknown tags and mismatched shapes return true to keep the walk going; only a failed allocation
// in storeField stops it.
template <size_t N>
uint32_t readDirectory(const uint8_t* data, uint32_t ifd, uint32_t limit, int le, void* target,
                       const TagRule (&rules)[N]) {
    return walkDirectory(data, ifd, limit, le, [&](const ExifField& f) {
        const TagRule* rule = findRule(rules, f.tag);
        if (rule == nullptr || !shapeMatches(rule->shape, f)) return true;
        return storeField(*rule, static_cast<uint8_t*>(target), data, f, le);
    });
}

}  // namespace

extern "C" {

// Decodes one 12-byte entry and returns 1 if it is usable. The meaning of entry->value depends on
// type and count: the number itself for a single SHORT or LONG, otherwise a position in data,
// whether the bytes lie inline or elsewhere.
int FENKJ_ReadExifField(const uint8_t* data, uint32_t position, uint32_t limit, int littleEndian,
                        ExifField* entry) {
    if (static_cast<uint64_t>(position) + 12 > limit) return 0;
    const uint8_t* p = data + position;
    entry->tag = readU16(p, littleEndian);
    entry->type = readU16(p + 2, littleEndian);
    entry->count = readU32(p + 4, littleEndian);
    entry->value = 0;
    entry->byteSize = 0;
    // Must come before the kTypeSize lookup, which has entries only up to 12.
    if (entry->type < 1 || entry->type > 12) return 0;
    uint64_t size = static_cast<uint64_t>(entry->count) * kTypeSize[entry->type];
    entry->byteSize = static_cast<uint32_t>(size);
    uint32_t offset = readU32(p + 8, littleEndian);
    // Tests the 64-bit size, because byteSize keeps only the low 32 bits: 0xFFFFFFFF rationals
    // would need 34359738360 bytes. The sum is 64-bit too, so a large offset cannot wrap.
    auto inside = [&]() { return size <= 0xFFFFFFFFu && offset + size <= limit; };
    switch (entry->type) {
        case 1: case 2: case 6: case 7:
            // Up to four one-byte values sit in the entry's last field. Giving their position lets
            // callers read them like offset data: an entry at 10 yields 18, covering bytes 18 to
            // 21.
            if (entry->count < 5) {
                entry->value = position + 8;
                return 1;
            }
            entry->value = offset;
            return inside() ? 1 : 0;
        case 3: case 8:
            if (entry->count == 1) {
                // Read as 16 bits from the start of the field, not taken from offset: big-endian
                // bytes 00 06 00 00 give 6 here, but 393216 as a 32-bit word.
                entry->value = readU16(p + 8, littleEndian);
                return 1;
            }
            // Two SHORTs fill the field inline, so it is not an offset to check; no rule takes
            // such a pair.
            if (entry->count == 2) return 0;
            entry->value = offset;
            return inside() ? 1 : 0;
        case 4: case 9: case 11:
            if (entry->count == 1) {
                entry->value = offset;
                return 1;
            }
            entry->value = offset;
            return inside() ? 1 : 0;
        // Types 5, 10 and 12 have 8-byte values, which never fit in the 4-byte field.
        default:
            entry->value = offset;
            return inside() ? 1 : 0;
    }
}

uint32_t FENKJ_ReadExifIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                               int littleEndian, ExifInfo* record) {
    return readDirectory(tiff, ifdOffset, limit, littleEndian, record, kExifRules);
}

uint32_t FENKJ_ReadGpsIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                              int littleEndian, GpsInfo* record) {
    return readDirectory(tiff, ifdOffset, limit, littleEndian, record, kGpsRules);
}

// IFD0, following the Exif and GPS pointers. A sub-directory with a non-zero next
// link ends IFD0 with 0, so that no IFD1 is read.
uint32_t FENKJ_Read0thIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                              int littleEndian, ExifInfo* record) {
    // Nesting stops at one level: the Exif and GPS tables have no pointer tags, so offsets in the
    // data cannot make directories recurse. A sub-directory that does not fit in the data also
    // returns 0, and IFD0 then continues.
    return walkDirectory(tiff, ifdOffset, limit, littleEndian, [&](const ExifField& f) {
        if (f.tag == 34665) return FENKJ_ReadExifIFDInfo(tiff, f.value, limit, littleEndian, record) == 0;
        if (f.tag == 34853) {
            // The GPS record is created at the first GPS pointer and reused if the tag repeats.
            // Zeroing it gives storeOwned null pointers to start from.
            if (record->gps == nullptr) {
                record->gps = static_cast<GpsInfo*>(KAVROFENK_OsMalloc(sizeof(GpsInfo)));
                if (record->gps == nullptr) return false;
                std::memset(record->gps, 0, sizeof(GpsInfo));
            }
            return FENKJ_ReadGpsIFDInfo(tiff, f.value, limit, littleEndian, record->gps) == 0;
        }
        const TagRule* rule = findRule(kIfd0Rules, f.tag);
        if (rule == nullptr || !shapeMatches(rule->shape, f)) return true;
        return storeField(*rule, reinterpret_cast<uint8_t*>(record), tiff, f, littleEndian);
    });
}

}  // extern "C"
