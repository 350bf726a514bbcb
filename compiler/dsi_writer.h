// DSI class specifications and MeasureWare alarm files of the OVO build:
// each parameter becomes one metric of a DSI class, and its border and
// alarm ranges become MeasureWare alarms.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "param_defs.h"

// One pass (one instance) of the DSI outputs.
struct DsiPass {
    std::string module;         // output stem, "_" + instance when > 0
    std::string facility_text;  // the file's FACILITY (or module) name
    int32_t instance = 0;
    std::string class_name;    // "_" + instance when > 0
    int64_t class_number = 0;  // base + instance when > 0
    int64_t base_number = 0;   // number of the first metric
    std::string data_source;   // -ds value or the placeholder
    int32_t records_per_hour = 12;
    bool prefix = false;
    std::string prefix_name;  // empty: each parameter's facility
    int name_max = 20;
    std::string title;
    std::string version;
    std::string date_time;
};

// The metric name of params[index]; shortens names beyond the limit and
// makes them unique against the other parameters (a shortened name is kept
// in the record). False when no unique name is found below 100 tries.
bool dsi_metric_name(std::vector<ParamDef>& params, size_t index, const DsiPass& pass, std::string& metric);

void write_dsi_spec_head(std::ostream& out, const DsiPass& pass);
void write_dsi_spec_tail(std::ostream& out, const DsiPass& pass);
void write_dsi_metric(std::ostream& out, const ParamDef& p, const std::string& metric, int64_t number,
                      int32_t instance);

void write_mwa_head(std::ostream& out, const DsiPass& pass);
void write_mwa_tail(std::ostream& out, const DsiPass& pass);
// False (nothing more written) when a used range has no OK, WARN or ALARM state.
bool write_mwa_alarm(std::ostream& out, const ParamDef& p, const std::string& data_source,
                     const std::string& class_name, const std::string& metric);

// True when any range of any parameter is used.
bool any_range_used(const std::vector<ParamDef>& params);
