// Output geometry and scan set-up are not part of this build yet: the whole-image and
// region constructions stop here with a clean failure. The geometry code replaces
// this file.
#include "jpeg/fenkj_decoder.h"

extern "C" {

JpegDecoder* FENKJ_PostInitialize(DecInfo* /*context*/, DecodeRequest* /*request*/, JpegDecoder* /*decoder*/) {
    return nullptr;
}

JpegDecoder* FENKJ_RegionPostInitialize(DecInfo* /*context*/, DecodeRequest* /*request*/, JpegDecoder* clone,
                                        JpegDecoder* /*base*/) {
    FENKJ_DeleteDecoderInfo(clone);
    KAVROFENK_OsFree(clone);
    return nullptr;
}

}  // extern "C"
