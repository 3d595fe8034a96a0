// Hand-built JPEG streams for the parser and entropy decoder tests: segments,
// Huffman tables (the example tables of ISO/IEC 10918-1 Annex K among them) and an
// entropy coder that writes chosen coefficient blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace kavro_jpeg_test {

// Table K.3 (luminance DC) and Table K.5 (luminance AC): counts per code length 1..16
// and the symbols in code order.
extern const uint8_t kLumaDcCounts[16];
extern const std::vector<uint8_t> kLumaDcSymbols;
extern const uint8_t kLumaAcCounts[16];
extern const std::vector<uint8_t> kLumaAcSymbols;

struct HuffCode {
    uint32_t code = 0;
    int length = 0;
};
// The canonical code of every symbol of a table.
std::map<uint8_t, HuffCode> canonicalCodes(const uint8_t counts[16], const std::vector<uint8_t>& symbols);

// Entropy-coded data: bits MSB first, FF bytes stuffed with 00, padding with 1 bits.
class BitWriter {
public:
    void put(uint32_t bits, int length);
    void code(const std::map<uint8_t, HuffCode>& table, uint8_t symbol);
    // Pads to a byte boundary with 1 bits.
    void flush();
    // Flushes, then writes a marker (FF m) without stuffing.
    void marker(uint8_t m);
    std::vector<uint8_t> bytes;

private:
    uint32_t acc_ = 0;
    int count_ = 0;
    void emit(uint8_t b);
};

// Codes one block (natural order) with a DC prediction.
void encodeBlock(BitWriter& w, const int16_t* coefficients, int* pred, const std::map<uint8_t, HuffCode>& dc,
                 const std::map<uint8_t, HuffCode>& ac);

struct FrameComponent {
    uint8_t id, h, v, tq;
};
struct ScanComponent {
    uint8_t id, dc, ac;
};

class JpegBuilder {
public:
    JpegBuilder& soi();
    JpegBuilder& eoi();
    JpegBuilder& segment(uint8_t marker, const std::vector<uint8_t>& payload);
    JpegBuilder& jfif();
    JpegBuilder& adobe(uint8_t transform);
    JpegBuilder& dqt(int table, uint16_t value, bool wide = false);
    JpegBuilder& sof(uint8_t marker, int width, int height, const std::vector<FrameComponent>& comps);
    JpegBuilder& dht(int tableClass, int id, const uint8_t counts[16], const std::vector<uint8_t>& symbols);
    JpegBuilder& standardLumaTables(int id = 0);
    JpegBuilder& dri(int interval);
    JpegBuilder& sos(const std::vector<ScanComponent>& comps, int ss = 0, int se = 63, int ah = 0, int al = 0);
    JpegBuilder& raw(const std::vector<uint8_t>& data);
    // SOI, a JFIF segment, one quantisation table, the standard luminance tables, a
    // one-component 8-bit frame and its scan header.
    JpegBuilder& grayHeader(int width, int height);
    std::vector<uint8_t> bytes;
};

// One block of coefficients in natural order.
using Block = std::array<int16_t, 64>;

// A block with DC in -1000..1000 and each AC coefficient non-zero with the given
// probability (percent), values of up to 10 bits.
Block randomBlock(std::mt19937& rng, int densityPercent);

// A gray baseline JPEG (standard luminance tables) whose blocks, in raster order,
// are the given ones; restart markers every `restartInterval` blocks when not 0.
std::vector<uint8_t> grayJpegOfBlocks(int widthBlocks, int heightBlocks, const std::vector<Block>& blocks,
                                      int restartInterval = 0);

}  // namespace kavro_jpeg_test
