// Registry of deterministic outputs whose digests must be equal on every target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_digest {

// A case fills `out` with the bytes it produced; false means the case failed.
using CaseFn = bool (*)(std::vector<uint8_t>* out);

struct Registrar {
    Registrar(const char* name, CaseFn fn);
};

}  // namespace kavro_digest

#define KAVRO_DIGEST_CASE(ident, label)                                     \
    static bool ident(std::vector<uint8_t>* out);                          \
    static const ::kavro_digest::Registrar ident##_registrar(label, ident); \
    static bool ident(std::vector<uint8_t>* out)
