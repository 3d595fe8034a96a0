// Profiling statistics: the text of the timing report of a filled, accumulated and
// sorted table, read back through the log capture.
#include "digest_registry.h"

#include <android_standin/capture.h>
#include <kavro_stats.h>

#include <memory>
#include <string>

// Fills a timing table three times with generated figures, adds each round into a sum, then sorts
// and prints that sum. The report reaches the digest only through the log capture, so capture must
// be cleared before printing and read before it is cleared again.
KAVRO_DIGEST_CASE(statsReport, "stats/report") {
    static const char* const kNames[] = {"KAVROFENK_DecodeJPEG", "FENKJ_DecodeFrame",    "FENKJ_ProcessData",
                                         "FENKJ_DecodeMcu",      "FENKJ_DoIdct2By2All",  "FENKJ_SetupiMcu",
                                         "FENKJ_DoYcbcrToRgb",   "FENKJ_YcbcrWriteOutput", "not_in_the_report"};
    std::unique_ptr<StatInfo> one(new StatInfo), sum(new StatInfo);
    jpeg_set_stat_info(sum.get());
    uint32_t x = 7;
    for (int round = 0; round < 3; ++round) {
        jpeg_set_stat_info(one.get());
        jpeg_set_argument(one.get(), "digest.jpg", 1024, 768, 2, 512, 384);
        for (const char* name : kNames) {
            int32_t i = jpeg_get_index(one.get(), name);
            x = x * 1103515245u + 12345u;
            // Calls fall in 1 to 5000 and times in 1000 to 9000999, so three rounds total at most
            // 27002997 and fit in 32 bits.
            one->entries[i].calls = static_cast<int32_t>(1 + (x >> 8) % 5000);
            x = x * 1103515245u + 12345u;
            one->entries[i].time = static_cast<int32_t>(1000 + (x >> 8) % 9000000);
        }
        if (accumulate_stat_info(sum.get(), one.get()) < 0) return false;
    }
    jpeg_stat_sort(sum.get());
    kavro_log_capture_set_echo(0);
    kavro_log_capture_clear();
    jpeg_print_fenk_info(sum.get());
    int count = kavro_log_capture_count();
    for (int i = 0; i < count; ++i) {
        char tag[16], text[256];
        if (!kavro_log_capture_get(i, nullptr, tag, sizeof tag, text, sizeof text)) return false;
        // Copying stops at the terminating NUL, which keeps the unset rest of the buffers out of
        // the digest.
        out->insert(out->end(), tag, tag + std::string(tag).size());
        out->insert(out->end(), text, text + std::string(text).size());
    }
    kavro_log_capture_clear();
    kavro_log_capture_set_echo(1);
    // The 9 is the nine names less the last one, plus the repeated row.
    return count == 3 + 9 + 1;  // "FENKJ_SetupiMcu" is a row twice
}
