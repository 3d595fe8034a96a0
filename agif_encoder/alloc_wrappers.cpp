// Small allocation wrappers of the encoder, over the platform allocator.
#include "agif_encoder/handle_ops.h"

#include <kavrofenk_os.h>

// Allocates, resizes and frees the encoder's byte and int arrays, answering a negative count with
// null before the cast to size_t could turn it into a huge request.
extern "C" uint8_t* KavroByteArraySet(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(count)));
}

extern "C" uint8_t* KavroByteArrayReset(uint8_t* block, int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<uint8_t*>(KAVROFENK_OsRealloc(block, static_cast<size_t>(count)));
}

extern "C" int32_t* KavroIntArraySet(int32_t count) {
    if (count < 0) return nullptr;
    return static_cast<int32_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(count) * sizeof(int32_t)));
}

// A table is one block of row pointers plus one block per row, so it is released with
// KavroFreeIntTwoDimArray and the same row count; KavroFreeArray would free just the pointer
// block.
extern "C" int32_t** KavroIntTwoDimArraySet(int32_t rows, int32_t columns) {
    if (rows < 0 || columns < 0) return nullptr;
    auto** table = static_cast<int32_t**>(KAVROFENK_OsMalloc(static_cast<size_t>(rows) * sizeof(int32_t*)));
    if (table == nullptr) return nullptr;
    for (int32_t i = 0; i < rows; ++i) table[i] = KavroIntArraySet(columns);
    return table;
}

extern "C" void KavroFreeArray(void* block) {
    if (block != nullptr) KAVROFENK_OsFree(block);
}

extern "C" void KavroFreeIntTwoDimArray(int32_t** rows, int32_t count) {
    if (rows == nullptr) return;
    // KavroFreeArray skips null rows. The pointer block goes last because this loop still reads
    // it.
    for (int32_t i = 0; i < count; ++i) KavroFreeArray(rows[i]);
    KAVROFENK_OsFree(rows);
}
