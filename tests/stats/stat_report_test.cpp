// The report printers of the statistics table, read back through the log capture:
// their text is what report readers parse, so it is compared with golden lines.
#include <gtest/gtest.h>
#include <kavro_stats.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

#include "tests/stats/stat_fixtures.h"

namespace {

using stats_test::addEntry;
using stats_test::freshTable;

const std::string kEquals(114, '=');
const std::string kHyphens(114, '-');
// Compared character for character, so a change here must go together with the printer's text.
const char kHeading[] =
    "                         Fucntion Name                       |    Calls   |    Time    |  Time/Call | "
    "Percent(%) |\n";

// The captured lines of one printer call; every one must be info priority, "JSTAT".
template <typename Print>
std::vector<std::string> reportOf(Print print) {
    kavro_test::QuietLog quiet;
    // Clearing before and after keeps the lines of other calls out of this result and out of the
    // next one.
    kavro_test::clearLog();
    print();
    std::vector<std::string> texts;
    for (const kavro_test::LogLine& line : kavro_test::capturedLog()) {
        EXPECT_EQ(line.prio, 4);
        EXPECT_EQ(line.tag, "JSTAT");
        texts.push_back(line.text);
    }
    kavro_test::clearLog();
    return texts;
}

// Surrounds the rows with the three heading lines and the closing line, so the first row is
// lines[3] and n rows make n + 4 lines.
std::vector<std::string> framed(const std::vector<std::string>& rows) {
    std::vector<std::string> lines = {kEquals + "\n", kHeading, kHyphens + "\n"};
    lines.insert(lines.end(), rows.begin(), rows.end());
    lines.push_back(kEquals + "\n");
    return lines;
}

TEST(StatReport, OneRowReportIsExactText) {
    auto stat = freshTable();
    // The time is cut to thousands first and divided afterwards: 12345 gives 12, and 12 over 3
    // calls gives 4.000, where the uncut time would give 4.115.
    addEntry(stat.get(), "KAVROFENK_DecodeJPEG", 12345, 3);
    std::vector<std::string> lines = reportOf([&] { jpeg_print_fenk_info(stat.get()); });
    EXPECT_EQ(lines, framed({"KAVROFENK_DecodeJPEG                                         |          3 |         12 |"
                             "      4.000 |     100.00 |\n"}));
    // 114 characters and the newline, the same for frame, heading and rows.
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 115u) << line;
    // The accumulated and process-wide forms print the same report.
    EXPECT_EQ(reportOf([&] { stat_acc_print_fenk_info(stat.get()); }), lines);
    // The process-wide printer takes no table, so the data goes into jsInfo; stat_set_info below
    // clears it again for the tests that follow.
    jsInfo = *stat;
    EXPECT_EQ(reportOf([] { stat_print_fenk_info(); }), lines);
    stat_set_info();
}

TEST(StatReport, RowsFollowTheCallTreeAndItsGroups) {
    auto stat = freshTable();
    // Table order differs from report order; unlisted names and entries without
    // calls print nothing; the whole-size group is left out without its driver's calls.
    addEntry(stat.get(), "FENKJ_DoGrayConvert_Partial", 500, 2);
    // Percents use the cut times against the 8 of KAVROFENK_DecodeJPEG: 1 of 8 is 12.50. The time
    // per call is 1 over 3, or 0.333.
    addEntry(stat.get(), "FENKJ_DoIdct1x2For4x4", 1000, 3);
    addEntry(stat.get(), "unlisted", 9000, 9);
    addEntry(stat.get(), "FENKJ_DecodeMcu", 3000, 10);
    // Has calls, but belongs to the group under FENKJ_ProcessData, which has no entry yet, so its
    // row appears only once that driver is added below.
    addEntry(stat.get(), "FENKJ_DoIdct8By8", 3000, 7);
    addEntry(stat.get(), "FENKJ_DoH2V2Upsample", 3000, 0);
    // This name has two places in the tree, so one entry gives two rows that differ only in their
    // indent, 21 and 15 hyphens.
    addEntry(stat.get(), "FENKJ_SetupiMcu", 2000, 4);
    addEntry(stat.get(), "FENKJ_ProcessData_resize", 6000, 1);
    addEntry(stat.get(), "KAVROFENK_DecodeJPEG", 8000, 1);
    std::vector<std::string> lines = reportOf([&] { jpeg_print_fenk_info(stat.get()); });
    // The 500 of FENKJ_DoGrayConvert_Partial is cut to 0, but its two calls still earn it a row:
    // calls decide whether a row appears, not time.
    EXPECT_EQ(lines, framed({
        "KAVROFENK_DecodeJPEG                                         |          1 |          8 |      8.000 |     100.00 |\n",
        "---------------------FENKJ_SetupiMcu                         |          4 |          2 |      0.500 |      25.00 |\n",
        "---------FENKJ_ProcessData_resize                            |          1 |          6 |      6.000 |      75.00 |\n",
        "---------------FENKJ_DecodeMcu                               |         10 |          3 |      0.300 |      37.50 |\n",
        "-----------------FENKJ_DoIdct1x2For4x4                       |          3 |          1 |      0.333 |      12.50 |\n",
        "---------------FENKJ_SetupiMcu                               |          4 |          2 |      0.500 |      25.00 |\n",
        "---------------FENKJ_DoGrayConvert_Partial                   |          2 |          0 |      0.000 |       0.00 |\n",
    }));

    // With the whole-size driver's calls its group comes back, and the resize group goes.
    addEntry(stat.get(), "FENKJ_ProcessData", 1000, 1);
    // Zero calls hide the driver although its time stays at 6000, and its group goes with it,
    // including FENKJ_DoIdct1x2For4x4.
    stat->entries[jpeg_get_index(stat.get(), "FENKJ_ProcessData_resize")].calls = 0;
    lines = reportOf([&] { jpeg_print_fenk_info(stat.get()); });
    // Three heading lines, seven rows and the closing line.
    ASSERT_EQ(lines.size(), 3u + 7 + 1);
    EXPECT_EQ(lines[4].substr(0, 22), "---------------------F");  // row 17
    EXPECT_EQ(lines[5].substr(0, 26), "---------FENKJ_ProcessData");
    EXPECT_EQ(lines[6].substr(0, 30), "---------------FENKJ_DecodeMcu");
    EXPECT_EQ(lines[7].substr(0, 31), "---------------FENKJ_DoIdct8By8");
    EXPECT_EQ(lines[8].substr(0, 30), "---------------FENKJ_SetupiMcu");  // row 30
    EXPECT_EQ(lines[9].substr(0, 42), "---------------FENKJ_DoGrayConvert_Partial");
}

TEST(StatReport, PercentsWithoutAUsableTotal) {
    auto stat = freshTable();
    // The time is cut to 5, and 5 over -1 times 100 is -500.00.
    addEntry(stat.get(), "FENKJ_DecodeFrame", 5000, 1);
    // Without "KAVROFENK_DecodeJPEG" the total is -1.
    EXPECT_EQ(reportOf([&] { jpeg_print_fenk_info(stat.get()); }),
              framed({"---FENKJ_DecodeFrame                                         |          1 |          5 |"
                      "      5.000 |    -500.00 |\n"}));
    // A total below 1000 units reports as 0: the percents are infinite, or not a
    // number for a time of 0 too (whose sign the platform chooses).
    addEntry(stat.get(), "KAVROFENK_DecodeJPEG", 999, 1);
    // 999 is cut to 0, so the rows divide 0 by 0 and 5 by 0; floating-point division yields nan
    // and inf where integer division would be undefined.
    std::vector<std::string> lines = reportOf([&] { jpeg_print_fenk_info(stat.get()); });
    ASSERT_EQ(lines.size(), 6u);
    // The percent field is the fifth column, characters 102..111.
    EXPECT_EQ(lines[3].substr(0, 102),
              "KAVROFENK_DecodeJPEG                                         |          1 |          0 |      0.000 | ");
    std::string nan = lines[3].substr(102, 10);
    EXPECT_TRUE(nan == "       nan" || nan == "      -nan") << lines[3];
    EXPECT_EQ(lines[4], "---FENKJ_DecodeFrame                                         |          1 |          5 |"
                        "      5.000 |        inf |\n");
}

TEST(StatReport, EmptyTablesAndTheSilentPrintersLogNothing) {
    auto stat = freshTable();
    // The count is still 0, so this filled entry lies outside the table and must not be printed.
    std::strcpy(stat->entries[0].name, "KAVROFENK_DecodeJPEG");
    stat->entries[0].calls = 1;
    EXPECT_TRUE(reportOf([&] { jpeg_print_fenk_info(stat.get()); }).empty());
    // Now the entry is valid and has calls, so the silence below comes from the printers
    // themselves and not from an empty table.
    stat->count = 1;
    jsInfo = *stat;
    EXPECT_TRUE(reportOf([&] {
                    jpeg_print_stat_simple_info(stat.get());
                    jpeg_print_stat_all_info(stat.get());
                    jpeg_print_stat_simple_fenk_info(stat.get());
                    stat_acc_print_simple_info(stat.get());
                    stat_acc_print_all_info(stat.get());
                    stat_acc_print_simple_fenk_info(stat.get());
                    stat_print_simple_info();
                    stat_print_all_info();
                    stat_print_simple_fenk_info();
                }).empty());
    stat_set_info();
}

TEST(StatReport, ArgumentsOfTheProcessTable) {
    stat_set_info();
    // The decoding size matches the sample size: 4000 / 8 is 500 and 3000 / 8 is 375. The call
    // takes the sample size before the decoding size, while the report prints it after.
    stat_set_argument("/sdcard/DCIM/a.jpg", 4000, 3000, 8, 500, 375);
    EXPECT_EQ(reportOf([] { stat_print_argument(); }),
              (std::vector<std::string>{"file : /sdcard/DCIM/a.jpg\n", "resolution  : 4000 x 3000\n",
                                        "decoding size  : 500 x 375, sample size : 8\n"}));
    stat_set_info();
}

}  // namespace
