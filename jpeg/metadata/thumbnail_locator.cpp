// Thumbnail locator: walks the JPEG header up to the first start of scan, takes the
// main image's size and kind from the frame header, and records where an embedded
// thumbnail lies: JFIF or JFXX in APP0, a Photoshop image resource in APP13, or the
// IFD1 of an EXIF APP1. It never decodes or copies thumbnail data.
//
// Each carrier is bounded by its own segment: a carrier whose counts, sizes or
// offsets leave the segment ends itself without a thumbnail, and the walk goes on.
#include "jpeg/common/byte_order.h"
#include "jpeg/common/stream_reader.h"

#include <cstring>

using namespace kavro_jpeg;
using kavro_exif::readU16;
using kavro_exif::readU32;

namespace {

constexpr int kFail = FENKJ_STATUS_ERROR;
constexpr uint32_t kMaxDimension = 50000;

// Bytes of the stream after the next unread one.
int64_t bytesRemaining(const StreamBuffer* sb) {
    return static_cast<int64_t>(sb->io->size) - position(sb);
}

// A whole segment payload read into memory.
struct Payload {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    int32_t start = 0;  // stream position of bytes[0]
    ~Payload() { KAVROFENK_OsFree(bytes); }
};

// Reads the payload of a segment of length L (L - 2 bytes). A payload that cannot
// be held is skipped instead (false with *ok = true).
bool readPayload(StreamBuffer* sb, uint32_t length, Payload* out, bool* ok) {
    out->size = length - 2;
    out->start = position(sb);
    out->bytes = static_cast<uint8_t*>(KAVROFENK_OsMalloc(out->size ? out->size : 1));
    if (out->bytes == nullptr) {
        *ok = skip(sb, out->size);
        return false;
    }
    *ok = readBytes(sb, out->bytes, out->size);
    return *ok;
}

void jfifOrJfxx(StreamBuffer* sb, uint32_t length, ThumbnailInfo* work, FileHeaderInfo* info, bool* ok) {
    uint32_t payload = length - 2;
    *ok = true;
    if (payload < 6 || !need(sb, 6)) {
        *ok = skip(sb, payload);
        return;
    }
    const uint8_t* p = peek(sb);
    if (std::memcmp(p, "JFIF\0", 5) == 0 && length >= 16) {
        // Signature, version, units and densities, then the thumbnail's width and height.
        if (!need(sb, 14)) {
            *ok = false;
            return;
        }
        const uint8_t dims[2] = {peek(sb)[12], peek(sb)[13]};
        consume(sb, 14);
        work->found = 0;
        work->width = dims[0];
        work->height = dims[1];
        uint32_t rest = length - 16;
        if (dims[0] != 0 && dims[1] != 0 && rest == 3u * dims[0] * dims[1]) {
            work->found = 1;
            work->kind = 1;
            work->format = 2;
            work->offset = static_cast<uint32_t>(position(sb));
            work->size = rest;
            info->thumbnail = *work;
        }
        *ok = skip(sb, rest);
        return;
    }
    if (std::memcmp(p, "JFXX\0", 5) == 0 && length >= 8) {
        uint8_t code = p[5];
        consume(sb, 6);
        work->found = 1;
        work->size = length - 8;
        work->offset = static_cast<uint32_t>(position(sb));
        if (code == 0x10) {
            work->kind = 6;
        } else if (code == 0x11) {
            work->kind = 1;
            work->format = 2;
            work->found = work->size == work->width * work->height ? 1 : 0;
        } else if (code == 0x13) {
            work->kind = 1;
            work->format = 2;
            work->found = work->size == 3 * work->width * work->height ? 1 : 0;
        }
        info->thumbnail = *work;
        *ok = skip(sb, length - 8);
        return;
    }
    *ok = skip(sb, payload);
}

// Photoshop image resources ("8BIM" blocks) after the 14-byte signature.
void photoshop(const Payload& seg, ThumbnailInfo* work, FileHeaderInfo* info) {
    const uint8_t* b = seg.bytes;
    uint64_t pos = 14, end = seg.size;
    while (pos + 4 <= end && std::memcmp(b + pos, "8BIM", 4) == 0) {
        pos += 4;
        if (pos + 3 > end) return;
        uint32_t id = readU16(b + pos, 0);
        uint32_t nameLength = b[pos + 2];
        pos += 2 + nameLength + 2 - (nameLength & 1);
        if (pos + 4 > end) return;
        uint64_t dataSize = readU32(b + pos, 0);
        pos += 4;
        if (pos + dataSize > end) return;
        if (id == 0x040C) {
            if (dataSize < 28) return;
            const uint8_t* h = b + pos;
            uint32_t format = readU32(h, 0);
            uint32_t compressed = readU32(h + 20, 0);
            if (compressed > dataSize - 28) return;
            work->kind = format == 0 ? 1 : 7;
            if (format == 0) work->format = 2;
            work->width = readU32(h + 4, 0);
            work->height = readU32(h + 8, 0);
            work->size = compressed;
            work->offset = static_cast<uint32_t>(seg.start + static_cast<int64_t>(pos) + 28);
            work->found = 1;
            info->thumbnail = *work;
            return;
        }
        pos += dataSize + (dataSize & 1);
    }
}

// The IFD1 of the TIFF structure of an EXIF segment.
void exifIfd1(const Payload& seg, ThumbnailInfo* work, FileHeaderInfo* info) {
    if (seg.size < 14 || std::memcmp(seg.bytes, "Exif\0\0", 6) != 0) return;
    const uint8_t* tiff = seg.bytes + 6;
    uint64_t length = seg.size - 6;
    int le;
    if (!kavro_exif::readTiffHeader(tiff, &le)) return;
    uint64_t ifd0 = readU32(tiff + 4, le);
    if (ifd0 + 2 > length) return;
    uint64_t n = readU16(tiff + ifd0, le);
    uint64_t link = ifd0 + 2 + 12 * n;
    if (link + 4 > length) return;
    uint64_t ifd1 = readU32(tiff + link, le);
    if (ifd1 == 0 || ifd1 + 2 > length) return;
    uint64_t m = readU16(tiff + ifd1, le);
    if (ifd1 + 2 + 12 * m > length) return;

    static constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    uint32_t tiffStart = static_cast<uint32_t>(seg.start + 6);
    ThumbnailInfo t = *work;
    t.size = 0;
    uint32_t value = 0;
    for (uint64_t i = 0; i < m; ++i) {
        const uint8_t* e = tiff + ifd1 + 2 + 12 * i;
        uint32_t tag = readU16(e, le), type = readU16(e + 2, le);
        if (type == 0 || type > 12) break;
        switch (kTypeSize[type]) {
            case 1: value = e[8]; break;
            case 2: value = readU16(e + 8, le); break;
            case 4: value = readU32(e + 8, le); break;
            default: break;  // 8-byte types: the previous value stays
        }
        switch (tag) {
            case 256: t.width = value; break;
            case 257: t.height = value; break;
            case 259: t.kind = value; break;
            case 262: t.format = value; break;
            case 273: t.offset = tiffStart + value; break;
            case 279: t.size = value; t.kind = 0; break;
            case 284: t.planar = value; break;
            case 513: t.offset = tiffStart + value; break;
            case 514: t.size = value; t.kind = 6; break;
            case 4173: t.tag104D = value; break;
            default: break;
        }
    }
    // The thumbnail data must lie inside the segment's TIFF data.
    uint64_t rel = static_cast<uint64_t>(t.offset) - tiffStart;
    if (t.size == 0 || t.offset < tiffStart || rel + t.size > length) return;
    t.found = 1;
    *work = t;
    info->thumbnail = t;
}

bool frameHeader(StreamBuffer* sb, uint8_t marker, FileHeaderInfo* info) {
    if (marker == 0xC2) info->progressive = 1;
    if (!need(sb, 7)) return false;
    const uint8_t* p = peek(sb);
    uint32_t length = (static_cast<uint32_t>(p[0]) << 8) | p[1];
    uint32_t height = (static_cast<uint32_t>(p[3]) << 8) | p[4];
    uint32_t width = (static_cast<uint32_t>(p[5]) << 8) | p[6];
    if (length < 7 || p[2] != 8) return false;
    if (height < 1 || height > kMaxDimension || width < 1 || width > kMaxDimension) return false;
    info->imageHeight = static_cast<int32_t>(height);
    info->imageWidth = static_cast<int32_t>(width);
    consume(sb, 7);
    return skip(sb, length - 7);
}

}  // namespace

extern "C" int FENKJ_ParseFileHeader(StreamBuffer* sb, int mode, FileHeaderInfo* info) {
    if ((mode != 8 && mode != 2) || sb == nullptr || info == nullptr) return kFail;
    ThumbnailInfo work = info->thumbnail;
    uint8_t previous = 0, b;
    for (;;) {
        if (!readByte(sb, &b)) return kFail;
        if (previous == 0xFF && b == 0xD8) break;
        previous = b;
    }
    for (;;) {
        do {
            if (!readByte(sb, &b)) return kFail;
        } while (b != 0xFF);
        uint8_t m;
        if (!readByte(sb, &m)) return kFail;
        if (m == 0xFF) {
            // This FF starts the next marker.
            --sb->readIndex;
            ++sb->available;
            continue;
        }
        if (m == 0xDA) return FENKJ_STATUS_OK;
        bool ok = true;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            ok = frameHeader(sb, m, info);
        } else if (m == 0xC4 || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDC) {
            uint32_t length;
            if (!read16(sb, &length) || length < 2) return kFail;
            bool carrier = m == 0xE0 || m == 0xE1 || m == 0xED;
            if (carrier && static_cast<int64_t>(length) - 2 >= bytesRemaining(sb)) return kFail;
            if (m == 0xE0) {
                jfifOrJfxx(sb, length, &work, info, &ok);
            } else if (m == 0xE1 || (m == 0xED && work.found != 1)) {
                Payload seg;
                if (readPayload(sb, length, &seg, &ok)) {
                    if (m == 0xE1) exifIfd1(seg, &work, info);
                    else photoshop(seg, &work, info);
                }
            } else {
                ok = skip(sb, length - 2);
            }
        }
        // Any other code (RSTn, SOF3, SOF5..15, DAC, ...) is passed by.
        if (!ok) return kFail;
    }
}
