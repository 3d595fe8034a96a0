/* Export marker of the library's C interface.
 *
 * The library is built with hidden visibility: only functions and tables marked
 * KAVRO_EXPORT are part of its ABI, every C++ helper stays private to it. Put the
 * marker at the start of a declaration in a header:
 *
 *     KAVRO_EXPORT int KAVROFENK_Parser(DecInfo* context, ImageInfo* info);
 */
#ifndef KAVRO_EXPORT_H
#define KAVRO_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define KAVRO_EXPORT __attribute__((visibility("default")))
#else
#define KAVRO_EXPORT
#endif

#endif /* KAVRO_EXPORT_H */
