// EXIF reader: finds the EXIF APP1 segment of a JPEG input, parses its TIFF structure
// into an ExifInfo (IFD0, the Exif and GPS sub-IFDs, IFD1) and loads the thumbnail.
#include "jpeg/common/byte_order.h"
#include "jpeg/common/stream_reader.h"
#include "jpeg/metadata/metadata.h"

#include <cstring>

using namespace kavro_jpeg;
using kavro_exif::readU16;
using kavro_exif::readU32;

namespace {

// Finds the EXIF data of a JPEG, parses it into a zeroed ExifInfo and optionally copies out the
// thumbnail. Stream input goes through scanForExif, which loads the TIFF part of the first EXIF
// APP1 into a temporary block; a caller that already holds the segment in memory enters through
// FENKJ_CreatExifInfoUseExifBuffer. Both paths meet in FENKJ_ReadExifInfo, which has IFD0 read
// first and then uses the link it returns to read IFD1. Thumbnail offsets are stored as input
// positions, not TIFF offsets. A created record belongs to the caller and is released with
// FENKJ_DestroyExifInfo.
ExifInfo* newRecord() {
    auto* record = static_cast<ExifInfo*>(KAVROFENK_OsMalloc(sizeof(ExifInfo)));
    if (record != nullptr) std::memset(record, 0, sizeof(*record));
    return record;
}

// The IFD1 entries that describe the thumbnail.
void readIfd1(const uint8_t* tiff, uint32_t tiffPosition, uint32_t length, uint32_t ifd1, int le,
              ThumbnailInfo* t) {
    uint32_t m = readU16(tiff + ifd1, le);
    // The sum is done in 64 bits so a large offset cannot wrap. With length 100 and ifd1 60, three
    // entries end at 98 and are read, while four would end at 110 and the directory is dropped.
    if (static_cast<uint64_t>(ifd1) + 2 + 12ull * m > length) return;
    for (uint32_t i = 0; i < m; ++i) {
        ExifField f;
        // An entry that cannot be decoded is passed over, and the ones after it still count.
        if (!FENKJ_ReadExifField(tiff, ifd1 + 2 + 12 * i, length, le, &f)) continue;
        bool shortOrLong1 = (f.type == 3 || f.type == 4) && f.count == 1;
        bool short1 = f.type == 3 && f.count == 1;
        bool long1 = f.type == 4 && f.count == 1;
        bool rational1 = f.type == 5 && f.count == 1;
        switch (f.tag) {
            case 256: if (shortOrLong1) t->width = f.value; break;
            case 257: if (shortOrLong1) t->height = f.value; break;
            case 259: if (short1) t->kind = f.value; break;
            case 262: if (short1) t->format = f.value; break;
            // TIFF offsets become input positions here: with the TIFF header at 12, a value of 500
            // is stored as 512.
            case 273: if (f.type == 3 || f.type == 4) t->offset = tiffPosition + f.value; break;
            // The strip byte count also sets kind to 0, replacing what tag 259 stored earlier; tag
            // 514 sets it to 6 in the same way, so the later entry decides.
            case 279: if (f.type == 3 || f.type == 4) { t->size = f.value; t->kind = 0; } break;
            case 282:
                if (rational1) { t->xResolutionNum = readU32(tiff + f.value, le); t->xResolutionDen = readU32(tiff + f.value + 4, le); }
                break;
            case 283:
                if (rational1) { t->yResolutionNum = readU32(tiff + f.value, le); t->yResolutionDen = readU32(tiff + f.value + 4, le); }
                break;
            case 284: if (short1) t->planar = f.value; break;
            case 513:
                if (long1) {
                    t->offset = tiffPosition + f.value;
                    if (f.value < length) {
                        // The current width and height seed the call, so the values from tags 256
                        // and 257 survive when no frame header is found in the JPEG data.
                        int32_t w = static_cast<int32_t>(t->width), h = static_cast<int32_t>(t->height);
                        FENKJ_GetJPEGResolution(tiff + f.value, static_cast<int32_t>(length - f.value), &w, &h);
                        t->width = static_cast<uint32_t>(w);
                        t->height = static_cast<uint32_t>(h);
                    }
                }
                break;
            case 514: if (long1) { t->size = f.value; t->kind = 6; } break;
            case 4173: if (short1) t->tag104D = f.value; break;
            default: break;
        }
    }
}

// The stream scan for the EXIF segment, shared by the two scan functions.
int scanForExif(StreamBuffer* sb, ExifInfo* record, bool loadThumbnail) {
    uint8_t a, b;
    if (!readByte(sb, &a) || !readByte(sb, &b) || a != 0xFF || b != 0xD8) return 0;
    for (;;) {
        do {
            if (!readByte(sb, &b)) return 0;
        } while (b != 0xFF);
        uint8_t m;
        if (!readByte(sb, &m)) return 0;
        if (m == 0xFF) {
            // Gives the second FF back so that it can start the next marker: in FF FF E1 the E1 is
            // still recognised.
            --sb->readIndex;
            ++sb->available;
            continue;
        }
        // These segments are skipped by their length so that FF bytes in their payload are not
        // taken for markers. After DA only the scan header is skipped; the coded data is then
        // searched byte by byte, and the scan goes on.
        bool bySize = m == 0xC0 || m == 0xC2 || m == 0xC4 || m == 0xDA || m == 0xDB || m == 0xDD ||
                      (m >= 0xE0 && m <= 0xEF && m != 0xE1) || m == 0xFE || m == 0xDC;
        if (bySize) {
            uint32_t length;
            if (!read16(sb, &length) || length < 2 || !skip(sb, length - 2)) return 0;
            continue;
        }
        if (m != 0xE1) continue;
        // Eight bytes cover the length field and the six-byte signature, which are only peeked at
        // until the segment proves to be EXIF.
        if (!need(sb, 8)) return 0;
        const uint8_t* p = peek(sb);
        uint32_t length = (static_cast<uint32_t>(p[0]) << 8) | p[1];
        int64_t remaining = static_cast<int64_t>(sb->io->size) - (position(sb) + 2);
        // At least one byte must follow the segment in the input; a segment that reaches the end
        // or runs past it ends the scan.
        if (length < 8 || static_cast<int64_t>(length) - 2 >= remaining) return 0;
        if (std::memcmp(p + 2, "Exif\0\0", 6) != 0) {
            consume(sb, 2);
            if (!skip(sb, length - 2)) return 0;
            continue;
        }
        // The length counts its own two bytes and the signature, so a length of 264 leaves 256
        // bytes of TIFF data.
        consume(sb, 8);
        uint32_t tiffLength = length - 8;
        uint32_t tiffPosition = static_cast<uint32_t>(position(sb));
        auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(tiffLength ? tiffLength : 1));
        if (block == nullptr) return 0;
        if (!readBytes(sb, block, tiffLength)) {
            KAVROFENK_OsFree(block);
            return 0;
        }
        int result = FENKJ_ReadExifInfo(block, tiffPosition, tiffLength, record);
        ThumbnailInfo* t = &record->thumbnail;
        if (loadThumbnail && t->found) {
            // The thumbnail must lie inside the segment before anything is allocated.
            uint64_t rel = static_cast<uint64_t>(t->offset) - tiffPosition;
            // An offset before the TIFF data makes rel wrap, hence the first test. With 5000 TIFF
            // bytes and rel 500, a size of 4500 just fits and 4501 does not.
            bool inside = t->offset >= tiffPosition && rel + t->size <= tiffLength;
            t->data = inside ? static_cast<uint8_t*>(KAVROFENK_OsMalloc(t->size ? t->size : 1)) : nullptr;
            if (t->data != nullptr) std::memcpy(t->data, block + rel, t->size);
            else t->found = 0;
        }
        KAVROFENK_OsFree(block);
        return result;
    }
}

}  // namespace

extern "C" {

// Returns 1 once the header and the IFD0 offset are valid, even if there is no usable IFD1. The
// record must be zeroed or properly filled beforehand, because its old thumbnail data is freed
// when a new IFD1 is read.
int FENKJ_ReadExifInfo(const uint8_t* tiff, uint32_t tiffPosition, uint32_t length, ExifInfo* record) {
    if (tiff == nullptr || record == nullptr || length < 8) return 0;
    int le;
    if (!kavro_exif::readTiffHeader(tiff, &le)) return 0;
    uint32_t ifd0 = readU32(tiff + 4, le);
    if (ifd0 >= length) return 0;
    uint32_t ifd1 = FENKJ_Read0thIFDInfo(tiff, ifd0, length, le, record);
    if (ifd1 == 0 || ifd1 >= length || length - ifd1 < 2) return 1;
    ThumbnailInfo t;
    std::memset(&t, 0, sizeof(t));
    readIfd1(tiff, tiffPosition, length, ifd1, le, &t);
    // Only the size decides here; whether the offset lies inside the segment is checked later,
    // when scanForExif loads the data.
    t.found = t.size != 0 ? 1 : 0;
    KAVROFENK_OsFree(record->thumbnail.data);
    record->thumbnail = t;
    return 1;
}

int FENKJ_GetExifInfo(StreamBuffer* sb, ExifInfo* record) {
    if (sb == nullptr || record == nullptr) return 0;
    return scanForExif(sb, record, true);
}

// Same scan without the copy: the thumbnail's offset and size are recorded, but its bytes are not
// loaded.
int FENKJ_GetTiffInfo(StreamBuffer* sb, ExifInfo* record) {
    if (sb == nullptr || record == nullptr) return 0;
    return scanForExif(sb, record, false);
}

ExifInfo* FENKJ_CreatExifInfo(DecInfo* decInfo) {
    if (decInfo == nullptr || decInfo->io == nullptr) return nullptr;
    IOStream* io = decInfo->io;
    ExifInfo* record = newRecord();
    if (record == nullptr) return nullptr;
    StreamBuffer sb;
    std::memset(&sb, 0, sizeof(sb));
    sb.io = io;
    sb.total = io->size;
    uint8_t* window = FENKJ_AllocateStreamBuffer(io);
    sb.buffer = window;
    // The order matters: the scan runs only with a window allocated and the stream placed exactly
    // at jpegOffset.
    int ok = window != nullptr && KAVROFENK_Seek_IO(io, decInfo->jpegOffset, 0) == decInfo->jpegOffset &&
             FENKJ_GetExifInfo(&sb, record);
    if (window != nullptr) FENKJ_ReleaseStreamBuffer(io, window);
    if (!ok) {
        FENKJ_DestroyExifInfo(record);
        return nullptr;
    }
    return record;
}

// Takes a buffer that starts at the FF E1 marker. Thumbnail offsets count from bytes[0], and the
// thumbnail bytes are not copied.
ExifInfo* FENKJ_CreatExifInfoUseExifBuffer(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length < 4 || bytes[0] != 0xFF || bytes[1] != 0xE1) return nullptr;
    int32_t segment = (bytes[2] << 8) | bytes[3];
    // The buffer must hold the marker plus the segment, so a segment length of 264 needs 266
    // bytes. The TIFF data then starts at byte 10 and is 256 bytes long.
    if (segment <= 7 || length <= segment + 1 || std::memcmp(bytes + 4, "Exif\0\0", 6) != 0) return nullptr;
    ExifInfo* record = newRecord();
    if (record == nullptr) return nullptr;
    if (!FENKJ_ReadExifInfo(bytes + 10, 10, static_cast<uint32_t>(segment - 8), record)) {
        FENKJ_DestroyExifInfo(record);
        return nullptr;
    }
    return record;
}

int FENKJ_DestroyExifInfo(ExifInfo* record) {
    if (record == nullptr) return 0;
    KAVROFENK_OsFree(record->make);
    KAVROFENK_OsFree(record->model);
    KAVROFENK_OsFree(record->software);
    KAVROFENK_OsFree(record->copyright);
    KAVROFENK_OsFree(record->exifVersion);
    KAVROFENK_OsFree(record->dateTimeOriginal);
    KAVROFENK_OsFree(record->dateTimeDigitized);
    // The GPS strings go before the GpsInfo that points to them, as the record itself goes last.
    if (record->gps != nullptr) {
        KAVROFENK_OsFree(record->gps->mapDatum);
        KAVROFENK_OsFree(record->gps->processingMethod);
        KAVROFENK_OsFree(record->gps);
    }
    KAVROFENK_OsFree(record->thumbnail.data);
    KAVROFENK_OsFree(record);
    return 1;
}

int FENKJ_DecodeUncompressThumbnail(void) { return 1; }

}  // extern "C"
