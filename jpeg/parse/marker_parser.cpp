// Marker parsing: reads segments up to and including the next start of scan into
// the decoder state (frame header, Huffman and quantisation tables, restart interval,
// the JFIF and Adobe segments, the scan header).
#include "jpeg/common/stream_reader.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/parse/parse.h"
#include "codec/last_error.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

// Walks the stream marker by marker and fills the decoder from each segment, until a scan header
// has been read or something fails. The loop at the end finds each 0xFF code and hands known
// segments to a helper, which starts at the two length bytes and, on success, consumes the whole
// segment. A helper returns false for malformed or truncated input, and the loop turns that into
// the error status. The marker record carries state between segments: a scan header needs an
// earlier frame header, and a second frame header is refused.
enum Marker : uint8_t {
    kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kDHT = 0xC4, kSOS = 0xDA, kDQT = 0xDB,
    kDNL = 0xDC, kDRI = 0xDD, kAPP0 = 0xE0, kAPP14 = 0xEE, kCOM = 0xFE
};

constexpr uint32_t kMaxDimension = 50000;

bool frameHeader(JpegDecoder* d, uint8_t marker) {
    MarkerRecord* mr = d->markerRecord;
    StreamBuffer* sb = d->streamBuffer;
    if (mr->frameKind != 0) return false;
    if (marker == kSOF2 && d->io->type == KAVROFENK_IO_CALLBACK && !FENKJ_LoadCallbackStream(d)) return false;
    // Lf, P, Y, X and Nf, then 3 bytes per component: the segment is 8 + 3 Nf bytes.
    if (!need(sb, 8)) return false;
    const uint8_t* p = peek(sb);
    uint32_t length = (static_cast<uint32_t>(p[0]) << 8) | p[1];
    uint32_t precision = p[2];
    uint32_t height = (static_cast<uint32_t>(p[3]) << 8) | p[4];
    uint32_t width = (static_cast<uint32_t>(p[5]) << 8) | p[6];
    uint32_t nf = p[7];
    if (precision != 8) return false;
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return false;
    // Three components need a length of 8 + 9 = 17. A count of 0 passes with length 8 and still
    // gets one zeroed record; scanHeader then refuses every scan, as its count must lie between 1
    // and componentCount.
    if (nf > FENKJ_MAX_COMPONENTS || length != 8 + 3 * nf) return false;
    consume(sb, 8);
    if (!need(sb, static_cast<int32_t>(3 * nf))) return false;
    if (d->components != nullptr) return false;
    d->components = static_cast<ComponentInfo*>(FENK_FakeMalloc(d, (nf ? nf : 1) * sizeof(ComponentInfo)));
    if (d->components == nullptr) return false;
    std::memset(d->components, 0, (nf ? nf : 1) * sizeof(ComponentInfo));
    d->frameHeight = static_cast<uint16_t>(height);
    d->frameWidth = static_cast<uint16_t>(width);
    d->componentCount = static_cast<uint8_t>(nf);
    d->maxH = d->maxV = 0;
    p = peek(sb);
    for (uint32_t i = 0; i < nf; ++i, p += 3) {
        ComponentInfo* c = &d->components[i];
        uint32_t h = p[1] >> 4, v = p[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || p[2] > 3) return false;
        c->id = p[0];
        mr->componentIds[i] = p[0];
        c->index = static_cast<uint8_t>(i);
        c->h = static_cast<uint8_t>(h);
        c->v = static_cast<uint8_t>(v);
        c->quantSelector = p[2];
        if (h > d->maxH) d->maxH = static_cast<uint8_t>(h);
        if (v > d->maxV) d->maxV = static_cast<uint8_t>(v);
    }
    consume(sb, static_cast<int32_t>(3 * nf));
    mr->frameKind = marker == kSOF2 ? 2 : 1;
    return true;
}

// Each table takes the next slot, so defining a selector again repoints dcTables or acTables and
// leaves the earlier table's contents untouched. A slot that already holds memory is reused
// without allocating.
bool huffmanTables(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    d->markerRecord->dhtSeen = 1;
    uint32_t length;
    if (!read16(sb, &length) || length < 2) return false;
    // Payload bytes not yet accounted for. A length of 31 leaves 29, which one table with 12
    // symbols uses up exactly: 17 + 12.
    int32_t left = static_cast<int32_t>(length) - 2;
    while (left > 0) {
        if (d->huffmanAllocationCount < 0 || d->huffmanAllocationCount >= FENKJ_ALLOCATION_SLOTS) return false;
        RawHuffTable*& slot = d->huffmanAllocations[d->huffmanAllocationCount];
        if (slot == nullptr) slot = static_cast<RawHuffTable*>(FENK_FakeMalloc(d, sizeof(RawHuffTable)));
        if (slot == nullptr) return false;
        RawHuffTable* table = slot;
        ++d->huffmanAllocationCount;
        std::memset(table, 0, sizeof(*table));
        if (!need(sb, 17)) return false;
        const uint8_t* p = peek(sb);
        uint32_t selector = p[0];
        int32_t symbols = 0;
        for (int l = 1; l <= 16; ++l) {
            table->counts[l] = p[l];
            symbols += p[l];
        }
        // The sixteen counts can add up to 4080, so the total is bounded before the copy into
        // symbols. With fewer than 17 bytes left, left - 17 is negative and even a total of 0 is
        // refused.
        if (symbols > 256 || symbols > left - 17) return false;
        consume(sb, 17);
        if (symbols > 0) {
            if (!need(sb, symbols)) return false;
            std::memcpy(table->symbols, peek(sb), static_cast<size_t>(symbols));
            consume(sb, symbols);
        }
        if (selector <= 3) d->dcTables[selector] = table;
        else if (selector >= 0x10 && selector <= 0x13) d->acTables[selector - 0x10] = table;
        else return false;
        left -= 17 + symbols;
    }
    return left == 0;
}

// Unlike a Huffman table, a quantisation table defined again is overwritten in its existing block,
// so a pointer held to it sees the new values. dqtSeen is set only once the whole segment has
// parsed.
bool quantTables(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    uint32_t length;
    if (!read16(sb, &length) || length < 2) return false;
    int32_t left = static_cast<int32_t>(length) - 2;
    while (left > 0) {
        uint8_t pqtq;
        if (!readByte(sb, &pqtq)) return false;
        uint32_t tq = pqtq & 15;
        bool wide = (pqtq >> 4) != 0;
        int32_t bytes = wide ? 128 : 64;
        // Each table costs its values plus the selector byte, 65 or 129 in all, so a length of 67
        // holds one 8-bit table and 132 holds two.
        if (tq > 3 || left < bytes + 1) return false;
        QuantTbl*& table = d->quantTables[tq];
        if (table == nullptr) {
            table = static_cast<QuantTbl*>(FENK_FakeMalloc(d, sizeof(QuantTbl)));
            if (table == nullptr) return false;
            std::memset(table, 0, sizeof(*table));
        }
        if (!need(sb, bytes)) return false;
        const uint8_t* p = peek(sb);
        for (int k = 0; k < 64; ++k) {
            uint32_t v = wide ? (static_cast<uint32_t>(p[2 * k]) << 8) | p[2 * k + 1] : p[k];
            // The stream lists the values in zigzag order and the table keeps them in natural
            // order. Wide values are big-endian, so bytes 01 02 give 258.
            table->values[FENKJ_NATURAL_ORDER[k]] = static_cast<uint16_t>(v);
        }
        consume(sb, bytes);
        left -= bytes + 1;
    }
    if (left != 0) return false;
    d->markerRecord->dqtSeen = 1;
    return true;
}

bool restartInterval(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    if (!need(sb, 4)) return false;
    const uint8_t* p = peek(sb);
    if (((p[0] << 8) | p[1]) != 4) return false;
    d->restartInterval = (static_cast<uint32_t>(p[2]) << 8) | p[3];
    consume(sb, 4);
    return true;
}

// APPn, COM and DNL: skipped by their length; APP0 and the Adobe APP14 are noted first.
bool otherSegment(JpegDecoder* d, uint8_t marker) {
    StreamBuffer* sb = d->streamBuffer;
    MarkerRecord* mr = d->markerRecord;
    uint32_t length;
    if (!read16(sb, &length) || length < 2) return false;
    if (marker == kAPP0) mr->jfifSeen = 1;
    // The transform is p[11], so 12 payload bytes are needed, hence a length of at least 14. This
    // only peeks, so the skip below still covers length - 2 bytes.
    if (marker == kAPP14 && length >= 14 && need(sb, 12)) {
        const uint8_t* p = peek(sb);
        if (std::memcmp(p, "Adobe", 5) == 0) {
            mr->adobeSeen = 1;
            mr->adobeTransform = p[11];
        }
    }
    return skip(sb, length - 2);
}

// A DC scan covers coefficient 0 alone, an AC scan has exactly one component, and a refinement
// lowers the bit position by exactly one, so ah = 2 requires al = 1.
bool progressiveScanValid(uint32_t ns, uint32_t ss, uint32_t se, uint32_t ah, uint32_t al) {
    if (ss > se || se > 63) return false;
    if (ss == 0 && se != 0) return false;
    if (ss > 0 && ns != 1) return false;
    if (ah != 0 && ah - 1 != al) return false;
    return al <= 13;
}

bool scanHeader(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    MarkerRecord* mr = d->markerRecord;
    if (mr->frameKind == 0 || d->components == nullptr) return false;
    if (!need(sb, 3)) return false;
    const uint8_t* p = peek(sb);
    uint32_t length = (static_cast<uint32_t>(p[0]) << 8) | p[1];
    uint32_t ns = p[2];
    if (ns < 1 || ns > 4 || ns > d->componentCount || length != 6 + 2 * ns) return false;
    consume(sb, 3);
    if (!need(sb, static_cast<int32_t>(2 * ns + 3))) return false;
    p = peek(sb);
    ComponentInfo* chosen[4] = {nullptr, nullptr, nullptr, nullptr};
    for (uint32_t j = 0; j < ns; ++j) {
        ComponentInfo* c = nullptr;
        for (uint32_t i = 0; i < d->componentCount; ++i)
            if (d->components[i].id == p[2 * j]) c = &d->components[i];
        if (c == nullptr) return false;
        for (uint32_t k = 0; k < j; ++k)
            if (chosen[k] == c) return false;
        uint32_t dcSel = p[2 * j + 1] >> 4, acSel = p[2 * j + 1] & 15;
        if (dcSel > 3 || acSel > 3) return false;
        chosen[j] = c;
    }
    const uint8_t* q = p + 2 * ns;
    uint32_t ss = q[0], se = q[1], ah = q[2] >> 4, al = q[2] & 15;
    // Sequential frames ignore the band and bit values in the header and take all 64 coefficients
    // with no bit shift.
    if (mr->frameKind == 2) {
        if (!progressiveScanValid(ns, ss, se, ah, al)) return false;
    } else {
        ss = 0;
        se = 63;
        ah = al = 0;
    }
    // The scan fields are written only from here on, after every check has passed, so a refused
    // header leaves the previous scan's setup in place. Slots past ns become null.
    for (uint32_t j = 0; j < 4; ++j) {
        d->scanComponents[j] = chosen[j];
        if (j < ns) {
            chosen[j]->dcSelector = p[2 * j + 1] >> 4;
            chosen[j]->acSelector = p[2 * j + 1] & 15;
            d->lastScanComponent = chosen[j]->index;
        }
    }
    consume(sb, static_cast<int32_t>(2 * ns + 3));
    d->scanComponentCount = static_cast<uint8_t>(ns);
    // Records the first scan's component count once, since 0 means not set. A count equal to
    // componentCount becomes -1: with three components, a first scan of 3 gives -1 and a first
    // scan of 1 stays 1.
    if (d->firstScanComponents == 0) d->firstScanComponents = static_cast<int32_t>(ns);
    if (d->firstScanComponents == d->componentCount) d->firstScanComponents = -1;
    d->ss = ss;
    d->se = se;
    d->ah = ah;
    d->al = al;
    mr->sosSeen = 1;
    return true;
}

}  // namespace

// Returns the last marker code read, with the outcome in status. Success means SOS, with the
// stream standing just past the scan header. Running out of input is an error, and the code
// returned then may belong to a segment already parsed.
extern "C" uint32_t FENKJ_ParseNextMarker(JpegDecoder* d, uint32_t* status) {
    *status = FENKJ_STATUS_OK;
    StreamBuffer* sb = d->streamBuffer;
    uint8_t marker = 0;
    for (;;) {
        uint8_t b;
        do {
            if (!readByte(sb, &b)) {
                *status = FENKJ_STATUS_ERROR;
                return marker;
            }
        } while (b != 0xFF);
        // Fill bytes: further FFs before the marker code.
        do {
            if (!readByte(sb, &marker)) {
                *status = FENKJ_STATUS_ERROR;
                return marker;
            }
        } while (marker == 0xFF);
        bool ok = true;
        switch (marker) {
            case kSOF0:
            case kSOF1:
            case kSOF2: ok = frameHeader(d, marker); break;
            case kDHT: ok = huffmanTables(d); break;
            case kDQT: ok = quantTables(d); break;
            case kDRI: ok = restartInterval(d); break;
            case kSOS:
                // SOS ends the call whether or not the header was accepted, because entropy-coded
                // data follows rather than another segment.
                if (!scanHeader(d)) *status = FENKJ_STATUS_ERROR;
                return marker;
            case kCOM:
            case kDNL: ok = otherSegment(d, marker); break;
            case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
                // Arithmetic-coded frames are not decoded: a malformed input for this decoder.
                kavroSetError(KAVROFENK_ERR_PARSE);
                *status = FENKJ_STATUS_ERROR;
                return marker;
            default:
                if (marker >= 0xE0 && marker <= 0xEF) ok = otherSegment(d, marker);
                // Every other code (SOF3, SOF5..15, DAC, RSTn, SOI, EOI, ...) is passed by.
                break;
        }
        if (!ok) {
            *status = FENKJ_STATUS_ERROR;
            return marker;
        }
    }
}
