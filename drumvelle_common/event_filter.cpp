/*
 * Loads the event class names from the file that the configuration variable /QEV_EVENT_FILTER
 * names into a fixed-size table and answers whether a class name is in it. ReadFilterFile reads
 * the file twice: the first pass only counts usable lines, Init then sizes the table to that
 * count, and the second pass Adds each name trimmed and upper-cased. Match trims and upper-cases
 * its input and compares it against every stored entry ignoring case.
 */
#include "drumvelle_common/event_filter.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drumvelle_common/oal_log.h"
#include "drumvelle_common/runtime_hooks.h"
#include "drumvelle_common/status_codes.h"
#include "drumvelle_common/str_util.h"
#include "platform/last_error.h"

namespace {

constexpr const char* kFilterVariable = "/QEV_EVENT_FILTER";
// fgets takes at most 255 characters at a time, so a longer line arrives in pieces and each piece
// is treated as a separate name.
constexpr std::size_t kLineChunk = 255;

std::string trimmed_upper(const char* text) { return str_upper(str_trimmed(text)); }

// Reads the file in pieces of at most 255 characters and hands every class
// name to `use`. Returns false when closing the file failed.
template <typename Use>
bool read_names(std::FILE* file, Use use) {
    char buffer[kLineChunk + 1];
    while (std::fgets(buffer, sizeof buffer, file)) {
        const std::string name = trimmed_upper(buffer);
        // Blank lines, and lines whose first character after trimming is '!', are not names.
        if (name.empty() || name[0] == '!') continue;
        use(name);
    }
    return std::fclose(file) == 0;
}

}  // namespace

EventFilterClass::~EventFilterClass() = default;

void EventFilterClass::Init(int32_t number) {
    // A zero or negative number gives no room; every slot is created here so that Add can write by
    // index.
    capacity_ = number > 0 ? number : 0;
    count_ = 0;
    table_.assign(static_cast<std::size_t>(capacity_), std::string());
}

void EventFilterClass::Add(const char* text) {
    // Names beyond the capacity are dropped, so count_ never exceeds capacity_ even if the file
    // grew between the two passes.
    if (!text || count_ >= capacity_) return;
    table_[static_cast<std::size_t>(count_++)] = text;
}

void EventFilterClass::Clear() {
    table_.clear();
    table_.shrink_to_fit();
    capacity_ = 0;
    count_ = 0;
}

int32_t EventFilterClass::Match(const char* class_name) const {
    // A null or empty name never matches.
    if (!class_name || !*class_name) return 0;
    const std::string name = trimmed_upper(class_name);
    for (int32_t i = 0; i < count_; ++i)
        if (str_equal_nocase(table_[static_cast<std::size_t>(i)].c_str(), name.c_str())) return 1;
    return 0;
}

int32_t EventFilterClass::ReadFilterFile() {
    char path[kLineChunk + 1] = "";
    const int32_t status = common_get_config(kFilterVariable, nullptr, path, sizeof path);
    if (status < 0) {
        oal_log_status('I', status, "No event filter configured (%s not set), will pass all events", kFilterVariable);
        oal_log('L', "Event filter file not parsed");
        return 0;
    }
    if (path[0] == '\0') {
        oal_log('L', "Empty configuration variable %s", kFilterVariable);
        oal_log('L', "Event filter file not parsed");
        return 0;
    }
    oal_log('L', "Handle filter file %s containing event classes to suppress", path);
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        oal_log('L', "Filter file not found due to: %s\nContinue processing!", platform::error_text(errno).c_str());
        return kStatusFilterFileError;
    }
    int32_t names = 0;
    // The counting pass stores nothing.
    bool closed = read_names(file, [&](const std::string&) { ++names; });
    // With no names the table is left untouched and count_ is logged as it stands; the result is 1
    // only when closing the file failed.
    if (names == 0) {
        if (closed) oal_log('L', "Successfully read %i event classes", count_);
        return closed ? 0 : 1;
    }
    // Init discards any earlier entries before the second pass fills the table.
    Init(names);
    file = std::fopen(path, "r");
    if (!file) {
        oal_log('L', "Could not reopen filter file due to: %s", platform::error_text(errno).c_str());
        return kStatusFilterFileError;
    }
    closed = read_names(file, [&](const std::string& name) { Add(name.c_str()); });
    if (!closed) return 1;
    oal_log('L', "Successfully read %i event classes", count_);
    return 0;
}
