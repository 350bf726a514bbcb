// What a parameter record reports, as (name, value) lines, for the tests of
// parameters.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mib/mib_parameter.h"

using Lines = std::vector<std::pair<std::string, int64_t>>;

// Reports the parameter (`force`: also when it did not change) and returns
// the lines it gave.
inline Lines report(CMibParameter& p, bool force = false) {
    Lines out;
    p.ReportValues([](int64_t value, const char* name, int32_t,
                      void* context) { static_cast<Lines*>(context)->emplace_back(name, value); },
                   &out, force);
    return out;
}
