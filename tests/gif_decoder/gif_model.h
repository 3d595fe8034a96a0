// Test-side GIF tools: a neutral description of a GIF, a reference
// composition of its frames by the GIF89a rules (with this decoder's
// deliberate deviations), a small GIF writer with its own LZW encoder, and
// helpers that run the decoder under test over a whole animation.
#pragma once

#include <kavro_agif_decoder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gif_test {

struct Rgb {
    uint8_t r, g, b;
};

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width x height indices, rows top to bottom
    std::vector<Rgb> localTable;  // empty: none
    bool interlaced = false;
    bool hasControl = false;      // a graphic control extension precedes the frame
    int disposal = 0;
    int transparentIndex = -1;    // -1: transparency flag clear
    int delay = 0;                // hundredths
    // Knobs for damaged streams: pixels may hold more or fewer than
    // width x height indices (the data then ends early or runs on); the end
    // code can be left out; raw sub-blocks can follow the image data.
    bool endCode = true;
    std::vector<std::vector<uint8_t>> extraSubBlocks;
};

struct Doc {
    int width = 0, height = 0;
    int background = 0;
    std::vector<Rgb> globalTable;  // empty: none
    std::vector<Frame> frames;
};

// Composes every frame at screen size by the GIF89a rules: each frame is
// drawn over what the previous frames left, after the previous frame's
// disposal (2: its rectangle back to the background, 3: back to what it
// covered). This decoder's deliberate deviations:
//  - colours are delivered with the lowest bit of the first byte cleared
//    (RGBA8888: R, G, B, 255; BGRA8888: B, G, R, 255);
//  - never-painted and transparent pixels are 0; disposal 2 leaves 0 when the
//    frame has a transparent index, else 0x00FFFFFF;
//    in transparent-output mode (options 17) both are the background entry
//    of the table in force, its top byte cleared when the frame has a
//    transparent index;
//  - a frame without a graphic control extension keeps the last one's values;
//  - a transparent index above the table's count switches transparency off
//    (for later frames too, until the next extension);
//  - disposals 4 to 7 leave the frame in place;
//  - table entries beyond a table's count hold what earlier tables left there
//    (zero at first).
class Composer {
public:
    Composer(const Doc& doc, uint32_t options = 0, uint32_t format = 7);
    // Draws the next frame; false when there is none.
    bool next();
    const std::vector<uint32_t>& shown() const { return canvas_; }

private:
    const Doc& doc_;
    uint32_t format_;
    bool keepTransparent_;
    size_t frame_ = 0;
    uint32_t global_[256] = {0}, local_[256] = {0};
    int globalCount_ = 0;
    std::vector<uint32_t> canvas_, saved_;
    int disposal_ = 0, transparentIndex_ = -1;
    bool transparent_ = false;
    int pendingDisposal_ = 0, px0_ = 0, py0_ = 0, px1_ = 0, py1_ = 0;
    uint32_t pendingBackground_ = 0;
};

// Every frame as Composer shows it.
std::vector<std::vector<uint32_t>> compose(const Doc& doc, uint32_t options = 0, uint32_t format = 7);

// The picture a decoder fitted to ow x oh shows: output pixel (k, r) is
// screen pixel ((k*sw + sw/2)/ow, (r*sh + sh/2)/oh).
std::vector<uint32_t> sample(const std::vector<uint32_t>& full, int sw, int sh, int ow, int oh);

struct WriteOptions {
    bool clearWhenFull = true;  // false: keep coding with a full table and no clear code
    int minCodeSize = 0;        // 0: from the table size (at least 2)
    int subBlock = 255;         // data sub-block size
    bool trailer = true;
};

// Encodes the document as GIF89a with this file's own LZW encoder.
std::vector<uint8_t> write(const Doc& doc, const WriteOptions& options = {});

// Pieces of a GIF for hand-made streams.
void putLe16(std::vector<uint8_t>* out, int v);
// The minimum code size byte, the LZW data of `pixels` in sub-blocks, the
// extra sub-blocks and the terminator.
std::vector<uint8_t> lzwData(const std::vector<uint8_t>& pixels, int minCodeSize, const WriteOptions& options,
                             bool endCode = true, const std::vector<std::vector<uint8_t>>& extra = {});

struct Decoded {
    std::vector<int> results;                   // AGIFDecodeResult per call
    std::vector<std::vector<uint32_t>> frames;  // the buffer after each call
    std::vector<std::vector<int>> rects;        // frameLeft, frameTop, frameWidth, frameHeight, disposal, delay
    int outputWidth = 0, outputHeight = 0;
};

// Opens the bytes with KavroAGIFDecInitByteArrayHandle and decodes until the
// last frame (at most maxCalls calls), with the requested size and options;
// `each` sees every call's result and the output (outputWidth x outputHeight
// pixels, rows packed) and may stop the run by returning false. False when the bytes do
// not open.
using FrameFn = bool (*)(void* user, int call, int result, const uint32_t* pixels, const DecInfo* d);
bool decodeEach(const std::vector<uint8_t>& bytes, int w, int h, uint32_t options, int maxCalls, FrameFn each,
                void* user);

// decodeEach, keeping every frame.
Decoded decodeAll(const std::vector<uint8_t>& bytes, int w, int h, uint32_t options = 0, int maxCalls = 100000);

// Decodes the bytes requested at w x h with the options and compares every
// frame (result, output size, delay, rectangle at full size, pixels) with
// the Composer's, sampled to ow x oh (0: the screen). "" when all match,
// else what differs first.
std::string compareWithModel(const std::vector<uint8_t>& bytes, const Doc& doc, int w, int h, uint32_t options,
                             int ow = 0, int oh = 0);
// The output size a request gives (fitted inside, keeping the aspect, or
// exactly the request with the 0x700 options).
void fitted(const Doc& doc, int w, int h, uint32_t options, int* ow, int* oh);
// compareWithModel at full size (options 0 and 17) and at several fitted,
// enlarged and stretched sizes, as gtest expectations.
void expectMatchesAtSizes(const std::vector<uint8_t>& bytes, const Doc& doc, const std::string& name);

// A w x h screen with a global table of `colours` entries and no frames.
Doc screen(int w, int h, int colours = 4, int seed = 1);

// A doc of `frames` full-screen frames over a 4-colour global table, each
// with its own control extension (delays 5, 10, ...).
Doc simpleDoc(int sw, int sh, int frames);

// A w x h frame at (left, top) of pseudo-random indices below `colours`,
// in runs as real images have.
Frame patternFrame(int left, int top, int w, int h, int colours, int seed);
// The frame preceded by a graphic control extension.
Frame controlled(Frame f, int disposal, int transparentIndex = -1);
std::vector<Rgb> palette(int n, int seed);

// 41 x 29 screen: every disposal (0..7), transparency with disposals 2 and
// 3, local tables, a frame inheriting the previous control values,
// interlaced frames of heights 1 to 29, frames clipped on the right, at the
// bottom (interlaced) and both, and a transparent index above the table's
// count.
Doc fixtureDoc();

}  // namespace gif_test
