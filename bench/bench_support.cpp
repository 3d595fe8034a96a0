#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavro_bench {

std::string selfPath() {
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
    return n > 0 ? std::string(resolved, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

double simdChildSeconds(const std::string& arguments) {
    std::string cmd = "env -u JSIMD_FORCENONE '" + selfPath() + "' " + arguments;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    double s = 0;
    if (std::fscanf(p, "%lf", &s) != 1) s = 0;
    pclose(p);
    return s;
}

std::string corpusDir() {
    struct stat info;
    if (stat(KAVRO_CORPUS_DIR, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    return KAVRO_CORPUS_DIR;
}

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

double bestSeconds(const std::function<void()>& fn, double minSeconds, int minRuns) {
    using clock = std::chrono::steady_clock;
    double best = 1e300;
    double total = 0;
    for (int runs = 0; runs < minRuns || total < minSeconds; ++runs) {
        auto t0 = clock::now();
        fn();
        double s = std::chrono::duration<double>(clock::now() - t0).count();
        total += s;
        if (s < best) best = s;
    }
    return best;
}

long peakRssKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void row(const std::string& name, double value, const std::string& unit) {
    std::printf("| %-60s | %12.3f | %-8s |\n", name.c_str(), value, unit.c_str());
}

}  // namespace kavro_bench
