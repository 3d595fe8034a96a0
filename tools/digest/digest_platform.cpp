// Platform layer: bytes written through the file wrappers and read back.
#include "digest_registry.h"

#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

#include <cstdlib>
#include <unistd.h>

// Writes a generated pattern to a temporary file through the stdio-style wrappers and reads it
// back through the file-handle ones. Only byte counts are checked here; altered content shows up
// as a different digest.
KAVRO_DIGEST_CASE(platformFileRoundTrip, "platform/file-roundtrip") {
    char path[] = "/tmp/kavro-digest-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::vector<uint8_t> pattern(70000);
    uint32_t x = 1;
    for (auto& b : pattern) {
        x = x * 1103515245u + 12345u;
        // Unsigned wraparound gives the same sequence everywhere; the top byte is taken because
        // the low bits repeat soon.
        b = static_cast<uint8_t>(x >> 24);
    }
    FILE* f = KAVROFENK_OsFopen(path, "wb");
    bool ok = f != nullptr && KAVROFENK_OsFwrite(pattern.data(), 1, pattern.size(), f) == pattern.size();
    if (f != nullptr) KAVROFENK_OsFclose(f);
    f = ok ? KAVROFENK_OpenFile(path) : KAVROFENK_OPEN_FAILED;
    if (f == KAVROFENK_OPEN_FAILED) {
        unlink(path);
        return false;
    }
    out->resize(pattern.size());
    ok = KAVROFENK_ReadFile(f, out->data(), out->size()) == out->size();
    KAVROFENK_CloseFile(f);
    unlink(path);
    return ok;
}
