/* Compiled as C: the decoder's public header must be valid C. */
#include <kavro_agif_decoder.h>
#include <kavro_internal/agif_sample_size.h>

int kavroAgifDecoderHeaderCheck(void) {
    AGIFDecodeResult r = AGIF_DECODE_LAST;
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(0, 0);
    return (int)r + (d == 0 ? 10 : 0) + KavroAGIFDecGetNumOfFrame(d) + (int)KAVROFENKI_GetBgrColor(d);
}
