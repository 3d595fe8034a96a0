// The statistics table: look-ups, accumulation, sorting, prefix and suffix searches,
// and the bounds of every copy into the record.
#include <gtest/gtest.h>
#include <kavro_stats.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "tests/stats/stat_fixtures.h"

extern "C" {
// Defined in a file compiled as C, so they give the layout as a C compiler sees it; without C
// linkage the names would not match at link time.
size_t kavroCheckStatInfoSize(void);
size_t kavroCheckEntriesOffset(void);
}

namespace {

using stats_test::addEntry;
using stats_test::freshTable;

TEST(StatLayout, CHeaderAgreesWithCpp) {
    EXPECT_EQ(kavroCheckStatInfoSize(), sizeof(StatInfo));
    EXPECT_EQ(kavroCheckEntriesOffset(), offsetof(StatInfo, entries));
    // Fixed numbers catch a change that C and C++ would make alike. An entry is a 128-byte name
    // and two 4-byte integers, 136 in all; the record has a 512-byte file name, six 4-byte fields
    // and 1024 entries, 139800 bytes together.
    EXPECT_EQ(sizeof(MethodStat), 136u);
    EXPECT_EQ(sizeof(StatInfo), 512u + 6 * 4 + 1024u * 136);
}

TEST(StatLookUp, GetIndexAddsOnceAndKeepsTheRecordsValues) {
    auto stat = freshTable();
    EXPECT_EQ(jpeg_get_index(stat.get(), "FENKJ_DecodeMcu"), 0);
    EXPECT_EQ(stat->count, 1);
    EXPECT_EQ(jpeg_get_index(stat.get(), "FENKJ_DecodeMcu"), 0);
    EXPECT_EQ(stat->count, 1);
    // A new entry's time and calls are whatever the record holds at that slot.
    stat->entries[1].time = 77;
    stat->entries[1].calls = 5;
    EXPECT_EQ(jpeg_get_index(stat.get(), "FENKJ_DecodeMcu_2to1"), 1);
    EXPECT_EQ(stat->count, 2);
    EXPECT_STREQ(stat->entries[1].name, "FENKJ_DecodeMcu_2to1");
    EXPECT_EQ(stat->entries[1].time, 77);
    EXPECT_EQ(stat->entries[1].calls, 5);
    // Names are compared exactly.
    EXPECT_EQ(jpeg_get_index(stat.get(), "FENKJ_DecodeMc"), 2);
    EXPECT_EQ(jpeg_get_index(stat.get(), "fenkj_decodemcu"), 3);
    // Unused entries of a fresh table have empty names too, but only those below count are
    // searched, so the empty name gets a slot of its own.
    EXPECT_EQ(jpeg_get_index(stat.get(), ""), 4);
    EXPECT_EQ(stat->count, 5);
}

TEST(StatLookUp, TimesAreReportedInThousandsTruncatedTowardZero) {
    auto stat = freshTable();
    addEntry(stat.get(), "up", 1999, 3);
    addEntry(stat.get(), "down", -1999, 4);
    // Dividing by 1000 keeps the smallest value in range, -2147483; negating it first would
    // overflow.
    addEntry(stat.get(), "big", INT32_MIN, 1);
    EXPECT_EQ(get_method_time(stat.get(), "up"), 1);
    // A real time here, though equal to the value for an absent name; the call counts tell the two
    // apart, 4 against -1.
    EXPECT_EQ(get_method_time(stat.get(), "down"), -1);
    EXPECT_EQ(get_method_time(stat.get(), "big"), INT32_MIN / 1000);
    EXPECT_EQ(get_method_time(stat.get(), "absent"), -1);
    EXPECT_EQ(get_method_call_times(stat.get(), "up"), 3);
    EXPECT_EQ(get_method_call_times(stat.get(), "down"), 4);
    EXPECT_EQ(get_method_call_times(stat.get(), "absent"), -1);
}

TEST(StatLookUp, EmptyTableGivesTheFailureValueOfEveryLookUp) {
    auto stat = freshTable();
    // Left-over entries beyond count are not looked at.
    std::strcpy(stat->entries[0].name, "FENKJ_DoIdct");
    stat->entries[0].time = 5000;
    for (int32_t count : {0, -3}) {
        stat->count = count;
        EXPECT_EQ(get_method_time(stat.get(), "FENKJ_DoIdct"), -1);
        EXPECT_EQ(get_method_call_times(stat.get(), "FENKJ_DoIdct"), -1);
        // An empty prefix matches any name, so only the count can be what makes these calls fail.
        EXPECT_EQ(get_method_time_prefix(stat.get(), "", 0), -1);
        EXPECT_EQ(get_method_name_prefix(stat.get(), "", 0), nullptr);
        EXPECT_EQ(get_method_num_of_prefix(stat.get(), ""), 0);
        EXPECT_EQ(get_method_time_postfix(stat.get(), "", 0), -1);
        EXPECT_EQ(get_method_name_postfix(stat.get(), "", 0), nullptr);
        EXPECT_EQ(get_method_num_of_postfix(stat.get(), ""), 0);
    }
}

TEST(StatLookUp, PrefixAndSuffixMatchesCountFromZeroInTableOrder) {
    auto stat = freshTable();
    addEntry(stat.get(), "FENKJ_DoIdct8By8", 1000, 1);
    addEntry(stat.get(), "FENKJ_DoYcbcrToRgb_Partial", 2000, 1);
    addEntry(stat.get(), "FENKJ_ProcessData", 3000, 1);
    addEntry(stat.get(), "FENKJ_DoGrayConvert_Partial", 4000, 1);
    addEntry(stat.get(), "FENKJ_DoIdct1By1", 5000, 1);
    addEntry(stat.get(), "_Partial", 6000, 1);

    // The matches are entries 0, 1, 3 and 4; FENKJ_ProcessData at entry 2 is skipped and takes no
    // number. Match 1 is therefore entry 1 with 2000, reported as 2, and match 3 is entry 4.
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), "FENKJ_Do"), 4);
    EXPECT_EQ(get_method_time_prefix(stat.get(), "FENKJ_Do", 0), 1);
    EXPECT_EQ(get_method_time_prefix(stat.get(), "FENKJ_Do", 1), 2);
    EXPECT_STREQ(get_method_name_prefix(stat.get(), "FENKJ_Do", 3), "FENKJ_DoIdct1By1");
    // The result points into the table and is no copy, so it lives only as long as the table and
    // shows whatever a later sort puts there.
    EXPECT_EQ(get_method_name_prefix(stat.get(), "FENKJ_Do", 3), stat->entries[4].name);
    EXPECT_EQ(get_method_time_prefix(stat.get(), "FENKJ_Do", 4), -1);
    EXPECT_EQ(get_method_name_prefix(stat.get(), "FENKJ_Do", 4), nullptr);
    EXPECT_EQ(get_method_time_prefix(stat.get(), "FENKJ_Do", -1), -1);
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), ""), 6);
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), "FENKJ_DoIdct8By8X"), 0);

    EXPECT_EQ(get_method_num_of_postfix(stat.get(), "_Partial"), 3);
    EXPECT_EQ(get_method_time_postfix(stat.get(), "_Partial", 0), 2);
    EXPECT_EQ(get_method_time_postfix(stat.get(), "_Partial", 1), 4);
    // A name equal to the whole suffix counts as a match, here the third after entries 1 and 3.
    EXPECT_STREQ(get_method_name_postfix(stat.get(), "_Partial", 2), "_Partial");
    EXPECT_EQ(get_method_time_postfix(stat.get(), "_Partial", 3), -1);
    EXPECT_EQ(get_method_name_postfix(stat.get(), "_Partial", 3), nullptr);
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), ""), 6);
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), "By1"), 1);
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), "X_Partial"), 0);
}

TEST(StatLookUp, ReverseStringReversesInPlace) {
    // Writable arrays, because the reversal works in the caller's buffer; odd, even, one-character
    // and empty lengths cover the ways the two ends can meet.
    char odd[] = "abcde", even[] = "ab", one[] = "a", empty[] = "";
    EXPECT_EQ(reverse_string(odd), odd);
    EXPECT_STREQ(odd, "edcba");
    EXPECT_STREQ(reverse_string(even), "ba");
    EXPECT_STREQ(reverse_string(one), "a");
    EXPECT_STREQ(reverse_string(empty), "");
}

TEST(StatSort, LargerTimesComeFirst) {
    auto stat = freshTable();
    // The extremes rule out comparing by subtraction: INT32_MAX minus INT32_MIN does not fit in 32
    // bits. Which 900 comes first is left open, so only their times are checked.
    const int32_t times[] = {5, -7, 900, 0, 900, 12, INT32_MIN, INT32_MAX};
    for (int i = 0; i < 8; ++i) addEntry(stat.get(), ("e" + std::to_string(i)).c_str(), times[i], i);
    jpeg_stat_sort(stat.get());
    const int32_t sorted[] = {INT32_MAX, 900, 900, 12, 5, 0, -7, INT32_MIN};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stat->entries[i].time, sorted[i]) << i;
    // Each entry moved with its name and calls.
    EXPECT_STREQ(stat->entries[0].name, "e7");
    // Calls were set to the insertion index, and INT32_MIN was e6, so 6 must arrive at the end.
    EXPECT_EQ(stat->entries[7].calls, 6);
    MethodStat a{}, b{};
    a.time = 3;
    b.time = 2;
    EXPECT_EQ(sort_func(&a, &b), -1);
    EXPECT_EQ(sort_func(&b, &a), 1);
    EXPECT_EQ(sort_func(&a, &a), 0);
}

TEST(StatAccumulate, CopiesIntoAnEmptyTargetThenAdds) {
    auto source = freshTable();
    jpeg_set_argument(source.get(), "a.jpg", 640, 480, 2, 320, 240);
    addEntry(source.get(), "KAVROFENK_DecodeJPEG", 12000, 1);
    addEntry(source.get(), "FENKJ_DecodeMcu", 7000, 300);
    auto target = freshTable();
    // 0 reports a plain copy into a table without entries, 1 an addition entry by entry.
    EXPECT_EQ(accumulate_stat_info(target.get(), source.get()), 0);
    EXPECT_EQ(std::memcmp(target.get(), source.get(), sizeof(StatInfo)), 0);
    EXPECT_EQ(accumulate_stat_info(target.get(), source.get()), 1);
    EXPECT_EQ(target->count, 2);
    EXPECT_EQ(target->entries[0].time, 24000);
    EXPECT_EQ(target->entries[0].calls, 2);
    EXPECT_EQ(target->entries[1].time, 14000);
    EXPECT_EQ(target->entries[1].calls, 600);
    // Only times and calls are summed; the file name and sizes stay those of the first copy.
    EXPECT_STREQ(target->file, "a.jpg");
    EXPECT_EQ(target->decodingWidth, 320);
}

TEST(StatAccumulate, TablesOfAnotherShapeLeaveTheTargetUnchanged) {
    auto source = freshTable();
    addEntry(source.get(), "one", 1, 1);
    addEntry(source.get(), "two", 2, 2);
    auto target = freshTable();
    addEntry(target.get(), "one", 10, 10);
    auto before = std::make_unique<StatInfo>(*target);
    EXPECT_EQ(accumulate_stat_info(target.get(), source.get()), -1);  // counts differ
    EXPECT_EQ(std::memcmp(target.get(), before.get(), sizeof(StatInfo)), 0);
    // The counts now agree and the first names match, so code that added while it compared would
    // have changed entry 0 before reaching the second name. All names must be checked before the
    // first sum.
    addEntry(target.get(), "three", 30, 30);
    *before = *target;
    EXPECT_EQ(accumulate_stat_info(target.get(), source.get()), -1);  // second name differs
    EXPECT_EQ(std::memcmp(target.get(), before.get(), sizeof(StatInfo)), 0);
}

// Sums that leave the 32-bit range wrap instead of overflowing.
TEST(StatAccumulate, SumsWrapInsteadOfOverflowing) {
    auto source = freshTable();
    addEntry(source.get(), "hot", INT32_MAX, INT32_MAX);
    auto target = std::make_unique<StatInfo>(*source);
    EXPECT_EQ(accumulate_stat_info(target.get(), source.get()), 1);
    // Twice 2147483647 is 4294967294, two short of 2 to the 32nd, which reads as -2 in 32 bits.
    EXPECT_EQ(target->entries[0].time, -2);
    EXPECT_EQ(target->entries[0].calls, -2);
}

TEST(StatBounds, FileNameIsCutToItsField) {
    auto stat = freshTable();
    // With no zero byte in the field, the terminator must come from the call itself: 511
    // characters and one zero fill the 512 bytes.
    std::memset(stat->file, 'x', sizeof stat->file);
    std::string longName(600, 'f');
    EXPECT_EQ(jpeg_set_argument(stat.get(), longName.c_str(), 1, 2, 3, 4, 5), stat.get());
    EXPECT_EQ(std::strlen(stat->file), 511u);
    EXPECT_EQ(std::string(stat->file), longName.substr(0, 511));
    EXPECT_EQ(stat->resolutionWidth, 1);
    EXPECT_EQ(stat->resolutionHeight, 2);
    EXPECT_EQ(stat->sampleSize, 3);
    EXPECT_EQ(stat->decodingWidth, 4);
    EXPECT_EQ(stat->decodingHeight, 5);
    EXPECT_EQ(stat->count, 0);
    jpeg_set_argument(stat.get(), "b.jpg", 0, 0, 0, 0, 0);
    EXPECT_STREQ(stat->file, "b.jpg");
}

TEST(StatBounds, GetIndexRefusesNamesThatDoNotFit) {
    auto stat = freshTable();
    // A name field holds 127 characters and the terminator. A longer name is refused and not cut,
    // since two long names with the same start would otherwise share an entry.
    std::string fits(127, 'n'), tooLong(128, 'n');
    EXPECT_EQ(jpeg_get_index(stat.get(), fits.c_str()), 0);
    EXPECT_STREQ(stat->entries[0].name, fits.c_str());
    EXPECT_EQ(jpeg_get_index(stat.get(), tooLong.c_str()), -1);
    EXPECT_EQ(stat->count, 1);
    EXPECT_EQ(stat->entries[1].name[0], '\0');
    EXPECT_EQ(get_method_time(stat.get(), tooLong.c_str()), -1);
}

TEST(StatBounds, GetIndexRefusesANewNameWhenTheTableIsFull) {
    auto stat = freshTable();
    for (int i = 0; i < KAVRO_STAT_MAX_ENTRIES; ++i)
        ASSERT_EQ(jpeg_get_index(stat.get(), ("m" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(stat->count, 1024);
    EXPECT_EQ(jpeg_get_index(stat.get(), "one more"), -1);
    EXPECT_EQ(stat->count, 1024);
    EXPECT_EQ(jpeg_get_index(stat.get(), "m1023"), 1023);  // existing names are still found
    // A count beyond the entries is read no further than the entries go.
    stat->count = 5000;
    EXPECT_EQ(jpeg_get_index(stat.get(), "m7"), 7);
    EXPECT_EQ(jpeg_get_index(stat.get(), "new"), -1);
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), "m"), 1024);
    // Of the numbers 0 to 1023, the 102 full tens up to 1019 give one ending in 3 each, and 1023
    // is one more.
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), "3"), 103);
    jpeg_stat_sort(stat.get());
    EXPECT_EQ(stat->count, 5000);
}

TEST(StatBounds, AnOverlongSuffixMatchesNothing) {
    auto stat = freshTable();
    addEntry(stat.get(), "FENKJ_DoGrayConvert_Partial", 1000, 1);
    // 511 and 512 characters, both ending in the stored name's own suffix. Either is longer than a
    // name can be, so a suffix cut to fit a buffer must not turn into a match.
    std::string fits = std::string(511 - 8, 'z') + "_Partial";
    std::string tooLong = std::string(512 - 8, 'z') + "_Partial";
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), fits.c_str()), 0);
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), tooLong.c_str()), 0);
    EXPECT_EQ(get_method_time_postfix(stat.get(), tooLong.c_str(), 0), -1);
    EXPECT_EQ(get_method_name_postfix(stat.get(), tooLong.c_str(), 0), nullptr);
    // A name filling its whole field without a terminator is read within the field.
    std::memset(stat->entries[0].name, 'q', sizeof stat->entries[0].name);
    EXPECT_EQ(get_method_num_of_postfix(stat.get(), "qq"), 1);
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), "qq"), 1);
    // The prefix is longer than the 128-byte field, so the comparison must stop at the field's end
    // and fail instead of reading on into what follows it.
    EXPECT_EQ(get_method_num_of_prefix(stat.get(), std::string(200, 'q').c_str()), 0);
}

TEST(StatGlobal, StatFormsWorkOnTheProcessTable) {
    // The process table is shared with other tests, so this one clears it first and leaves it
    // clear at the end.
    stat_set_info();
    EXPECT_EQ(jsInfo.count, 0);
    EXPECT_EQ(stat_set_argument("g.jpg", 10, 20, 4, 3, 5), &jsInfo);
    EXPECT_STREQ(jsInfo.file, "g.jpg");
    int32_t i = jpeg_get_index(&jsInfo, "KAVROFENK_DecodeJPEG");
    jsInfo.entries[i].time = 4000;
    jsInfo.entries[i].calls = 2;
    auto target = freshTable();
    EXPECT_EQ(stat_accumulate(target.get()), 0);
    EXPECT_EQ(stat_accumulate(target.get()), 1);
    // Copied once and added once: 2 times 4000 is 8000, reported as 8, with 2 times 2 calls.
    EXPECT_EQ(get_method_time(target.get(), "KAVROFENK_DecodeJPEG"), 8);
    EXPECT_EQ(get_method_call_times(target.get(), "KAVROFENK_DecodeJPEG"), 4);
    stat_set_info();
    EXPECT_EQ(jsInfo.count, 0);
    EXPECT_EQ(jsInfo.file[0], '\0');
}

}  // namespace
