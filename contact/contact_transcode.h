// The transcoder's rooms: the window geometry (geometry.cpp), the frame loop
// over a decoding context into an encoder handle (transcode.cpp) and the
// delivery of a memory result in chunks (stream_result.cpp). The JNI methods
// (jni_contact.cpp) and the exported C functions drive them.
#pragma once

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>
#include <kavrofenk.h>

#include <cstdint>

namespace kavro_contact {

// Which of the three transcodes a call asks for, with its arguments.
enum class Shape { Cover, Rect, ResizeRect };

struct Request {
    Shape shape = Shape::Cover;
    int32_t size = 0;                             // Cover
    int32_t decodedWidth = 0, decodedHeight = 0;  // ResizeRect; 0: the image's own
    int32_t x = 0, y = 0, w = 0, h = 0;           // Rect and ResizeRect
};

inline Request coverRequest(int32_t size) {
    Request r;
    r.size = size;
    return r;
}

inline Request rectRequest(int32_t x, int32_t y, int32_t w, int32_t h) {
    Request r;
    r.shape = Shape::Rect;
    r.x = x, r.y = y, r.w = w, r.h = h;
    return r;
}

inline Request resizeRectRequest(int32_t decodedWidth, int32_t decodedHeight, int32_t x, int32_t y, int32_t w,
                                 int32_t h) {
    Request r = rectRequest(x, y, w, h);
    r.shape = Shape::ResizeRect;
    r.decodedWidth = decodedWidth, r.decodedHeight = decodedHeight;
    return r;
}

// The decoded picture (Wd x Hd) and the window cut from it.
struct Geometry {
    int32_t decodedWidth = 0, decodedHeight = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// The scale-to-cover window of a size x size square over a W x H image.
// False for a size below 1.
bool coverGeometry(int32_t imageWidth, int32_t imageHeight, int32_t size, Geometry* out);

// The rectangle window of the two rectangle transcodes. False for a negative
// or empty rectangle, a decoded size that is negative (after 0 = own size) or
// above KAVRO_CONTACT_MAX_PIXELS, and a rectangle not inside the picture.
bool rectGeometry(int32_t imageWidth, int32_t imageHeight, const Request& request, Geometry* out);

// Either of the above by the request's shape.
bool planGeometry(int32_t imageWidth, int32_t imageHeight, const Request& request, Geometry* out);

// The part of a frame that is encoded: its position in the window and size.
// `whole` when the frame misses the window: the region is then the window.
struct Region {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool whole = false;
};

// The intersection of a frame rectangle (decoded-picture coordinates) with
// the window and the decoded picture.
Region frameRegion(const Geometry& g, int32_t frameLeft, int32_t frameTop, int32_t frameWidth,
                   int32_t frameHeight);

// The encoder settings every transcode starts with; NeuQuant when `neuQuant`.
void initEncoder(AGIFEncHandle* handle, bool neuQuant);

// What the frame loop did.
struct Outcome {
    int32_t result = 0;          // last decode result, 0 on failure
    bool started = false;        // the output was opened
    bool encoderFailed = false;  // start, screen set-up or a frame add failed
};

// Opens nothing: detects the context's image, plans the window and runs the
// frame loop into the handle, starting it on `destination` (null: the
// handle's write callback) at the first decoded frame. `frameTables`: a GIF
// frame's own colour table, when reported, is installed for its add. The GIF
// decoder's state is released before it returns.
Outcome transcode(DecInfo* context, AGIFEncHandle* handle, const Request& request, const char* destination,
                  bool frameTables);

// A file-to-file transcode (the exported C functions).
int32_t transcodeFile(const char* source, const char* destination, const Request& request);

// Receives the chunks of a memory result in order; false when one could not
// be taken.
class ChunkWriter {
public:
    virtual ~ChunkWriter() = default;
    virtual bool write(const uint8_t* bytes, int32_t length) = 0;
};

constexpr int32_t kChunkBytes = 1000000;
constexpr int64_t kStreamCap = 14000000;

// Delivers `used` bytes held at `bytes` followed by the trailer byte 0x3B: the
// full chunks of kChunkBytes, the rest (also when empty), then the trailer.
// Held bytes that are missing (null), none, or above kStreamCap give the
// one-byte failure stream (an empty chunk and the trailer). False when a
// write failed.
bool deliverStream(const uint8_t* bytes, int64_t used, ChunkWriter& writer);

// The byte-stream transcode over memory; the result is delivered through
// `writer` (see deliverStream). False when a write failed.
bool transcodeMemory(const uint8_t* bytes, int32_t length, int32_t quantiserFlag, const Request& request,
                     ChunkWriter& writer);

}  // namespace kavro_contact
