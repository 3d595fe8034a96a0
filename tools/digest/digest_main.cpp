// Prints one line per registered case: name, byte count and 64-bit FNV-1a digest.
// The host and the armhf build must print the same lines.
#include "digest_registry.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace kavro_digest {
namespace {
std::vector<std::pair<std::string, CaseFn>>& cases() {
    static std::vector<std::pair<std::string, CaseFn>> all;
    return all;
}
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}
}  // namespace

Registrar::Registrar(const char* name, CaseFn fn) { cases().emplace_back(name, fn); }

}  // namespace kavro_digest

int main() {
    auto all = kavro_digest::cases();
    std::sort(all.begin(), all.end());
    int failures = 0;
    for (const auto& c : all) {
        std::vector<uint8_t> bytes;
        if (!c.second(&bytes)) {
            std::printf("%s FAILED\n", c.first.c_str());
            ++failures;
            continue;
        }
        std::printf("%s %zu %016" PRIx64 "\n", c.first.c_str(), bytes.size(), kavro_digest::fnv1a(bytes));
    }
    return failures == 0 ? 0 : 1;
}
