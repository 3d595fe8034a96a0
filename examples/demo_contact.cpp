// Contact images: turns a JPEG (one the user names, or the built-in one) and a
// GIF (the one the encoder step wrote, and any the user names) into contact
// GIFs: scaled to cover a square and centre-cut, cut to a rectangle, and cut
// from a resized decode, by file and by byte stream.
#include "demo_jpeg_data.h"
#include "demo_registry.h"

#include <kavro_contact.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs each source through contactsOf, which asks the library for three transcodes by path and one
// on bytes already in memory. The step sorts the inputs by file name ending, falls back to the
// built-in JPEG when no JPEG was named, and adds the last GIF recorded in the context. Output
// names come from the source's stem, and nothing here creates the output folder.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file that cannot be opened yields an empty vector, the same result as an empty file.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeAll(const std::string& path, const uint8_t* bytes, int32_t length) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), length);
    return static_cast<bool>(out);
}

// Drops the folders and only the last extension: "in/a.b.gif" becomes "a.b". A name without a dot
// is kept whole.
std::string stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The three file transcodes and one byte-stream transcode of one source.
bool contactsOf(const std::string& source, const std::string& name, const std::string& dir) {
    const std::vector<uint8_t> bytes = readAll(source);
    bool ok = true;
    const std::string cover = dir + "/contact-" + name + "-cover.gif";
    const int r1 = makeContactAGIF(source.c_str(), cover.c_str(), 96);
    std::printf("  %s: cover 96 -> %d %s\n", name.c_str(), r1, cover.c_str());
    // The return value covers the three path-based calls, where 0 counts as failure; the byte
    // stream's outcome is only printed.
    ok = ok && r1 != 0;
    const std::string rect = dir + "/contact-" + name + "-rect.gif";
    const int r2 = makeContactAGIFwithRect(source.c_str(), rect.c_str(), 8, 8, 64, 48);
    std::printf("  %s: rectangle 64 x 48 at (8, 8) -> %d %s\n", name.c_str(), r2, rect.c_str());
    const std::string resized = dir + "/contact-" + name + "-resized.gif";
    const int r3 = makeContactResizeAGIFwithRect(source.c_str(), resized.c_str(), 120, 90, 10, 5, 100, 80);
    std::printf("  %s: 100 x 80 at (10, 5) of a 120 x 90 decode -> %d %s\n", name.c_str(), r3, resized.c_str());
    int32_t length = 0;
    uint8_t* stream = KavroContactBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 96, 1, &length);
    const std::string wu = dir + "/contact-" + name + "-cover-wu.gif";
    // A stream of one byte or less is taken as the failure stream, so no file is written for it.
    if (stream != nullptr && length > 1) writeAll(wu, stream, length);
    std::printf("  %s: byte stream, cover 96 with Wu -> %d bytes %s\n", name.c_str(), length,
                length > 1 ? wu.c_str() : "(failure stream)");
    // The caller owns the returned buffer. It is released on the failure path too, and free
    // accepts null.
    std::free(stream);
    return ok;
}

}  // namespace

KAVRO_DEMO_STEP(demoContact, 70, "contact images: JPEG and GIF to scaled, cut animated GIFs") {
    std::vector<std::string> jpegs, gifs;
    for (const std::string& input : context.inputs) {
        if (endsWith(input, ".jpg") || endsWith(input, ".jpeg")) jpegs.push_back(input);
        if (endsWith(input, ".gif")) gifs.push_back(input);
    }
    if (jpegs.empty()) {
        const std::string builtIn = context.outputDir + "/built-in.jpg";
        // The library reads its source by path, so the built-in bytes must be on disk before
        // contactsOf runs.
        writeAll(builtIn, kDemoJpeg, static_cast<int32_t>(sizeof kDemoJpeg));
        jpegs.push_back(builtIn);
    }
    if (!context.lastGif.empty()) gifs.push_back(context.lastGif);
    bool ok = true;
    // The call stands to the left of && so that it still runs after an earlier source has failed.
    for (const std::string& path : jpegs) ok = contactsOf(path, stem(path), context.outputDir) && ok;
    for (const std::string& path : gifs) ok = contactsOf(path, stem(path), context.outputDir) && ok;
    return ok;
}
