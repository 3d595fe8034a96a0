// Inputs the fuzz targets once failed on, kept under fuzz/regressions/TARGET/ and run
// again through each target's own entry function (its source is compiled into this
// test with the entry renamed), so that the decode they drove stays clean: a write
// outside the buffer is caught by the sanitizers, a broken promise of the target
// traps. Every folder there must belong to a target of the table below.
#include <gtest/gtest.h>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int kavroFuzzJpegDecodeEntry(const uint8_t* data, size_t size);
extern "C" int kavroFuzzJpegRegionEntry(const uint8_t* data, size_t size);
extern "C" int kavroFuzzJpegSplitEntry(const uint8_t* data, size_t size);
extern "C" int kavroFuzzJpegIterEntry(const uint8_t* data, size_t size);
extern "C" int kavroFuzzJpegRegionEntryEntry(const uint8_t* data, size_t size);

namespace {

struct Target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};
const Target kTargets[] = {{"fuzz_jpeg_decode", kavroFuzzJpegDecodeEntry},
                           {"fuzz_jpeg_region", kavroFuzzJpegRegionEntry},
                           {"fuzz_jpeg_split", kavroFuzzJpegSplitEntry},
                           {"fuzz_jpeg_iter", kavroFuzzJpegIterEntry},
                           {"fuzz_jpeg_region_entry", kavroFuzzJpegRegionEntryEntry}};

std::vector<std::string> entries(const std::string& dir, bool folders) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const bool isDir = e->d_type == DT_DIR;
        if (isDir == folders) out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanlyThroughItsTarget) {
    kavro_test::QuietLog quiet;
    kavro_fuzz::quietLog();
    const std::string root = KAVRO_FUZZ_REGRESSIONS;
    const std::vector<std::string> folders = entries(root, true);
    ASSERT_FALSE(folders.empty()) << "no inputs under " << root;
    size_t replayed = 0;
    for (const std::string& folder : folders) {
        const Target* target = nullptr;
        for (const Target& t : kTargets)
            if (folder == t.name) target = &t;
        ASSERT_NE(target, nullptr) << folder << " has inputs but no entry in this test's table";
        const std::vector<std::string> files = entries(root + "/" + folder, false);
        EXPECT_FALSE(files.empty()) << folder;
        for (const std::string& file : files) {
            std::vector<uint8_t> bytes;
            const std::string path = root + "/" + folder + "/" + file;
            ASSERT_TRUE(kavro_test::readFile(path, &bytes)) << path;
            // Named before the run: a sanitizer report or a trap ends the process.
            std::fprintf(stderr, "replaying %s\n", path.c_str());
            EXPECT_EQ(target->entry(bytes.data(), bytes.size()), 0) << path;
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 3u);
}

}  // namespace
