// stdio file wrappers of the platform layer.
#include <kavro_internal/fenk_os.h>

#include <android/log.h>

#include <cerrno>
#include <sys/stat.h>

// Wraps stdio and returns its results mostly as they come. There are two ways to open: one reports
// failure as null, while the other opens for binary reading through the first and reports failure
// as KAVROFENK_OPEN_FAILED, so its callers must compare with that value. Positions are returned as
// 32-bit values.
extern "C" FILE* KAVROFENK_OsFopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    if (mode[0] == 'r') {
        // A directory opens "successfully" with fopen on Linux; refuse it quietly.
        struct stat info;
        // A path that lstat cannot examine is not refused here; it goes on to fopen, whose failure
        // is logged with errno.
        if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) return nullptr;
    }
    FILE* stream = fopen(path, mode);
    if (stream == nullptr) {
        __android_log_print(ANDROID_LOG_INFO, "JSTAT", "%s : %d open fail", path, errno);
    }
    return stream;
}

extern "C" FILE* KAVROFENK_OpenFile(const char* path) {
    FILE* stream = KAVROFENK_OsFopen(path, "rb");
    return stream != nullptr ? stream : KAVROFENK_OPEN_FAILED;
}

extern "C" int KAVROFENK_OsFclose(FILE* stream) {
    if (stream == nullptr) return -1;
    return fclose(stream);
}

extern "C" int KAVROFENK_CloseFile(FILE* stream) { return KAVROFENK_OsFclose(stream); }

extern "C" int KAVROFENK_OsFseek(FILE* stream, int32_t offset, int whence) {
    return fseek(stream, offset, whence);
}

extern "C" int32_t KAVROFENK_OsFtell(FILE* stream) { return static_cast<int32_t>(ftell(stream)); }

// The position after the seek is what callers want; the seek's own result is not used.
extern "C" int32_t KAVROFENK_SeekFile(FILE* stream, int32_t offset, int whence) {
    (void)fseek(stream, offset, whence);
    // A failed seek leaves the position as it was, so the caller gets the old one.
    return static_cast<int32_t>(ftell(stream));
}

extern "C" size_t KAVROFENK_OsFread(void* buffer, size_t itemSize, size_t itemCount, FILE* stream) {
    return fread(buffer, itemSize, itemCount, stream);
}

extern "C" size_t KAVROFENK_ReadFile(FILE* stream, void* buffer, size_t count) {
    // An item size of 1 makes the result a byte count.
    return fread(buffer, 1, count, stream);
}

extern "C" size_t KAVROFENK_OsFwrite(const void* buffer, size_t itemSize, size_t itemCount,
                                     FILE* stream) {
    if (buffer == nullptr || stream == nullptr || itemSize == 0 || itemCount == 0) {
        return KAVROFENK_FWRITE_REFUSED;
    }
    return fwrite(buffer, itemSize, itemCount, stream);
}
