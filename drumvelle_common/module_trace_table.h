// Named diagnostic trace switches of one program, and the SET / CLEAR / SHOW
// command language that operators use to switch them at run time.
//
// Each program keeps a static table of rows; a row points at a switch byte
// that is either ' ' (off) or 'L' (on). Traced code passes the byte as the
// severity letter of its log line, so an off switch writes nothing. The bytes
// are written by one thread (the command thread) and read by all without a
// lock; a change shows at the next diagnostic line.
#pragma once

#include <cstdint>
#include <string>

struct TraceTableRow {
    char* switch_byte;  // null ends the table
    int32_t in_all;     // switched on by "SET ALL"
    const char* name;
    const char* description;
};

constexpr char kTraceOff = ' ';
constexpr char kTraceOn = 'L';

class ModuleTraceTable {
  public:
    // Keeps `table` (which must outlive the object). When `env_var` names a
    // set environment variable, its value is applied with Set(value, true)
    // and the report is printed on standard output.
    explicit ModuleTraceTable(const TraceTableRow* table, const char* env_var = nullptr);

    // Switches the comma-separated traces in `names` on or off; "ALL" selects
    // every row (only rows marked in_all when switching on). Returns one
    // report line per name.
    std::string Set(const std::string& names, bool on);

    // Runs one trace command (SHOW, SET <names>, CLEAR <names>; anything else
    // gives the help text) and returns the answer text.
    std::string Command(const std::string& text);

    const TraceTableRow* table() const { return table_; }

  private:
    const TraceTableRow* table_;
};
