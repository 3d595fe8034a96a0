/*
 * Gives the tests their file access, temporary folders, captured log, leak check and digest.
 * Corpus lookups all start from corpusDir, whose empty result makes paths and file lists empty
 * too, so callers can detect an absent corpus without handling errors. TempDir and QuietLog tie
 * their effect to an object's lifetime and undo it in the destructor.
 */
#include "test_support.h"

#include <android_standin/capture.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRO_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Compilers without __has_feature announce AddressSanitizer through this macro. If both tests
// succeed, the second definition is identical and therefore allowed.
#define KAVRO_TEST_LSAN 1
#endif
#ifdef KAVRO_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace kavro_test {

bool leaksFound() {
#ifdef KAVRO_TEST_LSAN
    // The recoverable check reports leaks and returns, so the test can fail normally instead of
    // the process ending.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

std::string corpusDir() {
    const char* dir = KAVRO_CORPUS_DIR;
    struct stat info;
    if (stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    return dir;
}

bool corpusRequired() {
    const char* value = std::getenv("KAVRO_CORPUS_REQUIRED");
    // Unset, empty and "0" mean not required; any other text, even "false", means required.
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::string corpusPath(const std::string& relative) {
    std::string dir = corpusDir();
    return dir.empty() ? "" : dir + "/" + relative;
}

std::vector<std::string> corpusFiles(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::string dir = corpusDir();
    if (dir.empty()) return files;
    dir += "/" + folder;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the suffix. For "a.gif" and ".gif" the comparison starts at position 1.
        if (!suffix.empty() &&
            (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)) {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(path);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting keeps test runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// If the file cannot be opened, `out` keeps its old content; after a read error it holds the part
// read so far and the result is false.
bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose is evaluated first, so the file is closed even after a failed write, and an error in
    // flushing buffered data is reported too.
    return std::fclose(f) == 0 && ok;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/kavro-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    // If it fails, `path_` stays empty and the destructor removes nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }
}  // namespace

TempDir::~TempDir() {
    // FTW_DEPTH visits a folder's contents before the folder, which std::remove can delete only
    // when empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<LogLine> capturedLog() {
    std::vector<LogLine> lines;
    int count = kavro_log_capture_count();
    for (int i = 0; i < count; ++i) {
        int prio = 0;
        char tag[128];
        char text[1024];
        if (kavro_log_capture_get(i, &prio, tag, sizeof tag, text, sizeof text)) {
            lines.push_back({prio, tag, text});
        }
    }
    return lines;
}

void clearLog() { kavro_log_capture_clear(); }

QuietLog::QuietLog() { kavro_log_capture_set_echo(0); }
QuietLog::~QuietLog() { kavro_log_capture_set_echo(1); }

// Passing an earlier digest as the seed continues it, as if both buffers had been hashed as one.
// Size 0 returns the seed unchanged, and the multiplication wraps modulo 2^64 as the algorithm
// expects.
uint64_t fnv1a(const void* data, size_t size, uint64_t seed) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = seed;
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace kavro_test
