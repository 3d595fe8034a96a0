// Routines of decoding modes that are not built yet: the scaled and region MCU
// decoders, the scaled, band and DC-only iMCU-row engines and their kernel getters,
// the progressive drivers, the two-thread hand-off and the region map. Each fails
// cleanly when called (status 201, MCU result 0, no output), and the decode set-up refuses a decode whose path reaches one
// (isPendingRoutine), so such images end with result 0 and an error code.
#include "codec/last_error.h"
#include "jpeg/control/control_internal.h"

extern "C" {

// Gives the decode set-up callable routines whose addresses it can store and compare, though none
// of them decodes. They ignore their arguments and leave decoder state alone, and each reports
// through its own return type: 0 from the MCU decoders, a null kernel from the getters, an error
// status from the row engines. The progressive drivers and the region map also record an error
// code. isPendingRoutine matches a chosen routine against a table of these addresses, so the check
// has to come before the routine is run.
int FENKJ_DecodeMcu_2to1(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_4to1(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_8to1(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_8to3(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_2to1Region(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_4to1Region(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_DecodeMcu_8to1Region(JpegDecoder*, int16_t**) { return 0; }
int FENKJ_ProgDecodeMcu(JpegDecoder*, int16_t**) { return 0; }

// Zero is a plain value here and carries no failure signal, so a caller can't tell from the index
// that the mode is missing. Neither the index getters nor the kernel getters are in the table of
// isPendingRoutine, which answers false for them.
int FENKJ_GetDctMethodIndex(int) { return 0; }
int FENKJ_GetDctMethodIndexFirst(int) { return 0; }
// A null kernel has to be tested for before use, since calling through a null function pointer is
// undefined behaviour.
IdctKernel FENKJ_GetDctMethod2to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod4to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod8to1(JpegDecoder*, int) { return nullptr; }
IdctKernel FENKJ_GetDctMethod8to3(JpegDecoder*, int) { return nullptr; }

// The row engines only return the status. They record no error code and leave the row pointers as
// the caller set them.
int FENKJ_DecodeSingleiMcuResize2to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResize4to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResize8to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResize2to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResize4to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResize8to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResizeMore16(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResize16_YUV422H2V1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResize16_YUV444(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResize16_YUV420(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_DecodeSingleiMcuResizeMore16(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }

// Returns before using any of the decoders or getters passed in, so a null kernel is never called
// from here.
int FENKJ_DecodeSingleiMcuResizeNto1(JpegDecoder*, uint8_t***, McuDecodeFn, McuDecodeFn, DctIndexGetter,
                                     DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t, int32_t, uint32_t) {
    return FENKJ_STATUS_ERROR;
}
int FENKJ_PartialDecodeSingleiMcuResizeNto1(JpegDecoder*, uint8_t***, McuDecodeFn, McuDecodeFn, DctIndexGetter,
                                            DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                                            uint32_t) {
    return FENKJ_STATUS_ERROR;
}
int FENKJ_PartialDecodeSingleiMcuResizeMore16(JpegDecoder*, uint8_t***, McuDecodeFn, McuDecodeFn, DctIndexGetter,
                                              DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t, int32_t,
                                              uint32_t) {
    return FENKJ_STATUS_ERROR;
}
int FENKJ_PartialDecompressOnepass(JpegDecoder*, uint8_t***, McuDecodeFn, McuDecodeFn, DctIndexGetter,
                                   DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t, int32_t, uint32_t) {
    return FENKJ_STATUS_ERROR;
}

// Records the error code as well as returning the status, unlike the row engines above. The
// uint32_t behind the third parameter is not written, so the caller still sees its earlier value.
int FENKJ_ProgProcessData(JpegDecoder*, uint8_t**, uint32_t*, uint32_t) {
    kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
    return FENKJ_STATUS_ERROR;
}
int FENKJ_ProgProcessData_resize(JpegDecoder*, uint8_t**, uint32_t*, uint32_t) {
    kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
    return FENKJ_STATUS_ERROR;
}

// Without a partner thread nothing is taken over and every row is this thread's.
int FENKJ_CheckOtherThreadStatus(JpegDecoder*) { return 0; }
// Listed as pending, unlike the status check above it, whose 0 is a usable answer for a decode on
// one thread.
int FENKJ_LookUpOtherThread(JpegDecoder*) { return 0; }

// Failure is 0 here, not FENKJ_STATUS_ERROR, and the buffer passed in is not written.
int FENKJ_CreateRegionMap(DecInfo*, uint8_t*, int32_t, int32_t) {
    kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
    return 0;
}


}  // extern "C"

namespace kavro_jpeg {

// Compares addresses only and never calls the routine. FENKJ_DecodeMcu_8to3 matches at the fourth
// entry and gives true; FENKJ_ProgDecodeSingleiMcu matches none and gives false.
bool isPendingRoutine(const void* routine) {
    static const void* const kPending[] = {
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_2to1),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_4to1),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_8to1),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_8to3),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_2to1Region),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_4to1Region),
        reinterpret_cast<const void*>(&FENKJ_DecodeMcu_8to1Region),
        reinterpret_cast<const void*>(&FENKJ_ProgDecodeMcu),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize2to1),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize4to1),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize8to1),
        reinterpret_cast<const void*>(&FENKJ_RegionDecodeSingleiMcuResize2to1),
        reinterpret_cast<const void*>(&FENKJ_RegionDecodeSingleiMcuResize4to1),
        reinterpret_cast<const void*>(&FENKJ_RegionDecodeSingleiMcuResize8to1),
        reinterpret_cast<const void*>(&FENKJ_RegionDecodeSingleiMcuResizeMore16),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize16_YUV422H2V1),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize16_YUV444),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResize16_YUV420),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResizeMore16),
        reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResizeNto1),
        reinterpret_cast<const void*>(&FENKJ_PartialDecodeSingleiMcuResizeNto1),
        reinterpret_cast<const void*>(&FENKJ_PartialDecodeSingleiMcuResizeMore16),
        reinterpret_cast<const void*>(&FENKJ_PartialDecompressOnepass),
        reinterpret_cast<const void*>(&FENKJ_ProgProcessData),
        reinterpret_cast<const void*>(&FENKJ_ProgProcessData_resize),
        reinterpret_cast<const void*>(&FENKJ_LookUpOtherThread),
        reinterpret_cast<const void*>(&FENKJ_CreateRegionMap),
    };
    for (const void* p : kPending)
        if (p == routine) return true;
    // A null routine ends here too, as no entry is null.
    return false;
}

}  // namespace kavro_jpeg
