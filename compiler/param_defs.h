// Records of parameter-definition files: parameters, commands with their
// fields, and the process description, with the handlers of their keywords
// and the checks made when a block is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Value tables of the keywords: names in table order, index = identifier.
enum ParamType : int { kParQuantity = 0, kParNumber, kParMean, kParNoType };
enum ParamOutput : int { kOutNone = 0, kOutText, kOutGraph, kOutGauge, kOutBoolean, kOutStoplight };
enum RangeState : int { kStateOk = 0, kStateWarn, kStateAlarm, kStateNone };
enum RangeTrigger : int { kTrigInstant = 0, kTrigAfterN, kTrigAfterT, kTrigAfterX, kTrigNoAlarm };
enum FieldType : int {
    kFieldNone = -1,
    kFieldText = 0,
    kFieldScale,
    kFieldInteger,
    kFieldReal,
    kFieldToggle,
    kFieldEnum
};
enum CommandType : int {
    kCmdInteractive = 0,
    kCmdInteractiveRepeat,
    kCmdConfirm,
    kCmdConfirmRepeat,
    kCmdDirect,
    kCmdDirectRepeat,
    kCmdInfobox
};

extern const std::vector<std::string> kParamTypeNames;
extern const std::vector<std::string> kOutputNames;
extern const std::vector<std::string> kStateNames;
extern const std::vector<std::string> kTriggerNames;
extern const std::vector<std::string> kStatNames;
extern const std::vector<std::string> kFieldTypeNames;
extern const std::vector<std::string> kCommandTypeNames;
extern const std::vector<std::string> kExecTypeNames;

// "A, B and C." of a value table.
std::string join_value_names(const std::vector<std::string>& names);
// The first name the value begins with (letter case ignored), or -1.
int match_value(const std::vector<std::string>& names, const std::string& value);

// Counters and reporting of the parameter compiler.
struct ParamDiagnostics {
    int errors = 0;
    int warnings = 0;
    // Reports an error / a warning with a line (< 1: none); error() does not count.
    void error(const std::string& text, int line) const;
    void warning(const std::string& text, int line);
};

// One value range of a parameter: border B, alarm ranges A1 and A2.
struct ParamRange {
    bool used = false;
    bool has_min = false;
    bool has_max = false;
    int32_t min = 0;
    int32_t max = 0;
    int state = kStateNone;
    int trigger = kTrigNoAlarm;
    int32_t alarm_n = 0;
    int32_t alarm_t = 0;
};

// Limits of the parameter records: normal, or the lower ones of OpenView
// DSI (names and titles at most 20 characters) when DSI outputs are on.
inline constexpr int kParamModeNormal = 0;
inline constexpr int kParamModeDsi = 2;
void param_set_mode(int mode);

// Which of the three ranges, and its keyword prefix.
enum RangeId : int { kRangeB = 0, kRangeA1, kRangeA2 };
const char* range_prefix(int range);

struct ParamDef {
    std::string name;
    std::string title;
    std::string short_title;
    std::string units;
    std::string facility;
    std::string param_class;
    std::string description;
    int output = kOutGraph;
    int type = kParNoType;
    int stat_mask = 0;
    ParamRange ranges[3];
    bool valid = true;
    int line = -1;
    std::string file;  // the file it was read from (empty: none)
    int32_t help_id = -1;
    bool title_truncated = false;
    bool short_title_given = false;

    // Keyword handlers; each sets valid.
    // In DSI mode the facility in force bounds the name (a warning).
    void set_name(const std::string& value, int line, ParamDiagnostics& d, const std::string& facility_in_force = "");
    void set_type(const std::string& value, ParamDiagnostics& d, int line);
    void set_stats(const std::string& value, ParamDiagnostics& d, int line);
    void set_output(const std::string& value, ParamDiagnostics& d, int line);
    void set_description(const std::string& text, ParamDiagnostics& d, int line);
    void add_title(const std::string& value, ParamDiagnostics& d, int line);
    void add_short_title(const std::string& value, ParamDiagnostics& d, int line);
    void add_units(const std::string& value, ParamDiagnostics& d, int line);
    // keyword: e.g. "B_MIN"; kind: 0 MIN, 1 MAX, 2 ALARM_N, 3 ALARM_T.
    void set_threshold(int range, int kind, const std::string& value, ParamDiagnostics& d, int line);
    void set_state(int range, const std::string& value, ParamDiagnostics& d, int line);
    void set_trigger(int range, const std::string& value, ParamDiagnostics& d, int line);
    // Completes and checks the record when its block closes.
    bool check(ParamDiagnostics& d);
};

struct FieldDef {
    std::string name;
    int type = kFieldNone;
    std::string label;
    std::string choices;
    std::string choice_labels;
    std::string help;
    std::string default_value;
    int32_t min = 0;
    int32_t max = 0;
    bool valid = true;
    bool in_syntax = false;
    bool has_min = false;
    bool has_max = false;
    bool has_default = false;
    int line = -1;

    void set_name(const std::string& value, int line, ParamDiagnostics& d);
    void set_type(const std::string& value, ParamDiagnostics& d, int line);
    void set_limits(const std::string& value, ParamDiagnostics& d, int line);
    void set_choices(const std::string& value, ParamDiagnostics& d, int line);
    void set_label(const std::string& value, ParamDiagnostics& d, int line);
    void add_help(const std::string& value, ParamDiagnostics& d, int line);
    void set_default(const std::string& value, ParamDiagnostics& d, int line);
    bool check(ParamDiagnostics& d);
};

struct CommandDef {
    static constexpr int kMaxFields = 10;
    std::vector<FieldDef> fields;
    int line = -1;
    std::string name;
    std::string title;
    std::string syntax;
    std::string confirm_label;
    std::string help;
    std::string param_class;
    int type = kCmdInteractive;
    int exec_type = 1;  // QE
    int label_width = 0;
    bool valid = true;
    bool type_given = false;
    bool exec_type_given = false;

    void set_name(const std::string& value, int line, ParamDiagnostics& d);
    void set_title(const std::string& value, ParamDiagnostics& d, int line);
    void set_type(const std::string& value, ParamDiagnostics& d, int line);
    void set_exec_type(const std::string& value, ParamDiagnostics& d, int line);
    void set_confirm_label(const std::string& value, ParamDiagnostics& d, int line);
    void add_help(const std::string& value, ParamDiagnostics& d, int line);
    void set_syntax(const std::string& value, ParamDiagnostics& d, int line);
    bool check(ParamDiagnostics& d);
};

struct ProcDescription {
    std::string text;
    bool valid = false;
    int line = -1;
    bool html = false;

    void set(const std::string& text, int line, bool repeat_allowed, ParamDiagnostics& d);
    bool empty() const { return text.empty(); }
};

// Byte order of parameter names (unsigned, as the C library compares).
bool par_name_less(const ParamDef& a, const ParamDef& b);
