// TIFF-container scan: finds the JPEG stream embedded in a TIFF file (tag 513 of an
// IFD or of a sub-IFD) and records its offset as the context's jpegOffset.
#include "jpeg/common/byte_order.h"
#include "jpeg/common/stream_reader.h"
#include "jpeg/metadata/metadata.h"

#include <cstring>

using namespace kavro_jpeg;
using kavro_exif::readU16;
using kavro_exif::readU32;

namespace {

// Searches a TIFF directory and its sub-IFDs for tag 513 and stores the JPEG position in the
// DecInfo. FENKJ_ReadTiffInfo checks the header, FENKJ_ReadTiffIFDInfo sets up the Walk, and
// readDirectory recurses with that shared state. Depth, directory count and the visited list bound
// the recursion on cyclic or hostile links.
constexpr int kMaxDepth = 4;       // sub-IFD levels followed
constexpr int kMaxDirectories = 32;  // directories visited in one scan

struct Walk {
    DecInfo* decInfo;
    StreamBuffer* sb;
    int32_t tiffStart;  // stream position of the TIFF header
    uint32_t length;
    int le;
    uint32_t visited[kMaxDirectories];
    int visitedCount;
    bool seekFailed;
};

// Reads `count` bytes at TIFF offset `at` (inside the data) into `out`.
bool readAt(Walk& w, uint32_t at, uint8_t* out, uint32_t count) {
    if (static_cast<uint64_t>(at) + count > w.length) return false;
    int32_t target = w.tiffStart + static_cast<int32_t>(at);
    if (KAVROFENK_Seek_IO(w.sb->io, target, 0) != target) {
        // A failed seek stops the whole walk, whereas an out-of-range offset only costs the one
        // read.
        w.seekFailed = true;
        return false;
    }
    // The buffered bytes belong to the old position, so the window is emptied to make readBytes
    // fetch from the target.
    w.sb->streamPos = target;
    w.sb->readIndex = 0;
    w.sb->available = 0;
    return readBytes(w.sb, out, count);
}

uint32_t readDirectory(Walk& w, uint32_t ifd, int depth) {
    for (int i = 0; i < w.visitedCount; ++i)
        if (w.visited[i] == ifd) return 0;  // a cycle
    if (w.visitedCount == kMaxDirectories) return 0;
    // Recorded before reading, so a sub-IFD that points back here is caught.
    w.visited[w.visitedCount++] = ifd;
    uint8_t countBytes[2];
    if (!readAt(w, ifd, countBytes, 2)) return 0;
    uint32_t n = readU16(countBytes, w.le);
    uint64_t entriesEnd = static_cast<uint64_t>(ifd) + 2 + 12ull * n;
    if (entriesEnd > w.length) return 0;
    bool hasLink = entriesEnd + 4 <= w.length;
    // Three entries and a link take 40 bytes; the link is optional at the end of the data.
    uint32_t bytes = 12 * n + (hasLink ? 4 : 0);
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(bytes ? bytes : 1));
    if (block == nullptr) return 0;
    uint32_t next = 0;
    if (readAt(w, ifd + 2, block, bytes)) {
        if (hasLink) next = readU32(block + 12 * n, w.le);
        for (uint32_t i = 0; i < n && !w.seekFailed; ++i) {
            ExifField f;
            // Value offsets are TIFF offsets; the entry bytes are the block's.
            if (!FENKJ_ReadExifField(block, 12 * i, 12 * n, w.le, &f)) continue;
            if (f.tag == 513 && f.type == 4 && f.count == 1) {
                // If several directories carry the tag, the last one visited wins.
                w.decInfo->jpegOffset = w.tiffStart + static_cast<int32_t>(f.value);
            } else if (f.tag == 330 && (f.type == 4 || f.type == 13) && f.count >= 1 && depth < kMaxDepth) {
                // With a count of 1 the field is the sub-IFD offset itself; above 1 it points to a
                // list, of which only the first is followed.
                uint32_t sub = readU32(block + 12 * i + 8, w.le);
                if (f.count > 1) {
                    uint8_t first[4];
                    if (!readAt(w, sub, first, 4)) continue;
                    sub = readU32(first, w.le);
                }
                // The call moves the stream, but the remaining entries are already in block.
                readDirectory(w, sub, depth + 1);
            }
        }
    }
    KAVROFENK_OsFree(block);
    if (w.seekFailed) return 0;
    return next < w.length ? next : 0;
}

}  // namespace

extern "C" {

uint32_t FENKJ_ReadTiffIFDInfo(DecInfo* decInfo, StreamBuffer* sb, uint32_t ifdOffset, int32_t length,
                               int littleEndian) {
    if (decInfo == nullptr || sb == nullptr || length <= 0) return 0;
    Walk w;
    std::memset(&w, 0, sizeof(w));
    w.decInfo = decInfo;
    w.sb = sb;
    // The stream must still stand at the TIFF header, as all offsets are added to this position.
    w.tiffStart = position(sb);
    w.length = static_cast<uint32_t>(length);
    w.le = littleEndian;
    return readDirectory(w, ifdOffset, 0);
}

int FENKJ_ReadTiffInfo(DecInfo* decInfo, StreamBuffer* sb, void* /*extra*/, int32_t length, int /*flag*/) {
    if (decInfo == nullptr || sb == nullptr || length < 8) return 0;
    if (!need(sb, 2)) return FENKJ_STATUS_ERROR;
    if (!need(sb, 8)) return 0;
    const uint8_t* p = peek(sb);
    int le;
    if (!kavro_exif::readTiffHeader(p, &le)) return 0;
    uint32_t ifd0 = readU32(p + 4, le);
    if (ifd0 >= static_cast<uint32_t>(length)) return 0;
    // The header was only peeked at, so the position is unchanged. The result is ignored: 1 means
    // a valid header, not that a JPEG was found.
    FENKJ_ReadTiffIFDInfo(decInfo, sb, ifd0, length, le);
    return 1;
}

}  // extern "C"
