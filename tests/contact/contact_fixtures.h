// Inputs for the transcoder's tests, digests and benchmark: GIFs written by the
// library's encoder with chosen frame rectangles, baseline gray JPEGs of
// smooth content, and the headers of formats the transcoder refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_contact_test {

struct GifFrameSpec {
    int left, top, width, height;
    int delayMs;
    int disposal;
    uint32_t seed;
};

// An animated GIF of the frames on a screenWidth x screenHeight screen, loop
// count `repeat` (-1: no loop extension).
std::vector<uint8_t> makeGif(int screenWidth, int screenHeight, const std::vector<GifFrameSpec>& frames,
                             int repeat = 0);

// `count` full-screen frames of a slowly panning picture, 40 ms each.
std::vector<uint8_t> panningGif(int width, int height, int count);

// A baseline gray JPEG of a smooth diagonal gradient with a few edges.
std::vector<uint8_t> grayJpeg(int width, int height);

std::vector<uint8_t> pngHeader(int width, int height);
std::vector<uint8_t> bmpHeader(int width, int height);

// Takes a malloc'd result of the C byte-stream functions.
std::vector<uint8_t> adopt(uint8_t* bytes, int32_t length);

bool fileExists(const std::string& path);

}  // namespace kavro_contact_test
