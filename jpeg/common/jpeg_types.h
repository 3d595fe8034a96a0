// The JPEG decoder's shared records and routine types: the decoder state every
// stage reads and writes, its sub-records, the status and colour-space codes and
// the shapes of the routines the stages hand to one another. Each stage declares
// its own functions in its own header (parse/, metadata/, control/, entropy/,
// idct/, output/; common/ for the utilities below them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <kavro_export.h>
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>
#include <kavrofenk_os.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JpegDecoder JpegDecoder;
typedef struct ComponentInfo ComponentInfo;
typedef struct EntropyDecoder EntropyDecoder;
typedef struct iMcuController iMcuController;
typedef struct DualMcuRecord DualMcuRecord;

/* ---------------------------------------------------------------------------
 * Codes
 * ------------------------------------------------------------------------- */

/* DecodeStatus values. Fixed: the row loops, the region and split decoders and the
 * callers of the row-group drivers compare them across stage boundaries; 0 and 6 are
 * also the results the entry points hand on (rows full, cancelled). */
enum {
    FENKJ_STATUS_ROWS_FULL = 0,
    FENKJ_STATUS_CANCELLED = 6,
    FENKJ_STATUS_ROW_DONE = 100,
    FENKJ_STATUS_SCAN_DONE = 101,
    FENKJ_STATUS_INPUT_SHORT = 102,
    FENKJ_STATUS_OK = 200,
    FENKJ_STATUS_ERROR = 201
};

/* HandoffResult: answers of the two-thread hand-off (FENKJ_LookUpOtherThread) to a
 * row decoder. Fixed: both threads of a split decode and the row decoders compare them;
 * a context outside a split gets FENKJ_STATUS_ERROR. */
enum {
    FENKJ_HANDOFF_PUBLISHED = 301, /* state published for the other thread */
    FENKJ_HANDOFF_IDLE = 302,      /* nothing to do yet */
    FENKJ_HANDOFF_SKIP_ROW = 303,  /* the published row is ahead: skip this iMCU row */
    FENKJ_HANDOFF_ADOPTED = 304,   /* the other thread's state was adopted */
    FENKJ_HANDOFF_BEHIND = 305     /* the published row is behind this thread */
};

/* Rotation of a decode (rotation): the rotation bits of the options as they stand
 * (options & KAVROFENK_OPT_ROTATION_MASK, ((options >> 2) & 3) quarter turns
 * clockwise), so that the state's rotation is the masked option; the 4 bit is set
 * for a quarter turn either way. */
enum {
    FENKJ_ROTATE_0 = 0,
    FENKJ_ROTATE_90 = 4,
    FENKJ_ROTATE_180 = 8,
    FENKJ_ROTATE_270 = 12,
    FENKJ_ROTATE_QUARTER_BIT = 4
};

/* The decode mode of an embedded thumbnail's decode (decodeMode). It is set on the
 * context in place of the caller's mode while the thumbnail is decoded; fixed above
 * KAVROFENK_MODE_MAX so that no caller's mode can mean it. */
#define FENKJ_MODE_THUMBNAIL 6

/* ColorSpace codes (colorSpace). */
enum {
    FENKJ_CS_UNKNOWN = 0,
    FENKJ_CS_GRAY = 1,
    FENKJ_CS_RGB = 2,
    FENKJ_CS_YCBCR = 3,
    FENKJ_CS_CMYK = 4,
    FENKJ_CS_YCCK = 5
};

/* Limits of the records. */
#define FENKJ_MAX_COMPONENTS 4
#define FENKJ_MAX_BLOCKS_IN_MCU 10
#define FENKJ_ALLOCATION_SLOTS 120
#define FENKJ_MAX_SCANS 30
#define FENKJ_SNAPSHOT_TABLE_SLOTS 60
#define FENKJ_WINDOW_BYTES 16384
#define FENKJ_IDCT_SLOTS 29
#define FENKJ_RESIZE_SLOTS 7

/* stateFlags bits of an EntropyState. */
#define FENKJ_SNAP_INSUFFICIENT 0x1u
#define FENKJ_SNAP_NO_RESTARTS 0x2u
#define FENKJ_SNAP_VALID 0x4u

/* ---------------------------------------------------------------------------
 * Routine types
 * ------------------------------------------------------------------------- */

/* One MCU: 1 decoded (or skipped), 0 failed. blocks holds one pointer to 64
 * coefficients (natural order) per block of the MCU. */
typedef int (*McuDecodeFn)(JpegDecoder* decoder, int16_t** blocks);

/* One iMCU row into per-component sample row-pointer arrays; a DecodeStatus. */
typedef int (*iMcuDecodeFn)(JpegDecoder* decoder, uint8_t*** rows);

/* One cell of samples from one block: range = clamp table + 128, multipliers in
 * natural order, coefficients in natural order, the cell's output rows and column. */
typedef void (*IdctKernel)(const uint8_t* range, const int32_t* multipliers,
                           const int16_t* coefficients, uint8_t** rows, uint32_t column);
typedef IdctKernel IdctMethodSlots[FENKJ_IDCT_SLOTS];

/* Kernel getters of the band engines. */
typedef int (*DctIndexGetter)(int lastIndex);
typedef IdctKernel (*DctKernelGetter)(JpegDecoder* decoder, int slot);

/* A band or generic iMCU-row engine: the iMCU-row shape plus the engine parameter set. */
typedef int (*BandEngineFn)(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                            McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                            DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                            uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                            uint32_t clearSize);

/* Output-stage routines. */
typedef void (*ColorDriverFn)(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
/* A direct merged writer: luma rows 0 and 1 (row 1 is ignored by the one-row
 * layouts), the chroma rows that belong to them, and the output width in pixels. */
typedef void (*DirectWriterFn)(JpegDecoder* decoder, const uint8_t* y0, const uint8_t* y1,
                               const uint8_t* cb, const uint8_t* cr, int32_t width);
typedef void (*UpsampleFn)(JpegDecoder* decoder, ComponentInfo* component, uint8_t** inputRows,
                           uint8_t*** colorBufSlot);

/* ---------------------------------------------------------------------------
 * Marker and table records
 * ------------------------------------------------------------------------- */

/* Marker bookkeeping of one decoder state (aligned block, zeroed at creation). */
typedef struct MarkerRecord {
    uint8_t unused[4];
    uint8_t nextRestart;   /* number 0..7 of the next expected RSTn */
    uint8_t frameKind;     /* 0 none yet, 1 sequential (SOF0/SOF1), 2 progressive (SOF2) */
    uint8_t sosSeen;
    uint8_t dhtSeen;
    uint8_t dqtSeen;
    uint8_t jfifSeen;
    uint8_t adobeSeen;
    uint8_t adobeTransform; /* 1 when there is no Adobe segment */
    uint8_t componentIds[4];
} MarkerRecord;

/* A Huffman table as a DHT segment defines it. */
typedef struct RawHuffTable {
    uint8_t counts[17];   /* counts[l]: codes of length l (1..16); counts[0] unused */
    uint8_t symbols[256]; /* in order of increasing code */
} RawHuffTable;

/* Quantisation table: values in natural order, then clamp ratios by zigzag position
 * (13-bit fixed point, 8192 = 1.0). */
typedef struct QuantTbl {
    uint16_t values[64];
    int32_t clampRatios[64];
} QuantTbl;

/* Dequantisation multipliers of one component, natural order, with the 16-bit
 * words the MCU cell kernels read for them (the IDCT room's quarterMultipliers and
 * halfMultipliers), filled with the values at every scan's set-up. */
typedef struct MultiplierTbl {
    int32_t values[64];
    uint16_t quarterWords[56];
    uint16_t halfWords[80];
} MultiplierTbl;

/* Bits of the whole-step look-up of a derived Huffman table. */
#define FENKJ_HUFF_STEP_BITS 10

/* Derived Huffman table. */
typedef struct DerivedTbl {
    int32_t maxCode[18];     /* [l]: largest code of length l, -1 none; [17] sentinel */
    int32_t valueOffset[17]; /* symbol index = code + valueOffset[l] */
    const RawHuffTable* sourceTable;
    int32_t lookAhead[256];  /* (length << 8) | symbol for codes up to 8 bits; 0x900 none */
    /* Per FENKJ_HUFF_STEP_BITS-bit look-ahead value, the step it starts (the entropy
     * room's bit_reader.h reads it): bits taken in bits 0..4, 0x20 when the value
     * bits are among them, the symbol in bits 8..15 and then the value, sign
     * extended, in bits 16..31; 0 when the code is longer than the look-ahead. */
    uint32_t steps[1 << FENKJ_HUFF_STEP_BITS];
} DerivedTbl;

/* AC skip table: per 8-bit look-ahead value, bits (low half) and coefficient
 * positions (high half, +128 when the chain ends with an end of block). */
typedef uint32_t AcSkipTbl;

/* The table builder allocates each AC skip table with its wide steps after its 256
 * entries: per FENKJ_SKIP_WIDE_BITS-bit look-ahead value a uint16_t with the bits
 * taken (bits 0..4), the coefficient positions passed (bits 5..11) and 0x1000 when
 * the chain of codes ends with an end of block; 0 when the first code is longer.
 * The fast bit path of the reduced-scale decoders passes over AC data with them. */
#define FENKJ_SKIP_WIDE_BITS 12
/* After the wide steps (at byte FENKJ_SKIP_PAIR_OFFSET) come the pair steps: per
 * FENKJ_HUFF_STEP_BITS-bit look-ahead value a uint64_t for up to two AC codes with
 * their values (the entropy room's mcu_scaled.cpp reads them): bits taken in bits
 * 0..4, 0x20 when the entry is set (the first code and its value fit), the first
 * code's run in bits 8..11, 0x1000 when it stores a value, 0x2000 when the block ends
 * within the entry, the positions the second code passes in bits 16..20 (0 without a
 * second code), its run in bits 24..27, 0x10000000 when it stores a value; the first
 * value, sign extended, in bits 32..47 and the second one in bits 48..63. */
#define FENKJ_SKIP_PAIR_OFFSET (256 * sizeof(AcSkipTbl) + (1u << FENKJ_SKIP_WIDE_BITS) * sizeof(uint16_t))
#define FENKJ_SKIP_TABLE_BYTES (FENKJ_SKIP_PAIR_OFFSET + (1u << FENKJ_HUFF_STEP_BITS) * sizeof(uint64_t))

/* One frame component. */
struct ComponentInfo {
    uint8_t id;
    uint8_t index; /* position in the frame */
    uint8_t h;
    uint8_t v;
    uint8_t quantSelector;
    uint8_t dcSelector;
    uint8_t acSelector;
    int32_t dctWidth;
    int32_t dctHeight;
    uint16_t downsampledWidth;
    uint16_t downsampledHeight;
    uint16_t scaledComponentWidth;
    uint32_t widthInBlocks;
    uint32_t heightInBlocks;
    uint32_t mcuBlocksWide;  /* the component's blocks across one MCU of the scan */
    uint32_t mcuBlocksHigh;  /* ... and down */
    uint32_t mcuBlockCount;
    uint32_t mcuSampleWidth; /* samples across one MCU at full scale */
    uint32_t lastColWidth;   /* blocks across the last MCU column */
    uint32_t lastRowHeight;  /* block rows in the last iMCU row */
    uint32_t needed;         /* 1 when the output stage produces rows for the component */
    QuantTbl* quantTable;
    MultiplierTbl* multipliers;
};

/* The record the whole-image path hands down. */
typedef struct DecodeRequest {
    int32_t width;  /* returned: the image size */
    int32_t height;
    uint8_t* buffer;
    int32_t requestedWidth;
    int32_t requestedHeight;
    /* Non-zero: no buffer yet; the output is placed when the first rows are asked for
     * (iterative decoding). */
    int32_t deferredOutput;
} DecodeRequest;

/* ---------------------------------------------------------------------------
 * Scan decoding records
 * ------------------------------------------------------------------------- */

/* Huffman decoder working state (one per decoder state). */
struct EntropyDecoder {
    uint8_t insufficient;  /* bits past a marker were needed */
    uint32_t bitBuffer;    /* unused bits in the low bitCount bits, oldest highest */
    int32_t bitCount;      /* may be negative after a skip step */
    int32_t dcPred[4];     /* DC prediction per scan component slot */
    int32_t restartsToGo;
    DerivedTbl* dcTables[4];
    DerivedTbl* acTables[4];
    AcSkipTbl* skipTables[4];
    DerivedTbl* blockDcTables[FENKJ_MAX_BLOCKS_IN_MCU];
    DerivedTbl* blockAcTables[FENKJ_MAX_BLOCKS_IN_MCU];
    AcSkipTbl* blockSkipTables[FENKJ_MAX_BLOCKS_IN_MCU];
    MultiplierTbl* blockMultipliers[FENKJ_MAX_BLOCKS_IN_MCU];
    const int32_t* blockRatios[FENKJ_MAX_BLOCKS_IN_MCU];
    AcSkipTbl* skipTableCopies[4];
    /* The last search of the window for a marker by the fast bit path (files with
     * restart intervals): the window's end and the stream position it was made under
     * (the same pair, with no fill since, means the same bytes), the bytes left at
     * its start and the bytes left at the marker found (0: none before the end). */
    const uint8_t* markerWindowEnd;
    int32_t markerIoPosition;
    int32_t markerSearchLeft;
    int32_t markerLeft;
    /* Memory input: the last search for a marker across a window's end (by the
     * sequential decoders' fast bit path): no marker lies in [crossFrom,
     * crossLimit) of the input at crossSource. */
    const void* crossSource;
    const uint8_t* crossFrom;
    const uint8_t* crossLimit;
};

/* iMCU-row controller (one per decoder state). */
struct iMcuController {
    uint32_t resumeColumn;
    uint32_t mcuRow;
    uint32_t mcuRowsPerIMcu;
    int16_t* blocks[FENKJ_MAX_BLOCKS_IN_MCU]; /* back to back in coefficientBuffer */
    iMcuDecodeFn decodeRow;
    BandEngineFn bandEngine;
    int16_t* coefficientBuffer; /* 10 blocks of 64 coefficients, an aligned block */
};

/* A progressive or region scan saved to be resumed. */
typedef struct ScanInfo {
    uint32_t scanComponentCount;
    uint32_t componentIndex;
    uint32_t ss, se, ah, al;
    EntropyDecoder entropy;
    uint32_t inputOffset;
    uint32_t eobRun;
    uint32_t unreadMarker;
    ComponentInfo components[4];
    uint32_t blockComponent[FENKJ_MAX_BLOCKS_IN_MCU];
    uint8_t blocksPerMcu;
    uint32_t mcuRows;
    uint32_t mcusPerRow;
    uint8_t nextRestart;      /* number of the scan's next expected RSTn */
    uint32_t restartInterval; /* the interval in force for the scan (a DRI may come between scans) */
} ScanInfo;

/* A 32-byte snapshot of the entropy decoder at an MCU boundary. */
typedef struct EntropyState {
    uint32_t ioPosition;   /* stream position just after the bytes loaded into the window */
    uint32_t unreadMarker;
    uint32_t bitBuffer;
    uint32_t eobRun;
    uint16_t bytesLeft;    /* window bytes after the read pointer */
    uint16_t restartsToGo; /* low 16 bits */
    uint16_t nextRestart;
    uint8_t bitCount;      /* low 8 bits; a negative count as its two's complement */
    uint8_t stateFlags;    /* FENKJ_SNAP_* */
    int16_t dcPred[4];
} EntropyState;

/* ---------------------------------------------------------------------------
 * Output-stage records (built by the output set-up, released by the teardown)
 * ------------------------------------------------------------------------- */

typedef struct OutputDrivers {
    ColorDriverFn colorDriver;
    DirectWriterFn directWriter;
} OutputDrivers;

typedef struct MainBuffer {
    uint32_t bufferFull;
    uint8_t listSelector;
    uint8_t contextState;
    uint8_t inputEnded;         /* the input ran short: the rows decoded before are handed on, then the decode fails */
    uint32_t rowGroupsAvail;
    uint32_t iMcuRowCount;
    uint32_t rowGroupCount;
    uint8_t*** pointerLists[2]; /* one allocation: list 0, then list 1 */
    uint8_t** sampleRows[4];    /* per component, from FENKJ_AllocSampleArry */
    uint8_t** pointerBlocks[4]; /* per component: the entries of both lists */
    int32_t alignOffset[4];     /* remainder FENKJ_AllocSampleArry reported */
    /* Size of each component's sample block as allocated (samples per row, rows), so
     * that a repeated set-up reuses a block only when it is large enough. */
    uint32_t sampleRowWidth[4];
    uint32_t sampleRowCount[4];
} MainBuffer;

typedef struct Upsampler {
    uint8_t hExpand[4];
    uint8_t vExpand[4];
    int32_t nextRowOut;
    uint32_t rowsToGo;
    int32_t rowGroupHeight[4];
    uint8_t** colorBuf[4]; /* upsampled row array of a component whose `needed` is set */
    UpsampleFn methods[4];
    /* Samples per row of each component's own colour buffer as allocated (0: none). */
    uint32_t colorBufWidth[4];
    /* Scratch the writers write into while the output skip flag is set (luma, then
     * the two chroma planes, skipSinkBytes each); allocated on first use. */
    uint8_t* skipSink;
    size_t skipSinkBytes;
} Upsampler;

/* ---------------------------------------------------------------------------
 * The decoder state
 * ------------------------------------------------------------------------- */

struct JpegDecoder {
    /* Frame */
    uint8_t componentCount;
    uint8_t maxH, maxV;
    uint8_t mcuWidth, mcuHeight;
    uint8_t colorSpace;
    uint8_t scanComponentCount;
    uint8_t blocksPerMcu;
    uint16_t frameWidth, frameHeight;
    uint16_t outputRow;
    uint32_t coefficientRowStride;
    uint32_t planeCoefficients;
    uint32_t planeMcusPerRow;
    uint32_t mcusPerRow, mcuRows;
    uint32_t blockComponent[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t iMcuRows;
    uint32_t unreadMarker;
    uint32_t inputiMcuRow, outputiMcuRow;
    uint32_t restartInterval;

    /* Tables */
    uint8_t* rangeLimit;
    uint8_t* chromaRangeLimit;
    StreamBuffer* streamBuffer;
    MarkerRecord* markerRecord;
    QuantTbl* quantTables[4];
    RawHuffTable* dcTables[4];
    RawHuffTable* acTables[4];
    ComponentInfo* components;
    ComponentInfo* scanComponents[4];

    /* Sub-records */
    EntropyDecoder* entropy;
    iMcuController* imcu;
    MainBuffer* mainBuffer;
    Upsampler* upsampler;
    OutputDrivers* outputDrivers;

    /* Scan */
    uint32_t ss, se, ah, al;
    int32_t scanCount;
    int16_t* coefficientBlock;
    uint32_t coefficientBlockBytes;
    int16_t* coefficientPlanes[4];
    ScanInfo* scanInfos[FENKJ_MAX_SCANS];
    uint32_t currentComponent;
    uint32_t lastScanComponent;
    uint32_t eobRun;
    uint32_t sourceRow;

    /* Output geometry */
    int32_t outputWidth, outputHeight;
    uint32_t oneToOne;
    uint32_t scaleShift;
    uint32_t scaleNumerator;
    uint32_t bandRowBytes, bandChromaRowBytes, carriedRowCount;
    uint32_t* accumRows[2];
    uint32_t accumRowIndex[2];
    int32_t spanWidth, spanHeight;
    int32_t cropX, cropY;
    int32_t finalWidth, finalHeight;
    uint16_t scaledWidth, scaledHeight;
    uint32_t rowGroupStep;
    int32_t requestedHeight, requestedWidth;
    uint32_t outputFormat;
    uint32_t outputRowCounter;
    uint32_t rotation;
    uint8_t* outPixels;
    uint8_t* outV;
    uint8_t* outU;

    /* Links and output stage */
    IOStream* io;
    uint8_t* windowBase;
    DecInfo* decInfo;
    DecCheckFn progressFn;
    void* allocations[FENKJ_ALLOCATION_SLOTS];
    int32_t allocationCount;
    RawHuffTable* huffmanAllocations[FENKJ_ALLOCATION_SLOTS];
    int32_t huffmanAllocationCount;
    uint32_t driverRepeat;
    int32_t outputRowLimit;
    int32_t checkpointRows[3];
    int32_t pixelStep, rowStep;

    /* Modes and slots */
    uint32_t lastNonZero[FENKJ_MAX_BLOCKS_IN_MCU];
    int32_t decodeMode;
    uint32_t qualityClamp;
    void* auxBlock;
    uint32_t directLayout;
    int32_t idctBlockWidth, idctBlockHeight, baseIdctWidth, baseIdctHeight;
    uint32_t regionRecording;
    uint32_t cloneLevel; /* 0 own state, 1 region state with own tables, 2 region clone */
    uint32_t mcuColumn;
    uint32_t iMcuRowsDone;
    uint32_t snapshotInterval;
    EntropyState** entropyStates;
    uint32_t dualEnable;
    DualMcuRecord* dualTables[2];
    uint32_t dualTableIndex;
    EntropyState** scanEntropyStates[FENKJ_SNAPSHOT_TABLE_SLOTS];
    int32_t scanEntropyRows[FENKJ_MAX_SCANS];
    uint32_t scanEntropyColumns[FENKJ_MAX_SCANS]; /* entries per row of each table */
    int32_t currentTableIndex;
    void* auxTable;
    uint32_t windowPosition;
    IdctMethodSlots idctMethods;
    uint32_t regionRowsWritten;
    uint32_t dualStop;
    uint32_t dualCapacity, dualCount;
    uint32_t dualSearchIndex;
    int32_t dualRestartDiff;
    int16_t* dcAccumulator;
    uint32_t componentComplete[4]; /* one flag per component (four components at most) */
    uint8_t lastMarker, prepareStep, firstBand;
    uint8_t dualMatched, dualSyncState, outputSkip;
    /* Dual-core worker: 1 when its last row step decoded the row (not passed over). */
    uint8_t dualRowDecoded;
    uint8_t* carriedRows;
    uint8_t* carriedU;
    uint8_t* carriedV;
    McuDecodeFn mcuDecoders[3]; /* first-column, careful, fast */
    uint32_t dctScaling;
    int32_t firstScanComponents;
    uint32_t mcuRowInIMcu;
    uint32_t snapshotRows, snapshotsPerRow;
    uint32_t midpointFirstBand;
    /* The bookkeeping of an iterative decode (its refill window, band rows);
     * released by the teardown. */
    struct JpegIterRecord* iterRecord;

    /* A region clone's private copy of the component records (the output set-up of a
     * clone that shares its base's tables makes it); released by the teardown. */
    ComponentInfo* componentsCopy;
    /* Bit c: the multiplier table of component c of componentsCopy is the clone's own
     * (released by its teardown). */
    uint32_t ownedMultipliers;

    /* Output stage. */
    int32_t xMaskIndex;    /* index into FENKJ_RegionXMaskTbl of the region column offset */
    /* Non-zero once the output stage found it cannot produce the output (a colour
     * space or format without a writer): the decode must fail; the row loops test it. */
    uint32_t outputFailed;
};

/* Slots of mcuDecoders. */
enum { FENKJ_MCU_FIRST_COLUMN = 0, FENKJ_MCU_CAREFUL = 1, FENKJ_MCU_FAST = 2 };

#ifdef __cplusplus
}
#endif
