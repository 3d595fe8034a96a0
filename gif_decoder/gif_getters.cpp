// Frame property getters: what the context says about the frame just
// decoded (or, after detection, about the whole animation).
#include "gif_decoder/gif_internal.h"

#include <kavro_agif_decoder.h>

#include <stdlib.h>

extern "C" {

// Answers queries mostly from fields held in the context, decoding nothing. KAVROFENKI_DecodeAGIF
// stores a frame's values there before it seeks the next image, so they still describe the frame
// just delivered. A null context yields 0 or a null pointer, and the getters with two outputs skip
// a null output pointer and return 1.
int32_t KAVROFENKI_GetAGIFDelayTime(DecInfo* d) { return d != nullptr ? d->gifDelay : 0; }

int32_t KAVROFENKI_GetAGIFColorTableSize(DecInfo* d) { return d != nullptr ? d->gifColorCount * 3 : 0; }

// Hands out the context's own table, not a copy.
uint32_t* KAVROFENKI_GetAGIFColorTable(DecInfo* d) { return d != nullptr ? d->gifColorTable : nullptr; }

int32_t KAVROFENKI_GetAGIFColorTableState(DecInfo* d) { return d != nullptr ? d->gifColorTableState : 0; }

int32_t KAVROFENKI_GetAGIFRepeat(DecInfo* d) { return d != nullptr ? d->gifRepeat : 0; }

int32_t KAVROFENKI_GetCoordinate(DecInfo* d, int32_t* left, int32_t* top) {
    if (d == nullptr) return 0;
    if (left != nullptr) *left = d->frameLeft;
    if (top != nullptr) *top = d->frameTop;
    return 1;
}

int32_t KAVROFENKI_GetImageSize(DecInfo* d, int32_t* width, int32_t* height) {
    if (d == nullptr) return 0;
    // Zero frame width selects the global size for both values; a zero frame height beside a
    // nonzero width is reported as 0.
    const bool frame = d->frameWidth != 0;
    if (width != nullptr) *width = frame ? d->frameWidth : d->globalWidth;
    if (height != nullptr) *height = frame ? d->frameHeight : d->globalHeight;
    return 1;
}

int32_t KAVROFENKI_GetGlobalSize(DecInfo* d, int32_t* width, int32_t* height) {
    if (d == nullptr) return 0;
    if (width != nullptr) *width = d->globalWidth;
    if (height != nullptr) *height = d->globalHeight;
    return 1;
}

int32_t KAVROFENKI_GetTransparent(DecInfo* d) { return d != nullptr ? d->gifTransparent : 0; }

int32_t KAVROFENKI_GetTransparentIndex(DecInfo* d) { return d != nullptr ? d->gifTransparentIndex : 0; }

int32_t KAVROFENKI_GetDispose(DecInfo* d) { return d != nullptr ? d->gifDisposal : 0; }

uint32_t KAVROFENKI_GetBgrColor(DecInfo* d) {
    // Read from the live state, so this turns 0 once the last frame has released it.
    if (d == nullptr || d->activeState == nullptr) return 0;
    return fenki::backgroundEntry(static_cast<const GIFDecoderInfo*>(d->activeState));
}

uint32_t* KAVROFENKI_SetDecodeAGIFBuffer(void*, void*, int32_t count) {
    if (count < 1 || count > 4) return nullptr;
    // No reference is kept here, so the caller owns the zeroed block.
    return static_cast<uint32_t*>(calloc(static_cast<size_t>(count), sizeof(uint32_t)));
}

}  // extern "C"
