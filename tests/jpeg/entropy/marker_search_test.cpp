// The fast bit path's search for the window's next marker (roomBeforeMarker), which
// goes on past the bytes it knows to hold no marker, against a search made afresh
// from the read pointer whenever one is due (its results must not change).
#include "jpeg/entropy/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace kavro_entropy;

// The kept search of the model: every new search starts at the read pointer.
struct FreshSearch {
    const uint8_t* windowEnd = nullptr;
    int32_t position = -2, searchLeft = 0, markerLeft = 0;

    int32_t room(const BitState& s, int32_t at, int32_t need) {
        const uint8_t* end = s.p + s.left;
        const bool spanEnd = markerLeft > 0 && searchLeft - markerLeft >= kMarkerSearchSpan;
        if (windowEnd != end || position != at || s.left > searchLeft || s.left < markerLeft ||
            (spanEnd && s.left - markerLeft < need)) {
            const int32_t span = 2 * need > kMarkerSearchSpan ? 2 * need : kMarkerSearchSpan;
            const int32_t n = s.left < span ? s.left : span;
            windowEnd = end;
            position = at;
            searchLeft = s.left;
            markerLeft = s.left - bytesBeforeMarker(s.p, n);
        }
        return s.left - markerLeft;
    }
};

// Entropy-coded-like bytes with FF bytes at a density that changes every few KiB,
// each followed mostly by a stuffed 00, else by another FF, a restart code or some
// other byte.
std::vector<uint8_t> codedBytes(std::mt19937& rng, size_t size) {
    std::vector<uint8_t> out(size);
    const int densities[] = {2, 8, 40, 300, 3000};
    int density = densities[0];
    for (size_t i = 0; i < size; ++i) {
        if (i % 4096 == 0) density = densities[rng() % 5];
        if (rng() % static_cast<uint32_t>(density) != 0 || i + 1 == size) {
            out[i] = static_cast<uint8_t>(rng() % 255);  // never FF
            continue;
        }
        out[i] = 0xFF;
        const uint32_t kind = rng() % 16;
        out[i + 1] = kind < 12 ? 0x00 : kind < 14 ? 0xFF : kind == 14 ? static_cast<uint8_t>(0xD0 + rng() % 8) : 0xC4;
        ++i;
    }
    return out;
}

TEST(MarkerSearch, RoomEqualsASearchFromTheReadPointerWhateverTheCallsBefore) {
    std::mt19937 rng(15);
    for (int input = 0; input < 6; ++input) {
        const std::vector<uint8_t> bytes = codedBytes(rng, 256 * 1024);
        const uint8_t* const base = bytes.data();
        const int32_t size = static_cast<int32_t>(bytes.size());
        JpegDecoder d{};
        EntropyDecoder e{};
        IOStream io{};
        io.type = KAVROFENK_IO_MEMORY;
        io.source = const_cast<uint8_t*>(base);
        io.size = size;
        d.entropy = &e;
        d.io = &io;
        FreshSearch model;
        // A window of up to 16 KiB that ends at the stream position, a read pointer in it.
        int32_t windowStart = 0, windowEnd = 0, at = 0;
        const auto newWindow = [&](int32_t from) {
            windowEnd = from + 1 + static_cast<int32_t>(rng() % FENKJ_WINDOW_BYTES);
            if (windowEnd > size) windowEnd = size;
            windowStart = windowEnd - FENKJ_WINDOW_BYTES < 0 ? 0 : windowEnd - FENKJ_WINDOW_BYTES;
            at = from;
            io.position = windowEnd;
        };
        newWindow(0);
        for (int call = 0; call < 40000; ++call) {
            const uint32_t step = rng() % 100;
            if (step < 3) {
                newWindow(static_cast<int32_t>(rng() % static_cast<uint32_t>(size - 1)));  // a restore
            } else if (step < 6 && at > windowStart) {
                at -= 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(at - windowStart));  // an undone run
            } else {
                at += static_cast<int32_t>(rng() % (step < 60 ? 64u : 3000u));
            }
            if (at >= windowEnd) {
                if (windowEnd >= size) newWindow(0);
                else newWindow(windowEnd - static_cast<int32_t>(rng() % 8));  // the next window, a few bytes back
            }
            BitState s{};
            s.p = base + at;
            s.left = windowEnd - at;
            const int32_t needs[] = {kFastBlockReserve, 6 * kFastBlockReserve, 1 + static_cast<int32_t>(rng() % 4000)};
            const int32_t need = needs[rng() % 3];
            // Sometimes a search across the window's end, as the fast path makes one from
            // memory input: no marker in [crossFrom, crossLimit) of the input.
            if (rng() % 20 == 0) {
                const int32_t span = 2 * need > kMarkerSearchSpan ? 2 * need : kMarkerSearchSpan;
                const int32_t n = size - at < span ? size - at : span;
                e.crossSource = io.source;
                e.crossFrom = s.p;
                e.crossLimit = s.p + bytesBeforeMarker(s.p, n);
            }
            const int32_t expected = model.room(s, io.position, need);
            ASSERT_EQ(roomBeforeMarker(&d, s, need), expected)
                << "input " << input << " call " << call << " at " << at << " window " << windowStart << ".."
                << windowEnd << " need " << need;
        }
    }
}

}  // namespace
