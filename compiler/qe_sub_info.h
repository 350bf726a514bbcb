// The table of subsystems with their message base numbers, and the
// numbering of messages from base, facility offset and severity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct qe_sub_info {
    std::string name;
    int32_t base = 0;
    int32_t plain_counter = 0;
    int32_t facility_counter = 0;
    bool file_seen = false;
    int32_t info_count = 0;
    int32_t warning_count = 0;
    int32_t error_count = 0;
};

// Numbers of a subsystem stay below base + this, in absolute value.
inline constexpr int64_t kSubsystemRange = 100000;

// The base table; empty before load_base_numbers.
std::vector<qe_sub_info>& sub_table();

bool load_base_numbers(const std::string& base_text);
// Takes the base written after the subsystem name on line `line` of a file.
// False when it is no number from 0 to INT32_MAX (reported as an error).
bool check_base_number(const std::string& rest, const std::string& name, const std::string& file_name, int line);
int find_sub_index(const std::string& name);
int32_t find_sub_base(const std::string& name);
// Number of one message, defined on line `line` of a file; ends the program
// (exit 1) when out of range, the error naming the file and the line.
int32_t get_msg_number(int64_t facility_offset, int32_t& counter, int index, int32_t base, int severity,
                       const std::string& file_name, int line);
