#include "mib/mib_parameter.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "mib/mib_layout.h"

static_assert(sizeof(CMibParameter) == kMibParameterSize);

namespace {

std::atomic<bool> g_always_update{false};

// Every field of a record may be read by another process while it is written,
// so each access is a (relaxed) atomic one; ordering comes from the update word.
template <typename T>
T load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void store(T& field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
// A counter's value wraps around as an unsigned 32-bit value (its atomic add
// wraps the same way), and so does the difference of two of its readings.
int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// The 64-bit sums of 32-bit updates cannot reach their limits; the
// difference is still taken without a signed overflow.
int64_t diff64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Spins before a held update word is taken as left behind by a dead writer.
// A live writer holds it for a few dozen instructions.
constexpr uint32_t kStealAfterSpins = 1u << 22;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Scoped hold of a record's update word.
class RecordWrite {
  public:
    explicit RecordWrite(CMibParameter& p) : seq_(p.update_seq) {
        uint32_t spins = 0;
        int32_t cur = seq_.load(std::memory_order_relaxed);
        for (;;) {
            if ((cur & 1) == 0) {
                if (seq_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                    held_ = cur + 1;
                    break;
                }
                continue;
            }
            if (++spins >= kStealAfterSpins) {
                // The holder died inside its write: take the word over.
                if (seq_.compare_exchange_strong(cur, cur + 2, std::memory_order_acquire, std::memory_order_relaxed)) {
                    held_ = cur + 2;
                    break;
                }
                spins = 0;
                continue;
            }
            cpu_relax();
            cur = seq_.load(std::memory_order_relaxed);
        }
    }
    ~RecordWrite() { seq_.store(held_ + 1, std::memory_order_release); }
    RecordWrite(const RecordWrite&) = delete;
    RecordWrite& operator=(const RecordWrite&) = delete;

  private:
    std::atomic_ref<int32_t> seq_;
    int32_t held_ = 0;
};

void clear_fields(CMibParameter& p) {
    for (char& c : p.name) std::atomic_ref<char>(c).store(' ', std::memory_order_relaxed);
    store(p.value, 0);
    store<int64_t>(p.previous, 0);
    store(p.minimum, kParamNoMinimum);
    store(p.maximum, kParamNoMaximum);
    store<int64_t>(p.period_count, 0);
    store<int64_t>(p.report_mark, 0);
    store<int64_t>(p.sum, 0);
    store<int64_t>(p.interval, 0);
    store(p.changes, 0);
    store(p.owner, 0);
    store(p.mask, 0);
    store(p.type, 0);
    store(p.reserved, 0);
}

// Minimum and maximum move by compare-exchange, so an owner's update and a
// report's reset of the same field never lose each other.
void lower_to(int64_t& field, int64_t sample) {
    std::atomic_ref<int64_t> a(field);
    int64_t cur = a.load(std::memory_order_relaxed);
    while (sample < cur && !a.compare_exchange_weak(cur, sample, std::memory_order_relaxed)) {
    }
}
void raise_to(int64_t& field, int64_t sample) {
    std::atomic_ref<int64_t> a(field);
    int64_t cur = a.load(std::memory_order_relaxed);
    while (sample > cur && !a.compare_exchange_weak(cur, sample, std::memory_order_relaxed)) {
    }
}

void feed_min_max(CMibParameter& p, int32_t sample) {
    const int32_t mask = load(p.mask);
    if (mask & kParamStatMin) lower_to(p.minimum, sample);
    if (mask & kParamStatMax) raise_to(p.maximum, sample);
}

// Sums and counts grow by atomic adds; a counter's 32-bit value wraps.
template <typename T>
void add_to(T& field, T amount) {
    std::atomic_ref<T>(field).fetch_add(amount, std::memory_order_relaxed);
}

template <typename T>
T take(T& field, T replacement) {
    return std::atomic_ref<T>(field).exchange(replacement, std::memory_order_relaxed);
}

// The mean of `count` 32-bit samples summing to `total` lies within 32 bits.
int64_t mean_of(int64_t total, int64_t count) { return count >= 1 ? total / count : 0; }
int32_t mean32(int64_t total, int64_t count) { return static_cast<int32_t>(mean_of(total, count)); }

// One more change; the counter stays positive and never passes through 0.
// Readers only ask whether it is above 0 (changed since the last report), so
// in the common case a plain store of the next number does, without a locked
// instruction: the count is exact for one updating thread, and concurrent
// updaters may count fewer changes but never leave a change unmarked. From
// 0 (reported), -1 (never changed) or at INT32_MAX a compare-exchange sets 1.
void count_change(CMibParameter& p) {
    std::atomic_ref<int32_t> a(p.changes);
    int32_t c = a.load(std::memory_order_relaxed);
    if (c >= 1 && c < INT32_MAX) {
        a.store(c + 1, std::memory_order_relaxed);
        return;
    }
    while ((c < 1 || c == INT32_MAX) && !a.compare_exchange_weak(c, 1, std::memory_order_relaxed)) {
    }
}

}  // namespace

void param_set_always_update(bool on) { g_always_update.store(on, std::memory_order_relaxed); }

void CMibParameter::Reset() {
    RecordWrite w(*this);
    clear_fields(*this);
}

void CMibParameter::Define(const char* param_name, int32_t param_type, int32_t stat_mask, int32_t owner_slot) {
    RecordWrite w(*this);
    const bool was_changed = load(changes) > 0;
    clear_fields(*this);
    const std::size_t n = param_name ? strnlen(param_name, kParamNameWidth) : 0;
    for (std::size_t i = 0; i < n; ++i) std::atomic_ref<char>(name[i]).store(param_name[i], std::memory_order_relaxed);
    store(owner, owner_slot);
    store(mask, stat_mask);
    store(type, param_type);
    store(changes, was_changed ? 1 : -1);
}

void CMibParameter::ResetStatistics(bool clear_values) {
    RecordWrite w(*this);
    if (load(type) == kParamTypeFree) return;
    if (clear_values) {
        store(value, 0);
        store<int64_t>(previous, 0);
        store(maximum, kParamNoMaximum);
        store<int64_t>(period_count, 0);
        store<int64_t>(report_mark, 0);
        store<int64_t>(sum, 0);
        store<int64_t>(interval, 0);
        store(minimum, kParamNoMinimum);
    }
    if (load(changes) == 0) store(changes, 1);
}

// Updates take no lock: every field they touch moves by its own atomic
// operation, so concurrent updates by the owner's threads, the monitor's
// sampling and a report's read-and-reset never lose one another's changes.
void CMibParameter::Update(int32_t amount) {
    switch (load(type)) {
        case kParamNumberOf:
            add_to(value, amount);
            count_change(*this);
            break;
        case kParamQuantity: {
            if (amount != load(value) || g_always_update.load(std::memory_order_relaxed)) {
                store(value, amount);
                feed_min_max(*this, amount);
                count_change(*this);
            }
            const int32_t m = load(mask);
            if (m & kParamStatAve) {
                add_to<int64_t>(report_mark, 1);
                add_to<int64_t>(sum, amount);
            } else if (m & kParamStatSum) {
                add_to<int64_t>(sum, amount);
            }
            break;
        }
        case kParamMeanValue: {
            // The interval's samples are summed and counted; the value shows
            // their mean so far, and a report closes the interval.
            feed_min_max(*this, amount);
            add_to<int64_t>(report_mark, 1);
            add_to<int64_t>(sum, amount);
            const int64_t count = load(report_mark);
            if (count >= 1) store(value, mean32(diff64(load(sum), load(previous)), count));
            count_change(*this);
            break;
        }
        default:
            break;
    }
}

// The monitor's tick; the update word keeps it apart from reports.
int32_t CMibParameter::SampleInterval() {
    RecordWrite w(*this);
    if (load(type) != kParamNumberOf) return static_cast<int32_t>(load(previous));
    const int32_t v = load(value);
    feed_min_max(*this, wrap_sub(v, static_cast<int32_t>(load(previous))));
    store<int64_t>(previous, v);
    return v;
}

namespace {

struct ReportLine {
    int64_t value;
    const char* suffix;
};

// The value line of a record and its interval increase; closes the interval
// of a quantity or mean value (their update count goes to `count`) and
// restarts a counter's increase.
int64_t report_value(CMibParameter& p, int32_t t, int64_t* count, std::vector<ReportLine>* lines) {
    int64_t inc = 0;
    if (t == kParamNumberOf) {
        const int32_t v = load(p.value);
        lines->push_back({v, ""});
        inc = wrap_sub(v, static_cast<int32_t>(load(p.report_mark)));
        store<int64_t>(p.report_mark, v);
        // A counter's sum is its increments since the last report.
        store(p.sum, inc);
        return inc;
    }
    const int64_t s = load(p.sum);
    inc = diff64(s, load(p.previous));
    store(p.previous, s);
    if (t == kParamMeanValue || (load(p.mask) & kParamStatAve)) {
        *count = take<int64_t>(p.report_mark, 0);
        store(p.period_count, *count);
    }
    // A mean value shows the mean of the interval that ends here; without
    // updates the last mean stands.
    if (t == kParamMeanValue && *count >= 1) store(p.value, mean32(inc, *count));
    lines->push_back({load(p.value), ""});
    return inc;
}

// The statistics lines the mask selects; minimum and maximum restart as none
// and are reported only when a sample was seen.
void report_statistics(CMibParameter& p, int32_t t, int64_t inc, int64_t count, std::vector<ReportLine>* lines) {
    const int32_t m = load(p.mask);
    if (m & kParamStatMin) {
        const int64_t low = take(p.minimum, kParamNoMinimum);
        if (low != kParamNoMinimum) lines->push_back({low, "_MIN"});
    }
    if (m & kParamStatMax) {
        const int64_t high = take(p.maximum, kParamNoMaximum);
        if (high != kParamNoMaximum) lines->push_back({high, "_MAX"});
    }
    if (m & kParamStatAve) {
        const int64_t ave = t == kParamNumberOf ? load(p.period_count) / 60 : mean_of(inc, count);
        lines->push_back({ave, "_AVE"});
    }
    if (m & kParamStatSum) lines->push_back({load(p.sum), "_SUM"});
    if (m & kParamStatInt) lines->push_back({inc, "_INT"});
}

}  // namespace

void CMibParameter::ReportValues(ParamReportCallback callback, void* context, bool force) {
    std::vector<ReportLine> lines;
    int32_t own = 0;
    {
        RecordWrite w(*this);
        // A record of a type that has nothing to report is left as it is:
        // only its owner, or the clean-up of a dead owner, frees a record.
        const int32_t t = load(type);
        if (t != kParamNumberOf && t != kParamQuantity && t != kParamMeanValue) return;
        if (!force && load(changes) <= 0) return;
        // Fields an update may move at the same time are read once and reset
        // by exchange, so an update lands either in this report or the next.
        take(changes, 0);
        own = load(owner);
        int64_t count = 0;
        const int64_t inc = report_value(*this, t, &count, &lines);
        store(interval, inc);
        report_statistics(*this, t, inc, count, &lines);
    }
    if (!callback) return;
    const std::string base = GetName();
    for (const ReportLine& l : lines) {
        const std::string full = base + l.suffix;
        callback(l.value, full.c_str(), own, context);
    }
}

std::string CMibParameter::GetName() const {
    char copy[kParamNameWidth];
    for (std::size_t i = 0; i < kParamNameWidth; ++i)
        copy[i] = std::atomic_ref<char>(const_cast<char&>(name[i])).load(std::memory_order_relaxed);
    std::size_t n = kParamNameWidth;
    while (n > 0 && (copy[n - 1] == ' ' || copy[n - 1] == '\0')) --n;
    std::size_t b = 0;
    while (b < n && copy[b] == ' ') ++b;
    return std::string(copy + b, n - b);
}

bool CMibParameter::NameEquals(const char* wanted) const {
    if (!wanted) return false;
    return GetName() == std::string(wanted, strnlen(wanted, kParamNameWidth));
}

int32_t CMibParameter::GetType() const { return load(type); }
int32_t CMibParameter::GetValue() const { return load(value); }
int32_t CMibParameter::GetOwnerSlot() const { return load(owner); }

CMibParameter CMibParameter::Snapshot() const {
    std::atomic_ref<int32_t> seq(const_cast<int32_t&>(update_seq));
    CMibParameter copy;
    uint32_t spins = 0;
    for (;;) {
        const int32_t before = seq.load(std::memory_order_acquire);
        if ((before & 1) == 0 || ++spins >= kStealAfterSpins) {
            for (std::size_t i = 0; i < kParamNameWidth; ++i)
                copy.name[i] = std::atomic_ref<char>(const_cast<char&>(name[i])).load(std::memory_order_relaxed);
            copy.padding[0] = copy.padding[1] = 0;
            copy.value = load(value);
            copy.previous = load(previous);
            copy.minimum = load(minimum);
            copy.maximum = load(maximum);
            copy.period_count = load(period_count);
            copy.report_mark = load(report_mark);
            copy.sum = load(sum);
            copy.interval = load(interval);
            copy.changes = load(changes);
            copy.owner = load(owner);
            copy.mask = load(mask);
            copy.type = load(type);
            copy.reserved = load(reserved);
            std::atomic_thread_fence(std::memory_order_acquire);
            const int32_t after = seq.load(std::memory_order_relaxed);
            copy.update_seq = after;
            if (after == before && ((before & 1) == 0 || spins >= kStealAfterSpins)) return copy;
        } else {
            cpu_relax();
        }
    }
}
