// A structural reader of GIF89a streams for the encoder's tests: it walks the
// blocks (without decoding the image data) and reports what each one holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_test {

struct GifFrameBlocks {
    bool hasControl = false;
    uint8_t controlPacked = 0;
    int delay = 0;
    int transparentIndex = 0;
    int left = 0, top = 0, width = 0, height = 0;
    uint8_t descriptorPacked = 0;
    std::vector<uint8_t> localTable;
    int codeSize = 0;
    std::vector<int> subBlockSizes;
    std::vector<uint8_t> data;  // the LZW bytes, sub-blocks joined
};

struct GifBlocks {
    bool ok = false;  // the whole stream parsed and ended with the trailer
    std::string error;
    int screenWidth = 0, screenHeight = 0;
    uint8_t screenPacked = 0;
    std::vector<uint8_t> globalTable;
    int loopCount = -1;  // -1: no NETSCAPE2.0 extension
    std::vector<GifFrameBlocks> frames;
};

GifBlocks parseGifBlocks(const std::vector<uint8_t>& bytes);

}  // namespace kavro_test
