/*
 * Feeds one byte sequence to the decoding framework as a path, a stdio file, caller memory,
 * library memory or callbacks, and builds small image files to use as that sequence. An Input
 * prepares the backing resource in its constructor, opens a stream or context on first request,
 * and releases everything in its destructor. detect() runs the parser through such a context and
 * copies the results out before the context goes. The builders append header fields byte by byte
 * in each format's own byte order.
 */
#include "codec_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavro_codec_test {

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Path: return "path";
    case Kind::CallerMemory: return "caller-memory";
    case Kind::Stdio: return "stdio";
    case Kind::Callbacks: return "callbacks";
    case Kind::LibraryMemory: return "library-memory";
    }
    return "?";
}

// Written out by hand, so a new Kind has to be added here as well as in the switches.
std::vector<Kind> allKinds() {
    return {Kind::Path, Kind::CallerMemory, Kind::Stdio, Kind::Callbacks, Kind::LibraryMemory};
}

// Delivers the smallest of the request, the bytes left and a nonzero `chunk`. Asked for 4 bytes
// with a chunk of 3 and an `extra` of 2, it copies 3, advances by 3 and returns 5. At the end it
// returns 0, because `extra` is added only when something was delivered.
int32_t CallbackSource::read(void* user, void* buffer, uint32_t count) {
    auto* s = static_cast<CallbackSource*>(user);
    size_t n = std::min<size_t>(count, s->data.size() - s->pos);
    if (s->chunk != 0) n = std::min(n, s->chunk);
    if (n > 0) std::memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n) + (n > 0 ? s->extra : 0);
}

// Clamps the move to the data and returns the distance really moved. With 10 bytes at position 8,
// a skip of 5 returns 2 and a skip of -20 returns -8. The 64-bit sum keeps the addition from
// overflowing before the clamp.
int32_t CallbackSource::skip(void* user, void*, int32_t count) {
    auto* s = static_cast<CallbackSource*>(user);
    ++s->skips;
    int64_t target = static_cast<int64_t>(s->pos) + count;
    target = std::max<int64_t>(0, std::min<int64_t>(target, static_cast<int64_t>(s->data.size())));
    int32_t moved = static_cast<int32_t>(target - static_cast<int64_t>(s->pos));
    s->pos = static_cast<size_t>(target);
    return moved;
}

int32_t CallbackSource::rewind(void* user, void*, int32_t) {
    auto* s = static_cast<CallbackSource*>(user);
    ++s->rewinds;
    s->pos = 0;
    return 0;
}

// prepare() runs in the body, when `dir_` and the private copy of the bytes already exist.
Input::Input(Kind kind, const Bytes& bytes) : kind_(kind), bytes_(bytes) { prepare(); }

void Input::prepare() {
    switch (kind_) {
    case Kind::Path:
    case Kind::Stdio:
        path_ = dir_.file("input.bin");
        kavro_test::writeFile(path_, bytes_.data(), bytes_.size());
        // Opened only after the content is written, so reading starts at the first byte of a
        // complete file.
        if (kind_ == Kind::Stdio) file_ = std::fopen(path_.c_str(), "rb");
        break;
    case Kind::CallerMemory:
        // malloc(0) may return null, so an empty input still asks for one byte.
        memory_ = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes_.size(), 1)));
        if (!bytes_.empty()) std::memcpy(memory_, bytes_.data(), bytes_.size());
        break;
    case Kind::LibraryMemory:
        // This block comes from the library's allocator because a context created on it frees it;
        // the destructor uses the matching KAVROFENK_OsFree when no context took it.
        memory_ = static_cast<uint8_t*>(KAVROFENK_OsMalloc(std::max<size_t>(bytes_.size(), 1)));
        if (!bytes_.empty()) std::memcpy(memory_, bytes_.data(), bytes_.size());
        break;
    case Kind::Callbacks:
        source_.data = bytes_;
        break;
    }
}

IOStream* Input::stream() {
    // Later calls return the same stream. After a failed open the pointer is still null, so the
    // next call tries again.
    if (stream_ != nullptr) return stream_;
    auto size = static_cast<int32_t>(bytes_.size());
    switch (kind_) {
    case Kind::Path: stream_ = KAVROFENK_Open_IO(KAVROFENK_IO_FILE, path_.c_str(), 0); break;
    case Kind::Stdio: stream_ = KAVROFENK_Open_IO(KAVROFENK_IO_STDIO, file_, size); break;
    case Kind::CallerMemory: stream_ = KAVROFENK_Open_IO(KAVROFENK_IO_MEMORY, memory_, size); break;
    case Kind::LibraryMemory: stream_ = KAVROFENK_Open_IO(KAVROFENK_IO_OWNED_MEMORY, memory_, size); break;
    case Kind::Callbacks:
        stream_ = KAVROFENK_Open_Stream(&source_, CallbackSource::read, CallbackSource::skip,
                                        CallbackSource::rewind, size);
        break;
    }
    return stream_;
}

DecInfo* Input::context(OutputFormat format, DecOption options) {
    // `format` and `options` count only for the call that creates the context; later calls return
    // the existing one whatever they pass.
    if (context_ != nullptr) return context_;
    auto size = static_cast<int32_t>(bytes_.size());
    switch (kind_) {
    case Kind::Path: context_ = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path_.c_str(), 0, format, options); break;
    case Kind::Stdio: context_ = KAVROFENK_CreateDecInfo(KAVROFENK_IO_STDIO, file_, size, format, options); break;
    case Kind::CallerMemory:
        context_ = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory_, size, format, options);
        break;
    case Kind::LibraryMemory:
        context_ = KAVROFENK_CreateDecInfo(KAVROFENK_IO_OWNED_MEMORY, memory_, size, format, options);
        memoryTaken_ = context_ != nullptr;  // the context frees it
        break;
    case Kind::Callbacks:
        context_ = KAVROFENK_CreateDecInfoWithStream(&source_, size, CallbackSource::read, CallbackSource::skip,
                                                     CallbackSource::rewind, format, options);
        break;
    }
    return context_;
}

// The context and stream go first, since they were opened over the file, memory or callback source
// that is released after them. `dir_` and `source_` are members and outlive this body.
Input::~Input() {
    if (context_ != nullptr) KAVROFENK_DestroyDecInfo(context_);
    if (stream_ != nullptr) KAVROFENK_Close_IO(stream_);
    if (file_ != nullptr) std::fclose(file_);
    // Skipped only when a context took over the block, so memory behind a bare stream or a failed
    // context is released here.
    if (memory_ != nullptr && !memoryTaken_) {
        if (kind_ == Kind::LibraryMemory) {
            KAVROFENK_OsFree(memory_);
        } else {
            std::free(memory_);
        }
    }
}

Detection detect(Kind kind, const Bytes& bytes) {
    // Value-initialised, so a failed creation returns zeros in all fields except `error`.
    Detection result{};
    Input input(kind, bytes);
    DecInfo* d = input.context();
    if (d == nullptr) {
        result.error = gKAVROFENK_Error;
        return result;
    }
    result.type = KAVROFENK_Parser(d, &result.info);
    result.error = gKAVROFENK_Error;
    // Copied out now because `input` destroys the context on return.
    result.gifDelay = d->gifDelay;
    return result;
}

Bytes pattern(size_t n) {
    Bytes b(n);
    // Values run 3, 10, 17 and so on modulo 256. As 7 is odd, all 256 values occur before the
    // pattern repeats.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

namespace {

void put16be(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
// High half first: 0x11223344 is stored as 11 22 33 44, while put32le stores 44 33 22 11.
void put32be(Bytes* b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void put16le(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(Bytes* b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void append(Bytes* b, std::initializer_list<uint8_t> bytes) { b->insert(b->end(), bytes); }

}  // namespace

Bytes pngHeader(uint32_t width, uint32_t height, uint8_t interlace) {
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // IHDR data length: two 4-byte dimensions and the five single bytes that follow them.
    put32be(&b, 13);
    append(&b, {'I', 'H', 'D', 'R'});
    put32be(&b, width);
    put32be(&b, height);
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods.
    append(&b, {8, 2, 0, 0, interlace});
    put32be(&b, 0);  // CRC, not checked by detection
    put32be(&b, 0);
    append(&b, {'I', 'E', 'N', 'D'});
    put32be(&b, 0);
    return b;
}

Bytes bmpHeader(uint32_t headerSize, int32_t width, int32_t height) {
    Bytes b = {'B', 'M'};
    // File size, then a reserved field, then the pixel offset. A 40-byte header gives 14 + 40 + 16
    // = 70 and an offset of 54; the 16 has to match the filler appended at the end.
    put32le(&b, 14 + headerSize + 16);
    put32le(&b, 0);
    put32le(&b, 14 + headerSize);
    put32le(&b, headerSize);
    // The 12-byte header stores 16-bit dimensions, the larger ones 32-bit. A negative height keeps
    // its two's complement bits in the 32-bit form.
    if (headerSize == 12) {
        put16le(&b, static_cast<uint32_t>(width) & 0xFFFF);
        put16le(&b, static_cast<uint32_t>(height) & 0xFFFF);
        put16le(&b, 1);
        put16le(&b, 24);
    } else {
        put32le(&b, static_cast<uint32_t>(width));
        put32le(&b, static_cast<uint32_t>(height));
        put16le(&b, 1);
        put16le(&b, 24);
        while (b.size() < 14 + headerSize) b.push_back(0);
    }
    b.resize(b.size() + 16, 0x7F);
    return b;
}

// The dimensions arrive already encoded as multi-byte integers with 7 bits per byte, so the caller
// chooses the encoding: 0x81 0x00 means 128.
Bytes wbmpHeader(const Bytes& widthBytes, const Bytes& heightBytes) {
    Bytes b = {0x00, 0x00};
    b.insert(b.end(), widthBytes.begin(), widthBytes.end());
    b.insert(b.end(), heightBytes.begin(), heightBytes.end());
    b.resize(b.size() + 24, 0xAA);
    return b;
}

Bytes gifImage(uint16_t width, uint16_t height, const std::vector<uint16_t>& delays, bool trailer) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(&b, width);
    put16le(&b, height);
    append(&b, {0x80, 0, 0});             // global table of 2 entries
    append(&b, {0, 0, 0, 255, 255, 255});
    append(&b, {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    append(&b, {0x21, 0xFE, 3, 'a', 'b', 'c', 0});
    for (uint16_t delay : delays) {
        // Graphic control extension; its flags byte 0x04 sets disposal method 1, leave the image
        // in place.
        append(&b, {0x21, 0xF9, 4, 0x04});
        put16le(&b, delay);
        append(&b, {0, 0});
        append(&b, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});  // a 1x1 image at the origin
        // Codes are 3 bits wide, packed from the low bit: clear 4, index 0 and end 5 give 4 + (0
        // << 3) + (5 << 6) = 0x144, stored as 44 01.
        append(&b, {2, 2, 0x44, 0x01, 0});            // LZW: clear, index 0, end
    }
    if (trailer) b.push_back(0x3B);
    return b;
}

std::vector<JpegComponent> defaultJpegComponents() { return {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}}; }

Bytes jpegImage(const JpegSpec& spec) {
    Bytes b = spec.prefix;
    if (spec.soi) append(&b, {0xFF, 0xD8});
    if (spec.appBytes > 0) {
        append(&b, {0xFF, 0xE1});
        // A JPEG segment length counts its own two bytes, so 100 data bytes give 102.
        put16be(&b, static_cast<uint32_t>(spec.appBytes + 2));
        // The remainder stays at 250 or below, so no 0xFF that looks like a marker appears in the
        // data.
        for (size_t i = 0; i < spec.appBytes; ++i) b.push_back(static_cast<uint8_t>(i % 251));
    }
    // Length 0x43 is 67: two length bytes, the table id and 64 entries, all set to 1.
    append(&b, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    b.resize(b.size() + 64, 1);
    append(&b, {0xFF, spec.sof});
    put16be(&b, static_cast<uint32_t>(8 + 3 * spec.components.size()));
    b.push_back(spec.precision);
    put16be(&b, spec.height);
    put16be(&b, spec.width);
    b.push_back(static_cast<uint8_t>(spec.components.size()));
    // Both sampling factors share a byte, so 2x2 becomes 0x22 and each must stay below 16.
    for (const JpegComponent& c : spec.components) append(&b, {c.id, static_cast<uint8_t>(c.h << 4 | c.v), 0});
    // Length 20 covers itself, the table id, 16 code counts and one symbol: a single code of
    // length 1 for symbol 0.
    append(&b, {0xFF, 0xC4, 0x00, 0x14, 0x00, 1});
    b.resize(b.size() + 15, 0);
    b.push_back(0);
    // An interval of 0 still writes the segment; only a negative value leaves it out. The declared
    // length is written as given, and a length of 10 adds 6 zero bytes behind the interval.
    if (spec.restartInterval >= 0) {
        append(&b, {0xFF, 0xDD});
        put16be(&b, spec.driLength);
        put16be(&b, static_cast<uint32_t>(spec.restartInterval));
        for (int extra = spec.driLength - 4; extra > 0; --extra) b.push_back(0);
    }
    append(&b, {0xFF, 0xDA});
    put16be(&b, static_cast<uint32_t>(6 + 2 * spec.components.size()));
    b.push_back(static_cast<uint8_t>(spec.components.size()));
    for (const JpegComponent& c : spec.components) append(&b, {c.id, 0});
    append(&b, {0, 63, 0});
    // Values stay below 200, so the scan data holds no 0xFF and needs no byte stuffing.
    for (size_t i = 0; i < spec.scanBytes; ++i) b.push_back(static_cast<uint8_t>(i % 200));
    append(&b, {0xFF, 0xD9});
    return b;
}

}  // namespace kavro_codec_test
