// Checks shared by the snapshot tests over built streams and over the corpus.
#pragma once

#include "tests/jpeg/support/scan_harness.h"

#include <functional>
#include <memory>

namespace kavro_jpeg_test {

enum class SnapshotSource {
    Decode,   // recorded by FENKJ_DecodeMcu while decoding
    ScanPass  // recorded by the scan-only pass (FENKJ_DecodeMcuScan)
};

// Records the snapshot table of the first scan of an input, then, in a region clone
// over a second input, restores every snapshot and decodes up to the next snapshot
// column: every MCU must equal the full decode. Returns the MCUs compared.
size_t expectSnapshotRestoresMatch(const std::function<std::unique_ptr<Input>()>& makeInput, SnapshotSource source);

// FENKJ_SkipMcu run in step with FENKJ_DecodeMcu leaves the same DC predictions and
// data bit position after every MCU. Returns the MCUs compared.
size_t expectSkipMatchesDecode(const std::vector<uint8_t>& bytes);

}  // namespace kavro_jpeg_test
