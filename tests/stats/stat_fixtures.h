// Tables for the statistics tests.
#pragma once

#include <gtest/gtest.h>
#include <kavro_stats.h>

#include <memory>

namespace stats_test {

// A cleared table on the heap, exactly the record's size, so that a write past its
// last entry is caught by the address sanitizer.
inline std::unique_ptr<StatInfo> freshTable() {
    std::unique_ptr<StatInfo> stat(new StatInfo);
    jpeg_set_stat_info(stat.get());
    return stat;
}

// Adds (or finds) an entry through jpeg_get_index and sets its time and calls.
inline void addEntry(StatInfo* stat, const char* name, int32_t time, int32_t calls) {
    int32_t i = jpeg_get_index(stat, name);
    ASSERT_GE(i, 0) << name;
    stat->entries[i].time = time;
    stat->entries[i].calls = calls;
}

}  // namespace stats_test
