// The statistics table: entries found and added by name, sorted by time, summed
// table into table, and found by name prefix or suffix. Every copy into the
// record is bounded by its field, and a table is read no further than its entries.
#include <kavro_stats.h>

#include <stdlib.h>
#include <string.h>

extern "C" {
// The table behind the functions that take no table argument. Static storage starts as zeros, so
// it is a valid empty table before stat_set_info is ever called.
StatInfo jsInfo;
}

namespace {

// Number of entries that may be read: 0 for a null table or a count below 1, and at most
// KAVRO_STAT_MAX_ENTRIES even if the count field says more. The loops and the sort in this file
// take their bound from here.
int usedEntries(const StatInfo* stat) {
    if (stat == nullptr || stat->count < 1) return 0;
    return stat->count < KAVRO_STAT_MAX_ENTRIES ? stat->count : KAVRO_STAT_MAX_ENTRIES;
}

// Linear search by exact name that returns the first match in table order, or -1. A result of 0 or
// more also proves that `stat` is not null, which the getters below rely on when they index it.
int findEntry(const StatInfo* stat, const char* name) {
    int used = usedEntries(stat);
    // No stored name is this long, and the bound keeps strcmp inside the entry.
    if (used == 0 || name == nullptr || strnlen(name, KAVRO_STAT_NAME_BYTES) == KAVRO_STAT_NAME_BYTES) return -1;
    for (int i = 0; i < used; ++i)
        if (strcmp(stat->entries[i].name, name) == 0) return i;
    return -1;
}

// A time as the readers report it.
int32_t reportedTime(const MethodStat& entry) { return entry.time / 1000; }

// Adds in unsigned arithmetic because signed overflow is undefined: 2147483647 + 1 comes out as
// -2147483648.
int32_t wrappingSum(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// An entry shorter than the prefix fails at its terminator, and a length of 0 matches every entry.
bool hasPrefix(const MethodStat& entry, const char* prefix, size_t length) {
    return strncmp(entry.name, prefix, length) == 0;
}

// A suffix as its reversed copy in a zeroed 512-byte buffer; a suffix that does not
// fit there matches nothing.
struct ReversedSuffix {
    char text[512];
    size_t length;
    bool usable;
    // The zeroed buffer supplies the terminator that reverse_string needs after the bare copy. A
    // length equal to the buffer size means no terminator was found within it, so `usable` stays
    // false.
    explicit ReversedSuffix(const char* suffix) : text(), length(0), usable(false) {
        if (suffix == nullptr) return;
        length = strnlen(suffix, sizeof text);
        if (length == sizeof text) return;
        memcpy(text, suffix, length);
        reverse_string(text);
        usable = true;
    }
    // Reversing both strings turns the suffix test into a prefix test: "_resize" becomes
    // "eziser_", which is how "FENKJ_ProcessData_resize" starts when reversed. The local buffer
    // needs a zero left after the name, so the name field has to stay shorter than 512 bytes.
    bool matches(const MethodStat& entry) const {
        char name[512] = {};
        memcpy(name, entry.name, strnlen(entry.name, sizeof entry.name));
        reverse_string(name);
        return strncmp(name, text, length) == 0;
    }
};

// The n-th entry (from 0, in table order) that `match` accepts, or -1.
template <typename Match>
int nthMatch(const StatInfo* stat, int32_t n, const Match& match) {
    int used = usedEntries(stat);
    int32_t seen = 0;
    for (int i = 0; i < used; ++i) {
        if (!match(stat->entries[i])) continue;
        // Compared before counting, so n = 0 gives the first match. A negative n never equals
        // `seen` and ends in -1.
        if (seen == n) return i;
        ++seen;
    }
    return -1;
}

// The result is also the limit for n in nthMatch with the same matcher: valid values run from 0 to
// the count minus one.
template <typename Match>
int32_t countMatches(const StatInfo* stat, const Match& match) {
    int used = usedEntries(stat);
    int32_t seen = 0;
    for (int i = 0; i < used; ++i)
        if (match(stat->entries[i])) ++seen;
    return seen;
}

// A prefix longer than any stored name matches nothing.
struct Prefix {
    const char* text;
    size_t length;
    bool usable;
    // `usable` reads `length`, which works because members are initialised in declaration order. A
    // null prefix is unusable and matches nothing, while an empty one is usable and matches every
    // entry.
    explicit Prefix(const char* prefix)
        : text(prefix), length(prefix ? strnlen(prefix, 512) : 0),
          usable(prefix != nullptr && length < KAVRO_STAT_NAME_BYTES) {}
    bool operator()(const MethodStat& entry) const { return usable && hasPrefix(entry, text, length); }
};

// Borrows the reversed copy by reference, so the ReversedSuffix has to outlive it; the callers
// keep it as a local.
struct Suffix {
    const ReversedSuffix& reversed;
    bool operator()(const MethodStat& entry) const { return reversed.usable && reversed.matches(entry); }
};

}  // namespace

extern "C" {

void jpeg_set_stat_info(StatInfo* stat) {
    if (stat != nullptr) memset(stat, 0, sizeof *stat);
}

void stat_set_info(void) { jpeg_set_stat_info(&jsInfo); }

StatInfo* jpeg_set_argument(StatInfo* stat, const char* file, int32_t resolutionWidth, int32_t resolutionHeight,
                            int32_t sampleSize, int32_t decodingWidth, int32_t decodingHeight) {
    if (stat == nullptr) return nullptr;
    // One byte is held back for the terminator, so a longer path is cut to fit. A null path is
    // stored as an empty string, and "" stands in for it because memcpy must not be given a null
    // pointer.
    size_t length = file ? strnlen(file, sizeof stat->file - 1) : 0;
    memcpy(stat->file, file ? file : "", length);
    stat->file[length] = '\0';
    stat->resolutionWidth = resolutionWidth;
    stat->resolutionHeight = resolutionHeight;
    stat->sampleSize = sampleSize;
    stat->decodingWidth = decodingWidth;
    stat->decodingHeight = decodingHeight;
    return stat;
}

StatInfo* stat_set_argument(const char* file, int32_t resolutionWidth, int32_t resolutionHeight,
                            int32_t sampleSize, int32_t decodingWidth, int32_t decodingHeight) {
    return jpeg_set_argument(&jsInfo, file, resolutionWidth, resolutionHeight, sampleSize, decodingWidth,
                             decodingHeight);
}

// Finds the name or appends it, so a name gets one entry. With 5 entries a new name lands at index
// 5 and the count becomes 6. Null arguments, a name too long for its field and a full table give
// -1. The index holds only until jpeg_stat_sort moves the entries.
int32_t jpeg_get_index(StatInfo* stat, const char* name) {
    if (stat == nullptr || name == nullptr) return -1;
    int found = findEntry(stat, name);
    if (found >= 0) return found;
    size_t length = strnlen(name, KAVRO_STAT_NAME_BYTES);
    // A negative count has to be refused here: the search treats it as an empty table, and it
    // would otherwise be used as an index.
    if (length == KAVRO_STAT_NAME_BYTES || stat->count < 0 || stat->count >= KAVRO_STAT_MAX_ENTRIES) return -1;
    int index = stat->count;
    // Copies the terminator too. Only the name is written; calls and time keep what the slot held,
    // which is zero after jpeg_set_stat_info.
    memcpy(stat->entries[index].name, name, length + 1);
    stat->count = index + 1;
    return index;
}

// Orders by descending stored time. Comparing instead of subtracting avoids overflow, and entries
// with equal times may end up in either order because qsort is not stable.
int sort_func(const void* first, const void* second) {
    int32_t a = static_cast<const MethodStat*>(first)->time;
    int32_t b = static_cast<const MethodStat*>(second)->time;
    return a > b ? -1 : a < b ? 1 : 0;
}

void jpeg_stat_sort(StatInfo* stat) {
    int used = usedEntries(stat);
    if (used > 0) qsort(stat->entries, static_cast<size_t>(used), sizeof(MethodStat), sort_func);
}

// Returns 0 when an empty target took over the whole source record, 1 when calls and times were
// added, and -1 when the tables do not match. Names are compared position by position, so two
// tables with the same names in a different order, for instance after sorting one, are refused.
int accumulate_stat_info(StatInfo* target, const StatInfo* source) {
    if (target == nullptr || source == nullptr) return -1;
    if (target->count == 0) {
        // memcpy must not be given overlapping ranges, so a table added to itself is left alone.
        if (target != source) memcpy(target, source, sizeof *target);
        return 0;
    }
    if (target->count != source->count) return -1;
    int used = usedEntries(target);
    // All names are checked before the first sum, so a refused call leaves the target unchanged.
    // The counts are equal at this point, so the target's bound holds for the source as well.
    for (int i = 0; i < used; ++i)
        if (strncmp(target->entries[i].name, source->entries[i].name, KAVRO_STAT_NAME_BYTES) != 0) return -1;
    for (int i = 0; i < used; ++i) {
        target->entries[i].calls = wrappingSum(target->entries[i].calls, source->entries[i].calls);
        target->entries[i].time = wrappingSum(target->entries[i].time, source->entries[i].time);
    }
    return 1;
}

int stat_accumulate(StatInfo* target) { return accumulate_stat_info(target, &jsInfo); }

// The stored time is divided by 1000 with the fraction dropped, so 1999 reads as 1 and 999 as 0;
// -1 means no such entry.
int32_t get_method_time(const StatInfo* stat, const char* name) {
    int i = findEntry(stat, name);
    return i < 0 ? -1 : reportedTime(stat->entries[i]);
}

int32_t get_method_call_times(const StatInfo* stat, const char* name) {
    int i = findEntry(stat, name);
    return i < 0 ? -1 : stat->entries[i].calls;
}

int32_t get_method_time_prefix(const StatInfo* stat, const char* prefix, int32_t n) {
    int i = nthMatch(stat, n, Prefix(prefix));
    return i < 0 ? -1 : reportedTime(stat->entries[i]);
}

// The pointer leads into the table itself, so sorting or clearing the table changes the text it
// shows.
const char* get_method_name_prefix(const StatInfo* stat, const char* prefix, int32_t n) {
    int i = nthMatch(stat, n, Prefix(prefix));
    return i < 0 ? nullptr : stat->entries[i].name;
}

int32_t get_method_num_of_prefix(const StatInfo* stat, const char* prefix) {
    return countMatches(stat, Prefix(prefix));
}

int32_t get_method_time_postfix(const StatInfo* stat, const char* suffix, int32_t n) {
    // Leaves before the suffix is copied and reversed; nthMatch would find nothing in an empty
    // table anyway.
    if (usedEntries(stat) == 0) return -1;
    ReversedSuffix reversed(suffix);
    int i = nthMatch(stat, n, Suffix{reversed});
    return i < 0 ? -1 : reportedTime(stat->entries[i]);
}

const char* get_method_name_postfix(const StatInfo* stat, const char* suffix, int32_t n) {
    if (usedEntries(stat) == 0) return nullptr;
    ReversedSuffix reversed(suffix);
    int i = nthMatch(stat, n, Suffix{reversed});
    return i < 0 ? nullptr : stat->entries[i].name;
}

int32_t get_method_num_of_postfix(const StatInfo* stat, const char* suffix) {
    if (usedEntries(stat) == 0) return 0;
    ReversedSuffix reversed(suffix);
    return countMatches(stat, Suffix{reversed});
}

char* reverse_string(char* text) {
    if (text == nullptr) return text;
    size_t length = strlen(text);
    // Besides saving work, this keeps `length - 1` from wrapping around for an empty string.
    if (length < 2) return text;
    // Swaps bytes from both ends until the indexes meet: "abcd" swaps 0 with 3 and 1 with 2, and
    // the middle byte of an odd length stays put.
    for (size_t i = 0, j = length - 1; i < j; ++i, --j) {
        char t = text[i];
        text[i] = text[j];
        text[j] = t;
    }
    return text;
}

}  // extern "C"
