// TIFF structures for the EXIF reader tests: directories with entries of any type
// and count (also ones a writer would never make), pointers between directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro_jpeg_test {

class TiffWriter {
public:
    explicit TiffWriter(bool littleEndian) : le_(littleEndian) {}
    // A new directory; the first one made is IFD0.
    int directory();
    // An entry with its value bytes as they stand in the file (inline when 4 or fewer).
    void entry(int dir, uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value);
    // An entry whose 4-byte value field holds exactly these bytes (any offset, any count).
    void rawEntry(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
    // A LONG entry holding another directory's offset.
    void pointer(int dir, uint16_t tag, int target);
    // The next-directory link of a directory.
    void link(int dir, int next);
    // Raw bytes placed after everything else; returns their index.
    int blob(const std::vector<uint8_t>& bytes);
    // An entry whose value field is the offset of a blob.
    void blobEntry(int dir, uint16_t tag, uint16_t type, uint32_t count, int blobIndex);

    std::vector<uint8_t> u16(uint32_t v) const;
    std::vector<uint8_t> u32(uint32_t v) const;
    std::vector<uint8_t> rational(uint32_t num, uint32_t den) const;
    static std::vector<uint8_t> ascii(const std::string& s);  // with the terminating zero

    std::vector<uint8_t> bytes() const;

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;
        int target = -1;         // pointer entries
        int blobIndex = -1;      // blob entries
        bool raw = false;
        uint32_t field = 0;
    };
    struct Dir {
        std::vector<Entry> entries;
        int next = -1;
    };
    Entry& add(int dir, uint16_t tag, uint16_t type, uint32_t count);
    bool le_;
    std::vector<Dir> dirs_;
    std::vector<std::vector<uint8_t>> blobs_;
};

// An APP1 EXIF segment (FF E1, length, "Exif\0\0", the TIFF data).
std::vector<uint8_t> exifSegment(const std::vector<uint8_t>& tiff);

}  // namespace kavro_jpeg_test
