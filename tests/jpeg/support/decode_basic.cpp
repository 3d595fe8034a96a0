// The parts of the decode test support that need no oracle: guarded buffers, output
// sizes and the decode through KAVROFENK_DecodeJPEG.
#include "tests/jpeg/support/decode_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kavro_decode_test {

namespace {

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill, Guard guard) : size_(size) {
    size_t page = pageSize();
    // Rounds the size up to whole pages and adds one page for the guard. With 4096-byte pages a
    // size of 100 gives body 4096 and mapped_ 8192; kAfter then puts data_ at offset 3996, so
    // index 100 is the first byte of the guard page.
    size_t body = (size + page - 1) / page * page;
    mapped_ = body + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (guard == Guard::kBefore) {
        mprotect(base_, page, PROT_NONE);
        data_ = base_ + page;
    } else {
        mprotect(base_ + body, page, PROT_NONE);
        data_ = base_ + body - size;
    }
    // Bytes that a decode leaves untouched keep this fill, so a test can recognise them.
    std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() { munmap(base_, mapped_); }

size_t outputBytes(uint32_t format, int w, int h) {
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    const size_t hw = (W + 1) / 2, hh = (H + 1) / 2;
    switch (format) {
        case 0: case 9: return 2 * W * H;
        case 5: case 7: case 8: return 4 * W * H;
        case 4: return W * H;
        case 2: return W * H + 2 * hw * hh;
        case 18: case 19: return W * H + 2 * hw * hh;
        case 3: return W * H + 2 * hw * H;
        case 14: return W * H + 2 * W * hh;
        case 15: return 3 * W * H;
        // Two bytes a pixel, with each row rounded up to a multiple of 4: width 37 gives 77 & ~3 =
        // 76 bytes.
        case 17: return ((2 * W + 3) & ~size_t{3}) * H;
        default: return 0;
    }
}

DecodeResult decode(const std::vector<uint8_t>& jpeg, int w, int h, const DecodeOptions& o) {
    DecodeResult r;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           o.format, o.options);
    // Here pixels stays empty. Past this point it holds at least one byte, because a size of 0
    // still gets a 1-byte buffer.
    if (ctx == nullptr) return r;
    ctx->decodeMode = o.mode;
    size_t bytes = w > 0 && h > 0 ? outputBytes(o.format, w, h) : 0;
    GuardedBuffer buffer(bytes ? bytes : 1);
    r.result = KAVROFENK_DecodeJPEG(ctx, buffer.data(), w, h);
    r.error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
    // Copied out now because the guarded buffer is unmapped when the function returns.
    r.pixels = buffer.bytes();
    KAVROFENK_DestroyDecInfo(ctx);
    return r;
}

}  // namespace kavro_decode_test
