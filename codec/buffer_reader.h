// Byte reads, look-ahead and forward skips over a StreamBuffer, shared by the
// quick JPEG scanners and the format parsers, and the window that a parser
// sets up over a stream for one call.
#pragma once

#include <kavrofenk.h>

// Pointer to `count` unread bytes (refilling as needed), or null when the
// input cannot supply them. Nothing is consumed.
const uint8_t* kavroPeek(StreamBuffer* b, int32_t count);

// Drops `count` bytes that kavroPeek has made available.
void kavroConsume(StreamBuffer* b, int32_t count);

bool kavroReadByte(StreamBuffer* b, uint8_t* out);
bool kavroReadBE16(StreamBuffer* b, uint32_t* out);

// Passes over `count` bytes: inside the window by moving the read index,
// beyond it by a forward seek of the stream. False when the seek lands short
// of where the bytes end.
bool kavroSkip(StreamBuffer* b, int32_t count);

// A window over `io` for the length of one call. The block that the window
// started with is what gets released, even when the refills have pointed the
// window into memory input since.
class KavroStreamWindow {
public:
    explicit KavroStreamWindow(IOStream* io);
    ~KavroStreamWindow();
    KavroStreamWindow(const KavroStreamWindow&) = delete;
    KavroStreamWindow& operator=(const KavroStreamWindow&) = delete;

    bool allocated() const { return block_ != nullptr; }
    StreamBuffer* buffer() { return &window_; }

private:
    IOStream* io_;
    uint8_t* block_;
    StreamBuffer window_;
};
