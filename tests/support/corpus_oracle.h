// How many corpus files the independent libraries read: the minimum number a
// corpus loop must have gone through, chosen by libjpeg-turbo or giflib rather
// than by the parser under test (a loop over an empty or filtered-away list
// then fails instead of passing on nothing). Host only: links the oracles.
#pragma once

#include <cstddef>
#include <string>

namespace kavro_test {

// Files of a corpus folder with the suffix whose header libjpeg-turbo reads.
size_t libjpegReadable(const std::string& folder, const std::string& suffix);
// Of those, 8-bit Huffman-coded sequential (not progressive) frames of 1 or 3
// components: the frames this library's sequential decoder takes.
size_t libjpegSequential(const std::string& folder, const std::string& suffix);
// Files of a corpus folder with the suffix that giflib reads whole (DGifSlurp).
size_t giflibReadable(const std::string& folder, const std::string& suffix);

}  // namespace kavro_test
