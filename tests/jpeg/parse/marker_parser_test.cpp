// Marker and header parsing over hand-built streams.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "test_support.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/parse/parse.h"
#include "jpeg/control/control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace kavro_jpeg_test;

namespace {

// Common start of most streams below: SOI, quantisation table 0 and the standard luma Huffman
// tables, with no frame or scan. Each test appends its own headers, so a refusal can be traced to
// what was appended.
JpegBuilder tablesAndQuant() {
    JpegBuilder b;
    b.soi().dqt(0, 2).standardLumaTables();
    return b;
}

// The two zero bytes stand in for entropy-coded data. They give the header test a known byte to
// find at the read position once the scan header has been consumed.
std::vector<uint8_t> grayStream() { return JpegBuilder().grayHeader(16, 8).raw({0x00, 0x00}).eoi().bytes; }

// Parses a stream; the state (or null) is handed to `check`.
void parse(const std::vector<uint8_t>& bytes, const std::function<void(JpegDecoder*)>& check, uint32_t options = 0) {
    // The input is declared before the scan so that it outlives it, since the scan works on it by
    // reference. The decoder pointer is therefore good only inside `check` and must not be kept
    // after the callback returns.
    auto in = Input::memory(bytes, options);
    ASSERT_NE(in, nullptr);
    Scan scan(*in);
    check(scan.d);
}

bool parses(const std::vector<uint8_t>& bytes) {
    // Starts false so that an input that could not be set up, where `check` is not called, also
    // counts as not parsed.
    bool ok = false;
    parse(bytes, [&](JpegDecoder* d) { ok = d != nullptr; });
    return ok;
}

TEST(JpegHeader, GrayBaselineHeaderFillsTheState) {
    // The junk ends in 0xFF, directly before the 0xFF of SOI. The search for the start must treat
    // that byte as fill: taking FF FF as a complete marker would lose the SOI behind it.
    std::vector<uint8_t> bytes = JpegBuilder().raw({0x12, 0x34, 0xFF}).raw(grayStream()).bytes;  // junk first
    parse(bytes, [](JpegDecoder* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->frameWidth, 16);
        EXPECT_EQ(d->frameHeight, 8);
        EXPECT_EQ(d->componentCount, 1);
        EXPECT_EQ(d->colorSpace, FENKJ_CS_GRAY);
        EXPECT_EQ(d->markerRecord->frameKind, 1);
        EXPECT_EQ(d->markerRecord->jfifSeen, 1);
        EXPECT_EQ(d->markerRecord->adobeTransform, 1);
        EXPECT_EQ(d->maxH, 1);
        EXPECT_EQ(d->maxV, 1);
        EXPECT_EQ(d->scanComponentCount, 1);
        // The scan list points into the frame's own component array, so the addresses are compared
        // and not the contents.
        EXPECT_EQ(d->scanComponents[0], &d->components[0]);
        EXPECT_EQ(d->firstScanComponents, -1);
        EXPECT_EQ(d->se, 63u);
        ASSERT_NE(d->quantTables[0], nullptr);
        EXPECT_EQ(d->quantTables[0]->values[63], 1);
        EXPECT_NE(d->dcTables[0], nullptr);
        EXPECT_NE(d->acTables[0], nullptr);
        EXPECT_EQ(d->huffmanAllocationCount, 2);
        EXPECT_EQ(d->decInfo->imageType, KAVROFENK_IMAGE_JPEG);
        // The window stands at the first byte of entropy-coded data.
        EXPECT_EQ(d->streamBuffer->buffer[d->streamBuffer->readIndex], 0x00);
    });
}

TEST(JpegHeader, ColourSpaceFromComponentsAndApplicationSegments) {
    // For three components the rows separate the sources of the answer. Ids 7 8 9 mean nothing by
    // themselves, so only the JFIF segment can give YCbCr there. Ids 1 2 3 alone give YCbCr, yet
    // with Adobe transform 0 they give RGB, so the Adobe segment outranks the ids. Four components
    // without Adobe are accepted as unknown, while two components are refused.
    struct Case {
        const char* name;
        std::vector<uint8_t> ids;
        int jfif;       // 1: a JFIF segment
        int adobe;      // -1 none, else the transform
        int expected;   // colour space, or -1 refused
        int line;       // the log line of a refusal
    } cases[] = {
        {"gray", {1}, 0, -1, FENKJ_CS_GRAY, 0},
        {"JFIF", {7, 8, 9}, 1, -1, FENKJ_CS_YCBCR, 0},
        {"Adobe 0", {1, 2, 3}, 0, 0, FENKJ_CS_RGB, 0},
        {"Adobe 1", {1, 2, 3}, 0, 1, FENKJ_CS_YCBCR, 0},
        {"Adobe 2 with three", {1, 2, 3}, 0, 2, -1, 18389},
        {"ids 1 2 3", {1, 2, 3}, 0, -1, FENKJ_CS_YCBCR, 0},
        {"ids 0 1 2", {0, 1, 2}, 0, -1, FENKJ_CS_YCBCR, 0},
        {"ids R G B", {'R', 'G', 'B'}, 0, -1, FENKJ_CS_RGB, 0},
        {"ids 4 5 6", {4, 5, 6}, 0, -1, -1, 18404},
        {"CMYK", {1, 2, 3, 4}, 0, 0, FENKJ_CS_CMYK, 0},
        {"YCCK", {1, 2, 3, 4}, 0, 2, FENKJ_CS_YCCK, 0},
        {"four without Adobe", {1, 2, 3, 4}, 0, -1, FENKJ_CS_UNKNOWN, 0},
        {"two components", {1, 2}, 0, -1, -1, 18427},
    };
    kavro_test::QuietLog quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegBuilder b;
        b.soi();
        if (c.jfif) b.jfif();
        // Zero is a real transform value, so absence is marked by -1 and the test is for zero or
        // more, not for non-zero.
        if (c.adobe >= 0) b.adobe(static_cast<uint8_t>(c.adobe));
        b.dqt(0, 1).standardLumaTables();
        std::vector<FrameComponent> frame;
        std::vector<ScanComponent> scanComps;
        for (uint8_t id : c.ids) {
            // Every component has the same 1x1 sampling and the same table selectors. Only the
            // ids, their number and the application segments vary between cases.
            frame.push_back({id, 1, 1, 0});
            scanComps.push_back({id, 0, 0});
        }
        b.sof(0xC0, 8, 8, frame).sos(scanComps).eoi();
        // Cleared for each case, because a refusal must leave exactly one line and lines from an
        // earlier case would be counted too.
        kavro_test::clearLog();
        parse(b.bytes, [&](JpegDecoder* d) {
            if (c.expected < 0) {
                EXPECT_EQ(d, nullptr);
                auto log = kavro_test::capturedLog();
                ASSERT_EQ(log.size(), 1u);
                EXPECT_EQ(log[0].prio, 4);
                EXPECT_EQ(log[0].tag, "JSTAT");
                EXPECT_EQ(log[0].text, "[FENKJ_ParseHeader:" + std::to_string(c.line) + "]\n");
            } else {
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->colorSpace, c.expected);
            }
        });
    }
}

TEST(JpegHeader, RequiredMarkersAreCheckedInOrder) {
    // The logged line number tells which check ended the parse, so each case proves more than a
    // bare refusal. Some exits are shared: the passed-by SOF3 ends at 18427, the same line as two
    // components in the colour space test, and a second frame header ends at the same line as a
    // stream without a scan.
    kavro_test::QuietLog quiet;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string line;
    } cases[] = {
        {"no DHT", JpegBuilder().soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).bytes,
         "[FENKJ_ParseHeader:18434]\n"},
        {"no DQT", JpegBuilder().soi().standardLumaTables().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).bytes,
         "[FENKJ_ParseHeader:18452]\n"},
        {"no frame (SOF3 is passed by)",
         tablesAndQuant().sof(0xC3, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).bytes, "[FENKJ_ParseHeader:18427]\n"},
        {"stream ends before a scan", tablesAndQuant().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).bytes,
         "[FENKJ_ParseHeader:18357]\n"},
        {"second frame header", tablesAndQuant().sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sof(0xC0, 8, 8, {{1, 1, 1, 0}})
                                    .sos({{1, 0, 0}}).bytes,
         "[FENKJ_ParseHeader:18357]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kavro_test::clearLog();
        EXPECT_FALSE(parses(c.bytes));
        auto log = kavro_test::capturedLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].text, c.line);
    }
}

TEST(JpegHeader, FillBytesAndMarkersWithoutSegmentsArePassedOver) {
    // RST0 and TEM carry no length field. If the two bytes after RST0 were read as a length, FF 01
    // would give 65281 and the skip would run far past the end of the stream. The comment and APP5
    // segments do have lengths and are skipped by them: "hi" is stored with length 4, because the
    // length counts its own two bytes.
    std::vector<uint8_t> bytes = tablesAndQuant()
                                     .raw({0xFF, 0xFF, 0xFF, 0xD0, 0xFF, 0x01})  // fill, RST0, TEM
                                     .segment(0xFE, {'h', 'i'})
                                     .segment(0xE5, std::vector<uint8_t>(40, 7))
                                     .sof(0xC1, 9, 9, {{1, 1, 1, 0}})
                                     .raw({0xFF, 0xFF})
                                     .sos({{1, 0, 0}})
                                     .bytes;
    EXPECT_TRUE(parses(bytes));
}

// Frame and scan headers that must be refused: their lengths and counts are checked
// before anything is stored or read.
TEST(JpegHeader, FrameAndScanHeadersAreValidated) {
    kavro_test::QuietLog quiet;
    // The payload goes in as given, so its component count can disagree with its length. The scan
    // that follows is a plain one for component 1.
    auto frame = [](std::vector<uint8_t> payload) {
        return tablesAndQuant().segment(0xC0, payload).sos({{1, 0, 0}}).bytes;
    };
    // Here the frame is well formed and the scan payload is free: a count, two bytes per
    // component, then three parameter bytes. One component therefore makes 6 bytes, and the "one
    // long" case has 7.
    auto scan = [](std::vector<FrameComponent> comps, std::vector<uint8_t> payload) {
        return tablesAndQuant().sof(0xC0, 8, 8, comps).segment(0xDA, payload).bytes;
    };
    // A frame payload is precision, two bytes of height, two of width, the component count, then
    // id, sampling and quantisation selector per component. One component takes 6 + 3 = 9 bytes,
    // and "length one short" gives 8. Width 50001 is C3 51. In the DHT case with too many symbols
    // the counts announce 3 symbols and only 2 follow.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"precision 12", frame({12, 0, 8, 0, 8, 1, 1, 0x11, 0})},
        {"width 0", frame({8, 0, 8, 0, 0, 1, 1, 0x11, 0})},
        {"height 0", frame({8, 0, 0, 0, 8, 1, 1, 0x11, 0})},
        {"width 50001", frame({8, 0, 8, 0xC3, 0x51, 1, 1, 0x11, 0})},
        {"five components", frame({8, 0, 8, 0, 8, 5, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0, 5, 0x11, 0})},
        {"length one short", frame({8, 0, 8, 0, 8, 1, 1, 0x11})},
        {"sampling 0", frame({8, 0, 8, 0, 8, 1, 1, 0x01, 0})},
        {"sampling 5", frame({8, 0, 8, 0, 8, 1, 1, 0x51, 0})},
        {"quantisation selector 4", frame({8, 0, 8, 0, 8, 1, 1, 0x11, 4})},
        {"scan of two over a frame of one", scan({{1, 1, 1, 0}}, {2, 1, 0x00, 1, 0x00, 0, 63, 0})},
        {"scan component twice", scan({{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, {2, 1, 0x00, 1, 0x00, 0, 63, 0})},
        {"scan component not in the frame", scan({{1, 1, 1, 0}}, {1, 9, 0x00, 0, 63, 0})},
        {"DC selector 4", scan({{1, 1, 1, 0}}, {1, 1, 0x40, 0, 63, 0})},
        {"AC selector 4", scan({{1, 1, 1, 0}}, {1, 1, 0x04, 0, 63, 0})},
        {"scan length one long", scan({{1, 1, 1, 0}}, {1, 1, 0x00, 0, 63, 0, 0})},
        {"five scan components", scan({{1, 1, 1, 0}}, {5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 63, 0})},
        {"DQT one byte long", JpegBuilder().soi().segment(0xDB, std::vector<uint8_t>(66, 1)).bytes},
        {"DQT table 4", JpegBuilder().soi().segment(0xDB, std::vector<uint8_t>(65, 4)).bytes},
        {"DHT class 2", JpegBuilder().soi().segment(0xC4, {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes},
        {"DHT more symbols than segment", JpegBuilder().soi().segment(0xC4, {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                            0, 0, 0, 0, 0, 1, 2}).bytes},
        {"DRI length 5", JpegBuilder().soi().segment(0xDD, {0, 4, 0}).bytes},
        {"APP length 1", JpegBuilder().soi().raw({0xFF, 0xE3, 0x00, 0x01}).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parses(c.bytes));
    }
    // The largest accepted size, C3 50 in both directions. Together with the 50001 case it fixes
    // the limit as inclusive, and it shows that the stream built around `frame` is otherwise
    // acceptable.
    EXPECT_TRUE(parses(frame({8, 0xC3, 0x50, 0xC3, 0x50, 1, 1, 0x11, 0})));  // 50000 x 50000
}

// A four-component frame header needs 20 bytes; a stream that ends after 17 of them
// is refused without reading past its end. The parser reads the caller's memory in
// place, and that memory ends where an inaccessible page begins: a read of the
// missing component faults in every build.
TEST(JpegHeader, FrameHeaderOfFourComponentsMustBeWhole) {
    kavro_test::QuietLog quiet;
    std::vector<uint8_t> bytes = tablesAndQuant().bytes;
    // The length 20 is 2 for itself, 6 fixed bytes and 4 x 3 for the components. Only 17 are
    // written, so the three bytes of the fourth component are missing.
    bytes.insert(bytes.end(), {0xFF, 0xC0, 0, 20, 8, 0, 8, 0, 8, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    EXPECT_FALSE(parses(bytes));
    auto in = Input::guardedMemory(bytes);
    ASSERT_NE(in, nullptr);
    // The window is the guarded memory itself, not a copy of it.
    ASSERT_EQ(in->window, in->guarded);
    Scan scan(*in);
    EXPECT_EQ(scan.d, nullptr);
}

// The scan parameters of a progressive frame are those the JPEG standard allows.
TEST(JpegHeader, ProgressiveScanParametersAreValidatedAtEveryScan) {
    kavro_test::QuietLog quiet;
    // The rows mark the edges of the rules. A scan from coefficient 0 must also end at 0 and may
    // hold several components; a scan of later coefficients holds one. The high bit position is 0
    // or exactly one above the low one, so 2 over 1 passes and 2 over 0 fails. The low position
    // may reach 13: 14 over 13 passes, while a low position of 14 fails.
    struct Case { int ns, ss, se, ah, al; bool ok; } cases[] = {
        {3, 0, 0, 0, 1, true}, {1, 1, 5, 0, 2, true}, {1, 1, 63, 2, 1, true}, {1, 0, 0, 1, 0, true},
        {1, 5, 4, 0, 0, false}, {1, 1, 64, 0, 0, false}, {1, 0, 5, 0, 0, false}, {3, 1, 5, 0, 0, false},
        {1, 1, 5, 2, 0, false}, {1, 1, 5, 0, 14, false}, {1, 0, 0, 14, 13, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ns << " " << c.ss << " " << c.se << " " << c.ah << " " << c.al);
        std::vector<FrameComponent> frame = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
        std::vector<ScanComponent> comps;
        for (int i = 0; i < c.ns; ++i) comps.push_back({static_cast<uint8_t>(i + 1), 0, 0});
        std::vector<uint8_t> bytes =
            tablesAndQuant().jfif().sof(0xC2, 8, 8, frame).sos(comps, c.ss, c.se, c.ah, c.al).bytes;
        parse(bytes, [&](JpegDecoder* d) {
            EXPECT_EQ(d != nullptr, c.ok);
            if (d != nullptr) {
                EXPECT_EQ(d->ss, static_cast<uint32_t>(c.ss));
                EXPECT_EQ(d->se, static_cast<uint32_t>(c.se));
                EXPECT_EQ(d->ah, static_cast<uint32_t>(c.ah));
                EXPECT_EQ(d->al, static_cast<uint32_t>(c.al));
                // The field is -1 when the first scan holds all the frame's components, and
                // otherwise the number it holds: 3 of 3 gives -1, 1 of 3 gives 1. The
                // one-component gray stream also gives -1.
                EXPECT_EQ(d->firstScanComponents, c.ns == 3 ? -1 : c.ns);
            }
        });
    }
    // A sequential frame takes any scan parameters as 0, 63, 0, 0.
    std::vector<uint8_t> bytes = tablesAndQuant().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 1, 5, 3, 2).bytes;
    parse(bytes, [](JpegDecoder* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ss, 0u);
        EXPECT_EQ(d->se, 63u);
        EXPECT_EQ(d->ah, 0u);
        EXPECT_EQ(d->al, 0u);
    });
}

TEST(JpegHeader, QuantisationTablesInBothPrecisionsGoToNaturalOrder) {
    // The high half of the byte selects 16-bit entries and the low half the table number.
    std::vector<uint8_t> dqt = {0x11};  // 16-bit table 1: zigzag k holds 1000 + k
    for (int k = 0; k < 64; ++k) {
        // High byte first: 1000 is 03 E8. All the values exceed 255, so keeping a single byte of
        // an entry would show up in the comparison.
        dqt.push_back(static_cast<uint8_t>((1000 + k) >> 8));
        dqt.push_back(static_cast<uint8_t>(1000 + k));
    }
    // The first table takes 1 + 128 bytes. The parser must advance by that amount, not by the 65
    // of an 8-bit table, to find this header byte.
    dqt.push_back(0x02);  // 8-bit table 2 in the same segment: k holds k
    for (int k = 0; k < 64; ++k) dqt.push_back(static_cast<uint8_t>(k));
    std::vector<uint8_t> bytes = JpegBuilder().soi().segment(0xDB, dqt).standardLumaTables()
                                     .sof(0xC0, 8, 8, {{1, 1, 1, 1}}).sos({{1, 0, 0}}).bytes;
    parse(bytes, [](JpegDecoder* d) {
        ASSERT_NE(d, nullptr);
        // Table 0 was never defined and must stay null. The frame selects table 1, so the parse
        // does not depend on it.
        EXPECT_EQ(d->quantTables[0], nullptr);
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(d->quantTables[1]->values[FENKJ_NATURAL_ORDER[k]], 1000 + k);
            EXPECT_EQ(d->quantTables[2]->values[FENKJ_NATURAL_ORDER[k]], k);
        }
    });
}

TEST(JpegHeader, RestartIntervalAndAdobeTransformAreRead) {
    // 300 is 01 2C and needs both bytes of the interval; the low byte alone would give 44.
    std::vector<uint8_t> bytes = JpegBuilder().soi().adobe(0).dri(300).dqt(0, 1).standardLumaTables()
                                     .sof(0xC0, 8, 8, {{'R', 1, 1, 0}, {'G', 1, 1, 0}, {'B', 1, 1, 0}})
                                     .sos({{'R', 0, 0}, {'G', 0, 0}, {'B', 0, 0}}).bytes;
    parse(bytes, [](JpegDecoder* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->restartInterval, 300u);
        // The flag is checked separately because a transform of 0 is a meaningful value and cannot
        // by itself show that the segment was seen.
        EXPECT_EQ(d->markerRecord->adobeSeen, 1);
        EXPECT_EQ(d->markerRecord->adobeTransform, 0);
        EXPECT_EQ(d->colorSpace, FENKJ_CS_RGB);
        EXPECT_EQ(d->markerRecord->componentIds[1], 'G');
    });
}

// The Huffman table list holds 120 tables; a further DHT table is refused.
TEST(JpegHeader, HuffmanTableListIsBounded) {
    kavro_test::QuietLog quiet;
    JpegBuilder b;
    b.soi().dqt(0, 1);
    // The slot number cycles through 0 to 3, so nearly all of these tables redefine an earlier
    // slot. The bound is on tables read, not on slots in use. The standard tables add two more,
    // giving 119 + 2 = 121.
    for (int i = 0; i < 119; ++i) b.dht(0, i & 3, kLumaDcCounts, kLumaDcSymbols);
    b.standardLumaTables(0);  // 121 tables
    b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}});
    EXPECT_FALSE(parses(b.bytes));
    JpegBuilder ok;
    ok.soi().dqt(0, 1);
    for (int i = 0; i < 118; ++i) ok.dht(0, i & 3, kLumaDcCounts, kLumaDcSymbols);
    ok.standardLumaTables(0);  // 120 tables
    ok.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}});
    parse(ok.bytes, [](JpegDecoder* d) {
        ASSERT_NE(d, nullptr);
        // The list is exactly full here, 118 + 2, which shows that the last place can be used.
        EXPECT_EQ(d->huffmanAllocationCount, 120);
    });
}

// A segment whose length is below 2 ends the parse with a failure status, not with
// success on a marker that is not a scan.
TEST(JpegHeader, SegmentLengthBelowTwoReportsFailure) {
    for (uint8_t marker : {0xC4, 0xDB}) {
        // The length counts its own two bytes, so 1 is impossible. Taking 2 from it without a
        // check would give -1, or a huge count in unsigned arithmetic.
        std::vector<uint8_t> bytes = JpegBuilder().soi().raw({0xFF, marker, 0x00, 0x01}).bytes;
        auto in = Input::memory(bytes);
        ASSERT_NE(in, nullptr);
        // The decoder is set up by hand so that the marker parser can be called directly and both
        // its return value and its status can be seen; the `Scan` helper is used elsewhere only
        // for the final result. The memory is cleared before any field is set, so that whatever
        // this test leaves unset is null or zero at clean-up.
        auto* d = static_cast<JpegDecoder*>(KAVROFENK_OsMalloc(sizeof(JpegDecoder)));
        std::memset(d, 0, sizeof(*d));
        d->streamBuffer = &in->sb;
        d->io = in->sb.io;
        d->decInfo = in->ctx;
        d->markerRecord = static_cast<MarkerRecord*>(FENK_FakeMalloc(d, sizeof(MarkerRecord)));
        std::memset(d->markerRecord, 0, sizeof(MarkerRecord));
        uint32_t status = 0;
        uint32_t m = FENKJ_ParseNextMarker(d, &status);
        // The marker is returned even on failure, so a caller has to look at the status and cannot
        // judge by the return value alone.
        EXPECT_EQ(m, marker);
        EXPECT_EQ(status, static_cast<uint32_t>(FENKJ_STATUS_ERROR));
        // What the decoder holds is released first, since that call still needs the decoder
        // itself, which is freed after it.
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
}

// Segments longer than the window are passed over by seeking (file input).
TEST(JpegHeader, LongSegmentsOfAFileArePassedBySeeking) {
    kavro_test::TempDir dir;
    // With its own two bytes the first segment's length is 40002, or 9C 42. The top bit is set, so
    // the length must be handled as unsigned.
    std::vector<uint8_t> bytes = JpegBuilder().soi().segment(0xE1, std::vector<uint8_t>(40000, 0x55))
                                     .segment(0xE2, std::vector<uint8_t>(20000, 0x66)).bytes;
    std::vector<uint8_t> rest = JpegBuilder().grayHeader(8, 8).bytes;
    // Drops the two SOI bytes of the second stream, because the first part has already supplied
    // that marker.
    bytes.insert(bytes.end(), rest.begin() + 2, rest.end());
    std::string path = dir.file("long.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
    auto in = Input::file(path);
    ASSERT_NE(in, nullptr);
    Scan scan(*in);
    ASSERT_TRUE(scan.parsed());
    // The right width can be read only if both skips ended exactly on the next marker.
    EXPECT_EQ(scan.d->frameWidth, 8);
}

}  // namespace
