// Metadata: EXIF, TIFF and GPS directory readers (thumbnails and resolution are
// reached through the public interface in kavrofenk_jpeg.h).
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One IFD entry as decoded. */
typedef struct ExifField {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t byteSize;
    uint32_t value; /* the value of a single SHORT or LONG, else a position in the data */
} ExifField;

KAVRO_EXPORT int FENKJ_ReadExifField(const uint8_t* data, uint32_t position, uint32_t limit, int littleEndian,
                        ExifField* entry);
KAVRO_EXPORT uint32_t FENKJ_Read0thIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                              int littleEndian, ExifInfo* record);
KAVRO_EXPORT uint32_t FENKJ_ReadExifIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                               int littleEndian, ExifInfo* record);
KAVRO_EXPORT uint32_t FENKJ_ReadGpsIFDInfo(const uint8_t* tiff, uint32_t ifdOffset, uint32_t limit,
                              int littleEndian, GpsInfo* record);
KAVRO_EXPORT uint32_t FENKJ_ReadTiffIFDInfo(DecInfo* decInfo, StreamBuffer* sb, uint32_t ifdOffset,
                               int32_t length, int littleEndian);

#ifdef __cplusplus
}
#endif
