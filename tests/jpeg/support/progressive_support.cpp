/*
 * Makes progressive JPEG fixtures by running jpegtran through the shell on files in a temporary
 * directory, with scan scripts taken from the tables here or from a generator, and finds where the
 * scans start in a stream. A script entry reads components: first-last coefficient, Ah, Al. It is
 * handed over as plain text, so one that jpegtran rejects shows up as an empty result.
 */
#include "tests/jpeg/support/progressive_support.h"

#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>

namespace kavro_prog_test {

Bytes jpegtran(const Bytes& input, const std::vector<std::string>& args, const std::string& script) {
    kavro_test::TempDir dir;
    const std::string in = dir.path() + "/in.jpg", out = dir.path() + "/out.jpg", scans = dir.path() + "/scans.txt";
    if (!kavro_test::writeFile(in, input.data(), input.size())) return {};
    std::string cmd = KAVRO_JPEGTRAN;
    // Arguments are joined unquoted, so one string may hold a switch together with its value.
    for (const std::string& a : args) cmd += " " + a;
    if (!script.empty()) {
        if (!kavro_test::writeFile(scans, script.data(), script.size())) return {};
        cmd += " -scans " + scans;
    }
    cmd += " -outfile " + out + " " + in + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    Bytes result;
    if (!kavro_test::readFile(out, &result)) return {};
    return result;
}

std::vector<size_t> scanOffsets(const Bytes& j) {
    std::vector<size_t> out;
    size_t i = 2;
    while (i + 4 <= j.size()) {
        if (j[i] != 0xFF) {
            ++i;
            continue;
        }
        uint8_t m = j[i + 1];
        // A second FF is a fill byte; moving on by one lets it be tried as the start of the
        // marker.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xD8) {
            i += 2;
            continue;
        }
        if (m == 0xD9) break;
        // The length counts its own two bytes but not the marker, so an SOS header of length 12
        // moves i by 14, to entropy-coded data that is then walked byte by byte.
        size_t len = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
        if (m == 0xDA) out.push_back(i);
        i += 2 + len;
    }
    return out;
}

const Script kColourScripts[] = {
    {"spectral selection",
     "0,1,2: 0-0, 0, 0; 0: 1-5, 0, 0; 2: 1-63, 0, 0; 1: 1-63, 0, 0; 0: 6-63, 0, 0;"},
    {"successive approximation Al 1 and 2",
     "0,1,2: 0-0, 0, 2; 0: 1-5, 0, 2; 2: 1-63, 0, 1; 1: 1-63, 0, 1; 0: 6-63, 0, 2; 0: 1-63, 2, 1;"
     " 0,1,2: 0-0, 2, 1; 0,1,2: 0-0, 1, 0; 2: 1-63, 1, 0; 1: 1-63, 1, 0; 0: 1-63, 1, 0;"},
    {"non-interleaved DC",
     "0: 0-0, 0, 1; 1: 0-0, 0, 1; 2: 0-0, 0, 1; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;"
     " 0: 0-0, 1, 0; 1: 0-0, 1, 0; 2: 0-0, 1, 0;"},
    {"first scan of two components",
     "0,1: 0-0, 0, 0; 2: 0-0, 0, 0; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;"},
    {"luma DC alone, then chroma DC interleaved",
     "0: 0-0, 0, 0; 1,2: 0-0, 0, 0; 1: 1-63, 0, 0; 0: 1-63, 0, 0; 2: 1-63, 0, 0;"},
    {"luma and Cr first, then Cb alone",
     "0,2: 0-0, 0, 0; 1: 0-0, 0, 0; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;"},
    {"chroma first", "2: 0-0, 0, 0; 1: 0-0, 0, 0; 0: 0-0, 0, 0; 2: 1-63, 0, 0; 1: 1-63, 0, 0; 0: 1-63, 0, 0;"},
};
const size_t kColourScriptCount = sizeof(kColourScripts) / sizeof(kColourScripts[0]);

const Script kGrayScripts[] = {
    {"gray spectral selection", "0: 0-0, 0, 0; 0: 1-5, 0, 0; 0: 6-63, 0, 0;"},
    {"gray successive approximation Al 1 and 2",
     "0: 0-0, 0, 1; 0: 1-5, 0, 2; 0: 6-63, 0, 2; 0: 1-63, 2, 1; 0: 0-0, 1, 0; 0: 1-63, 1, 0;"},
};
const size_t kGrayScriptCount = sizeof(kGrayScripts) / sizeof(kGrayScripts[0]);

// The loop emits n - 2 single-coefficient scans between the DC scan and the tail. For n = 5 these
// are 1-1, 2-2 and 3-3, then 4-63. At n = 64 the tail is 63-63, the last valid band.
std::string grayScriptOfScans(int n) {
    std::string s = "0: 0-0, 0, 0;";
    int k = 1;
    for (int i = 0; i < n - 2; ++i, ++k) s += " 0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;";
    s += " 0: " + std::to_string(k) + "-63, 0, 0;";
    return s;
}

}  // namespace kavro_prog_test
