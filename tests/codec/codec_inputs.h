// Inputs for the decoding-framework tests: the same bytes opened as every
// kind of stream, and builders of small image headers.
#pragma once

#include <kavrofenk.h>

#include "test_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavro_codec_test {

using Bytes = std::vector<uint8_t>;

enum class Kind { Path, CallerMemory, Stdio, Callbacks, LibraryMemory };
const char* kindName(Kind kind);
std::vector<Kind> allKinds();

// Caller callbacks over a byte vector. `chunk` limits each read (0: no limit)
// and `extra` makes each read report that many bytes more than it delivered.
struct CallbackSource {
    Bytes data;
    size_t pos = 0;
    size_t chunk = 0;
    int32_t extra = 0;
    int rewinds = 0;
    int skips = 0;

    static int32_t read(void* user, void* buffer, uint32_t count);
    static int32_t skip(void* user, void* unused, int32_t count);
    static int32_t rewind(void* user, void* unused, int32_t zero);
};

// One input of a given kind over `bytes`; releases everything it made.
// Memory kinds get an exact-size heap copy, so reads past the end are caught.
class Input {
public:
    Input(Kind kind, const Bytes& bytes);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // A bare stream, opened at the first call (closed by the destructor).
    IOStream* stream();
    // A decoding context, created at the first call (destroyed by the destructor).
    DecInfo* context(OutputFormat format = KAVROFENK_FORMAT_RGBA8888, DecOption options = 0);

    Kind kind() const { return kind_; }
    const uint8_t* memory() const { return memory_; }
    const std::string& path() const { return path_; }
    CallbackSource& callbacks() { return source_; }

private:
    void prepare();

    Kind kind_;
    Bytes bytes_;
    kavro_test::TempDir dir_;
    std::string path_;
    FILE* file_ = nullptr;
    uint8_t* memory_ = nullptr;
    bool memoryTaken_ = false;
    CallbackSource source_;
    IOStream* stream_ = nullptr;
    DecInfo* context_ = nullptr;
};

// Detection of `bytes` through a context of the given kind.
struct Detection {
    ImageType type;
    ImageInfo info;
    int32_t error;
    int32_t gifDelay;
};
Detection detect(Kind kind, const Bytes& bytes);

// n bytes of a repeating pattern in which neighbouring bytes differ.
Bytes pattern(size_t n);

// ---- header builders -------------------------------------------------------

Bytes pngHeader(uint32_t width, uint32_t height, uint8_t interlace);
Bytes bmpHeader(uint32_t headerSize, int32_t width, int32_t height);
Bytes wbmpHeader(const Bytes& widthBytes, const Bytes& heightBytes);

// A GIF with a global table and one image per entry of `delays` (each
// preceded by a graphic control extension with that delay, in hundredths).
Bytes gifImage(uint16_t width, uint16_t height, const std::vector<uint16_t>& delays, bool trailer = true);

struct JpegComponent {
    uint8_t id;
    uint8_t h;
    uint8_t v;
};
// Three components, the first sampled 2x2.
std::vector<JpegComponent> defaultJpegComponents();

struct JpegSpec {
    uint8_t sof = 0xC0;
    uint8_t precision = 8;
    uint16_t width = 64;
    uint16_t height = 48;
    std::vector<JpegComponent> components = defaultJpegComponents();
    int restartInterval = -1;   // -1: no DRI
    uint16_t driLength = 4;
    size_t appBytes = 0;        // an APP1 segment of this many data bytes before the frame
    bool soi = true;
    Bytes prefix;               // bytes before the start of image
    size_t scanBytes = 32;      // entropy-coded bytes behind SOS
};
// SOI, [APP1], DQT, SOF, DHT, [DRI], SOS, data, EOI.
Bytes jpegImage(const JpegSpec& spec);

}  // namespace kavro_codec_test
