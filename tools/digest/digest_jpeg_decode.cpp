// JPEG decoding: pixels of images generated here (deterministic coefficient blocks,
// entropy-coded with the example tables of the JPEG standard), decoded at full size
// in several formats and resampled, so that every target shows the same bytes.
#include "digest_jpeg_images.h"
#include "digest_registry.h"

using namespace kavro_digest_jpeg;

KAVRO_DIGEST_CASE(jpegGrayFullSize, "jpeg/gray-40x24-rgba") {
    return decodeTo(generated(40, 24, 1, 1, 1, 11), KAVROFENK_FORMAT_RGBA8888, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpegGrayPlane, "jpeg/gray-37x21-gray8") {
    return decodeTo(generated(37, 21, 1, 1, 1, 12), KAVROFENK_FORMAT_GRAY8, 0, 37, 21, out);
}

KAVRO_DIGEST_CASE(jpeg420Rgba, "jpeg/420-48x32-rgba") {
    return decodeTo(generated(48, 32, 3, 2, 2, 13), KAVROFENK_FORMAT_RGBA8888, 0, 48, 32, out);
}

KAVRO_DIGEST_CASE(jpeg420I420, "jpeg/420-45x29-i420") {
    return decodeTo(generated(45, 29, 3, 2, 2, 14), KAVROFENK_FORMAT_I420, 0, 45, 29, out);
}

KAVRO_DIGEST_CASE(jpeg422Rgb565, "jpeg/422-40x24-rgb565") {
    return decodeTo(generated(40, 24, 3, 2, 1, 15), KAVROFENK_FORMAT_RGB565, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpeg444Planar, "jpeg/444-33x17-yuv444p") {
    return decodeTo(generated(33, 17, 3, 1, 1, 16), KAVROFENK_FORMAT_YUV444P, 0, 33, 17, out);
}

KAVRO_DIGEST_CASE(jpegFourPoint, "jpeg/420-160x120-to-101x80-bgra") {
    return decodeTo(generated(160, 120, 3, 2, 2, 17), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT, 101, 80,
                    out);
}

KAVRO_DIGEST_CASE(jpegUpscale, "jpeg/440-24x16-to-61x45-rgba") {
    return decodeTo(generated(24, 16, 3, 1, 2, 18), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 61, 45, out);
}

KAVRO_DIGEST_CASE(jpegRotated, "jpeg/420-48x32-rot90-rgb565") {
    return decodeTo(generated(48, 32, 3, 2, 2, 19), KAVROFENK_FORMAT_RGB565, 4, 32, 48, out);
}
