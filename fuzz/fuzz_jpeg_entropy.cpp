// Header parsing and entropy decoding of every MCU from memory: the full decoder,
// the skipping decoder, the scan-only pass with its snapshots and restores from
// them, and the thumbnail locator, over arbitrary bytes.
#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_jpeg_test;

namespace {

// Bounds the work on a huge frame whose MCUs all end at once.
constexpr size_t kMaxMcus = 1 << 12;

void decodeScans(const std::vector<uint8_t>& bytes, McuDecodeFn fn, bool restore) {
    auto in = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
    if (in == nullptr) return;
    Scan scan(*in);
    if (!scan.parsed()) return;
    for (int scans = 0; scans < 4; ++scans) {
        if (!scan.setup() || !scan.createSnapshotTable()) return;
        size_t mcus = 0;
        for (uint32_t row = 0; row < scan.mcuRows() && mcus < kMaxMcus; ++row)
            for (uint32_t col = 0; col < scan.mcusPerRow() && mcus < kMaxMcus; ++col, ++mcus) {
                scan.at(row, col);
                if (scan.run(fn) == 0) break;
            }
        if (restore) {
            // A region clone restoring the snapshots just recorded.
            auto childIn = Input::memory(bytes);
            if (childIn == nullptr) return;
            Scan clone(*childIn);
            if (!clone.setupCloneOf(scan)) return;
            uint32_t interval = scan.d->snapshotInterval;
            mcus = 0;
            for (uint32_t row = 0; row < scan.mcuRows() && mcus < kMaxMcus; ++row)
                for (uint32_t col = 0; col < scan.mcusPerRow() && mcus < kMaxMcus; col += interval, ++mcus) {
                    clone.at(row, col);
                    clone.run(FENKJ_DecodeMcuRegion);
                }
        }
        if (scan.d->markerRecord->frameKind != 1 || !scan.nextScan()) return;
    }
}

int scanPass(JpegDecoder* d, int16_t** blocks) { return FENKJ_DecodeMcuScan(d, blocks, 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 22)) return 0;
    kavro_fuzz::beginInput();
    std::vector<uint8_t> bytes(data, data + size);
    decodeScans(bytes, FENKJ_DecodeMcu, false);
    decodeScans(bytes, FENKJ_SkipMcu, false);
    decodeScans(bytes, scanPass, true);
    auto in = Input::memory(bytes);
    if (in != nullptr) {
        FileHeaderInfo info{};
        FENKJ_ParseFileHeader(&in->sb, 8, &info);
    }
    return 0;
}
