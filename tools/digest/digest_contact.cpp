// Contact-image transcoder: the byte streams of cover, rectangle and resized
// rectangle transcodes of a GIF and a JPEG made here, with both quantisers
// (NeuQuant learning and Wu), and the file result of one of them.
#include "digest_registry.h"

#include <kavro_contact.h>

#include "tests/contact/contact_fixtures.h"

#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kavro_contact_test;

// Takes ownership of bytes and frees them on both paths, so callers can reuse their pointer at
// once. A length of 1 or less counts as a failure even with a buffer, and out is then left as it
// was. Freeing null does nothing.
bool append(uint8_t* bytes, int32_t length, std::vector<uint8_t>* out) {
    if (bytes == nullptr || length <= 1) {
        std::free(bytes);
        return false;
    }
    out->insert(out->end(), bytes, bytes + length);
    std::free(bytes);
    return true;
}

// Shared by the stream case and the file case, so both start from the same source bytes.
std::vector<uint8_t> framedGif() {
    return makeGif(160, 120, {{0, 0, 160, 120, 70, 1, 1}, {40, 20, 30, 40, 120, 2, 2}, {0, 0, 50, 30, 200, 3, 3},
                              {140, 0, 20, 120, 90, 1, 4}});
}

}  // namespace

KAVRO_DIGEST_CASE(contactGifStreams, "contact/gif-rect-resize-both-quantisers") {
    const std::vector<uint8_t> gif = framedGif();
    const int32_t n = static_cast<int32_t>(gif.size());
    // The streams of both flag values go into one digest in a fixed order, three for each value.
    // Reordering the calls would change the digest even if each stream stayed the same.
    for (int32_t flag = 0; flag < 2; ++flag) {
        int32_t length = 0;
        uint8_t* bytes = KavroContactRectBuffer(gif.data(), n, flag, 30, 10, 100, 100, &length);
        if (!append(bytes, length, out)) return false;
        // 80 and 60 are half of the source's 160 and 120.
        bytes = KavroContactRectResizeBuffer(gif.data(), n, flag, 80, 60, 10, 5, 60, 50, &length);
        if (!append(bytes, length, out)) return false;
        bytes = KavroContactBuffer(gif.data(), n, 64, flag, &length);
        if (!append(bytes, length, out)) return false;
    }
    return true;
}

KAVRO_DIGEST_CASE(contactJpegStreams, "contact/jpeg-cover-rect-both-quantisers") {
    const std::vector<uint8_t> jpeg = grayJpeg(200, 100);
    const int32_t n = static_cast<int32_t>(jpeg.size());
    for (int32_t flag = 0; flag < 2; ++flag) {
        int32_t length = 0;
        uint8_t* bytes = KavroContactBuffer(jpeg.data(), n, 80, flag, &length);
        if (!append(bytes, length, out)) return false;
        // The numbers reach the source's far edges exactly: 150 + 50 is its width of 200, and 0 +
        // 100 its height of 100.
        bytes = KavroContactRectBuffer(jpeg.data(), n, flag, 150, 0, 50, 100, &length);
        if (!append(bytes, length, out)) return false;
        bytes = KavroContactRectResizeBuffer(jpeg.data(), n, flag, 160, 80, 20, 10, 100, 60, &length);
        if (!append(bytes, length, out)) return false;
    }
    return true;
}

// Both targets are small against 640x480: 80 is an eighth of the width, and 120x90 divides each
// side by about 5.3. The smaller JPEG above is never reduced this far.
KAVRO_DIGEST_CASE(contactJpegScaled, "contact/jpeg-far-below-half-both-quantisers") {
    const std::vector<uint8_t> jpeg = grayJpeg(640, 480);
    const int32_t n = static_cast<int32_t>(jpeg.size());
    for (int32_t flag = 0; flag < 2; ++flag) {
        int32_t length = 0;
        uint8_t* bytes = KavroContactBuffer(jpeg.data(), n, 80, flag, &length);
        if (!append(bytes, length, out)) return false;
        bytes = KavroContactRectResizeBuffer(jpeg.data(), n, flag, 120, 90, 10, 5, 100, 80, &length);
        if (!append(bytes, length, out)) return false;
    }
    return true;
}

KAVRO_DIGEST_CASE(contactFile, "contact/gif-file") {
    const std::vector<uint8_t> gif = framedGif();
    char pattern[] = "/tmp/kavro-contact-XXXXXX";
    // mkstemp creates the file and writes the chosen name into pattern, so pattern must be a
    // writable array and src can only be taken from it afterwards.
    const int fd = mkstemp(pattern);
    if (fd < 0) return false;
    const std::string src = pattern, dst = src + ".gif";
    FILE* f = ::fdopen(fd, "wb");
    const bool written = f != nullptr && std::fwrite(gif.data(), 1, gif.size(), f) == gif.size();
    // Closing flushes the buffered bytes and also closes fd, which the stream took over. It must
    // come before the transcoder opens the file by name.
    if (f != nullptr) std::fclose(f);
    // A failed write skips the transcode and leaves 0, which the final test rejects after the
    // clean-up has run.
    const int r = written ? makeContactAGIF(src.c_str(), dst.c_str(), 90) : 0;
    f = std::fopen(dst.c_str(), "rb");
    if (f != nullptr) {
        uint8_t buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + got);
        std::fclose(f);
    }
    // There is no return between the creation of the file and this point, so both files are
    // removed on failure as well. Removing a dst that was never made just fails quietly.
    std::remove(src.c_str());
    std::remove(dst.c_str());
    // Only a result of 3 passes, and the output file must also have given at least one byte.
    return r == 3 && !out->empty();
}
