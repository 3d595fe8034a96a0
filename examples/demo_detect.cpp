// Demo step: detect the format and size of inputs with the decoding library.
//
// Every input named on the command line (and the last GIF an earlier step
// wrote) is opened twice, as a file path and as memory, and detected; the
// results go to detection.txt. Without inputs it detects headers it makes itself.
#include "demo_registry.h"

#include <kavrofenk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Opens each input through the library, turns the result into a line of text and collects the
// lines into one report that is written at the end. The step creates a decoder handle and passes
// it straight to describe, which parses it, formats the findings through typeName and destroys it.
// A failed open is reported as text and does not fail the step; only trouble writing the report
// does.
const char* typeName(ImageType type) {
    switch (type) {
    case KAVROFENK_IMAGE_JPEG: return "JPEG";
    case KAVROFENK_IMAGE_BMP: return "BMP";
    case KAVROFENK_IMAGE_PNG: return "PNG";
    case KAVROFENK_IMAGE_GIF: return "GIF";
    case KAVROFENK_IMAGE_WBMP: return "WBMP";
    case KAVROFENK_IMAGE_AGIF: return "animated GIF";
    default: return "not recognised";
    }
}

// Takes ownership of d, so callers can pass a fresh handle inline and must not use it afterwards.
// Null is allowed and gives the library's global error code instead.
std::string describe(DecInfo* d) {
    if (d == nullptr) return "cannot open (error " + std::to_string(gKAVROFENK_Error) + ")";
    ImageInfo info;
    ImageType type = KAVROFENK_Parser(d, &info);
    char line[256];
    std::snprintf(line, sizeof line, "%s, %d x %d, %d frame(s), %d bytes", typeName(type), info.width,
                  info.height, info.frameCount, info.streamSize);
    // Copied out now because the JPEG branch formats into the same buffer again.
    std::string text = line;
    if (type == KAVROFENK_IMAGE_JPEG) {
        std::snprintf(line, sizeof line, ", %s, %d component(s), sampling %dx%d, restart %d",
                      info.layoutFlag ? "progressive" : "sequential", info.componentCount, info.maxH, info.maxV,
                      info.restartInterval);
        text += line;
    } else if (type == KAVROFENK_IMAGE_AGIF) {
        // This value is read from the handle itself, not from info, so it must be fetched before
        // the handle is destroyed.
        text += ", " + std::to_string(d->gifDelay) + " ms in all";
    }
    KAVROFENK_DestroyDecInfo(d);
    return text;
}

// Appends to whatever out already holds. False means only that the file could not be opened; an
// empty file returns true and adds nothing.
bool readAll(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    // Holds the size of the latest chunk. A short chunk is still appended, and a read of zero
    // bytes ends the loop.
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

}  // namespace

KAVRO_DEMO_STEP(demoDetect, 50, "detect image formats") {
    // A local copy, so adding the last GIF leaves the context's own input list unchanged.
    std::vector<std::string> inputs = context.inputs;
    if (!context.lastGif.empty()) inputs.push_back(context.lastGif);
    std::string report;
    for (const std::string& path : inputs) {
        report += path + "\n  as a path:   " +
                  describe(KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0, KAVROFENK_FORMAT_RGBA8888, 0));
        // Declared outside the call so the bytes stay alive until describe has parsed and
        // destroyed the handle that was given their address.
        std::vector<uint8_t> bytes;
        // An unreadable or empty file gets no memory line, only the result of opening it as a
        // path.
        if (readAll(path, &bytes) && !bytes.empty()) {
            report += "\n  from memory: " + describe(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(),
                                                                             static_cast<int32_t>(bytes.size()),
                                                                             KAVROFENK_FORMAT_RGBA8888, 0));
        }
        report += "\n";
    }
    if (inputs.empty()) {
        const std::vector<std::pair<const char*, std::vector<uint8_t>>> samples = {
            {"PNG header 640x480", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 2, 0x80, 0, 0, 1, 0xE0, 8, 2, 0, 0, 0}},
            {"WBMP header 128x100", {0, 0, 0x81, 0x00, 0x64, 0xFF, 0xFF, 0xFF}},
            {"BMP header 32x-16", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 32, 0, 0, 0,
                                   0xF0, 0xFF, 0xFF, 0xFF}},
        };
        for (const auto& sample : samples) {
            report += std::string(sample.first) + ": " +
                      describe(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, sample.second.data(),
                                                       static_cast<int32_t>(sample.second.size()),
                                                       KAVROFENK_FORMAT_RGBA8888, 0)) +
                      "\n";
        }
    }
    std::string out = context.outputDir + "/detection.txt";
    FILE* f = std::fopen(out.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fputs(report.c_str(), f) >= 0;
    // The close comes first in the expression so it happens even after a failed write. Its result
    // counts because buffered text may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    std::printf("   wrote %s (%zu input(s))\n", out.c_str(), inputs.size());
    return ok;
}
