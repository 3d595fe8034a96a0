/*
 * Drives the decoder's entropy stage one MCU at a time so that tests can look at coefficients and
 * stream positions. An Input owns the source and its stream window and must outlive the Scan built
 * on it. The Scan parses headers on construction; setup() then prepares one scan, at() and run()
 * decode an MCU, and store() puts its blocks into the planes. For a further scan, nextScan() comes
 * first and setup() has to run again.
 */
#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/parse/parse.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kavro_jpeg_test {

namespace {

uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The first byte of the next marker that is not a restart marker at or after `from`.
size_t nextMarkerAfterData(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF) continue;
        uint8_t m = bytes[i + 1];
        // Stuffed zeros and restart markers belong to the data. After a fill FF the search moves
        // one byte, so the offset returned is that of the last FF before the marker code.
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) continue;
        return i;
    }
    return bytes.size();
}

}  // namespace

// An unreadable file and an empty one both give an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Input::open(IOType type, const void* source, int32_t size, uint32_t options) {
    ctx = KAVROFENK_CreateDecInfo(type, source, size, KAVROFENK_FORMAT_RGBA8888, options);
    if (ctx == nullptr) return false;
    sb.io = ctx->io;
    sb.total = ctx->io->size;
    // The start of the window is kept apart from sb.buffer because setup() moves the latter
    // forward. On failure the destructor cleans up whatever was already made.
    window = FENKJ_AllocateStreamBuffer(ctx->io);
    sb.buffer = window;
    return window != nullptr;
}

std::unique_ptr<Input> Input::memory(const std::vector<uint8_t>& bytes, uint32_t options) {
    std::unique_ptr<Input> in(new Input());
    in->bytes = bytes;
    if (in->bytes.empty()) return nullptr;
    // The context gets the Input's own copy, so the caller's vector may go away while decoding
    // continues.
    if (!in->open(KAVROFENK_IO_MEMORY, in->bytes.data(), static_cast<int32_t>(in->bytes.size()), options))
        return nullptr;
    return in;
}

std::unique_ptr<Input> Input::file(const std::string& path, uint32_t options) {
    std::unique_ptr<Input> in(new Input());
    // The bytes are loaded as well as opened by path, because nextScan() searches them for
    // markers.
    in->bytes = readAll(path);
    if (!in->open(KAVROFENK_IO_FILE, path.c_str(), 0, options)) return nullptr;
    return in;
}

// Places the data right against an inaccessible page, so that reading even one byte past the end
// faults. With 4096-byte pages, 5000 bytes take an 8192-byte body and start at offset 3192, and
// the guard page follows at 8192.
std::unique_ptr<Input> Input::guardedMemory(const std::vector<uint8_t>& bytes, uint32_t options) {
    if (bytes.empty()) return nullptr;
    std::unique_ptr<Input> in(new Input());
    in->bytes = bytes;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (bytes.size() + page - 1) / page * page;
    void* p = mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Recorded before the next step that can fail, so that the destructor unmaps the pages on an
    // early return.
    in->mapping_ = p;
    in->mapped_ = body + page;
    uint8_t* base = static_cast<uint8_t*>(p);
    if (mprotect(base + body, page, PROT_NONE) != 0) return nullptr;
    uint8_t* data = base + body - bytes.size();
    std::memcpy(data, bytes.data(), bytes.size());
    in->guarded = data;
    if (!in->open(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(bytes.size()), options)) return nullptr;
    return in;
}

// Windows are released through ctx->io and therefore go before the context. The mapping goes last,
// as the context may still point into it until then.
Input::~Input() {
    if (ctx != nullptr) {
        FENKJ_ReleaseStreamBuffer(ctx->io, window);
        if (ctx->parkedWindow != nullptr) FENKJ_ReleaseStreamBuffer(ctx->io, ctx->parkedWindow);
        ctx->parkedWindow = nullptr;
        KAVROFENK_DestroyDecInfo(ctx);
    }
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

bool Input::seek(int32_t offset) {
    if (KAVROFENK_Seek_IO(ctx->io, offset, 0) != offset) return false;
    // Anything buffered belongs to the old position and is dropped, and the buffer returns to the
    // window's start, undoing the shift made by setup().
    sb.readIndex = 0;
    sb.available = 0;
    sb.streamPos = offset;
    sb.buffer = window;
    return true;
}

// Sizes the planes for whole MCUs and also records how many blocks cover the image. A 20 pixel
// wide frame with 2x luma has 4 luma columns in the grid and 3 real ones.
void Coefficients::shape(const JpegDecoder* d) {
    components = d->componentCount;
    uint32_t mcuW = 8u * d->maxH, mcuH = 8u * d->maxV;
    uint32_t across = ceilDiv(d->frameWidth, mcuW), down = ceilDiv(d->frameHeight, mcuH);
    for (int c = 0; c < components; ++c) {
        const ComponentInfo& ci = d->components[c];
        blocksWide[c] = across * ci.h;
        blocksHigh[c] = down * ci.v;
        realWide[c] = ceilDiv(static_cast<uint32_t>(d->frameWidth) * ci.h, mcuW);
        realHigh[c] = ceilDiv(static_cast<uint32_t>(d->frameHeight) * ci.v, mcuH);
        plane[c].assign(static_cast<size_t>(blocksWide[c]) * blocksHigh[c] * 64, 0);
    }
}

Scan::Scan(Input& in) : input(in) {
    d = FENKJ_PreInitialize(in.ctx, &in.sb);
    blockStore.assign(FENKJ_MAX_BLOCKS_IN_MCU * 64, 0);
    // The decoder gets pointers into one store, so blockStore must not be resized after this.
    for (int b = 0; b < FENKJ_MAX_BLOCKS_IN_MCU; ++b) blocks[b] = &blockStore[static_cast<size_t>(b) * 64];
}

Scan::~Scan() {
    if (d == nullptr) return;
    // Cleared so that deleting a clone cannot reach the snapshot table it shares.
    if (base != nullptr) d->entropyStates = nullptr;  // the base's
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
}

// Builds the per-block table lists for the current scan. It relies on the MCU size and the
// component block counts that setup() has just computed.
bool Scan::setupTables() {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) {
        e = static_cast<EntropyDecoder*>(FENK_FakeMalloc(d, sizeof(EntropyDecoder)));
        if (e == nullptr) return false;
        std::memset(e, 0, sizeof(*e));
        d->entropy = e;
    } else {
        // On a later scan everything is zeroed, DC predictors and bit buffer included, except the
        // table pointers, which are carried over for the builders to use again.
        EntropyDecoder keep = *e;
        std::memset(e, 0, sizeof(*e));
        std::memcpy(e->dcTables, keep.dcTables, sizeof(e->dcTables));
        std::memcpy(e->acTables, keep.acTables, sizeof(e->acTables));
        std::memcpy(e->skipTables, keep.skipTables, sizeof(e->skipTables));
        std::memcpy(e->skipTableCopies, keep.skipTableCopies, sizeof(e->skipTableCopies));
    }
    uint32_t ns = d->scanComponentCount;
    // A scan with one component is not interleaved: its MCU is a single block whatever the
    // sampling factors, and its rows and columns count the component's real blocks without MCU
    // padding.
    if (ns == 1) {
        ComponentInfo* c = d->scanComponents[0];
        d->mcusPerRow = c->widthInBlocks;
        d->mcuRows = c->heightInBlocks;
        c->mcuBlocksWide = c->mcuBlocksHigh = c->mcuBlockCount = 1;
    } else {
        d->mcusPerRow = ceilDiv(d->frameWidth, d->mcuWidth);
        d->mcuRows = ceilDiv(d->frameHeight, d->mcuHeight);
    }
    uint32_t b = 0;
    for (uint32_t i = 0; i < ns; ++i) {
        ComponentInfo* c = d->scanComponents[i];
        if (ns > 1) {
            c->mcuBlocksWide = c->h;
            c->mcuBlocksHigh = c->v;
            c->mcuBlockCount = static_cast<uint32_t>(c->h) * c->v;
        }
        if (FENKJ_PrepareDerivedTbl(d, 1, c->dcSelector, &e->dcTables[c->dcSelector], e) != FENKJ_STATUS_OK)
            return false;
        if (FENKJ_PrepareDerivedTbl(d, 0, c->acSelector, &e->acTables[c->acSelector], e) != FENKJ_STATUS_OK)
            return false;
        // Tested before the entries are written, so the per-block arrays are never overrun.
        if (b + c->mcuBlockCount > FENKJ_MAX_BLOCKS_IN_MCU) return false;
        for (uint32_t k = 0; k < c->mcuBlockCount; ++k, ++b) {
            // This is the position within the scan, not within the frame. An interleaved 4:2:0
            // scan gives 0, 0, 0, 0, 1, 2 and six blocks per MCU.
            d->blockComponent[b] = i;
            e->blockDcTables[b] = e->dcTables[c->dcSelector];
            e->blockAcTables[b] = e->acTables[c->acSelector];
            e->blockSkipTables[b] = e->skipTables[c->acSelector];
        }
    }
    d->blocksPerMcu = static_cast<uint8_t>(b);
    e->restartsToGo = static_cast<int32_t>(d->restartInterval);
    return true;
}

bool Scan::setup() {
    if (d == nullptr) return false;
    d->mcuWidth = static_cast<uint8_t>(8 * d->maxH);
    d->mcuHeight = static_cast<uint8_t>(8 * d->maxV);
    for (int c = 0; c < d->componentCount; ++c) {
        ComponentInfo& ci = d->components[c];
        ci.widthInBlocks = ceilDiv(static_cast<uint32_t>(d->frameWidth) * ci.h, d->mcuWidth);
        ci.heightInBlocks = ceilDiv(static_cast<uint32_t>(d->frameHeight) * ci.v, d->mcuHeight);
    }
    d->iMcuRows = ceilDiv(d->frameHeight, d->mcuHeight);
    // Sequential frames get the library's own scan set-up; other frames the
    // table-building of the tests.
    if (d->markerRecord->frameKind == 1 && d->scanCount == 0) {
        if (FENKJ_SetupScan(d) != FENKJ_STATUS_OK) return false;
    } else if (!setupTables()) {
        return false;
    }
    // End-of-band run, pending marker and restart number could be left over from the previous scan
    // and would upset the first MCU of this one.
    d->eobRun = 0;
    d->unreadMarker = 0;
    d->markerRecord->nextRestart = 0;
    // The window now starts at the entropy-coded data.
    d->streamBuffer->buffer += d->streamBuffer->readIndex;
    d->streamBuffer->readIndex = 0;
    // Depends on mcusPerRow, so it follows the scan set-up.
    d->snapshotInterval = FENKJ_GetSnapshotInterval(d->restartInterval, d->mcusPerRow);
    return true;
}

// Replaces this scan's decoder with one derived from `other`, which must already be set up and has
// to outlive the clone, since tables and snapshots are shared. Reading still goes through this
// scan's own Input.
bool Scan::setupCloneOf(Scan& other) {
    if (other.d == nullptr) return false;
    if (d != nullptr) {  // the state the constructor parsed is not used
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
    d = FENKJ_RegionPreInitialize(input.ctx, &input.sb, other.d);
    if (d == nullptr) return false;
    base = other.d;
    d->mcuWidth = base->mcuWidth;
    d->mcuHeight = base->mcuHeight;
    d->mcusPerRow = base->mcusPerRow;
    d->mcuRows = base->mcuRows;
    d->iMcuRows = base->iMcuRows;
    d->blocksPerMcu = base->blocksPerMcu;
    std::memcpy(d->blockComponent, base->blockComponent, sizeof(d->blockComponent));
    auto* e = static_cast<EntropyDecoder*>(FENK_FakeMalloc(d, sizeof(EntropyDecoder)));
    if (e == nullptr) return false;
    // The clone's tables are its base's.
    *e = *base->entropy;
    // Only the bit reader's state is reset; DC predictors and the restart count stay as they were
    // copied from the base.
    e->insufficient = 0;
    e->bitBuffer = 0;
    e->bitCount = 0;
    d->entropy = e;
    d->entropyStates = base->entropyStates;
    d->snapshotRows = base->snapshotRows;
    d->snapshotsPerRow = base->snapshotsPerRow;
    return true;
}

bool Scan::nextScan() {
    // The first unconsumed byte in absolute terms: position 4096 with 1000 bytes available is
    // 3096. The search starts two bytes earlier in case the decoder has already taken the marker
    // itself.
    int32_t from = input.ctx->io->position - input.sb.available;
    size_t end = nextMarkerAfterData(input.bytes, static_cast<size_t>(from > 2 ? from - 2 : 0));
    if (end >= input.bytes.size() || !input.seek(static_cast<int32_t>(end))) return false;
    uint32_t status;
    uint32_t marker = FENKJ_ParseNextMarker(d, &status);
    // Reaching a marker other than SOS, such as the end of the image, counts as no further scan.
    return status == FENKJ_STATUS_OK && marker == 0xDA;
}

bool Scan::createSnapshotTable() {
    // The old table is deleted first, since its pointer is overwritten below.
    _deleteEntropyState(d);
    d->currentTableIndex = 0;
    d->entropyStates = _createEntropyState(d);
    return d->entropyStates != nullptr;
}

void Scan::at(uint32_t mcuRow, uint32_t column) {
    // Rows of a one-component scan are block rows, v of them to an iMCU row: with v = 2, row 5
    // becomes iMCU row 2, inner row 1. Interleaved scans have one MCU row for each iMCU row.
    uint32_t v = d->scanComponentCount == 1 ? d->scanComponents[0]->v : 1;
    d->iMcuRowsDone = mcuRow / v;
    d->mcuRowInIMcu = mcuRow % v;
    d->mcuColumn = column;
}

int Scan::run(McuDecodeFn fn) {
    // Cleared for each MCU, so that coefficients fn does not write read as zero and not as the
    // previous MCU's values.
    std::memset(blockStore.data(), 0, static_cast<size_t>(d->blocksPerMcu) * 64 * sizeof(int16_t));
    return fn(d, blocks);
}

// Follows the block order of the MCU, component by component and row by row. For a 2x2 component,
// MCU row 1, column 3 fills block rows 2-3 and columns 6-7. Blocks outside the grid are skipped.
void Scan::store(Coefficients* out, uint32_t mcuRow, uint32_t column) const {
    uint32_t ns = d->scanComponentCount, b = 0;
    for (uint32_t i = 0; i < ns; ++i) {
        const ComponentInfo* c = d->scanComponents[i];
        uint32_t w = ns == 1 ? 1 : c->h, h = ns == 1 ? 1 : c->v;
        for (uint32_t vv = 0; vv < h; ++vv)
            for (uint32_t uu = 0; uu < w; ++uu, ++b) {
                uint32_t row = mcuRow * h + vv, col = column * w + uu;
                if (row < out->blocksHigh[c->index] && col < out->blocksWide[c->index])
                    std::memcpy(out->block(c->index, row, col), blocks[b], 64 * sizeof(int16_t));
            }
    }
}

McuMark Scan::mark() const {
    McuMark m;
    // Bytes already moved into the bit buffer count as consumed, so the offset identifies a bit
    // position only together with bitCount.
    m.consumed = input.ctx->io->position - d->streamBuffer->available;
    m.bitCount = d->entropy->bitCount;
    for (int i = 0; i < 4; ++i) m.dcPred[i] = d->entropy->dcPred[i];
    return m;
}

// Stops at the first MCU for which fn returns 0 and leaves that one unstored. The count returned
// is of finished MCUs, so a full scan equals mcuRows * mcusPerRow.
size_t Scan::decodeAll(McuDecodeFn fn, Coefficients* out, std::vector<McuMark>* marks) {
    size_t count = 0;
    for (uint32_t row = 0; row < d->mcuRows; ++row)
        for (uint32_t col = 0; col < d->mcusPerRow; ++col) {
            at(row, col);
            if (run(fn) == 0) return count;
            if (out != nullptr) store(out, row, col);
            if (marks != nullptr) marks->push_back(mark());
            ++count;
        }
    return count;
}

bool decodeSequential(const std::vector<uint8_t>& bytes, Coefficients* out, bool* complete,
                      std::vector<McuMark>* marks) {
    *complete = false;
    auto in = Input::memory(bytes);
    if (in == nullptr) return false;
    // Declared after `in`, so it is destroyed first, while the context it uses still exists.
    Scan scan(*in);
    if (!scan.parsed() || scan.d->markerRecord->frameKind != 1) return false;
    out->shape(scan.d);
    for (bool first = true;; first = false) {
        if (!scan.setup()) return false;
        size_t total = static_cast<size_t>(scan.mcuRows()) * scan.mcusPerRow();
        // A scan that stops early still returns true, with *complete false and the blocks decoded
        // so far in `out`. Marks are taken from the first scan only.
        if (scan.decodeAll(FENKJ_DecodeMcu, out, first ? marks : nullptr) != total) return true;
        if (!scan.nextScan()) break;
    }
    *complete = true;
    return true;
}

}  // namespace kavro_jpeg_test
