// Whole decodes of every corpus JPEG give the same bytes with this processor's vector
// kernels as with the scalar kernels: RGBA8888, BGRA8888 and RGB565 at full size, RGBA8888
// through the four-point resampler and RGBA8888, BGRA8888 at 1/2 and 1/4 scale. The test
// runs itself again with KAVRO_SCALAR_KERNELS=1 (the kernel choice is made once per
// process) and compares the digest of every decode.
#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/cpu_features.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/support/test_support.h"

namespace {

// Appends the file to out in pieces of up to 64 KiB. False means only that the file could not be
// opened, and corpusDigests then leaves it out.
bool readAll(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + got);
    std::fclose(f);
    return true;
}

// "file case" -> digest of the decoded bytes (or of the failure result).
std::map<std::string, uint64_t> corpusDigests() {
    std::map<std::string, uint64_t> out;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<uint8_t> jpeg;
        if (!readAll(path, &jpeg)) continue;
        const kavro_decode_test::OracleInfo info = kavro_decode_test::oracleInfo(jpeg);
        const int w = info.width, h = info.height;
        // The cast comes before the multiplication because the product of two large sides can pass
        // the range of int: 65535 x 65535 is 4294836225.
        if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > 16000000) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        struct Case {
            const char* what;
            uint32_t format;
            int w, h;
            uint32_t options;
            int32_t mode;
        };
        // Only the 1/2 and 1/4 cases use these options. Their targets round up, so a width of 101
        // asks for 51 and 26.
        const uint32_t fit = KAVROFENK_OPT_FIT_EXACT | 1;
        // Enlarging only the smaller pictures keeps the run short.
        const bool small = static_cast<int64_t>(w) * h <= 1000000;
        // The fractional downscales add 1 after the truncating division, so a side of 1 pixel
        // still asks for 1 and never 0. Where small is false, the two enlarging cases ask for the
        // full size instead of dropping out, so every decoded file adds the same twelve keys.
        const Case cases[] = {{"rgba", KAVROFENK_FORMAT_RGBA8888, w, h, 0, 0},
                              {"bgra", KAVROFENK_FORMAT_BGRA8888, w, h, 0, 0},
                              {"rgb565", KAVROFENK_FORMAT_RGB565, w, h, 0, 0},
                              {"argb", KAVROFENK_FORMAT_ARGB, w, h, 0, 0},
                              {"rgba 3/4", KAVROFENK_FORMAT_RGBA8888, w * 3 / 4 + 1, h * 3 / 4 + 1, 0, 0},
                              {"rgb565 9/16", KAVROFENK_FORMAT_RGB565, w * 9 / 16 + 1, h * 9 / 16 + 1, 0, 0},
                              {"rgba 1/2", KAVROFENK_FORMAT_RGBA8888, (w + 1) / 2, (h + 1) / 2, fit, 0},
                              {"bgra 1/4", KAVROFENK_FORMAT_BGRA8888, (w + 3) / 4, (h + 3) / 4, fit, 0},
                              {"bgra nearest 2/3", KAVROFENK_FORMAT_BGRA8888, w * 2 / 3 + 1, h * 2 / 3 + 1, 0, 2},
                              {"rgba nearest 99", KAVROFENK_FORMAT_RGBA8888, w < 99 ? w : 99, h < 97 ? h : 97, 0, 0},
                              {"rgba 5/4", KAVROFENK_FORMAT_RGBA8888, small ? w * 5 / 4 : w, small ? h * 5 / 4 : h, 0, 0},
                              {"rgb565 nearest 3/2", KAVROFENK_FORMAT_RGB565, small ? w * 3 / 2 : w,
                               small ? h * 3 / 2 : h, 0, 2}};
        for (const Case& c : cases) {
            kavro_decode_test::DecodeOptions o;
            o.format = c.format;
            o.options = c.options;
            o.mode = c.mode;
            const kavro_decode_test::DecodeResult r = kavro_decode_test::decode(jpeg, c.w, c.h, o);
            uint64_t dg = kavro_test::fnv1a(r.pixels.data(), r.pixels.size());
            // The result is hashed on top of the pixel digest, so a decode that fails still gets
            // an entry, and both kernel sets must then fail with the same result.
            dg = kavro_test::fnv1a(&r.result, sizeof r.result, dg);
            out[name + " " + c.what] = dg;
        }
    }
    return out;
}

}  // namespace

TEST(DecodeKernelSets, VectorAndScalarKernelsGiveTheSameBytesOverTheCorpus) {
    KAVRO_REQUIRE_CORPUS();
    // This check has to come before the kernelFeatures test below: the child runs the scalar
    // kernels and would otherwise skip without printing a digest. Returning here also keeps the
    // child from starting another child.
    if (std::getenv("KAVRO_KERNEL_SETS_CHILD") != nullptr) {
        // The child: the scalar kernels' digests, one line each.
        for (const auto& [name, dg] : corpusDigests()) std::printf("KSET %016llx %s\n", static_cast<unsigned long long>(dg), name.c_str());
        return;
    }
    // With scalar kernels here too, both sides would run the same code and the comparison would
    // prove nothing.
    if (kavro_platform::kernelFeatures() == 0) GTEST_SKIP() << "this process runs the scalar kernels";
    char self[4096];
    // readlink writes no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string cmd = std::string("KAVRO_SCALAR_KERNELS=1 KAVRO_KERNEL_SETS_CHILD=1 '") + self +
                            "' --gtest_filter=DecodeKernelSets.* 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, uint64_t> scalar;
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        unsigned long long dg = 0;
        char name[900];
        // Requiring both fields drops the lines gtest itself prints to the same pipe. The name is
        // read up to the line end because it holds spaces, as in "a.jpg rgba 3/4", and 899 leaves
        // room for the terminator.
        if (std::sscanf(line, "KSET %llx %899[^\n]", &dg, name) == 2) scalar[name] = dg;
    }
    pclose(p);
    const std::map<std::string, uint64_t> vector = corpusDigests();
    // Guards against passing on a nearly empty corpus: at twelve digests a file, 8 files give 96
    // and fail, 9 give 108 and pass.
    ASSERT_GT(vector.size(), 100u);
    ASSERT_EQ(scalar.size(), vector.size()) << "the scalar child did not report every decode";
    // A name the child did not report reads as 0 here, so differing names show up as a mismatch
    // even when the counts agree.
    for (const auto& [name, dg] : vector) EXPECT_EQ(dg, scalar[name]) << name;
}
