// stdio and descriptor wrappers of the encoder's output channels.
#include "agif_encoder/block_writers.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <unistd.h>

// Wraps stdio and descriptor calls so that null arguments give the usual failure value (0, EOF,
// null or -1) instead of reaching the C library.
extern "C" size_t KavroFileWrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return std::fwrite(buffer, size, count, stream);
}

extern "C" ssize_t KavroFDWrite(const void* buffer, size_t size, size_t count, int descriptor) {
    // The division tests whether size * count would overflow before it is computed, and size != 0
    // guards the division itself.
    if (buffer == nullptr || (size != 0 && count > SIZE_MAX / size)) return -1;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t total = size * count;
    size_t done = 0;
    while (done < total) {
        // A short write moves the start forward: if 4 of 10 bytes are taken, the next call offers
        // 6 bytes from offset 4. After an error the caller gets -1, even when earlier bytes
        // already went out.
        ssize_t n = ::write(descriptor, bytes + done, total - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return -1;  // no progress: the descriptor takes nothing more
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

extern "C" int KavroFileClose(FILE* stream) { return stream == nullptr ? EOF : std::fclose(stream); }

extern "C" int KavroFileFlush(FILE* stream) { return stream == nullptr ? EOF : std::fflush(stream); }

extern "C" FILE* KavroFileOpen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

extern "C" size_t KavroFileRead(void* buffer, size_t size, size_t count, FILE* stream) {
    if (stream == nullptr || buffer == nullptr) return 0;
    return std::fread(buffer, size, count, stream);
}
