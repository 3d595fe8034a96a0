// The byte-stream result: the held GIF handed on in chunks of 1,000,000
// bytes and ended with the trailer, and the C face of the byte-stream
// transcodes, which collects those chunks into one array.
#include "contact/contact_transcode.h"

#include <kavro_contact.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kavro_contact {

namespace {

constexpr uint8_t kTrailer = 0x3B;

class ArrayWriter final : public ChunkWriter {
public:
    bool write(const uint8_t* bytes, int32_t length) override {
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        return true;
    }
    uint8_t* release(int32_t* lengthOut) const {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(bytes_.size()));
        if (out != nullptr) std::memcpy(out, bytes_.data(), bytes_.size());
        if (lengthOut != nullptr) *lengthOut = out != nullptr ? static_cast<int32_t>(bytes_.size()) : 0;
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

uint8_t* collect(const uint8_t* bytes, int32_t length, int32_t quantiserFlag, const Request& request,
                 int32_t* lengthOut) {
    ArrayWriter writer;
    transcodeMemory(bytes, length, quantiserFlag, request, writer);
    return writer.release(lengthOut);
}

}  // namespace

bool deliverStream(const uint8_t* bytes, int64_t used, ChunkWriter& writer) {
    // A stream that is missing, empty or beyond the cap is never handed on
    // cut: the result is then the one-byte failure stream.
    if (bytes == nullptr || used <= 0 || used > kStreamCap) used = 0;
    int64_t at = 0;
    for (; used - at >= kChunkBytes; at += kChunkBytes) {
        if (!writer.write(bytes + at, kChunkBytes)) return false;
    }
    const uint8_t* rest = used > 0 ? bytes + at : &kTrailer;
    if (!writer.write(rest, static_cast<int32_t>(used - at))) return false;
    return writer.write(&kTrailer, 1);
}

}  // namespace kavro_contact

extern "C" uint8_t* KavroContactBuffer(const uint8_t* bytes, int32_t length, int32_t size, int32_t quantiserFlag,
                                       int32_t* lengthOut) {
    return kavro_contact::collect(bytes, length, quantiserFlag, kavro_contact::coverRequest(size), lengthOut);
}

extern "C" uint8_t* KavroContactRectBuffer(const uint8_t* bytes, int32_t length, int32_t quantiserFlag, int32_t x,
                                           int32_t y, int32_t w, int32_t h, int32_t* lengthOut) {
    return kavro_contact::collect(bytes, length, quantiserFlag, kavro_contact::rectRequest(x, y, w, h), lengthOut);
}

extern "C" uint8_t* KavroContactRectResizeBuffer(const uint8_t* bytes, int32_t length, int32_t quantiserFlag,
                                                 int32_t decodedWidth, int32_t decodedHeight, int32_t x, int32_t y,
                                                 int32_t w, int32_t h, int32_t* lengthOut) {
    return kavro_contact::collect(bytes, length, quantiserFlag,
                                  kavro_contact::resizeRectRequest(decodedWidth, decodedHeight, x, y, w, h),
                                  lengthOut);
}
