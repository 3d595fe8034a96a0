// Test harness for the JPEG parser and the sequential entropy decoder: a decoding
// context over memory or a file, the header parse, and the entropy side of a scan's
// set-up (entropy decoder, MCU geometry, derived Huffman tables) for the tests to
// drive the MCU decoders directly.
#pragma once

#include "jpeg/common/jpeg_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavro_jpeg_test {

// A decoding context with a stream buffer, as the entry points set them up.
class Input {
public:
    // Memory input over a private copy of the bytes.
    static std::unique_ptr<Input> memory(const std::vector<uint8_t>& bytes, uint32_t options = 0);
    // Memory input over a copy that ends exactly where an inaccessible page begins, so
    // that any read past the input's last byte faults in every build.
    static std::unique_ptr<Input> guardedMemory(const std::vector<uint8_t>& bytes, uint32_t options = 0);
    // File input (the library opens the path).
    static std::unique_ptr<Input> file(const std::string& path, uint32_t options = 0);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Empties the window and positions the stream at an absolute offset.
    bool seek(int32_t offset);

    DecInfo* ctx = nullptr;
    StreamBuffer sb{};
    uint8_t* window = nullptr;  // the block to release (the stream's memory for memory input)
    std::vector<uint8_t> bytes;
    const uint8_t* guarded = nullptr;  // guardedMemory: the first byte of the guarded copy

private:
    Input() = default;
    void* mapping_ = nullptr;  // the guarded copy of guardedMemory
    size_t mapped_ = 0;
    bool open(IOType type, const void* source, int32_t size, uint32_t options);
};

// Per-component coefficient planes of a frame, one block of 64 coefficients (natural
// order) per block position, planes padded to whole MCUs.
struct Coefficients {
    int components = 0;
    uint32_t blocksWide[4] = {};  // padded width of the plane in blocks
    uint32_t blocksHigh[4] = {};
    uint32_t realWide[4] = {};    // blocks that cover the image
    uint32_t realHigh[4] = {};
    std::vector<int16_t> plane[4];
    void shape(const JpegDecoder* d);
    int16_t* block(int c, uint32_t row, uint32_t col) {
        return &plane[c][(static_cast<size_t>(row) * blocksWide[c] + col) * 64];
    }
    const int16_t* block(int c, uint32_t row, uint32_t col) const {
        return &plane[c][(static_cast<size_t>(row) * blocksWide[c] + col) * 64];
    }
};

// Where the decoder stood after an MCU.
struct McuMark {
    int32_t consumed;  // absolute stream offset of the next unread byte
    int32_t bitCount;
    int32_t dcPred[4];
};

// A parsed decoder state and the set-up of its current scan.
class Scan {
public:
    explicit Scan(Input& input);
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    bool parsed() const { return d != nullptr; }
    // The entropy side of the scan set-up for the current (sequential) scan; the
    // stream buffer's window then starts at the entropy-coded data.
    bool setup();
    // The test-side table building of a scan (frames the library's set-up does not
    // serve in these tests).
    bool setupTables();
    // A region clone of `base` (sharing its tables and snapshot table) set up for the
    // same scan.
    bool setupCloneOf(Scan& base);
    // Reads the markers up to the next scan after the data of the current one.
    bool nextScan();
    // A snapshot table for the current scan.
    bool createSnapshotTable();

    uint32_t mcuRows() const { return d->mcuRows; }
    uint32_t mcusPerRow() const { return d->mcusPerRow; }
    // Positions the decoder at an MCU (row counters and column as the iMCU-row
    // decoders set them).
    void at(uint32_t mcuRow, uint32_t column);
    // Clears the MCU's blocks and runs an MCU decoder at the current position.
    int run(McuDecodeFn fn);
    // The blocks of the last MCU into the planes.
    void store(Coefficients* out, uint32_t mcuRow, uint32_t column) const;
    // Decodes every MCU of the scan with `fn`, storing blocks and marks, until one
    // fails; returns the count decoded.
    size_t decodeAll(McuDecodeFn fn, Coefficients* out, std::vector<McuMark>* marks = nullptr);
    McuMark mark() const;

    Input& input;
    JpegDecoder* d = nullptr;
    JpegDecoder* base = nullptr;  // for a clone
    int16_t* blocks[FENKJ_MAX_BLOCKS_IN_MCU] = {};
    std::vector<int16_t> blockStore;
    bool ownsEntropyTable = false;
};

// Decodes every scan of a sequential image with FENKJ_DecodeMcu into `out` (shaped
// here). False when the header or a scan set-up fails; *complete tells whether every
// MCU decoded. `marks` receives the position after each MCU of the first scan.
bool decodeSequential(const std::vector<uint8_t>& bytes, Coefficients* out, bool* complete,
                      std::vector<McuMark>* marks = nullptr);

// Bytes of a file, or an empty vector.
std::vector<uint8_t> readAll(const std::string& path);

}  // namespace kavro_jpeg_test
