/*
 * Checks C wrappers for files, memory, time, threads and mutexes against the exact return values
 * their callers depend on. The file cases work in a temporary directory and, where the log
 * matters, clear the capture just before the call under test. Failure is signalled in different
 * ways, null from one open, a sentinel pointer from another and a refusal code from the write, so
 * each convention is pinned separately. The thread case shares a process-wide counter with its
 * routine and reads it only after waiting for the thread.
 */
#include <gtest/gtest.h>

#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>
#include <android/log.h>

#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

using kavro_test::TempDir;

// Plain fopen in read mode would succeed on a directory under Linux, so the null must come from a
// check made before the open. Unlike a failed open, this refusal writes no log line.
TEST(OsFiles, DirectoryOpenForReadingIsRefusedSilently) {
    TempDir dir;
    kavro_test::QuietLog quiet;
    kavro_test::clearLog();
    EXPECT_EQ(KAVROFENK_OsFopen(dir.path().c_str(), "rb"), nullptr);
    EXPECT_TRUE(kavro_test::capturedLog().empty());
}

TEST(OsFiles, MissingFileLogsOpenFailAtInfoUnderJstat) {
    TempDir dir;
    std::string path = dir.file("missing.bin");
    kavro_test::QuietLog quiet;
    kavro_test::clearLog();
    EXPECT_EQ(KAVROFENK_OsFopen(path.c_str(), "rb"), nullptr);
    auto log = kavro_test::capturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(log[0].tag, "JSTAT");
    // The number is the errno of the failed open; ENOENT is 2 on Linux, so the line ends in " : 2
    // open fail".
    EXPECT_EQ(log[0].text, path + " : " + std::to_string(ENOENT) + " open fail");
}

// This open signals failure with the pointer value -1 and not with null, so a caller that tests
// for null would go on with an unusable stream.
TEST(OsFiles, OpenFileReportsFailureAsMinusOne) {
    TempDir dir;
    kavro_test::QuietLog quiet;
    FILE* stream = KAVROFENK_OpenFile(dir.file("nothing").c_str());
    EXPECT_EQ(stream, KAVROFENK_OPEN_FAILED);
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(stream), -1);
}

TEST(OsFiles, CloseOfNullStreamIsMinusOne) {
    EXPECT_EQ(KAVROFENK_OsFclose(nullptr), -1);
    EXPECT_EQ(KAVROFENK_CloseFile(nullptr), -1);
}

TEST(OsFiles, ReadSeekAndWriteWrappers) {
    TempDir dir;
    std::string path = dir.file("data.bin");
    FILE* out = KAVROFENK_OsFopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const char text[] = "0123456789";
    // Each refused call must leave the file as it was; the reads below count on its holding just
    // the ten digits.
    EXPECT_EQ(KAVROFENK_OsFwrite(text, 1, 0, out), KAVROFENK_FWRITE_REFUSED);
    EXPECT_EQ(KAVROFENK_OsFwrite(text, 0, 4, out), KAVROFENK_FWRITE_REFUSED);
    EXPECT_EQ(KAVROFENK_OsFwrite(nullptr, 1, 4, out), KAVROFENK_FWRITE_REFUSED);
    EXPECT_EQ(KAVROFENK_OsFwrite(text, 1, 4, nullptr), KAVROFENK_FWRITE_REFUSED);
    // The result counts items, not bytes: five items of two bytes write the ten digits and leave
    // out the literal's terminator.
    EXPECT_EQ(KAVROFENK_OsFwrite(text, 2, 5, out), 5u);
    EXPECT_EQ(KAVROFENK_OsFclose(out), 0);

    FILE* in = KAVROFENK_OpenFile(path.c_str());
    ASSERT_NE(in, KAVROFENK_OPEN_FAILED);
    char buffer[16] = {};
    EXPECT_EQ(KAVROFENK_ReadFile(in, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "012");
    EXPECT_EQ(KAVROFENK_OsFtell(in), 3);
    // Three bytes read plus two skipped put the position at 5, so two items of two bytes give
    // "5678".
    EXPECT_EQ(KAVROFENK_OsFseek(in, 2, SEEK_CUR), 0);
    EXPECT_EQ(KAVROFENK_OsFread(buffer, 2, 2, in), 2u);
    EXPECT_EQ(std::string(buffer, 4), "5678");
    // Past the end: the position ftell reports afterwards, whatever the seek said.
    EXPECT_EQ(KAVROFENK_SeekFile(in, 100, SEEK_END), 110);
    // A negative absolute offset makes the seek fail and leaves the position at 110, and that
    // position comes back instead of an error.
    EXPECT_EQ(KAVROFENK_SeekFile(in, -4, SEEK_SET), 110);
    EXPECT_EQ(KAVROFENK_SeekFile(in, 1, SEEK_SET), 1);
    EXPECT_EQ(KAVROFENK_CloseFile(in), 0);
}

TEST(OsFiles, SymbolicLinkToDirectoryIsNotFollowedByTheCheck) {
    // lstat looks at the link itself, so the open is attempted, and fopen of
    // a directory in read mode succeeds on Linux.
    TempDir dir;
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(dir.path().c_str(), link.c_str()), 0);
    FILE* stream = KAVROFENK_OsFopen(link.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    KAVROFENK_OsFclose(stream);
}

TEST(OsMemory, WrappersBehaveAsLibc) {
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(32));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KAVROFENK_OsMemset(block, 0xAB, 32), block);
    uint8_t copy[32];
    EXPECT_EQ(KAVROFENK_OsMemcpy(copy, block, 32), copy);
    for (uint8_t b : copy) EXPECT_EQ(b, 0xAB);
    block = static_cast<uint8_t*>(KAVROFENK_OsRealloc(block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[31], 0xAB);
    KAVROFENK_OsFree(block);
    KAVROFENK_OsFree(nullptr);
}

TEST(OsTime, SleepIsInMicrosecondsAndStatusIsAlwaysZero) {
    // 1000 units: a millisecond if they are microseconds, a second if they
    // were milliseconds; the bound leaves room for a loaded machine.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KAVROFENK_OsSleep(1000), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    // Nonzero starting values make a call that never wrote the status show up.
    int status = -7;
    EXPECT_EQ(KAVROFENK_CheckExStatus(&status), 0);
    EXPECT_EQ(status, 0);
    status = 42;
    KAVROFENK_CheckExStatus(&status);
    EXPECT_EQ(status, 0);
    EXPECT_GE(KAVROFENK_OsClock(), 0);
}

namespace {
std::atomic<int> threadRuns{0};
void* countRun(void* argument) {
    // The argument is read on the new thread, so the variable behind it must live until the thread
    // has been waited for.
    threadRuns.fetch_add(*static_cast<int*>(argument));
    return argument;
}
}  // namespace

TEST(OsThreads, CreateWaitAndMutex) {
    static_assert(sizeof(OsThreadId) == sizeof(pthread_t), "OsThreadId must hold a pthread_t");
    int add = 3;
    OsThreadId id;
    // Create reports success as 1, while the wait and the mutex calls report it as 0.
    ASSERT_EQ(KAVROFENK_OsThreadCreate(countRun, &add, &id), 1);
    EXPECT_EQ(KAVROFENK_OsThreadWait(id, -1), 0);
    EXPECT_EQ(threadRuns.load(), 3);

    // A valid id to start with gives the later comparison a meaning: a null routine must yield 0
    // and leave the id as it was.
    OsThreadId untouched = pthread_self();
    EXPECT_EQ(KAVROFENK_OsThreadCreate(nullptr, nullptr, &untouched), 0);
    EXPECT_TRUE(pthread_equal(untouched, pthread_self()));

    OsThreadMutex mutex;
    ASSERT_EQ(KAVROFENK_OsThreadMutex_Init(&mutex, nullptr), 0);
    EXPECT_EQ(KAVROFENK_OsThreadMutex_Lock(&mutex), 0);
    EXPECT_EQ(KAVROFENK_OsThreadMutex_Unlock(&mutex), 0);
    EXPECT_EQ(KAVROFENK_OsThreadMutex_Close(&mutex), 0);
}
