// The GIF LZW compressor: known streams, code widths and clear codes, and
// sub-block layout, checked with a small independent decoder; and streams
// byte for byte equal to those of the 5003-slot double-hashing compressor the
// present string table replaced, kept here as the reference.
#include <gtest/gtest.h>

#include "agif_encoder/lzw/lzw_encoder.h"

#include <kavro_internal/agif_encoder_ops.h>

#include "tests/support/synthetic_frames.h"

#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// One code as decodeLzw read it, with the number of bits it took, so that tests can check where
// the width grows and where a clear resets it.
struct CodeEvent {
    int code;
    int width;
};

// Runs the compressor over `pixels` in callback mode into the memory sink.
std::vector<uint8_t> compressIndices(const std::vector<uint8_t>& pixels, int width, int height, int codeSize = 8) {
    // The sink starts empty and the callback fills it; its buffer is released with free once the
    // bytes are copied out.
    EncodeBufferCtx sink = {};
    LZWEncoderCtx ctx;
    EXPECT_EQ(initKavroLZWEncoder(&ctx, width, height, pixels.data(), static_cast<uint32_t>(pixels.size()), codeSize), 1);
    ctx.outputMode = 1;
    ctx.writeCallback = EncodeBufferCallBackProc;
    ctx.callbackContext = &sink;
    EXPECT_EQ(encode(&ctx, nullptr), 1u);
    EXPECT_EQ(ctx.writeFailed, 0);
    finishLZWEncoder(&ctx);
    std::vector<uint8_t> out(sink.buffer, sink.buffer + sink.used);
    std::free(sink.buffer);
    return out;
}

// Splits a stream (code size byte, sub-blocks, terminator) into its parts.
bool splitStream(const std::vector<uint8_t>& s, int* codeSize, std::vector<uint8_t>* data, std::vector<int>* sizes) {
    // The shortest layout is a code size byte and a terminator. The split also fails when a
    // sub-block runs past the end, when bytes follow the terminator or when there is none. Both
    // vectors are appended to, so callers pass them empty.
    if (s.size() < 2) return false;
    *codeSize = s[0];
    size_t at = 1;
    while (at < s.size()) {
        int n = s[at++];
        if (n == 0) return at == s.size();
        if (at + static_cast<size_t>(n) > s.size()) return false;
        sizes->push_back(n);
        data->insert(data->end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at) + n);
        at += static_cast<size_t>(n);
    }
    return false;
}

// A plain GIF LZW decoder that also reports every code with its width.
bool decodeLzw(const std::vector<uint8_t>& data, int minCodeSize, std::vector<uint8_t>* out,
               std::vector<CodeEvent>* events) {
    // For code size 8 the clear code is 256, the end code 257 and the first string code 258.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    int width = minCodeSize + 1;
    int next = clear + 2;
    std::vector<std::vector<uint8_t>> dict(4096);
    for (int i = 0; i < clear; ++i) dict[i] = {static_cast<uint8_t>(i)};
    int prev = -1;
    size_t bitPos = 0;
    for (;;) {
        // Running out of bits before the end code is a failure, so a stream that lacks it does not
        // decode.
        if (bitPos + static_cast<size_t>(width) > data.size() * 8) return false;
        int code = 0;
        // Codes are packed from the lowest bit of each byte up: the bytes 00 01 begin with nine
        // bits whose only set bit is bit 8, which is code 256.
        for (int b = 0; b < width; ++b, ++bitPos) code |= ((data[bitPos / 8] >> (bitPos % 8)) & 1) << b;
        events->push_back({code, width});
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            // With no previous code, the first code after a clear adds no string and cannot be the
            // code == next case.
            prev = -1;
            continue;
        }
        if (code == end) return true;
        std::vector<uint8_t> entry;
        if (code < next && (code < clear || code > end)) {
            entry = dict[code];
        } else if (code == next && prev >= 0) {
            // The compressor may use a string right after creating it, one step before the decoder
            // can add it. Such a string is the previous one plus its own first index: four zeros
            // are coded 256, 0, 258, 0, 257, and 258 arrives while next is still 258, so it must
            // mean {0, 0}.
            entry = dict[prev];
            entry.push_back(dict[prev][0]);
        } else {
            return false;
        }
        out->insert(out->end(), entry.begin(), entry.end());
        if (prev >= 0 && next < 4096) {
            dict[next] = dict[prev];
            dict[next].push_back(entry[0]);
            ++next;
        }
        prev = code;
        // Widens as soon as next no longer fits, for example to 10 bits at 512, and stays at 12
        // from then on until a clear.
        if (next == (1 << width) && width < 12) ++width;
    }
}

std::vector<uint8_t> randomIndices(size_t n, uint32_t seed, int modulo = 256) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        // A fixed linear congruential sequence, so a seed gives the same indices on each run. The
        // high half is used because the low bits of such a generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(modulo));
    }
    return v;
}

// The former compressor: open-addressing table of 5003 keys probed by the
// complement displacement, codes packed by a 32-bit accumulator into
// sub-blocks of 254 bytes. Stream: code size byte, sub-blocks, terminator.
std::vector<uint8_t> referenceStream(const std::vector<uint8_t>& pixels, int codeSize) {
    // Expects at least one pixel, since the first one seeds the current string.
    constexpr int kHashSize = 5003, kShift = 4, kMaxBits = 12, kLimit = 1 << kMaxBits;
    std::vector<uint8_t> out{static_cast<uint8_t>(codeSize)};
    std::vector<uint8_t> block;
    std::vector<int32_t> hash(kHashSize, -1), codes(kHashSize, 0);
    const int initBits = codeSize + 1;
    const int clearCode = 1 << codeSize, endCode = clearCode + 1;
    int width = initBits, maxCode = (1 << width) - 1, next = clearCode + 2;
    bool clearFlag = false;
    uint32_t acc = 0;
    int bits = 0;
    auto flush = [&] {
        if (block.empty()) return;
        out.push_back(static_cast<uint8_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
        block.clear();
    };
    auto byte = [&](uint8_t b) {
        // Blocks close at 254 bytes, one below the format's limit of 255; the sub-block sizes are
        // part of the byte-for-byte comparison.
        block.push_back(b);
        if (block.size() >= 254) flush();
    };
    auto put = [&](int code) {
        // At most 7 bits are left over from the previous code, so with a 12-bit code the
        // accumulator holds no more than 19.
        acc = bits > 0 ? (acc & ((1u << bits) - 1)) | static_cast<uint32_t>(code) << bits : static_cast<uint32_t>(code);
        bits += width;
        while (bits >= 8) {
            byte(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
        // Checked after the code is written and before the caller adds its new string, which keeps
        // the width in step with a decoder that learns each string one code later. A clear code
        // therefore still goes out at the old width, and only then does the width fall back.
        if (next > maxCode || clearFlag) {
            if (clearFlag) {
                width = initBits;
                maxCode = (1 << width) - 1;
                clearFlag = false;
            } else {
                ++width;
                // At 12 bits the limit is 4096 instead of 4095: next can reach 4096 but not pass
                // it, so the width never becomes 13.
                maxCode = width == kMaxBits ? kLimit : (1 << width) - 1;
            }
        }
        if (code == endCode) {
            // The last partial byte is padded with zero bits, then the short final block is
            // flushed.
            while (bits > 0) {
                byte(static_cast<uint8_t>(acc));
                acc >>= 8;
                bits -= 8;
            }
            flush();
        }
    };
    put(clearCode);
    int32_t ent = pixels[0];
    for (size_t p = 1; p < pixels.size(); ++p) {
        const int32_t c = pixels[p];
        // ent stays below 4096, so each pair of index and prefix has its own key, and no key is
        // negative, which leaves -1 to mark a free slot.
        const int32_t key = (c << kMaxBits) + ent;
        // Both operands are below 4096 (255 << 4 is 4080), so the first probe lies inside the
        // table.
        int32_t i = (c << kShift) ^ ent;
        bool found = hash[i] == key;
        if (!found && hash[i] >= 0) {
            // The size 5003 is prime, so any step from 1 to 5002 visits every slot, and at most
            // 4090 strings (code size 2) leave free ones, so the probe ends. From slot 0 the step
            // would be 5003 and lead back to slot 0, hence the 1.
            const int32_t displacement = i == 0 ? 1 : kHashSize - i;
            do {
                i -= displacement;
                if (i < 0) i += kHashSize;
                found = hash[i] == key;
            } while (!found && hash[i] >= 0);
        }
        if (found) {
            ent = codes[i];
            continue;
        }
        put(ent);
        if (next < kLimit) {
            // The probe stopped at a free slot, so i is where the new string belongs.
            codes[i] = next++;
            hash[i] = key;
        } else {
            // The string that found the table full is not stored. Stale entries in codes do no
            // harm, as they are read only after a key matches. next and clearFlag are set before
            // the put so that the width resets right after the clear code.
            std::fill(hash.begin(), hash.end(), -1);
            next = clearCode + 2;
            clearFlag = true;
            put(clearCode);
        }
        ent = c;
    }
    // The string still being matched has not been written yet; the end code after it flushes the
    // remaining bits.
    put(ent);
    put(endCode);
    out.push_back(0);
    return out;
}

}  // namespace

// The pixel {5} gives the codes 256, 5, 257 at nine bits each, 27 bits in 4 bytes. The 5 starts at
// bit 9, so the second byte is 5 << 1 plus the top bit of 256, which is 0x0B.
TEST(LzwCompressor, KnownStreams) {
    struct Case {
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {{0}, {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}},
        {{5}, {0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00}},
        {{0, 0, 0, 0}, {0x08, 0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00}},
    };
    for (const Case& c : cases) {
        int n = static_cast<int>(c.pixels.size());
        EXPECT_EQ(compressIndices(c.pixels, n, 1), c.expected) << "pixels: " << n;
    }
}

TEST(LzwCompressor, RoundTripsThroughAnIndependentDecoder) {
    const struct {
        int width, height, modulo;
    } cases[] = {{1, 1, 256}, {7, 3, 2}, {64, 64, 256}, {300, 200, 16}, {513, 9, 256}, {1000, 100, 3}};
    for (const auto& c : cases) {
        auto pixels = randomIndices(static_cast<size_t>(c.width) * c.height, 99u + static_cast<uint32_t>(c.width), c.modulo);
        auto stream = compressIndices(pixels, c.width, c.height);
        int codeSize = 0;
        std::vector<uint8_t> data, decoded;
        std::vector<int> sizes;
        std::vector<CodeEvent> events;
        ASSERT_TRUE(splitStream(stream, &codeSize, &data, &sizes));
        EXPECT_EQ(codeSize, 8);
        ASSERT_TRUE(decodeLzw(data, codeSize, &decoded, &events));
        EXPECT_EQ(decoded, pixels) << c.width << "x" << c.height;
    }
}

TEST(LzwCompressor, FullTableEmitsClearCodeAfter3838StringsAndRestartsAtNineBits) {
    auto pixels = randomIndices(40000, 5);
    auto stream = compressIndices(pixels, 200, 200);
    int codeSize = 0;
    std::vector<uint8_t> data, decoded;
    std::vector<int> sizes;
    std::vector<CodeEvent> events;
    ASSERT_TRUE(splitStream(stream, &codeSize, &data, &sizes));
    ASSERT_TRUE(decodeLzw(data, codeSize, &decoded, &events));
    EXPECT_EQ(decoded, pixels);
    ASSERT_EQ(events.front().code, 256);
    // The search starts at 1 because event 0 is the opening clear code; 0 then means that no other
    // was found.
    size_t second = 0;
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i].code == 256) {
            second = i;
            break;
        }
    }
    ASSERT_GT(second, 0u) << "no clear code after the table filled";
    // One code per new string (258..4095), plus the code written when the table was full.
    EXPECT_EQ(second - 1, 3839u);
    EXPECT_EQ(events[second - 1].width, 12);  // the code that completed the string
    EXPECT_EQ(events[second].width, 12);      // the clear code, at the same width
    EXPECT_EQ(events[second + 1].width, 9);   // then back to 9 bits
}

TEST(LzwCompressor, SubBlocksHold254BytesAndEndWithOneTerminator) {
    auto stream = compressIndices(randomIndices(30000, 11), 150, 200);
    int codeSize = 0;
    std::vector<uint8_t> data;
    std::vector<int> sizes;
    ASSERT_TRUE(splitStream(stream, &codeSize, &data, &sizes));
    ASSERT_GT(sizes.size(), 2u);
    // The last block is left out, as it holds whatever remains.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 254) << "block " << i;
    EXPECT_GE(sizes.back(), 1);
    EXPECT_LE(sizes.back(), 254);

    // A code stream of an exact multiple of 254 bytes: full blocks, then the
    // terminator, with no empty block between them.
    bool found = false;
    for (int n = 300; n < 3000 && !found; ++n) {
        auto s = compressIndices(randomIndices(static_cast<size_t>(n), 3), n, 1);
        // k full blocks take 255 * k bytes with their length bytes, plus the code size and the
        // terminator, so two give 512. A partial last block leaves a remainder from 2 to 254, so
        // it cannot pass this test.
        if ((s.size() - 2) % 255 != 0) continue;
        found = true;
        size_t blocks = (s.size() - 2) / 255;
        for (size_t b = 0; b < blocks; ++b) EXPECT_EQ(s[1 + b * 255], 254);
        EXPECT_EQ(s.back(), 0);
    }
    EXPECT_TRUE(found);
}

TEST(LzwCompressor, CodeSizeBelowTwoIsRaisedToTwo) {
    // Index 3 needs two bits, so these pixels would not fit a code size of 1.
    std::vector<uint8_t> pixels = {1, 2, 3, 0, 1, 1, 1, 2};
    auto stream = compressIndices(pixels, 8, 1, 1);
    int codeSize = 0;
    std::vector<uint8_t> data, decoded;
    std::vector<int> sizes;
    std::vector<CodeEvent> events;
    ASSERT_TRUE(splitStream(stream, &codeSize, &data, &sizes));
    EXPECT_EQ(codeSize, 2);
    ASSERT_TRUE(decodeLzw(data, 2, &decoded, &events));
    EXPECT_EQ(events.front().code, 4);   // clear code of code size 2
    EXPECT_EQ(events.front().width, 3);
    EXPECT_EQ(events.back().code, 5);    // end code
    EXPECT_EQ(decoded, pixels);
}

TEST(LzwCompressor, DescriptorVariantWritesOnlyInDescriptorMode) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> pixels = {0, 1, 2, 3};
    LZWEncoderCtx ctx;
    ASSERT_EQ(initKavroLZWEncoder(&ctx, 4, 1, pixels.data(), 4, 8), 1);
    for (int mode : {0, 1}) {
        ctx.outputMode = mode;
        encodeFD(&ctx, fds[1]);
    }
    ctx.outputMode = 2;
    encodeFD(&ctx, fds[1]);
    finishLZWEncoder(&ctx);
    // Closed before the read, so that an empty pipe yields 0 and fails the assertion instead of
    // blocking. The stream is 10 bytes (six 9-bit codes in 7 bytes, plus 3 of framing), well
    // within the pipe and the 64-byte buffer.
    close(fds[1]);
    std::vector<uint8_t> got(64);
    ssize_t n = read(fds[0], got.data(), got.size());
    close(fds[0]);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, compressIndices(pixels, 4, 1));  // exactly one stream, from mode 2
}

// Random indices of every code size (many clears at the small sizes), runs of
// one index (long strings), few-colour noise and indices of natural frames.
TEST(LzwReference, StreamsEqualTheFormerCompressor) {
    std::mt19937 rng(2112);
    struct Case {
        const char* what;
        int codeSize;
        std::vector<uint8_t> pixels;
        int width;
    };
    std::vector<Case> cases;
    // Starts at 2 because the compressor raises smaller sizes, while the reference uses the size
    // it is given.
    for (int codeSize = 2; codeSize <= 8; ++codeSize) {
        for (int n : {1, 2, 3, 17, 4096, 70001}) {
            std::vector<uint8_t> p(static_cast<size_t>(n));
            // The mask keeps each index below the clear code, 1 << codeSize.
            for (auto& v : p) v = static_cast<uint8_t>(rng() & ((1u << codeSize) - 1));
            cases.push_back({"random", codeSize, p, n});
        }
    }
    // The codes cover 1, 2, 3 and so on pixels, so about 775 of them take in all 300000 and the
    // table does not fill.
    cases.push_back({"one index", 8, std::vector<uint8_t>(300000, 7), 600});
    std::vector<uint8_t> few(200000);
    // Index 1 comes up in about 11 of 15 draws, which gives runs of it broken by the other four.
    for (auto& v : few) v = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 5 : 1);
    cases.push_back({"few colours", 8, few, 400});
    for (int t = 0; t < 3; ++t) {
        const auto frame = kavro_synthetic::naturalFrame(320, 240, t);
        std::vector<uint8_t> idx(frame.size() / 4);
        for (size_t i = 0; i < idx.size(); ++i) {
            // Three bits of channel 0, three of channel 1 and two of channel 2: (200, 100, 50)
            // gives 192 | 12 | 0 = 204.
            idx[i] = static_cast<uint8_t>((frame[4 * i] >> 5) << 5 | (frame[4 * i + 1] >> 5) << 2 | frame[4 * i + 2] >> 6);
        }
        cases.push_back({"natural frame", 8, idx, 320});
    }
    for (const Case& c : cases) {
        const int height = static_cast<int>(c.pixels.size()) / c.width;
        // Cut to whole rows so that both compressors get the same indices.
        std::vector<uint8_t> used(c.pixels.begin(), c.pixels.begin() + static_cast<long>(c.width) * height);
        EXPECT_EQ(compressIndices(used, c.width, height, c.codeSize), referenceStream(used, c.codeSize))
            << c.what << ", code size " << c.codeSize << ", " << used.size() << " pixels";
    }
}
