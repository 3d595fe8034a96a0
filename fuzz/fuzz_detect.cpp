// Format detection and the quick JPEG scanners over arbitrary bytes, from
// caller memory and from library memory or chunked read callbacks (by the last
// byte). The results of both inputs must agree, and an accepted image must be
// within the detection limits.
#include <kavrofenk.h>

#include "chunked_source.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>

using kavro_fuzz::check;

namespace {

struct Result {
    ImageType type;
    int32_t width;
    int32_t height;
    int32_t frames;
};

// Runs detection on one context, and with `everyEntry` the other detection
// entries and the quick scanners too, then destroys it.
Result exercise(DecInfo* d, bool everyEntry) {
    Result r{};
    if (d == nullptr) return r;
    ImageInfo info;
    r.type = KAVROFENK_Parser(d, &info);
    r.width = info.width;
    r.height = info.height;
    r.frames = info.frameCount;
    if (r.type != KAVROFENK_IMAGE_UNKNOWN) {
        check(r.type <= KAVROFENK_IMAGE_AGIF);
        check(r.width > 0 && r.height > 0);
        check(static_cast<uint64_t>(static_cast<uint32_t>(r.width)) * static_cast<uint32_t>(r.height) <= 25000000u);
    }
    if (!everyEntry) {
        KAVROFENK_DestroyDecInfo(d);
        return r;
    }
    (void)KAVROFENK_GetImageType(d);
    (void)KAVROFENK_JpgParser(d, &info);
    (void)KAVROFENK_SimpleParserGIF(d, &info, 20);
    (void)KAVROFENK_SimpleParserGIF(d, nullptr, 0);
    int32_t a;
    int32_t b;
    (void)KAVROFENK_GetJpegOffset(d, &a, &b);
    ImageInfo eoi{};
    (void)FENKJ_GetEOIOffset(d->io, &eoi);
    KAVROFENK_DestroyDecInfo(d);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Headers lie in the first bytes; longer inputs only slow the walks down.
    constexpr size_t kMaxInput = 1u << 16;
    if (size == 0) return 0;
    if (size > kMaxInput) size = kMaxInput;
    kavro_fuzz::beginInput();
    auto length = static_cast<int32_t>(size);

    // The other entries run on one of the two contexts, by the size's parity.
    const bool entriesOnMemory = (size & 1) == 0;
    Result memory = exercise(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, length, 7, 0), entriesOnMemory);

    // One other input kind per run, by the last byte: library memory (a quarter
    // of the runs) or read callbacks delivering a chunk size of its own.
    const uint8_t last = data[size - 1];
    Result other;
    if ((last >> 6) == 0) {
        auto* owned = static_cast<uint8_t*>(KAVROFENK_OsMalloc(size));
        std::memcpy(owned, data, size);
        DecInfo* ownedContext = KAVROFENK_CreateDecInfo(KAVROFENK_IO_OWNED_MEMORY, owned, length, 7, 0);
        if (ownedContext == nullptr) KAVROFENK_OsFree(owned);
        other = exercise(ownedContext, !entriesOnMemory);
    } else {
        Chunked source{data, size, 0, 1 + static_cast<size_t>(last % 64) * 97};
        other = exercise(KAVROFENK_CreateDecInfoWithStream(&source, length, readChunk, skipChunk, rewindChunk, 7, 0),
                         !entriesOnMemory);
    }
    check(other.type == memory.type);
    check(other.width == memory.width && other.height == memory.height);
    check(other.frames == memory.frames);
    return 0;
}
