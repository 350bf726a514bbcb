// The set of event classes that are not passed on to the EMS, read from the
// text file that /QEV_EVENT_FILTER names: one class name a line, "!" starts a
// comment. An event is suppressed when its class name matches an entry,
// ignoring case. An empty filter passes every event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drumvelle_common/status_codes.h"

class EventFilterClass {
  public:
    EventFilterClass() = default;
    ~EventFilterClass();

    // Room for `number` names; the filter becomes empty.
    void Init(int32_t number);
    // Stores a copy while there is room; a null text is ignored.
    void Add(const char* text);
    void Clear();
    // 1 when the (trimmed) name equals an entry ignoring case, else 0.
    int32_t Match(const char* class_name) const;
    // 0 (no filter configured, or the file read), 1 (read, but closing it
    // failed), -500012 (the file could not be opened). Call on an empty filter.
    int32_t ReadFilterFile();

    int32_t Capacity() const { return capacity_; }
    int32_t Count() const { return count_; }
    const std::string& Entry(int32_t i) const { return table_.at(static_cast<std::size_t>(i)); }

  private:
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    std::vector<std::string> table_;
};
