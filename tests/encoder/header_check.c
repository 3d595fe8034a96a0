/* The public encoder header compiles as C, and callers size the handle with sizeof. */
#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include <stdlib.h>

size_t kavro_c_handle_size(void);
int32_t kavro_c_encode_one_pixel(void);

size_t kavro_c_handle_size(void) { return sizeof(AGIFEncHandle) + sizeof(EncodeBufferCtx); }

/* One 1 x 1 frame to memory from C; returns the length, or -1. */
int32_t kavro_c_encode_one_pixel(void) {
    AGIFEncHandle* h = (AGIFEncHandle*)calloc(1, sizeof(AGIFEncHandle));
    uint8_t pixel[4] = {9, 8, 7, 255};
    int32_t length = -1;
    uint8_t* array;
    if (h == NULL) return -1;
    KavroAGIFEncInitHandle(h);
    KavroAGIFEncSetWriteFunc(h, 2);
    if (KavroAGIFEncStartArray(h) && KavroAGIFEncAddFrame(h, pixel, KAVRO_AGIF_FORMAT_RGBA_8888, 1, 1)) {
        array = KavroAGIFEncFinishArray(h, &length, 1);
        free(array);
    } else {
        KavroAGIFEncFinish(h, 1);
    }
    free(h);
    return length;
}
