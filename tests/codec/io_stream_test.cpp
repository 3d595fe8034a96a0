// Input streams of every kind over the same bytes: reads straddling the end,
// seeks from each origin, zero-copy reads and release. File-backed kinds are
// checked against libc doing the same calls on the same file.
#include <gtest/gtest.h>

#include <android/log.h>
#include <kavrofenk.h>

#include "codec_inputs.h"
#include "test_support.h"

#include <cerrno>
#include <climits>
#include <cstring>

using namespace kavro_codec_test;

namespace {

enum class OpKind { Read, ReadInPlace, Seek };

// Each step starts from the position the previous one left, so rows cannot be moved or dropped
// alone: -3 from the end gives 997, reading 2 gives 999, -500 gives 499, and 600 bytes asked from
// there yield 1000 - 499 = 501. File kinds take their expected result from libc instead of from
// the two columns.
struct Op {
    OpKind kind;
    int32_t arg;      // byte count or offset
    // Reads ignore this and carry 0. A seek passes it unchanged to the library and to fseek, so
    // the value 99 shows how both treat an origin they do not know.
    int whence;
    int32_t memory;   // expected result for memory input (types 1 and 5)
    int32_t callback; // expected result for callback input
};

// Over 1000 bytes. File input must answer as libc does.
const Op kScript[] = {
    {OpKind::Read, 10, 0, 10, 10},
    {OpKind::Seek, 990, SEEK_SET, 990, 990},
    {OpKind::Read, 20, 0, 10, 10},                 // straddles the end
    {OpKind::Read, 5, 0, 0, 0},                    // at the end
    {OpKind::Seek, -3, SEEK_END, 997, 997},
    {OpKind::ReadInPlace, 2, 0, 2, 2},
    {OpKind::Seek, -500, SEEK_CUR, 499, 499},
    {OpKind::ReadInPlace, 600, 0, 501, 501},       // zero-copy read straddling the end
    {OpKind::ReadInPlace, 1, 0, 0, 0},
    {OpKind::Seek, 2000, SEEK_SET, 1000, 1000},    // memory clamps; the callbacks skip what there is
    {OpKind::Read, 1, 0, 0, 0},
    {OpKind::Seek, -5000, SEEK_END, 0, 0},         // before the start: stops at the start
    {OpKind::Seek, 0, SEEK_SET, 0, 0},
    {OpKind::Seek, 2, SEEK_SET, 2, 2},
    {OpKind::Seek, -5, SEEK_CUR, 1000, -3},        // memory: a move before the start lands at the end
    {OpKind::Seek, 0, SEEK_SET, 0, 0},
    {OpKind::Seek, 1, SEEK_END, -1, -1},           // past the end from the end is refused
    {OpKind::Read, 4, 0, 4, 4},
    {OpKind::Seek, 7, 99, 4, 4},                   // unknown origin: the position stays
};

bool isFileKind(Kind kind) { return kind == Kind::Path || kind == Kind::Stdio; }
bool isMemoryKind(Kind kind) { return kind == Kind::CallerMemory || kind == Kind::LibraryMemory; }

}  // namespace

// The script runs afresh for each kind on a new Input, because the first row needs position 0. For
// file kinds every step is also done with libc on the same file, and the two must agree on result
// and position.
TEST(IOStream, EveryKindFollowsItsRulesOverOneScript) {
    const Bytes data = pattern(1000);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        IOStream* s = input.stream();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->size, 1000);
        EXPECT_EQ(s->position, 0);
        EXPECT_EQ(s->blockSize, KAVROFENK_BLOCK_SIZE);
        // A separate handle has its own file position, so the library's reads do not disturb it.
        // It stays null for memory and callbacks, and that null also selects the table columns as
        // the expected results.
        FILE* reference = isFileKind(kind) ? std::fopen(input.path().c_str(), "rb") : nullptr;
        int step = 0;
        for (const Op& op : kScript) {
            SCOPED_TRACE(step++);
            // Where the bytes of a read must come from.
            long before = reference != nullptr ? std::ftell(reference)
                          : kind == Kind::Callbacks ? static_cast<long>(input.callbacks().pos)
                                                    : s->position;
            int32_t expected = isMemoryKind(kind) ? op.memory : op.callback;
            // The largest read asks for 600 bytes, so 1200 leaves room to notice writes past the
            // count. Refilling with 0xEE in every step wipes whatever an earlier read left behind.
            uint8_t buffer[1200];
            std::memset(buffer, 0xEE, sizeof buffer);
            int32_t got;
            const uint8_t* delivered = buffer;
            if (op.kind == OpKind::Seek) {
                got = KAVROFENK_Seek_IO(s, op.arg, op.whence);
                if (reference != nullptr) {
                    // The result of fseek is not looked at: a refused move, such as -5000 from the
                    // end of 1000 bytes, leaves ftell where it was, and the library must return
                    // that same old position.
                    std::fseek(reference, op.arg, op.whence);
                    expected = static_cast<int32_t>(std::ftell(reference));
                }
            } else {
                if (reference != nullptr) {
                    // The reference bytes get their own array. Read into buffer, they would supply
                    // the right contents even if the library delivered nothing.
                    uint8_t scratch[1200];
                    expected = static_cast<int32_t>(std::fread(scratch, 1, static_cast<size_t>(op.arg), reference));
                }
                if (op.kind == OpKind::Read) {
                    got = KAVROFENK_Read_IO(s, buffer, static_cast<uint32_t>(op.arg));
                } else {
                    uint8_t* p = buffer;
                    got = KAVROFENK_Read_IO2(s, &p, static_cast<uint32_t>(op.arg));
                    delivered = p;
                    // At position 499 a memory read must point to input.memory() + 499. With
                    // nothing left to read the pointer has to stay on buffer, hence the test for
                    // got > 0.
                    const uint8_t* expectedPointer = isMemoryKind(kind) && got > 0 ? input.memory() + before : buffer;
                    EXPECT_EQ(p, expectedPointer) << "memory is read in place, other input into the buffer";
                }
                // The offset in before was taken ahead of the call, since the call moves the
                // position. A zero or negative result skips the loop, so data is then not indexed
                // at all.
                for (int32_t i = 0; i < got; ++i) ASSERT_EQ(delivered[i], data[before + i]) << i;
                // Asking for 20 bytes at 990 returns 10, so buffer[10] must still hold 0xEE.
                // In-place reads are left out because they need not touch buffer, and got < 1200
                // keeps the index inside it.
                if (op.kind == OpKind::Read && got >= 0 && got < 1200) {
                    EXPECT_EQ(buffer[got], 0xEE);
                }
            }
            EXPECT_EQ(got, expected);
            if (reference != nullptr) {
                // File streams follow ftell even beyond the data: a seek to 2000 in this 1000-byte
                // file leaves both at 2000, where memory input stops at 1000.
                EXPECT_EQ(s->position, std::ftell(reference));
            }
        }
        if (reference != nullptr) std::fclose(reference);
    }
}

// In 32 bits, 8 + UINT32_MAX wraps to 7, which would pass a check that the sum is within 10. The
// count has to be limited by what remains, 10 - 8 = 2.
TEST(IOStream, MemoryReadsNeverRunPastTheInput) {
    const Bytes data = pattern(10);
    for (Kind kind : {Kind::CallerMemory, Kind::LibraryMemory}) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        IOStream* s = input.stream();
        ASSERT_EQ(KAVROFENK_Seek_IO(s, 8, SEEK_SET), 8);
        uint8_t buffer[16] = {};
        // A count so large that position + count wraps around.
        EXPECT_EQ(KAVROFENK_Read_IO(s, buffer, UINT32_MAX), 2);
        EXPECT_EQ(s->position, 10);
        EXPECT_EQ(KAVROFENK_Read_IO(s, buffer, UINT32_MAX), 0);
        ASSERT_EQ(KAVROFENK_Seek_IO(s, 9, SEEK_SET), 9);
        uint8_t* p = buffer;
        // 9 + (UINT32_MAX - 3) wraps to 5, again a sum that looks in range, while only one byte
        // remains.
        EXPECT_EQ(KAVROFENK_Read_IO2(s, &p, UINT32_MAX - 3), 1);
        EXPECT_EQ(p, input.memory() + 9);
        // The previous call moved p into the input. Without this reset the check below could not
        // show that a read at the end leaves the pointer alone.
        p = buffer;
        EXPECT_EQ(KAVROFENK_Read_IO2(s, &p, 4), 0);
        EXPECT_EQ(p, buffer) << "the pointer is left alone at the end";
    }
}

// File kinds are left out because fseek refuses such a move and keeps the old position instead of
// stopping at 0.
TEST(IOStream, SeekFromTheEndBeforeTheStartStopsAtTheStart) {
    const Bytes data = pattern(10);
    for (Kind kind : {Kind::CallerMemory, Kind::Callbacks, Kind::LibraryMemory}) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        IOStream* s = input.stream();
        EXPECT_EQ(KAVROFENK_Seek_IO(s, 6, SEEK_SET), 6);
        // INT32_MIN is the extreme case, as its negation does not fit in int32_t. The byte read
        // afterwards must be data[0], which proves that the source itself went back and not just
        // the position field.
        EXPECT_EQ(KAVROFENK_Seek_IO(s, INT32_MIN, SEEK_END), 0);
        EXPECT_EQ(s->position, 0);
        uint8_t byte = 0;
        EXPECT_EQ(KAVROFENK_Read_IO(s, &byte, 1), 1);
        EXPECT_EQ(byte, data[0]);
        EXPECT_EQ(KAVROFENK_Seek_IO(s, -3, SEEK_END), 7);
    }
}

TEST(IOStream, MemoryInputWithoutBytesIsRefused) {
    uint8_t memory[4] = {1, 2, 3, 4};
    for (IOType type : {KAVROFENK_IO_MEMORY, KAVROFENK_IO_OWNED_MEMORY}) {
        for (int32_t size : {0, -1, INT32_MIN}) {
            // Clearing the error word before each call keeps a code left by the previous one from
            // satisfying the check.
            gKAVROFENK_Error = 0;
            EXPECT_EQ(KAVROFENK_Open_IO(type, memory, size), nullptr) << size;
            EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_EMPTY_MEMORY);
        }
        gKAVROFENK_Error = 0;
        // The size is valid here, so the null pointer alone must cause the refusal, with the same
        // code as a missing size.
        EXPECT_EQ(KAVROFENK_Open_IO(type, nullptr, 4), nullptr);
        EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_EMPTY_MEMORY);
    }
}

// The clamped count must reach both the result and the position, as later calls build on the
// position: 8 after the first read, then 8 + 4 = 12.
TEST(IOStream, CallbackDeliveringMoreThanAskedIsClamped) {
    Input input(Kind::Callbacks, pattern(100));
    input.callbacks().extra = 1000;
    IOStream* s = input.stream();
    uint8_t buffer[8];
    EXPECT_EQ(KAVROFENK_Read_IO(s, buffer, 8), 8);
    EXPECT_EQ(s->position, 8);
    uint8_t* p = buffer;
    EXPECT_EQ(KAVROFENK_Read_IO2(s, &p, 4), 4);
    EXPECT_EQ(s->position, 12);
}

TEST(IOStream, CallbackSeeksRewindAndSkip) {
    Input input(Kind::Callbacks, pattern(100));
    IOStream* s = input.stream();
    CallbackSource& src = input.callbacks();
    // A callback source cannot jump, so a seek from the start is a rewind followed by a skip of 40
    // bytes. The source's own pos is checked next to the returned value.
    EXPECT_EQ(KAVROFENK_Seek_IO(s, 40, SEEK_SET), 40);
    EXPECT_EQ(src.rewinds, 1);
    EXPECT_EQ(src.pos, 40u);
    EXPECT_EQ(KAVROFENK_Seek_IO(s, 0, SEEK_SET), 0);
    EXPECT_EQ(src.rewinds, 2);
    EXPECT_EQ(KAVROFENK_Seek_IO(s, -1, SEEK_SET), -1);
    // Getting 10 here shows that the refused seek to -1 left the position at 0; a stored -1 would
    // have given 9.
    EXPECT_EQ(KAVROFENK_Seek_IO(s, 10, SEEK_CUR), 10);
    EXPECT_EQ(src.pos, 10u);
    EXPECT_EQ(KAVROFENK_Seek_IO(s, -30, SEEK_END), 70);
    EXPECT_EQ(src.pos, 70u);

    // Without a rewind routine a seek from the start does nothing.
    CallbackSource plain;
    plain.data = pattern(50);
    IOStream* noRewind = KAVROFENK_Open_Stream(&plain, CallbackSource::read, CallbackSource::skip, nullptr, 50);
    ASSERT_NE(noRewind, nullptr);
    EXPECT_EQ(KAVROFENK_Seek_IO(noRewind, 5, SEEK_CUR), 5);
    // The 0 returned is not the position, which stays at 5. A caller must not take this result as
    // proof of being at the start.
    EXPECT_EQ(KAVROFENK_Seek_IO(noRewind, 20, SEEK_SET), 0);
    EXPECT_EQ(noRewind->position, 5);
    EXPECT_EQ(KAVROFENK_Close_IO(noRewind), 1);
}

TEST(IOStream, OpenRefusesWhatIsNotAKind) {
    uint8_t memory[4] = {1, 2, 3, 4};
    // Memory and size are valid, so only the type can be the reason for the refusal.
    for (IOType type : {3u, 4u, 6u, 100u}) {
        gKAVROFENK_Error = 0;
        EXPECT_EQ(KAVROFENK_Open_IO(type, memory, 4), nullptr) << type;
        EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_STREAM_TYPE);
    }
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_Open_IO(KAVROFENK_IO_STDIO, nullptr, 4), nullptr);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_FILE_OPEN);

    kavro_test::TempDir dir;
    std::string missing = dir.file("missing.jpg");
    kavro_test::QuietLog quiet;
    // Emptying the log right before the open lets the size check below count the entries of this
    // one call.
    kavro_test::clearLog();
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_Open_IO(KAVROFENK_IO_FILE, missing.c_str(), 0), nullptr);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_FILE_OPEN);
    auto log = kavro_test::capturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(log[0].tag, "JSTAT");
    EXPECT_EQ(log[0].text, missing + " : " + std::to_string(ENOENT) + " open fail");

    // Records of other types are not streams.
    IOStream bogus{};
    // The type has to be checked before anything else is used, since the remaining fields are
    // zero. Closing must also refuse without freeing, because this record lives on the stack.
    bogus.type = 3;
    uint8_t buffer[4];
    uint8_t* p = buffer;
    EXPECT_EQ(KAVROFENK_Read_IO(&bogus, buffer, 4), -1);
    EXPECT_EQ(KAVROFENK_Read_IO2(&bogus, &p, 4), -1);
    EXPECT_EQ(KAVROFENK_Seek_IO(&bogus, 0, SEEK_SET), -1);
    EXPECT_EQ(KAVROFENK_Close_IO(&bogus), 0);
}

TEST(IOStream, PathStreamMeasuresAndCopiesThePath) {
    Input input(Kind::Path, pattern(1234));
    std::string path = input.path();
    IOStream* s = KAVROFENK_Open_IO(KAVROFENK_IO_FILE, path.c_str(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, 1234);
    EXPECT_EQ(s->position, 0);
    // These are address comparisons: source is the caller's own pointer, while pathCopy is
    // separate storage with equal text. The string in path therefore has to outlive any use of
    // source.
    EXPECT_EQ(s->source, path.c_str());
    ASSERT_NE(s->pathCopy, nullptr);
    EXPECT_NE(s->pathCopy, path.c_str());
    EXPECT_STREQ(s->pathCopy, path.c_str());
    EXPECT_EQ(KAVROFENK_Close_IO(s), 1);

    // A size passed is kept; the file stays at its start.
    s = KAVROFENK_Open_IO(KAVROFENK_IO_FILE, path.c_str(), 77);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, 77);
    uint8_t byte;
    EXPECT_EQ(KAVROFENK_Read_IO(s, &byte, 1), 1);
    EXPECT_EQ(byte, pattern(1)[0]);
    EXPECT_EQ(KAVROFENK_Close_IO(s), 1);
}

TEST(IOStream, CallerStdioStreamKeepsItsOwnerAndOrigin) {
    Input input(Kind::Path, pattern(300));
    FILE* f = std::fopen(input.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 100, SEEK_SET), 0);

    // With a size the stream is read from where it stands.
    IOStream* s = KAVROFENK_Open_IO(KAVROFENK_IO_STDIO, f, 300);
    ASSERT_NE(s, nullptr);
    // The offset at opening becomes the base and position counts from there, so position 0 means
    // byte 100 of the file.
    EXPECT_EQ(s->baseOffset, 100);
    EXPECT_EQ(s->position, 0);
    EXPECT_EQ(s->source, nullptr);
    uint8_t byte;
    EXPECT_EQ(KAVROFENK_Read_IO(s, &byte, 1), 1);
    EXPECT_EQ(byte, pattern(101)[100]);
    EXPECT_EQ(KAVROFENK_Close_IO(s), 1);
    // One byte was read from offset 100, hence 101. The call also needs f to be still open after
    // the stream was closed.
    EXPECT_EQ(std::ftell(f), 101) << "the caller's stream is left open";

    // With size 0 it is moved to the start of the file and keeps size 0.
    s = KAVROFENK_Open_IO(KAVROFENK_IO_STDIO, f, 0);
    ASSERT_NE(s, nullptr);
    // The base is 101 although the file ends up at 0, so the offset is recorded before the move to
    // the start. Unlike a path stream, size 0 is not replaced by a measured length.
    EXPECT_EQ(s->baseOffset, 101);
    EXPECT_EQ(s->size, 0);
    EXPECT_EQ(std::ftell(f), 0);
    EXPECT_EQ(KAVROFENK_Close_IO(s), 1);
    EXPECT_EQ(std::fclose(f), 0);
}
