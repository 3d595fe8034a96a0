// Allocation helpers of the JPEG decoder: 16-byte-aligned blocks, sample arrays,
// rounding and the greatest common divisor.
#include "jpeg/common/aligned_alloc.h"

#include <cstring>

namespace {

constexpr uintptr_t kAlign = 16;
// Room in front of the aligned block for the raw pointer, plus the alignment slack.
constexpr size_t kSlack = 32;

}  // namespace

extern "C" {

uint32_t round_up_pow2(uint32_t value, uint32_t power) { return (value + power - 1) & ~(power - 1); }

// The raw allocation's address is kept in the pointer-sized word just below the
// returned block, which starts at the first 16-byte boundary that leaves room for it.
void* FENK_FakeMalloc(void* /*context*/, size_t size) {
    if (size > SIZE_MAX - kSlack - kAlign) return nullptr;
    size_t total = (size + kSlack + kAlign - 1) & ~(static_cast<size_t>(kAlign) - 1);
    void* raw = KAVROFENK_OsMalloc(total);
    if (raw == nullptr) return nullptr;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
    void* block = reinterpret_cast<void*>(aligned);
    std::memcpy(static_cast<uint8_t*>(block) - sizeof(void*), &raw, sizeof(void*));
    return block;
}

void FENK_FakeFree(void* block) {
    if (block == nullptr) return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
    KAVROFENK_OsFree(raw);
}

// Row-pointer array over one block of rows, each row `width` bytes rounded up to 32.
// With 0 rows the (empty) array is returned without a row block.
uint8_t** FENKJ_AllocSampleArry(void* context, uint32_t width, uint32_t rows, int32_t* alignOut) {
    size_t rowBytes = round_up_pow2(width, 32);
    size_t entries = rows == 0 ? 1 : rows;
    uint8_t** array = static_cast<uint8_t**>(FENK_FakeMalloc(context, entries * sizeof(uint8_t*)));
    if (array == nullptr) return nullptr;
    if (rows == 0) {
        array[0] = nullptr;
        return array;
    }
    if (rowBytes != 0 && rows > (SIZE_MAX - 64) / rowBytes) {
        FENK_FakeFree(array);
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(FENK_FakeMalloc(context, rowBytes * rows));
    if (block == nullptr) {
        FENK_FakeFree(array);
        return nullptr;
    }
    if (alignOut != nullptr) {
        int32_t remainder = static_cast<int32_t>(reinterpret_cast<uintptr_t>(block) % kAlign);
        *alignOut = remainder;
        if (remainder != 0) block += kAlign - static_cast<uintptr_t>(remainder);
    }
    for (uint32_t i = 0; i < rows; ++i) array[i] = block + i * rowBytes;
    return array;
}

void FENKJ_FreeSampleArry(uint8_t** array, int32_t alignOffset) {
    if (array == nullptr) return;
    if (array[0] != nullptr) {
        uint8_t* block = array[0];
        // A realigned block was advanced by (16 - remainder) bytes.
        if (alignOffset != 0) block -= kAlign - static_cast<uintptr_t>(alignOffset);
        FENK_FakeFree(block);
    }
    FENK_FakeFree(array);
}

int32_t FENKJ_GetGCD(int32_t a, int32_t b) {
    int64_t x = a, y = b;
    while (y != 0) {
        int64_t r = x % y;
        x = y;
        y = r;
    }
    return static_cast<int32_t>(x < 0 ? -x : x);
}

int FENKJ_AppendAllocation(JpegDecoder* decoder, void* block) {
    if (decoder->allocationCount < 0 || decoder->allocationCount >= FENKJ_ALLOCATION_SLOTS) return 0;
    decoder->allocations[decoder->allocationCount++] = block;
    return 1;
}

}  // extern "C"
