// The EXIF, TIFF and GPS reader from memory: the bytes as an APP1 segment (or as the
// TIFF data of one), as a JPEG stream to scan, and as a TIFF container.
#include "tests/jpeg/support/scan_harness.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_jpeg_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 70000) return 0;
    kavro_fuzz::beginInput();
    std::vector<uint8_t> bytes(data, data + size);

    // As an APP1 segment: the bytes themselves, or wrapped as its TIFF data.
    FENKJ_DestroyExifInfo(FENKJ_CreatExifInfoUseExifBuffer(bytes.data(), static_cast<int32_t>(size)));
    if (size <= 65000) {
        size_t length = size + 8;
        std::vector<uint8_t> seg = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                    'E', 'x', 'i', 'f', 0, 0};
        seg.insert(seg.end(), bytes.begin(), bytes.end());
        seg.push_back(0);
        FENKJ_DestroyExifInfo(FENKJ_CreatExifInfoUseExifBuffer(seg.data(), static_cast<int32_t>(seg.size())));

        // In a JPEG stream, scanned and with its thumbnail loaded.
        std::vector<uint8_t> jpeg = {0xFF, 0xD8};
        jpeg.insert(jpeg.end(), seg.begin(), seg.end() - 1);
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        auto in = Input::memory(jpeg);
        if (in != nullptr) FENKJ_DestroyExifInfo(FENKJ_CreatExifInfo(in->ctx));
    }
    auto raw = Input::memory(bytes);
    if (raw != nullptr) FENKJ_DestroyExifInfo(FENKJ_CreatExifInfo(raw->ctx));

    // As a TIFF container.
    auto tiff = Input::memory(bytes);
    if (tiff != nullptr && FENKJ_CheckBuffer(&tiff->sb, 8) != 0)
        FENKJ_ReadTiffInfo(tiff->ctx, &tiff->sb, nullptr, static_cast<int32_t>(size), 0);
    return 0;
}
