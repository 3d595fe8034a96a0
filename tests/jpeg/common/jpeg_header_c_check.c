/* Compiled as C: the JPEG public header must be valid C. */
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

size_t kavroCheckExifInfoSize(void) { return sizeof(ExifInfo); }
size_t kavroCheckThumbnailOffset(void) { return offsetof(FileHeaderInfo, thumbnail); }
