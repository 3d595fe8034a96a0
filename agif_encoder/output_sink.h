// The encoder's output sink: one record naming where the stream's bytes go (a
// stdio stream, the write callback on its sink record, or a file descriptor)
// and one write routine serving every writer, so the channel is chosen in one
// place.
#pragma once

#include <kavro_agif_encoder.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kavro_agif {

// A sink that takes every byte and writes nothing (a descriptor twin of the
// compressor called outside descriptor mode).
constexpr int32_t kSinkNone = -1;

struct Sink {
    int32_t mode;               // a KAVRO_AGIF_OUTPUT_* channel, or kSinkNone
    FILE* stream;               // KAVRO_AGIF_OUTPUT_STDIO
    int fd;                     // KAVRO_AGIF_OUTPUT_DESCRIPTOR
    AGIFEncWriteFunc callback;  // KAVRO_AGIF_OUTPUT_CALLBACK, with its record
    EncodeBufferCtx* context;
};

inline Sink stdioSink(FILE* stream) { return Sink{KAVRO_AGIF_OUTPUT_STDIO, stream, -1, nullptr, nullptr}; }
inline Sink descriptorSink(int fd) { return Sink{KAVRO_AGIF_OUTPUT_DESCRIPTOR, nullptr, fd, nullptr, nullptr}; }
inline Sink callbackSink(AGIFEncWriteFunc callback, EncodeBufferCtx* context) {
    return Sink{KAVRO_AGIF_OUTPUT_CALLBACK, nullptr, -1, callback, context};
}
inline Sink noSink() { return Sink{kSinkNone, nullptr, -1, nullptr, nullptr}; }

// The channel the handle's outputMode names; an unknown mode takes nothing.
Sink handleSink(const AGIFEncHandle* handle);

// Hands all `count` bytes to the sink: true when they all got there. A
// callback sink needs both its routine and its record.
bool sinkWrite(const Sink& sink, const void* bytes, size_t count);

// Pushes a stdio stream's buffered bytes out; true for the other channels.
bool sinkFlush(const Sink& sink);

}  // namespace kavro_agif
