// The parameter record of the MIB's parameter group: a named 32-bit metric
// with optional statistics, published by its owning process. Sums, interval
// increases, minimum and maximum are 64-bit, so a sum of 32-bit updates never
// wraps within a report interval and "none" lies outside every sample.
//
// The owner updates its records without the MIB mutex and without a lock of
// any kind, while the monitor samples counters and REPORT PARAMETERS reads and
// resets the statistics. Every field an update touches moves by its own atomic
// operation (an add for sums and counts, a compare-exchange for minimum and
// maximum, a store for the value), and the readers reset those fields by
// exchange, so no side loses the other's change. The sides that rewrite
// several fields at once (define, reset, sample, report) also take the
// record's update word (`update_seq`) like a sequence lock: odd while
// such a write is in progress, even and incremented when it is done.
// Snapshot copies the record until it sees the same even value before and
// after the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Parameter types of a definition record.
enum : int32_t {
    kParamTypeFree = 0,
    kParamMeanValue = 1,
    kParamNumberOf = 2,
    kParamQuantity = 3,
};

// Statistics mask bits.
enum : int32_t {
    kParamStatMin = 1,
    kParamStatMax = 2,
    kParamStatAve = 4,
    kParamStatSum = 8,
    kParamStatInt = 16,
};

// Minimum and maximum when no sample was seen since the last report: values
// no 32-bit sample can take.
constexpr int64_t kParamNoMinimum = INT64_MAX;
constexpr int64_t kParamNoMaximum = INT64_MIN;
constexpr std::size_t kParamNameWidth = 26;

// Receives one reported value: (value, name, owner slot, context).
using ParamReportCallback = void (*)(int64_t value, const char* name, int32_t owner, void* context);

struct CMibParameter {
    char name[kParamNameWidth];  // blank-padded, no terminator
    char padding[2];
    int32_t value;
    int64_t previous;      // counter: value at the last tick; quantity, mean value: sum at the last report
    int64_t minimum;       // kParamNoMinimum: none
    int64_t maximum;       // kParamNoMaximum: none
    int64_t period_count;  // quantity, mean value: updates in the last reported period
    int64_t report_mark;   // counter: value at the last report; quantity, mean value: updates since the last report
    int64_t sum;           // quantity, mean value: sum of the updates' values
    int64_t interval;      // interval increase computed at the last report
    int32_t changes;       // 0 reported, -1 never changed, >= 1 changes since the last report
    int32_t owner;         // owner slot; negated for a global parameter
    int32_t mask;
    int32_t type;        // kParamTypeFree marks a free record
    int32_t update_seq;  // update word, see the file comment
    int32_t reserved;

    void Reset();
    void Define(const char* param_name, int32_t param_type, int32_t stat_mask, int32_t owner_slot);
    void ResetStatistics(bool clear_values);
    void Update(int32_t amount);
    int32_t SampleInterval();
    // Reports the value and the selected statistics through the callback and
    // restarts the statistics. The callback runs after the record is released.
    void ReportValues(ParamReportCallback callback, void* context, bool force);

    std::string GetName() const;  // trimmed
    int32_t GetType() const;
    int32_t GetValue() const;
    int32_t GetOwnerSlot() const;
    bool NameEquals(const char* wanted) const;
    // A consistent copy of the record, taken without blocking the owner.
    CMibParameter Snapshot() const;
};

// The process-wide setting /QEV_REPORT_PAR_ALWAYS_UPDATE: a quantity updated
// with its current value counts as a change. Set by the attach.
void param_set_always_update(bool on);

static_assert(sizeof(CMibParameter) == 112);
static_assert(alignof(CMibParameter) == 8);
static_assert(offsetof(CMibParameter, value) == 28);
static_assert(offsetof(CMibParameter, previous) == 32);
static_assert(offsetof(CMibParameter, minimum) == 40);
static_assert(offsetof(CMibParameter, maximum) == 48);
static_assert(offsetof(CMibParameter, period_count) == 56);
static_assert(offsetof(CMibParameter, report_mark) == 64);
static_assert(offsetof(CMibParameter, sum) == 72);
static_assert(offsetof(CMibParameter, interval) == 80);
static_assert(offsetof(CMibParameter, changes) == 88);
static_assert(offsetof(CMibParameter, owner) == 92);
static_assert(offsetof(CMibParameter, mask) == 96);
static_assert(offsetof(CMibParameter, type) == 100);
static_assert(offsetof(CMibParameter, update_seq) == 104);
static_assert(offsetof(CMibParameter, reserved) == 108);
