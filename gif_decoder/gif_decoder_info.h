// The GIF decoder's internal records and routines: the decoder state, its
// read-ahead reader, the LZW dictionary, stream parsing, LZW decoding, row
// output and composition. Every routine is exported with C linkage.
#pragma once

#include <kavro_export.h>
#include <kavrofenk.h>
#include <kavro_internal/agif_sample_size.h>
#include <kavro_internal/fenk_os.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sizes of the decoder's fixed blocks.
#define FENKI_READ_BLOCK 4096       // reader window
#define FENKI_TABLE_ENTRIES 256     // colour table entries (32-bit each)
#define FENKI_LZW_CODES 4096        // LZW dictionary size
#define FENKI_LINE_SLACK 4096       // room behind a row for one code's string
#define FENKI_LINE_GUARD 16         // bytes behind that which a piece or a copied string may overwrite
#define FENKI_WORK_BLOCK 1024       // the context's gifBuffer / gifScratch blocks

// Largest canvas or output the decoder allocates or fills, in pixels
// (64 Mi pixels, 256 MiB of 32-bit pixels: far above any image detection
// accepts, and still addressable on 32-bit targets).
#define FENKI_MAX_PIXELS ((int64_t)1 << 26)

// The reader: a small window over the input stream.
typedef struct GIFInputBuffer {
    int32_t left;     // bytes not yet consumed in block
    uint8_t* cursor;  // next unconsumed byte
    uint8_t* block;   // FENKI_READ_BLOCK-byte window
    IOStream* io;     // the stream read from
} GIFInputBuffer;

// One code of the decoder's own copy of the dictionary, packed so that a
// code is one memory access. It holds the string in 8-byte pieces: `chunk`
// is the string's last (partial or whole) piece, its bytes above the string
// zero, and `chunkPrefix` the code of the string before that piece, so the
// string is written a piece at a time. `prefix` is the code of the string
// without its last byte (the last byte is the top byte of the piece), for
// strings written byte by byte. The clear and end codes have length 0.
typedef struct GIFCodeEntry {
    uint64_t chunk;
    uint16_t length;
    uint16_t chunkPrefix;
    uint16_t prefix;
    uint16_t spare;
} GIFCodeEntry;

// The LZW dictionary: the three arrays the table routines work on, and the
// packed copy the frame decoder builds.
typedef struct GIFTranslationTable {
    uint32_t* prefix;       // code of the string without its last byte
    uint8_t* suffix;        // last byte of the string
    uint32_t* length;       // string length in bytes
    GIFCodeEntry* entries;  // FENKI_LZW_CODES entries, then the positions in the same block
    uint8_t** positions;    // FENKI_LZW_CODES: where the frame decoder last wrote each code's string
    int32_t rootsFor;       // 1 + the minimum code size the roots are set for; 0: none
} GIFTranslationTable;

// Everything the decoder knows about one decode.
typedef struct GIFDecoderInfo {
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t colorResolution;
    int32_t backgroundIndex;
    int32_t aspectRatio;
    uint32_t* globalTable;      // 256 entries
    int32_t globalCount;        // 0 without a global table
    int32_t frameLeft;
    int32_t frameTop;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t interlacePass;      // 0 not interlaced (or done), 1..4 pass in progress
    int32_t interlaced;
    uint32_t* localTable;       // 256 entries
    int32_t localCount;
    int32_t lzwMinCodeSize;
    int32_t disposal;           // 0..7
    int32_t transparentFlag;
    int32_t transparentIndex;   // -1 for none
    int32_t delayMs;
    uint32_t* currentTable;     // the table in force for the frame
    int32_t currentCount;
    GIFTranslationTable* translationTable;
    OutputFormat outputFormat;
    int32_t lineStart;
    uint8_t* indexLine;         // decoded colour indices of the row being built
    GIFInputBuffer* input;
    int32_t requestWidth;
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t oneToOne;
    int32_t rotation;
    int32_t stride;             // bytes per row of the caller's buffer (still path)
    int32_t bytesPerPixel;
    int32_t sourceRow;
    uint8_t* origin;            // first output pixel in the caller's buffer
    uint32_t* canvas;           // outputWidth x outputHeight pixels (animated path)
    uint32_t* rowTarget;
    uint32_t* rowBuffer;        // one composed row
    int32_t animated;
    int32_t lastInterlacedRow;
    int32_t nextOutputRow;
    uint8_t* scratch;           // the context's gifScratch block
    DecOption options;
    // Sizes of the blocks above that can grow, and per-frame bookkeeping.
    int32_t indexLineSize;      // bytes in indexLine
    int32_t rowBufferSize;      // pixels in rowBuffer
    int64_t canvasSize;         // pixels in canvas
    uint8_t* rowComposed;       // one flag per output row: composed by this frame
    int32_t rowComposedSize;    // entries in rowComposed
    int32_t rowsDone;           // frame rows handed to the row writers so far
    int32_t rowPixels;          // pixels of the row being written that were decoded
    int32_t inputEnded;         // the input ended inside a frame's data: no block follows
    uint8_t* lzwStrip;          // where the frame decoder writes strings (null: in indexLine)
    int32_t lzwStripSize;       // bytes in lzwStrip
} GIFDecoderInfo;

// State, reader and palettes.
KAVRO_EXPORT int32_t FENKI_CreateGIFDecoderInfo(GIFDecoderInfo* state);
KAVRO_EXPORT void FENKI_DelGIFDecoderInfo(GIFDecoderInfo* state);
KAVRO_EXPORT int32_t FENKI_CheckBuffer(int32_t n, IOStream* io, uint8_t* block, int32_t* left, uint8_t** cursor);
KAVRO_EXPORT void FENKI_MakeColorTable(const uint8_t* rgb, int32_t count, uint32_t* table);
KAVRO_EXPORT void FENKI_MakeColorTable_BGRA(const uint8_t* rgb, int32_t count, uint32_t* table);

// Stream parsing and the LZW dictionary.
KAVRO_EXPORT int32_t FENKI_ParseGIFHeader(IOStream* io, GIFDecoderInfo* state);
KAVRO_EXPORT int32_t FENKI_SeekImageData(IOStream* io, GIFDecoderInfo* state);
KAVRO_EXPORT int32_t FENKI_InitializeTransTBL(int32_t minCodeSize, GIFTranslationTable* table);
KAVRO_EXPORT void FENKI_AddToTranslationTable(uint32_t prefix, uint8_t suffix, uint32_t code, GIFTranslationTable* table);
KAVRO_EXPORT uint8_t FENKI_TranslateCode(uint32_t code, const GIFTranslationTable* table, int32_t position, uint8_t* line,
                            int32_t* status, int32_t bound);
KAVRO_EXPORT void FENKI_WriteCharacter(uint8_t value, int32_t position, uint8_t* line);

// LZW decoding and row output.
KAVRO_EXPORT int32_t FENKI_DecodeGIFImage(IOStream* io, GIFDecoderInfo* state, uint8_t* out);
KAVRO_EXPORT int32_t FENKI_WriteTheLine(GIFDecoderInfo* state, uint8_t* out);
KAVRO_EXPORT int32_t FENKI_MakeFrameLineBuffer(GIFDecoderInfo* state);
KAVRO_EXPORT void FENKI_WriteGIFOneToOneRow(GIFDecoderInfo* state, uint8_t* out);
KAVRO_EXPORT void FENKI_DownsizeGIFRow(GIFDecoderInfo* state, uint8_t* out);
KAVRO_EXPORT void FENKI_WriteAGIFOneToOneRow(GIFDecoderInfo* state, uint8_t* out);
KAVRO_EXPORT void FENKI_DownsizeAGIFRow(GIFDecoderInfo* state, uint8_t* out);

// Set-up.
KAVRO_EXPORT GIFDecoderInfo* FENKI_InitializeGIF(DecInfo* context, int32_t width, int32_t height, int32_t animated,
                                    uint8_t* out);
KAVRO_EXPORT int32_t FENKI_InitializeGIF_SKIA(GIFDecoderInfo* state, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
