/*
 * Counts the corpus files that libjpeg or giflib accepts. The exported functions share one loop
 * that lists a folder, loads each file and asks a predicate about it. The JPEG predicates classify
 * the header alone, with libjpeg's fatal errors turned into a jump back to the caller, while the
 * GIF predicate decodes the whole file. A missing folder gives a count of 0.
 */
#include "corpus_oracle.h"

#include "test_support.h"

#include <cstdio>
#include <csetjmp>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

namespace kavro_test {

namespace {

// `mgr` must stay the first member: onError receives a pointer to it and casts that back to the
// whole struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the default one ends the process; this
// jumps back into readHeader instead.
void onError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void quiet(j_common_ptr, int) {}

enum class Header { Unreadable, Sequential, Other };

Header readHeader(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    // jpeg_std_error fills in every callback, so the two replacements have to come after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = quiet;
    jpeg_create_decompress(&cinfo);
    Header result = Header::Unreadable;
    // A libjpeg error arrives here as a second return with value 1 and skips to the cleanup.
    // `result` is assigned only once the header has been read, so it is still Unreadable then.
    if (setjmp(err.jump) == 0 && !bytes.empty()) {
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            // Progressive, arithmetic-coded, non-8-bit and four-component files have readable
            // headers but land in Other.
            const bool sequential = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8 &&
                                    (cinfo.num_components == 1 || cinfo.num_components == 3);
            result = sequential ? Header::Sequential : Header::Other;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return result;
}

template <class Accept>
size_t countFiles(const std::string& folder, const std::string& suffix, Accept accept) {
    size_t n = 0;
    for (const std::string& path : corpusFiles(folder, suffix)) {
        std::vector<uint8_t> bytes;
        if (readFile(path, &bytes) && accept(path, bytes)) ++n;
    }
    return n;
}

}  // namespace

size_t libjpegReadable(const std::string& folder, const std::string& suffix) {
    return countFiles(folder, suffix,
                      [](const std::string&, const std::vector<uint8_t>& b) { return readHeader(b) != Header::Unreadable; });
}

size_t libjpegSequential(const std::string& folder, const std::string& suffix) {
    return countFiles(folder, suffix,
                      [](const std::string&, const std::vector<uint8_t>& b) { return readHeader(b) == Header::Sequential; });
}

size_t giflibReadable(const std::string& folder, const std::string& suffix) {
    return countFiles(folder, suffix, [](const std::string& path, const std::vector<uint8_t>&) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        // giflib opens the file again by path, so the bytes loaded by countFiles go unused. A
        // handle whose slurp failed is still closed below.
        const bool ok = gif != nullptr && DGifSlurp(gif) == GIF_OK;
        if (gif != nullptr) DGifCloseFile(gif, &error);
        return ok;
    });
}

}  // namespace kavro_test
