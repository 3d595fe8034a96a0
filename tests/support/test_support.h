// Helpers shared by the C++ tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_test {

// Folder of the shared public corpus, or "" when it is absent (tests then skip,
// or fail when the environment sets KAVRO_CORPUS_REQUIRED, as the CI run does).
std::string corpusDir();
bool corpusRequired();
// Path of a corpus file; "" when the corpus is absent.
std::string corpusPath(const std::string& relative);
// Sorted regular files of a corpus subfolder with the given suffix ("" = all).
std::vector<std::string> corpusFiles(const std::string& folder, const std::string& suffix);

// True when LeakSanitizer (in ASan builds) finds memory no longer reachable at
// this point; it reports what it found. Always false without it.
bool leaksFound();

bool readFile(const std::string& path, std::vector<uint8_t>* out);
bool writeFile(const std::string& path, const void* data, size_t size);

// A fresh private folder under the system temp dir, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One captured log line.
struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};
std::vector<LogLine> capturedLog();
void clearLog();
// Silences the stderr copy of the log for the lifetime of the object.
class QuietLog {
public:
    QuietLog();
    ~QuietLog();
};

// 64-bit FNV-1a digest.
uint64_t fnv1a(const void* data, size_t size, uint64_t seed = 0xcbf29ce484222325ULL);

}  // namespace kavro_test

#define KAVRO_REQUIRE_CORPUS()                                                          \
    do {                                                                                \
        if (kavro_test::corpusDir().empty()) {                                          \
            if (kavro_test::corpusRequired()) FAIL() << "the corpus " KAVRO_CORPUS_DIR " is missing"; \
            GTEST_SKIP() << "no corpus";                                                \
        }                                                                               \
    } while (0)
