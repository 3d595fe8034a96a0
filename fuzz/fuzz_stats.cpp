// The statistics table from caller strings: the bytes split at NUL into names,
// prefixes and suffixes of any length (past every field's size included), added,
// looked up, accumulated, sorted and reported.
#include <android_standin/capture.h>
#include "fuzz/fuzz_support.h"
#include <kavro_stats.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Two tables share the work: `stat` takes each word as it is looked up and timed, while `sum`
// receives only the accumulated totals and is then sorted and printed. Query results are
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavro_fuzz::beginInput();
    if (size > 200000) return 0;
    // Starts with one empty word, so words[0] exists even for empty input; the bytes a, 0, 0, b
    // give "a", "" and "b".
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    std::unique_ptr<StatInfo> stat(new StatInfo), sum(new StatInfo);
    jpeg_set_stat_info(stat.get());
    jpeg_set_stat_info(sum.get());
    jpeg_set_argument(stat.get(), words[0].c_str(), 1, 2, 3, 4, 5);
    int32_t n = 0;
    for (const std::string& w : words) {
        int32_t i = jpeg_get_index(stat.get(), w.c_str());
        if (i >= 0) {
            // The words together hold at most 200000 bytes, so the added times total at most
            // 200,000,000, within 32 bits.
            stat->entries[i].time += static_cast<int32_t>(w.size()) * 1000;
            stat->entries[i].calls += 1;
        }
        get_method_time(stat.get(), w.c_str());
        get_method_call_times(stat.get(), w.c_str());
        get_method_time_prefix(stat.get(), w.c_str(), n);
        get_method_name_prefix(stat.get(), w.c_str(), n);
        get_method_num_of_prefix(stat.get(), w.c_str());
        get_method_time_postfix(stat.get(), w.c_str(), n);
        get_method_name_postfix(stat.get(), w.c_str(), n);
        get_method_num_of_postfix(stat.get(), w.c_str());
        // Cycles through 0 to 3, so the fifth word is queried with 0 again.
        n = (n + 1) % 4;
    }
    accumulate_stat_info(sum.get(), stat.get());
    // The second call meets a `sum` the first has already been through.
    accumulate_stat_info(sum.get(), stat.get());
    jpeg_stat_sort(sum.get());
    jpeg_print_fenk_info(sum.get());
    kavro_log_capture_clear();
    return 0;
}
