// Progressive fixtures for the tests: lossless re-encodings of baseline files by
// jpegtran (its progressive default, scan scripts, restart intervals), and the
// pieces of a JPEG stream the tests cut and splice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_prog_test {

using Bytes = std::vector<uint8_t>;

// jpegtran over `input` with `args`; a scan script is written to a file and passed
// with -scans when not empty. Empty on failure.
Bytes jpegtran(const Bytes& input, const std::vector<std::string>& args, const std::string& script = "");

// Offsets of every SOS marker (FF DA) outside entropy-coded data.
std::vector<size_t> scanOffsets(const Bytes& jpeg);

// Scripts for three-component images (and their one-component twins).
struct Script {
    const char* name;
    const char* text;
};
extern const Script kColourScripts[];
extern const size_t kColourScriptCount;
extern const Script kGrayScripts[];
extern const size_t kGrayScriptCount;

// A gray script of n scans (n >= 3): DC, AC coefficients one by one, the rest.
std::string grayScriptOfScans(int n);

}  // namespace kavro_prog_test
