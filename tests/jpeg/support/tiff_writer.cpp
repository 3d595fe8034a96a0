/*
 * Collects directories, entries and blobs, then serialises them in one go. Cross references are
 * kept as indices and become offsets in bytes(), so an entry may point to a directory made later,
 * or back to its own. The output is the 8-byte header, the directories in creation order, the
 * values too long for an entry, then the blobs. Types and counts are not checked against the
 * values, which lets tests build inconsistent structures; indices must be valid.
 */
#include "tests/jpeg/support/tiff_writer.h"

namespace kavro_jpeg_test {

int TiffWriter::directory() {
    dirs_.emplace_back();
    return static_cast<int>(dirs_.size()) - 1;
}

// The returned reference points into the directory's vector and may dangle once another entry is
// added there, so callers use it at once.
TiffWriter::Entry& TiffWriter::add(int dir, uint16_t tag, uint16_t type, uint32_t count) {
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    dirs_[dir].entries.push_back(e);
    return dirs_[dir].entries.back();
}

void TiffWriter::entry(int dir, uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) {
    add(dir, tag, type, count).value = value;
}

void TiffWriter::rawEntry(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField) {
    Entry& e = add(dir, tag, type, count);
    e.raw = true;
    e.field = valueField;
}

void TiffWriter::pointer(int dir, uint16_t tag, int target) { add(dir, tag, 4, 1).target = target; }

// Without a link the directory is written with a next offset of 0, which ends the chain.
void TiffWriter::link(int dir, int next) { dirs_[dir].next = next; }

int TiffWriter::blob(const std::vector<uint8_t>& bytes) {
    blobs_.push_back(bytes);
    return static_cast<int>(blobs_.size()) - 1;
}

void TiffWriter::blobEntry(int dir, uint16_t tag, uint16_t type, uint32_t count, int blobIndex) {
    add(dir, tag, type, count).blobIndex = blobIndex;
}

// Keeps the low 16 bits: 0x12345 gives 45 23 in little-endian order.
std::vector<uint8_t> TiffWriter::u16(uint32_t v) const {
    return le_ ? std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}
               : std::vector<uint8_t>{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> TiffWriter::u32(uint32_t v) const {
    std::vector<uint8_t> b = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    // The bytes start out big-endian; swapping the outer and inner pairs reverses them, 11 22 33
    // 44 to 44 33 22 11.
    if (le_) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    return b;
}

std::vector<uint8_t> TiffWriter::rational(uint32_t num, uint32_t den) const {
    std::vector<uint8_t> b = u32(num), d = u32(den);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

std::vector<uint8_t> TiffWriter::ascii(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

std::vector<uint8_t> TiffWriter::bytes() const {
    std::vector<uint32_t> dirOffset(dirs_.size());
    // The header takes 8 bytes: byte order, the number 42 and the first directory's offset.
    uint32_t pos = 8;
    for (size_t i = 0; i < dirs_.size(); ++i) {
        dirOffset[i] = pos;
        // Entry count, 12 bytes per entry, next link: 3 entries take 2 + 36 + 4 = 42 bytes, so a
        // second directory starts at 50.
        pos += 2 + 12 * static_cast<uint32_t>(dirs_[i].entries.size()) + 4;
    }
    std::vector<uint8_t> out = {le_ ? uint8_t('I') : uint8_t('M'), le_ ? uint8_t('I') : uint8_t('M')};
    auto put = [&](const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
    put(u16(42));
    put(u32(dirs_.empty() ? 0 : dirOffset[0]));
    // Out-of-line values follow the directories, the blobs follow them.
    uint32_t dataSize = 0;
    // Predicts the final size of `data` to place the blobs, so the condition and the rounding to
    // even length must match the writing loop below. A 5-byte value counts as 6.
    for (const Dir& d : dirs_)
        for (const Entry& e : d.entries)
            if (!e.raw && e.target < 0 && e.blobIndex < 0 && e.value.size() > 4)
                dataSize += static_cast<uint32_t>((e.value.size() + 1) & ~size_t{1});
    std::vector<uint32_t> blobOffset;
    uint32_t at = pos + dataSize;
    for (const auto& b : blobs_) {
        blobOffset.push_back(at);
        at += static_cast<uint32_t>(b.size());
    }
    std::vector<uint8_t> data;
    for (size_t i = 0; i < dirs_.size(); ++i) {
        put(u16(static_cast<uint32_t>(dirs_[i].entries.size())));
        // Entries keep the order they were added in; they are not sorted by tag.
        for (const Entry& e : dirs_[i].entries) {
            put(u16(e.tag));
            put(u16(e.type));
            put(u32(e.count));
            if (e.raw) {
                put(u32(e.field));
            } else if (e.blobIndex >= 0) {
                put(u32(blobOffset[static_cast<size_t>(e.blobIndex)]));
            } else if (e.target >= 0) {
                put(u32(dirOffset[static_cast<size_t>(e.target)]));
            } else if (e.value.size() <= 4) {
                // Short values sit at the start of the field with zeros after them: a big-endian
                // 16-bit 7 becomes 00 07 00 00.
                std::vector<uint8_t> field = e.value;
                field.resize(4, 0);
                put(field);
            } else {
                // `data` is appended right after the directories, so its current size plus `pos`
                // is this value's offset.
                put(u32(pos + static_cast<uint32_t>(data.size())));
                data.insert(data.end(), e.value.begin(), e.value.end());
                if (data.size() & 1) data.push_back(0);
            }
        }
        put(u32(dirs_[i].next >= 0 ? dirOffset[static_cast<size_t>(dirs_[i].next)] : 0));
    }
    put(data);
    for (const auto& b : blobs_) put(b);
    return out;
}

std::vector<uint8_t> exifSegment(const std::vector<uint8_t>& tiff) {
    // The length covers itself (2) and the identifier (6) but not the marker: 100 bytes of TIFF
    // give 108, or 00 6C. Beyond 65527 bytes it no longer fits its two bytes.
    size_t length = tiff.size() + 8;
    std::vector<uint8_t> out = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

}  // namespace kavro_jpeg_test
