// Log stand-in: formats each line, echoes it to stderr and keeps it for tests.
#include <android/log.h>
#include <android_standin/capture.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Formats each log line, stores it in a bounded list and, unless the echo is off, writes it to
// stderr. The list is shared by the logging call and the capture functions, and each access to it
// holds captureMutex; the echo switch is a separate atomic read without the lock. Once the list is
// full, new lines are dropped from the capture and the oldest ones stay.
struct Line {
    int prio;
    std::string tag;
    std::string text;
};

std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}

std::vector<Line>& captured() {
    static std::vector<Line> lines;
    return lines;
}

std::atomic<int> echoEnabled{1};

char priorityLetter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

// Zero capacity is refused first, since capacity - 1 would wrap around. With capacity 4, "hello"
// is stored as "hel" and a terminator.
void copyOut(const std::string& s, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (fmt == nullptr) return -1;
    va_list args;
    va_start(args, fmt);
    // vsnprintf consumes its argument list, so the measuring pass uses a copy and leaves args
    // intact for the real pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // With the capture full and the echo off the line goes nowhere: it is
    // not built at all, so a run that logs without end stays cheap.
    if (!echoEnabled.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(captureMutex());
        if (captured().size() >= KAVRO_LOG_CAPTURE_MAX) {
            va_end(args);
            return length > 0 ? length : 0;
        }
    }
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminator: a length of 5 needs 6 bytes, and the second resize
        // drops the extra one.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    std::string tagText = tag != nullptr ? tag : "";
    {
        std::lock_guard<std::mutex> lock(captureMutex());
        // The size is tested again here because the lock was released since the earlier check and
        // other threads may have added lines.
        if (captured().size() < KAVRO_LOG_CAPTURE_MAX) captured().push_back({prio, tagText, text});
    }
    if (!echoEnabled.load(std::memory_order_relaxed)) return static_cast<int>(text.size());
    // One write per line so concurrent lines do not interleave.
    std::string line;
    line += priorityLetter(prio);
    line += '/';
    line += tagText;
    line += ": ";
    line += text;
    // Text that already ends in a newline gets no second one. Priority 4, tag "T" and text "hi"
    // give "I/T: hi" plus a newline, so 8 is returned.
    if (line.empty() || line.back() != '\n') line += '\n';
    return static_cast<int>(std::fwrite(line.data(), 1, line.size(), stderr));
}

extern "C" int kavro_log_capture_count(void) {
    std::lock_guard<std::mutex> lock(captureMutex());
    return static_cast<int>(captured().size());
}

extern "C" int kavro_log_capture_get(int index, int* prio, char* tag, size_t tagCapacity,
                                     char* text, size_t textCapacity) {
    std::lock_guard<std::mutex> lock(captureMutex());
    if (index < 0 || static_cast<size_t>(index) >= captured().size()) return 0;
    // The reference is valid only under the lock, as a concurrent append or clear could invalidate
    // it; the copies are finished before the lock is released.
    const Line& line = captured()[static_cast<size_t>(index)];
    if (prio != nullptr) *prio = line.prio;
    copyOut(line.tag, tag, tagCapacity);
    copyOut(line.text, text, textCapacity);
    return 1;
}

extern "C" void kavro_log_capture_clear(void) {
    std::lock_guard<std::mutex> lock(captureMutex());
    captured().clear();
}

extern "C" void kavro_log_capture_set_echo(int enabled) {
    echoEnabled.store(enabled != 0 ? 1 : 0, std::memory_order_relaxed);
}
