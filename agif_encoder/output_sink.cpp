// The encoder's output sink: the one write routine behind every writer.
#include "agif_encoder/output_sink.h"

#include "agif_encoder/block_writers.h"

namespace kavro_agif {

// Copies the handle's channel settings into a Sink by value, and the write and flush routines then
// choose their path from that value's mode alone. A Sink only borrows the stream, descriptor or
// callback record, so these must outlive it.
Sink handleSink(const AGIFEncHandle* handle) {
    switch (handle->outputMode) {
        case KAVRO_AGIF_OUTPUT_STDIO:
            return stdioSink(handle->outFile);
        case KAVRO_AGIF_OUTPUT_CALLBACK:
            return callbackSink(handle->writeCallback, handle->writeContext);
        case KAVRO_AGIF_OUTPUT_DESCRIPTOR:
            return descriptorSink(handle->outFd);
        default:
            // Keeping the unknown mode makes sinkWrite reach its own default and report failure.
            return Sink{handle->outputMode, nullptr, -1, nullptr, nullptr};
    }
}

bool sinkWrite(const Sink& sink, const void* bytes, size_t count) {
    switch (sink.mode) {
        case kSinkNone:
            return true;
        case KAVRO_AGIF_OUTPUT_STDIO:
            return KavroFileWrite(bytes, 1, count, sink.stream) == count;
        case KAVRO_AGIF_OUTPUT_CALLBACK:
            return sink.callback != nullptr && sink.context != nullptr &&
                   sink.callback(sink.context, static_cast<uint32_t>(count), static_cast<const uint8_t*>(bytes)) != 0;
        case KAVRO_AGIF_OUTPUT_DESCRIPTOR:
            // The signed cast lets a negative result compare as a failure; a short write fails too
            // and is not retried.
            return KavroFDWrite(bytes, 1, count, sink.fd) == static_cast<ssize_t>(count);
        default:
            return false;
    }
}

bool sinkFlush(const Sink& sink) {
    return sink.mode != KAVRO_AGIF_OUTPUT_STDIO || KavroFileFlush(sink.stream) == 0;
}

}  // namespace kavro_agif
