// Report printers of the statistics table. The timing report is a fixed list of
// the decoder's routines in call-tree order, each row logged only when its entry
// has calls; readers parse its layout, so its text (the heading's spelling
// included) stays exactly as it is.
#include <android/log.h>
#include <kavro_stats.h>

#include <string.h>

namespace {

constexpr const char* kTag = "JSTAT";
// Width of the label column. The four number columns and their separators add 53 characters, so a
// row comes to 61 + 53 = 114, the length of the rules drawn by logRule. Depth plus name length has
// to fit in here; the longest in kRows is 15 + 37 = 52.
constexpr int kLabelWidth = 61;

// A report row: the routine's name and the hyphens of its depth in the call tree.
struct Row {
    // Both the printed text and the lookup key: the table is searched for exactly this spelling,
    // so a respelled name would no longer find its entry and the row would drop out of the report.
    const char* name;
    int depth;
};

// Rows 18 to 30 (index 17..29) need calls of "FENKJ_ProcessData", rows 31 to 47
// (index 30..46) calls of "FENKJ_ProcessData_resize".
constexpr int kWholeFirst = 17, kWholeLast = 29, kResizeFirst = 30, kResizeLast = 46;

// The print loop picks rows by index, so a row added or removed up to index 46 also moves the
// range constants above, and a new row count changes the 77 here and in jpeg_print_fenk_info.
// FENKJ_DecodeMcu and FENKJ_SetupiMcu occur more than once; each occurrence looks up the same
// entry and shows the same figures.
constexpr Row kRows[77] = {
    {"KAVROFENK_DecodeJPEG", 0},
    {"FENKJ_CreateRegionMap", 3},
    {"FENKJ_CreatExifInfo", 3},
    {"FENKJ_ParseFileHeader", 3},
    {"FENKJ_DecodeFrame", 3},
    {"FENKJ_DecodeImage", 6},
    {"FENKJ_GetJpegRegionInfo", 9},
    {"FENKJ_Initialize", 9},
    {"FENKJ_PreInitialize", 12},
    {"FENKJ_PostInitialize", 12},
    {"FENKJ_StartDecompression", 15},
    {"FENKJ_InitUpsampler", 18},
    {"FENKJ_InitDecBeforeScan", 18},
    {"FENKJ_SetupScan", 21},
    {"FENKJ_PrepareDerivedTbl", 24},
    {"FENKJ_P_PrepareDerivedTbl", 24},
    {"FENKJ_SetupiMcu", 21},
    // Whole-size decoding.
    {"FENKJ_ProcessData", 9},
    {"FENKJ_DecodeSingleiMcu", 12},
    {"FENKJ_DecodeMcu", 15},
    {"FENKJ_ProcessRestartMarker", 18},
    {"FENKJ_DoIdct8By8", 15},
    {"FENKJ_DoIdct1By1", 15},
    {"FENKJ_DoIdct2By1", 15},
    {"FENKJ_DoIdct2By2", 15},
    {"FENKJ_DoIdct1By2", 18},
    {"FENKJ_DoIdct2By2All", 18},
    {"FENKJ_DoIdct3By3", 15},
    {"FENKJ_DoIdct4By4", 15},
    {"FENKJ_SetupiMcu", 15},
    // Scaled decoding.
    {"FENKJ_ProcessData_resize", 9},
    {"FENKJ_DecodeSingleiMcu_resize", 12},
    {"FENKJ_DecodeMcu", 15},
    {"FENKJ_DecodeMcu_8to3", 15},
    {"FENKJ_DecodeMcu_8to1", 15},
    {"FENKJ_DecodeMcu_4to1", 15},
    {"FENKJ_DecodeMcu_2to1", 15},
    {"FENKJ_DoIdct_8to3", 15},
    {"FENKJ_DoIdct_4to1", 15},
    {"FENKJ_DoIdct4x4For4x4", 15},
    {"FENKJ_DoIdct1x1For4x4", 15},
    {"FENKJ_DoIdct2x1For4x4", 15},
    {"FENKJ_DoIdct2x2For4x4", 15},
    {"FENKJ_DoIdct1x2For4x4", 17},
    {"FENKJ_DoIdct2x2AllFor4x4", 17},
    {"FENKJ_DoIdct3x3For4x4", 15},
    {"FENKJ_SetupiMcu", 15},
    // Output.
    {"FENKJ_SetupUpsample", 12},
    {"FENKJ_DoFullsizeUpsample", 15},
    {"FENKJ_DoH2V1Upsample", 15},
    {"FENKJ_DoH2V2Upsample", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV420", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV422", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV444", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV420_odd", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV422_odd", 15},
    {"FENKJ_YcbcrWriteOutput1to1_YUV444_odd", 15},
    {"FENKJ_DoYcbcrToRgb", 15},
    {"FENKJ_DoYcbcrToUpscaleRgb", 15},
    {"FENKJ_DoYcbcrToRgb_Partial", 15},
    {"FENKJ_DoFastYcbcrToRgb", 15},
    {"FENKJ_DoFastYcbcrToUpscaleRgb", 15},
    {"FENKJ_DoFastYcbcrToRgb_Partial", 15},
    {"FENKJ_YcbcrWriteOutput1to1", 18},
    {"FENKJ_YcbcrWriteOutput", 18},
    {"FENKJ_FastYcbcrWriteOutput", 18},
    {"FENKJ_FastYcbcrUpscaleWriteOutput", 18},
    {"FENKJ_DoGrayConvert", 15},
    {"FENKJ_DoGrayUpscaleConvert", 15},
    {"FENKJ_DoGrayConvert_Partial", 15},
    {"FENKJ_GrayWriteOutput1to1", 18},
    {"FENKJ_GrayWriteOutput", 18},
    {"FENKJ_DoRgbConvert", 15},
    {"FENKJ_DoRgbUpscaleConvert", 15},
    {"FENKJ_DoRgbConvert_Partial", 15},
    {"FENKJ_RGBWriteOutput1to1", 18},
    {"FENKJ_RGBWriteOutput", 18},
};

// The text is passed as the argument of "%s" and not as the format, so a percent sign in it is
// printed as it stands.
void logLine(const char* text) { __android_log_print(ANDROID_LOG_INFO, kTag, "%s", text); }

// A full-width rule of 114 copies of `c`.
void logRule(char c) {
    // 114 rule characters, the newline and the terminator make 116.
    char rule[116];
    memset(rule, c, 114);
    rule[114] = '\n';
    rule[115] = '\0';
    logLine(rule);
}

// The caller has to check hasCalls first, because the time per call divides by the call count.
// With 4 calls, a reported time of 1500 and a total of 6000, the row shows 375.000 per call and
// 25.00 percent. The division is done in float, so a zero total does not trap.
void logRow(const StatInfo* stat, const Row& row, int32_t total) {
    char label[kLabelWidth + 1];
    // The label is built in layers, and their order matters: spaces over the full width, hyphens
    // over the first `depth` places, then the name without its terminator. The spaces left behind
    // the name pad the column, and the terminator at index 61 ends the string.
    memset(label, ' ', kLabelWidth);
    label[kLabelWidth] = '\0';
    memset(label, '-', static_cast<size_t>(row.depth));
    size_t length = strlen(row.name);
    memcpy(label + row.depth, row.name, length);
    int32_t calls = get_method_call_times(stat, row.name);
    int32_t time = get_method_time(stat, row.name);
    float perCall = static_cast<float>(time) / static_cast<float>(calls);
    float percent = static_cast<float>(time) / static_cast<float>(total) * 100.0f;
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s| %10d | %10d | %10.3f | %10.2f |\n", label, calls, time,
                        static_cast<double>(perCall), static_cast<double>(percent));
}

// A missing entry is reported as -1 and one without calls as 0, so a single test against zero
// rejects both.
bool hasCalls(const StatInfo* stat, const char* name) { return get_method_call_times(stat, name) > 0; }

}  // namespace

extern "C" {

void stat_print_argument(void) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "file : %s\n", jsInfo.file);
    __android_log_print(ANDROID_LOG_INFO, kTag, "resolution  : %d x %d\n", jsInfo.resolutionWidth,
                        jsInfo.resolutionHeight);
    __android_log_print(ANDROID_LOG_INFO, kTag, "decoding size  : %d x %d, sample size : %d\n",
                        jsInfo.decodingWidth, jsInfo.decodingHeight, jsInfo.sampleSize);
}

// A null or empty table logs nothing at all, not even the rules.
void jpeg_print_fenk_info(const StatInfo* stat) {
    if (stat == nullptr || stat->count < 1) return;
    logRule('=');
    // The heading is itself the format string, so its percent sign is doubled to print once.
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        "                         Fucntion Name                       |    Calls   |    Time    "
                        "|  Time/Call | Percent(%%) |\n");
    logRule('-');
    // The time of the root routine stands for 100 percent in each row.
    int32_t total = get_method_time(stat, "KAVROFENK_DecodeJPEG");
    // Testing each row's own calls is not enough for the two decoding groups: FENKJ_DecodeMcu and
    // FENKJ_SetupiMcu are listed in both, so after a whole-size decode they would also appear
    // under scaled decoding. The group's leading routine decides for the group, and if both
    // leaders have calls both groups are printed.
    bool whole = hasCalls(stat, "FENKJ_ProcessData");
    bool resized = hasCalls(stat, "FENKJ_ProcessData_resize");
    for (int i = 0; i < 77; ++i) {
        if (i >= kWholeFirst && i <= kWholeLast && !whole) continue;
        if (i >= kResizeFirst && i <= kResizeLast && !resized) continue;
        if (hasCalls(stat, kRows[i].name)) logRow(stat, kRows[i], total);
    }
    logRule('=');
}

void stat_acc_print_fenk_info(const StatInfo* stat) { jpeg_print_fenk_info(stat); }
void stat_print_fenk_info(void) { jpeg_print_fenk_info(&jsInfo); }

void jpeg_print_stat_simple_info(const StatInfo*) {}
void jpeg_print_stat_all_info(const StatInfo*) {}
void jpeg_print_stat_simple_fenk_info(const StatInfo*) {}
void stat_acc_print_simple_info(const StatInfo* stat) { jpeg_print_stat_simple_info(stat); }
void stat_acc_print_all_info(const StatInfo* stat) { jpeg_print_stat_all_info(stat); }
void stat_acc_print_simple_fenk_info(const StatInfo* stat) { jpeg_print_stat_simple_fenk_info(stat); }
void stat_print_simple_info(void) { jpeg_print_stat_simple_info(&jsInfo); }
void stat_print_all_info(void) { jpeg_print_stat_all_info(&jsInfo); }
void stat_print_simple_fenk_info(void) { jpeg_print_stat_simple_fenk_info(&jsInfo); }

}  // extern "C"
