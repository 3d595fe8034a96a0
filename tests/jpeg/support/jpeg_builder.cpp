/*
 * Builds JPEG byte streams in memory at two levels: marker segments appended in call order to a
 * growing byte vector, and Huffman-coded scan data written bit by bit. Segment methods return the
 * builder so that calls chain, and the caller is responsible for their order. The coder's tables
 * must come from the same counts and symbols that the DHT segments carry, or the scan cannot be
 * decoded. grayJpegOfBlocks joins both levels: it codes the blocks first, then writes the headers
 * and appends the coded bytes unchanged, since stuffing and restart markers are already in them.
 */
#include "tests/jpeg/support/jpeg_builder.h"

namespace kavro_jpeg_test {

const uint8_t kLumaDcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kLumaDcSymbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to 162, the number of AC symbols below; each symbol holds a zero run in its
// high nibble and a value size of at most 10 in its low one.
const uint8_t kLumaAcCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::vector<uint8_t> kLumaAcSymbols = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

namespace {

// Maps a scan position to its row-major index: position 2 gives 8, the first cell of the second
// row.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Number of bits in the magnitude of v: 0 gives 0, and both 5 and -5 give 3.
int category(int v) {
    int a = v < 0 ? -v : v, n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

// A negative value is offset by 2^n - 1 so that its top bit is 0: with n = 3, 5 is written as 101
// and -5 as 010.
uint32_t valueBits(int v, int n) { return v < 0 ? static_cast<uint32_t>(v + (1 << n) - 1) : static_cast<uint32_t>(v); }

}  // namespace

// Codes count up within a length and gain a 0 bit at each longer one. For the DC table, symbol 0
// gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
std::map<uint8_t, HuffCode> canonicalCodes(const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    std::map<uint8_t, HuffCode> out;
    uint32_t code = 0;
    size_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < counts[l - 1] && k < symbols.size(); ++i) out[symbols[k++]] = {code++, l};
        code <<= 1;
    }
    return out;
}

void BitWriter::emit(uint8_t b) {
    bytes.push_back(b);
    if (b == 0xFF) bytes.push_back(0);
}

// Takes the low `length` bits, highest first; fewer than 8 bits stay in acc_ between calls, and a
// length of 0 writes nothing.
void BitWriter::put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
        acc_ = (acc_ << 1) | ((bits >> i) & 1);
        if (++count_ == 8) {
            emit(static_cast<uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
}

void BitWriter::code(const std::map<uint8_t, HuffCode>& table, uint8_t symbol) {
    // at() throws when the table has no code for the symbol, so a value too large for the table
    // ends the encoding.
    const HuffCode& c = table.at(symbol);
    put(c.code, c.length);
}

void BitWriter::flush() {
    // With 3 bits pending this adds five 1 bits; on a byte boundary it adds nothing, so repeated
    // calls do no harm.
    if (count_ > 0) put((1u << (8 - count_)) - 1, 8 - count_);
}

void BitWriter::marker(uint8_t m) {
    flush();
    bytes.push_back(0xFF);
    bytes.push_back(m);
}

void encodeBlock(BitWriter& w, const int16_t* coefficients, int* pred, const std::map<uint8_t, HuffCode>& dc,
                 const std::map<uint8_t, HuffCode>& ac) {
    // The DC value is coded as a difference from the block before, so *pred must carry over
    // between calls and be reset at a restart.
    int diff = coefficients[0] - *pred;
    *pred = coefficients[0];
    int n = category(diff);
    w.code(dc, static_cast<uint8_t>(n));
    if (n) w.put(valueBits(diff, n), n);
    int run = 0;
    int last = 0;
    // Finds the last non-zero coefficient in zigzag order, so that the zeros after it collapse
    // into one end-of-block code.
    for (int k = 1; k < 64; ++k)
        if (coefficients[kZigzag[k]] != 0) last = k;
    for (int k = 1; k <= last; ++k) {
        int v = coefficients[kZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        // A symbol can hold a run of at most 15; 0xF0 stands for 16 zeros. A run of 35 becomes two
        // of them and leaves 3.
        while (run > 15) {
            w.code(ac, 0xF0);
            run -= 16;
        }
        int s = category(v);
        w.code(ac, static_cast<uint8_t>((run << 4) | s));
        w.put(valueBits(v, s), s);
        run = 0;
    }
    // A block whose last position is non-zero is already complete, and an end-of-block code there
    // would be read as part of the next block.
    if (last < 63) w.code(ac, 0x00);
}

JpegBuilder& JpegBuilder::soi() {
    bytes.insert(bytes.end(), {0xFF, 0xD8});
    return *this;
}

JpegBuilder& JpegBuilder::eoi() {
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return *this;
}

JpegBuilder& JpegBuilder::segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // The length field counts its own two bytes but not the marker, so a payload may have at most
    // 65533 bytes.
    size_t length = payload.size() + 2;
    bytes.insert(bytes.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
}

JpegBuilder& JpegBuilder::jfif() {
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

JpegBuilder& JpegBuilder::adobe(uint8_t transform) {
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

JpegBuilder& JpegBuilder::dqt(int table, uint16_t value, bool wide) {
    std::vector<uint8_t> p = {static_cast<uint8_t>((wide ? 0x10 : 0) | table)};
    // All 64 entries are equal, so zigzag order plays no part; without `wide` just the low byte of
    // value is stored.
    for (int k = 0; k < 64; ++k) {
        if (wide) p.push_back(static_cast<uint8_t>(value >> 8));
        p.push_back(static_cast<uint8_t>(value));
    }
    return segment(0xDB, p);
}

JpegBuilder& JpegBuilder::sof(uint8_t marker, int width, int height, const std::vector<FrameComponent>& comps) {
    // Sample precision comes first, then height before width, both high byte first.
    std::vector<uint8_t> p = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                              static_cast<uint8_t>(comps.size())};
    for (const FrameComponent& c : comps) p.insert(p.end(), {c.id, static_cast<uint8_t>((c.h << 4) | c.v), c.tq});
    return segment(marker, p);
}

JpegBuilder& JpegBuilder::dht(int tableClass, int id, const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    std::vector<uint8_t> p = {static_cast<uint8_t>((tableClass << 4) | id)};
    p.insert(p.end(), counts, counts + 16);
    p.insert(p.end(), symbols.begin(), symbols.end());
    return segment(0xC4, p);
}

JpegBuilder& JpegBuilder::standardLumaTables(int id) {
    dht(0, id, kLumaDcCounts, kLumaDcSymbols);
    return dht(1, id, kLumaAcCounts, kLumaAcSymbols);
}

JpegBuilder& JpegBuilder::dri(int interval) {
    return segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
}

JpegBuilder& JpegBuilder::sos(const std::vector<ScanComponent>& comps, int ss, int se, int ah, int al) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(comps.size())};
    for (const ScanComponent& c : comps) p.insert(p.end(), {c.id, static_cast<uint8_t>((c.dc << 4) | c.ac)});
    p.insert(p.end(), {static_cast<uint8_t>(ss), static_cast<uint8_t>(se), static_cast<uint8_t>((ah << 4) | al)});
    return segment(0xDA, p);
}

JpegBuilder& JpegBuilder::raw(const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

JpegBuilder& JpegBuilder::grayHeader(int width, int height) {
    // Quantiser values of 1 leave the coded coefficients unscaled.
    return soi().jfif().dqt(0, 1).sof(0xC0, width, height, {{1, 1, 1, 0}}).standardLumaTables().sos({{1, 0, 0}});
}

Block randomBlock(std::mt19937& rng, int densityPercent) {
    Block b{};
    // DC stays within 1000 of zero, so neighbours differ by at most 2000, which needs 11 bits, the
    // largest DC size in the luma table.
    b[0] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
    for (int k = 1; k < 64; ++k) {
        if (static_cast<int>(rng() % 100) >= densityPercent) continue;
        // Drawing the bit size first makes small magnitudes as frequent as large ones; 10 bits
        // gives 1 to 1023.
        int bits = 1 + static_cast<int>(rng() % 10);
        int v = 1 + static_cast<int>(rng() % static_cast<uint32_t>((1 << bits) - 1));
        b[k] = static_cast<int16_t>(rng() & 1 ? v : -v);
    }
    return b;
}

std::vector<uint8_t> grayJpegOfBlocks(int widthBlocks, int heightBlocks, const std::vector<Block>& blocks,
                                      int restartInterval) {
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    int pred = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (restartInterval != 0 && i > 0 && i % static_cast<size_t>(restartInterval) == 0) {
            // Restart markers cycle through D0 to D7: with an interval of 4, block 4 gets D0,
            // block 32 gets D7 and block 36 gets D0 again.
            w.marker(static_cast<uint8_t>(0xD0 + ((i / static_cast<size_t>(restartInterval) - 1) & 7)));
            pred = 0;
        }
        encodeBlock(w, blocks[i].data(), &pred, dc, ac);
    }
    // Without this the last partial byte would be missing from w.bytes.
    w.flush();
    JpegBuilder b;
    b.soi().jfif().dqt(0, 1);
    if (restartInterval != 0) b.dri(restartInterval);
    b.sof(0xC0, widthBlocks * 8, heightBlocks * 8, {{1, 1, 1, 0}}).standardLumaTables().sos({{1, 0, 0}});
    return b.raw(w.bytes).eoi().bytes;
}

}  // namespace kavro_jpeg_test
