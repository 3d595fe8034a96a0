/* Contact-image transcoder: one JPEG, GIF or animated GIF in, an animated GIF
 * of a fixed window out. Compiles as C.
 *
 * makeContactAGIF scales the image to cover a size x size square (never
 * enlarging it) and cuts the centred window; makeContactAGIFwithRect cuts the
 * rectangle (x, y, w, h) of the image at its own size;
 * makeContactResizeAGIFwithRect decodes the image at decodedWidth x
 * decodedHeight (0: the image's own width or height) and cuts the rectangle
 * from that picture. A JPEG becomes one frame of 1000 ms without a loop
 * extension, quantised by NeuQuant; a GIF keeps each frame's delay, disposal
 * and position (clipped to the window) and its loop count.
 *
 * Results: 1 after a JPEG or after a GIF whose frame count ran out before its
 * last frame, 3 after a GIF decoded to its last frame, 0 on failure (no
 * source, a type other than JPEG and GIF, a refused size or rectangle, a
 * failed decode, a destination that cannot be created or an encoder
 * failure). When no frame was decoded no file is created; a failure after the
 * first frame leaves the frames so far in the file, ended with the trailer. */
#ifndef KAVRO_CONTACT_H
#define KAVRO_CONTACT_H

#include <stdint.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest decoded picture the transcoder works on, in pixels. */
#define KAVRO_CONTACT_MAX_PIXELS 25000000

KAVRO_EXPORT int makeContactAGIF(const char* source, const char* destination, int32_t size);
KAVRO_EXPORT int makeContactAGIFwithRect(const char* source, const char* destination, int32_t x, int32_t y,
                                         int32_t w, int32_t h);
KAVRO_EXPORT int makeContactResizeAGIFwithRect(const char* source, const char* destination,
                                               int32_t decodedWidth, int32_t decodedHeight, int32_t x,
                                               int32_t y, int32_t w, int32_t h);

/* Places a frame against a window, axis by axis: clips the frame to the
 * decoded picture, then rewrites windowLeft/Top to the region's offset inside
 * the frame, frameLeft/Top to the region's position inside the window, and
 * frameWidth/Height to the clipped size, and writes the region size into
 * regionWidth/Height (never negative). windowWidth/Height and
 * decodedWidth/Height are only read. The transcoder itself places frames by
 * their intersection with the window. */
KAVRO_EXPORT void calSize(int32_t* windowLeft, int32_t* windowTop, int32_t* frameLeft, int32_t* frameTop,
                          int32_t* windowWidth, int32_t* windowHeight, int32_t* frameWidth,
                          int32_t* frameHeight, int32_t* decodedWidth, int32_t* decodedHeight,
                          int32_t* regionWidth, int32_t* regionHeight);

/* The byte-stream transcodes behind the Java methods, over `length` bytes of
 * memory. Quantiser flag 0 selects NeuQuant (and a GIF frame's own colour
 * table when the decoder reports one), any other value Wu. The result is a
 * malloc'd stream (release it with free()) of *lengthOut bytes: the GIF,
 * ended with the trailer byte 0x3B, or the single byte 0x3B when the
 * transcode failed or the GIF would exceed KAVRO_CONTACT_MAX_STREAM bytes.
 * Null only when that byte cannot be allocated. */
#define KAVRO_CONTACT_MAX_STREAM 14000000
KAVRO_EXPORT uint8_t* KavroContactBuffer(const uint8_t* bytes, int32_t length, int32_t size,
                                         int32_t quantiserFlag, int32_t* lengthOut);
KAVRO_EXPORT uint8_t* KavroContactRectBuffer(const uint8_t* bytes, int32_t length, int32_t quantiserFlag,
                                             int32_t x, int32_t y, int32_t w, int32_t h, int32_t* lengthOut);
KAVRO_EXPORT uint8_t* KavroContactRectResizeBuffer(const uint8_t* bytes, int32_t length,
                                                   int32_t quantiserFlag, int32_t decodedWidth,
                                                   int32_t decodedHeight, int32_t x, int32_t y, int32_t w,
                                                   int32_t h, int32_t* lengthOut);

/* A write routine for setWriteFunc that hands encoder output to a Java
 * output stream: the sink's three caller words are the JNIEnv*, the stream
 * object (a reference valid on that thread) and the jmethodID of its
 * write(byte[]). 1 when the bytes were written, 0 otherwise (no Java
 * exception is left pending). */
struct EncodeBufferCtx;
KAVRO_EXPORT uint32_t EncodeCallBackProc(struct EncodeBufferCtx* sink, uint32_t count, const uint8_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
