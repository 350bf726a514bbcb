// Switch table and usage text of the command tool.
#include "operator/tool_switches.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/qev_trace.h"
#include "base/status.h"
#include "drumvelle_common/str_util.h"
#include "qe_api.h"
#include "operator/tool_context.h"
#include "operator/tool_process.h"

namespace qetool {

namespace {

// Sends the text to trace under qev_trace_commands, so each parse step is traced under the
// commands category.
void trace_commands(const std::string& text) { trace(qev_trace_commands, text); }

// substr clamps, so a shorter text comes back whole: cut("abc", 127) gives "abc". The lengths used
// below bound each stored field.
std::string cut(const std::string& text, size_t length) { return text.substr(0, length); }

// The empty string is refused. A sign, blank or decimal point also makes it false, so "-5", "+5"
// and "1.5" all fail.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A word asking for the usage text rather than naming a switch.
bool is_help_word(const std::string& word) {
    // Examples: "--help" gives i = 2 and rest "HELP", so true. "help" has no dash, so i = 0 and
    // false. "-?" is true. Case is ignored through str_upper.
    size_t i = 0;
    while (i < word.size() && word[i] == '-') ++i;
    const std::string rest = str_upper(word.substr(i));
    return i > 0 && (rest == "H" || rest == "HELP" || rest == "?");
}

// ---- Handlers, one per switch ----------------------------------------------

int32_t on_mode(SwitchParser& p, const std::string& arg) {
    // mode_switch's failing status ends the switch. A following non-switch word becomes the attach
    // name with instance 0, and is consumed so that Parse removes it with the switch.
    const int32_t status = mode_switch(arg.c_str());
    if (!status_success(status)) return status;
    if (p.WordCount() > 3) respond("@@@");
    if (p.IsArgument(1)) {
        p.values().attach_name = cut(*p.Following(1), 31);
        p.values().attach_instance = 0;
        p.Consume();
    }
    return 0;
}

int32_t on_application(SwitchParser& p, const std::string& arg) {
    // The field keeps at most 15 characters, while the configuration gets the whole argument.
    // on_instance below does the same.
    p.values().application = cut(arg, 15);
    return qe_setconfig("QEV_APPL_NAME", arg.c_str());
}

int32_t on_instance(SwitchParser& p, const std::string& arg) {
    p.values().instance = cut(arg, 15);
    return qe_setconfig("QEV_APPL_INSTANCE", arg.c_str());
}

int32_t on_no_instance(SwitchParser& p, const std::string&) {
    p.values().instance.clear();
    return qe_setconfig("QEV_APPL_INSTANCE", "");
}

// -timeout takes seconds (a positive integer) or NONE for no limit; anything
// else is refused before a command is sent.
int32_t on_timeout(SwitchParser&, const std::string& arg) {
    // NONE in any case stores kNoTimeLimit as text, the same value STOP PROCESS treats as no
    // limit.
    if (str_equal_nocase(arg.c_str(), "NONE") != 0) {
        return qe_setconfig("/QEV_CMD_MAX_WAIT", std::to_string(kNoTimeLimit).c_str());
    }
    // all_digits rejects signs, and the 10-digit cap keeps atoll within range. The value must be
    // from 1 to kNoTimeLimit, so "0" is refused and "30" is stored as given.
    if (!all_digits(arg) || arg.size() > 10 || std::atoll(arg.c_str()) > kNoTimeLimit || std::atoll(arg.c_str()) <= 0) {
        respond("Error: -timeout <seconds> not a positive integer or NONE: " + arg);
        return kStatusBadValue;
    }
    return qe_setconfig("/QEV_CMD_MAX_WAIT", arg.c_str());
}

// True when every comma-separated name in `value` (blanks ignored) is ALL or
// a trace of the library's table, as the trace table's SET reads them.
bool is_trace_list(const std::string& value) {
    // Blanks are removed first, so "a, b" is checked as "a,b". A list of only blanks is refused.
    std::string names;
    for (char c : value) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) names.push_back(c);
    }
    if (names.empty()) return false;
    // The ALL test runs on the whole list before it is split. When it holds, no name is looked up
    // in the trace table.
    if (str_prefix_nocase("ALL", names.c_str()) != 0) return true;
    size_t pos = 0;
    // pos runs up to size inclusive, so a trailing comma yields an empty last name and the list is
    // refused. "a," fails on the empty name after the comma, and so does "a,,b".
    while (pos <= names.size()) {
        const size_t comma = std::min(names.find(',', pos), names.size());
        const std::string name = names.substr(pos, comma - pos);
        if (name.empty()) return false;
        bool found = false;
        // The table ends at a row with a null switch_byte. Each name must match some row's name
        // through str_prefix_nocase, or the whole list is refused.
        for (const TraceTableRow* row = kQevTraceTable; row->switch_byte != nullptr && !found; ++row) {
            found = str_prefix_nocase(row->name, name.c_str()) != 0;
        }
        if (!found) return false;
        pos = comma + 1;
    }
    return true;
}

// After -attach, -log names the attached process's log file; elsewhere it
// turns on logging to a file.
int32_t on_log(SwitchParser& p, const std::string& arg) {
    SwitchValues& v = p.values();
    // main_index is set by CheckKind when a main switch was parsed earlier in the same command
    // line.
    if (v.main_index >= 0 && kSwitchTable[v.main_index].id == kSwAttach) {
        if (!p.HasArgument()) {
            respond("Error: no file name given in <-log>");
            return kStatusNoLogFile;
        }
        v.third = cut(arg, 255);
    } else {
        v.file_logging = true;
    }
    return 0;
}

int32_t on_debug(SwitchParser& p, const std::string& arg) {
    p.values().file_logging = true;
    // Without an argument, all debug traces are switched on. CheckArgument grants -debug an
    // argument only when it reads as a trace list.
    return qe_setconfig("QEV_DEBUG", p.HasArgument() ? arg.c_str() : "ALL");
}

int32_t on_silent(SwitchParser& p, const std::string&) {
    p.values().silent = true;
    return 0;
}

// Nothing is stored: Parse removes the word once this returns.
int32_t on_input(SwitchParser&, const std::string&) { return 0; }

int32_t on_end(SwitchParser& p, const std::string&) {
    // End stops the Parse loop after this word is removed. Any further word, even one starting
    // with '-', is left for the command.
    p.End();
    return 0;
}

int32_t on_configuration(SwitchParser& p, const std::string& arg) {
    // first, second and third are shared fields. Their meaning depends on the main switch:
    // -configuration, -attach, -message, -terminate and -startup each fill them in their own way.
    p.values().first = cut(arg, 127);
    return 0;
}

int32_t on_default(SwitchParser& p, const std::string& arg) {
    p.values().second = cut(arg, 127);
    // has_default records that -default was given, even when its argument is the empty string.
    p.values().has_default = true;
    return 0;
}

int32_t on_subsystem(SwitchParser& p, const std::string& arg) {
    p.values().subsystem = cut(arg, 127);
    return 0;
}

int32_t on_restart(SwitchParser& p, const std::string& arg) {
    p.values().restart = cut(arg, 127);
    return 0;
}

int32_t on_pid(SwitchParser& p, const std::string& arg) {
    p.values().pid = cut(arg, 127);
    return 0;
}

int32_t on_attach(SwitchParser& p, const std::string& arg) {
    SwitchValues& v = p.values();
    v.first = cut(arg, 127);
    // An instance word is consumed before it is checked, so "-attach X 0" is refused with "0"
    // already taken. Only digits with a value above 0 pass.
    if (p.IsArgument(1)) {
        const std::string instance = *p.Following(1);
        p.Consume();
        if (!all_digits(instance) || number_of(instance.c_str()) <= 0) {
            respond("Error: instance <" + instance + "> in <-attach>, must be >0");
            return kStatusBadAttachInstance;
        }
        v.second = cut(instance, 127);
    }
    return 0;
}

// -message <severity> <identity> <text>: all three are needed; the text
// may not be a known switch.
int32_t on_message(SwitchParser& p, const std::string& arg) {
    // Following(1) is the identity after the severity, and Following(2) is the text after it. The
    // identity is taken as it stands. The text is refused only when find_switch finds a table row
    // for it, so an unknown dash word still counts as text.
    SwitchValues& v = p.values();
    v.first = cut(arg, 127);
    bool complete = false;
    if (const std::string* identity = p.Following(1)) {
        v.second = cut(*identity, 127);
        p.Consume();
        const std::string* text = p.Following(2);
        if (text != nullptr && find_switch(text->c_str()) != kNotASwitch &&
            find_switch(text->c_str()) != kUnknownSwitch) {
            text = nullptr;
        }
        if (text != nullptr) {
            v.third = cut(*text, 255);
            p.Consume();
            complete = true;
        }
    }
    if (!complete) {
        respond("Error: not found <severity>, <identity> and <message> (within quotes)");
        return kStatusMessageIncomplete;
    }
    return 0;
}

int32_t on_terminate(SwitchParser& p, const std::string& arg) {
    // The status comes first, then an optional second word such as KEEP, when the next word is not
    // a switch.
    p.values().first = cut(arg, 127);
    if (p.IsArgument(1)) {
        p.values().second = cut(*p.Following(1), 127);
        p.Consume();
    }
    return 0;
}

// Words given to -startup are collected like those of -attach; the startup
// process takes -application and -instance.
int32_t on_startup(SwitchParser& p, const std::string& arg) {
    SwitchValues& v = p.values();
    // Both words are optional, but an instance is looked for only after an application. Either way
    // the startup runs its own program rather than attaching.
    if (p.HasArgument()) {
        v.first = cut(arg, 127);
        if (p.IsArgument(1)) {
            v.second = cut(*p.Following(1), 127);
            p.Consume();
        }
    }
    v.attach = false;
    return 0;
}

// -monitor, -dispatcher and -execlogger run a program of their own
// instead of attaching.
int32_t on_own_program(SwitchParser& p, const std::string&) {
    p.values().attach = false;
    return 0;
}

int32_t on_repeat(SwitchParser& p, const std::string& arg) {
    // Zero is allowed and means repeat forever. The 10-digit cap and the 2147483647 bound make the
    // cast to int32_t exact.
    if (!all_digits(arg) || arg.size() > 10 || std::atoll(arg.c_str()) > 2147483647LL) {
        respond("Error: -repeat <times> not a positive integer (or zero): " + arg);
        return kStatusBadValue;
    }
    p.values().repeat = static_cast<int32_t>(std::atoll(arg.c_str()));
    return 0;
}

int32_t on_interval(SwitchParser& p, const std::string& arg) {
    // Unlike -repeat, the interval must be at least 1 second.
    if (!all_digits(arg) || arg.size() > 10 || std::atoll(arg.c_str()) > 2147483647LL || std::atoll(arg.c_str()) <= 0) {
        respond("Error: -interval <seconds> not a positive integer: " + arg);
        return kStatusBadValue;
    }
    p.values().interval = static_cast<int32_t>(std::atoll(arg.c_str()));
    return 0;
}

}  // namespace

// Columns: name, id, this switch's bit, minimum abbreviation, argument kind, admitted mask (or
// kMinorSwitch / kSubSwitch), help, handler. A main switch's mask lists the minor bits it admits
// after it. REPEAT admits only INTERVAL (0x800000), and ATTACH admits LOG (0x20), DEBUG (0x40) and
// END (0x8000). So "-attach x -silent" is refused, while "-silent -attach x" passes. MODE has an
// empty help line and is left out of the usage text.
const SwitchRow kSwitchTable[kSwitchCount] = {
    {"MODE", kSwMode, 0x1, 3, kArgRequired, kMinorSwitch, "", on_mode},
    {"APPLICATION", kSwApplication, 0x20000, 2, kArgRequired, kMinorSwitch,
     "-ap(lication) <application> = set default to a specific application", on_application},
    {"INSTANCE", kSwInstance, 0x2, 3, kArgRequired, kMinorSwitch,
     "-ins(tance) <application instance> = set default to a application instance", on_instance},
    {"NOINSTANCE", kSwNoInstance, 0x1000000, 3, kArgNone, kMinorSwitch,
     "-noins(tance) = set default to no application instance", on_no_instance},
    {"MONITOR", kSwMonitor, 0x8, 3, kArgNone, 0x8000 | 0x40, "-mon(itor) = this will execute the monitor process",
     on_own_program},
    {"DISPATCHER", kSwDispatcher, 0x80000, 2, kArgNone, 0x8000 | 0x40,
     "-di(spatcher) = this will execute the dispatcher process", on_own_program},
    {"TIMEOUT", kSwTimeout, 0x40000, 2, kArgRequired, kMinorSwitch, "-ti(meout) <time> = set timeout to <n> seconds",
     on_timeout},
    {"CONFIGURATION", kSwConfiguration, 0x10, 2, kArgRequired, 0x10000 | 0x8000 | 0x40,
     "-co(nfiguration) <var> = translate configuration", on_configuration},
    {"DEFAULT", kSwDefault, 0x10000, 3, kArgRequired, kSubSwitch,
     "-def(ault) <var> = Default value for configuration variable", on_default},
    {"LOG", kSwLog, 0x20, 1, kArgOptional, kMinorSwitch, "-l(og) [<file>] = control log to file", on_log},
    {"DEBUG", kSwDebug, 0x40, 3, kArgOptional, kMinorSwitch, "-deb(ug) <type> = show debug logging", on_debug},
    {"STARTUP", kSwStartup, 0x100000, 2, kArgOptional, 0x8000 | 0x40,
     "-st(artup) [<application> [<instance>]] = startup of an application", on_startup},
    {"SILENT", kSwSilent, 0x80, 2, kArgNone, kMinorSwitch, "-si(lent) = no output from logging to stdout", on_silent},
    {"ATTACH", kSwAttach, 0x100, 2, kArgRequired, 0x8000 | 0x2000 | 0x1000 | 0x800 | 0x40 | 0x20,
     "-at(tach) <process name> [<instance>] = attach process to MIB", on_attach},
    {"MESSAGE", kSwMessage, 0x200, 2, kArgRequired, 0x8000 | 0x2000 | 0x40,
     "-me(ssage) <sev> <id> <message> = send event to console", on_message},
    {"TERMINATE", kSwTerminate, 0x400, 2, kArgRequired, 0x8000 | 0x2000 | 0x40,
     "-te(rminate) <status> [KEEP] = mark completion of script with status code", on_terminate},
    {"SUBSYSTEM", kSwSubsystem, 0x800, 2, kArgRequired, kSubSwitch, "-su(bsystem) <subs> = set current subsystem",
     on_subsystem},
    {"RESTART", kSwRestart, 0x1000, 3, kArgRequired, kSubSwitch, "-res(tart) <command> = set command for restart",
     on_restart},
    {"PID", kSwPid, 0x2000, 1, kArgRequired, kSubSwitch,
     "-p(id) <pid> = sets pid for command to act on, default current", on_pid},
    {"INPUT", kSwInput, 0x4000, 3, kArgNone, kMinorSwitch, "-inp(ut) = set command prompting", on_input},
    {"END", kSwEnd, 0x8000, 2, kArgOptional, kMinorSwitch, "-en(d) = terminate switches to avoid ambiguites", on_end},
    {"EXECLOGGER", kSwExecLogger, 0x200000, 5, kArgNone, 0x8000 | 0x40,
     "-execl(ogger) = this will start the logger process", on_own_program},
    {"REPEAT", kSwRepeat, 0x400000, 3, kArgRequired, 0x800000,
     "-rep(eat) <number of times> = repeat a command (0 for infinite number of times)", on_repeat},
    {"INTERVAL", kSwInterval, 0x800000, 3, kArgRequired, kMinorSwitch,
     "-int(erval) <seconds> = repeat command with specified interval ", on_interval},
};

// Leading blanks, tabs and dashes are skipped, so "--ti" and "-ti" are the same word. Only the
// first min_abbreviation letters are compared, and later letters are not checked, so "-applesauce"
// matches APPLICATION. The first matching row in table order wins.
int32_t find_switch(const char* word) {
    if (word == nullptr || word[0] != '-') return kNotASwitch;
    const char* p = word;
    while (*p != '\0' && std::strchr(" \t\n\r\v-", *p) != nullptr) ++p;
    const size_t length = std::strlen(p);
    for (int32_t i = 0; i < kSwitchCount; ++i) {
        const SwitchRow& row = kSwitchTable[i];
        const size_t need = static_cast<size_t>(row.min_abbreviation);
        if (length < need) continue;
        bool match = true;
        for (size_t k = 0; k < need; ++k) {
            if (std::toupper(static_cast<unsigned char>(p[k])) != row.name[k]) {
                match = false;
                break;
            }
        }
        if (match) return i;
    }
    // A dash followed by a digit, such as "-5", is not a switch, so it can serve as an argument.
    // Any other dash word is an unknown switch.
    if (std::isdigit(static_cast<unsigned char>(*p)) != 0) return kNotASwitch;
    return kUnknownSwitch;
}

const std::string* SwitchParser::Following(size_t offset) const {
    // words_[1] is the switch being parsed, so offset 0 names its argument and offset 1 the word
    // after that.
    const size_t at = 2 + offset;
    return at < words_.size() ? &words_[at] : nullptr;
}

bool SwitchParser::IsArgument(size_t offset) const {
    const std::string* word = Following(offset);
    // find_switch returns a negative value for both a non-switch and an unknown dash word, so both
    // count as arguments here.
    return word != nullptr && find_switch(word->c_str()) < 0;
}

// Each pass parses words_[1] and erases it together with the words it took. The loop stops at the
// first word that is not a switch (the target or command), after -end, at a help word, or on a
// failing status. A failure then prints the help of the last switch and of the main switch.
int32_t SwitchParser::Parse() {
    int32_t status = 0;
    while (words_.size() > 1 && !ended_ && status_success(status)) {
        const std::string word = words_[1];
        trace_commands("Parse switch=" + word);
        const int32_t index = find_switch(word.c_str());
        if (index == kNotASwitch) break;
        if (index == kUnknownSwitch) {
            if (is_help_word(word)) {
                v_.help = true;
                // Only the help word is removed. The status stays 0, and the caller sees help set
                // in the values.
                words_.erase(words_.begin() + 1);
                break;
            }
            respond("Error: unrecognized switch <" + word + ">");
            status = kStatusUnknownSwitch;
            v_.last_index = -1;  // an unknown word has no help line
            break;
        }
        v_.last_index = index;
        const SwitchRow& row = kSwitchTable[index];
        trace_commands(std::string("Parse switch handles ") + row.name);
        status = CheckKind(index, word);
        if (!status_success(status)) break;
        status = CheckArgument(index, word);
        if (!status_success(status)) break;
        // consumed_ starts with the switch's own argument, and handlers that take further words
        // call Consume. The erase removes the switch plus 1 + consumed_ words, clamped to the
        // words left. Example: "-attach X 3" removes three words.
        consumed_ = has_argument_ ? 1 : 0;
        status = row.handler(*this, has_argument_ ? words_[2] : std::string());
        words_.erase(words_.begin() + 1, words_.begin() + 1 + std::min<size_t>(1 + consumed_, words_.size() - 1));
    }
    if (!status_success(status) && v_.last_index >= 0) {
        const char* help = kSwitchTable[v_.last_index].help;
        if (help[0] != '\0') respond(help);
        if (v_.main_index >= 0 && v_.main_index != v_.last_index) {
            const char* main_help = kSwitchTable[v_.main_index].help;
            if (main_help[0] != '\0') respond(main_help);
        }
    }
    return status;
}

// A sub-switch needs a main switch before it, a main switch may come once,
// and a minor switch after a main switch must be admitted by it.
int32_t SwitchParser::CheckKind(int32_t index, const std::string& word) {
    // Minor switches placed before a main switch are never checked against a mask; only those
    // after it are.
    const SwitchRow& row = kSwitchTable[index];
    if (row.admitted == kSubSwitch) {
        if (v_.main_index < 0) {
            respond("Error: parsing subswitch <" + word + ">, no main switch seen");
            return kStatusSubSwitchFirst;
        }
    } else if (row.admitted != kMinorSwitch) {
        if (v_.main_index >= 0) {
            respond("Error: parsing switch <" + word + ">, already seen a main switch");
            return kStatusSecondMainSwitch;
        }
        // The first main switch is remembered. It decides which later minor switches are admitted
        // and how -log reads its argument.
        v_.main_index = index;
    } else if (v_.main_index >= 0 && (kSwitchTable[v_.main_index].admitted & row.bit) == 0) {
        respond("Error: switch <" + word + "> not allowed to main switch");
        respond("Minor switches should be placed before a main switch");
        return kStatusSwitchNotAdmitted;
    }
    return 0;
}

int32_t SwitchParser::CheckArgument(int32_t index, const std::string& word) {
    const SwitchRow& row = kSwitchTable[index];
    has_argument_ = false;
    // END is marked as taking an optional argument, but it never takes one here.
    if (row.id == kSwEnd) return 0;  // END takes no argument: what follows is the command
    bool argument = IsArgument(0);
    // An optional argument is taken only when the word is a valid one, so
    // that a target after -log or -debug stays the target.
    if (row.argument == kArgOptional && argument) {
        if (row.id == kSwLog) {
            argument = v_.main_index >= 0 && kSwitchTable[v_.main_index].id == kSwAttach;
        } else if (row.id == kSwDebug) {
            argument = is_trace_list(words_[2]);
        }
    }
    if (row.argument == kArgNone && argument) {
        respond("Error: parsing switch <" + word + ">, cannot have an argument");
        return kStatusSwitchArgumentUnwanted;
    }
    if (row.argument == kArgRequired && !argument) {
        respond("Error: parsing switch <" + word + ">, must have an argument");
        return kStatusSwitchArgumentMissing;
    }
    // For an optional argument refused above, has_argument_ stays false, and the word is left for
    // the next pass.
    has_argument_ = row.argument != kArgNone && argument;
    return 0;
}

std::string usage_text() {
    // The separator of 73 blanks stands in as an empty-looking line between sections.
    const std::string separator(73, ' ');
    std::string text;
    auto line = [&text](const std::string& s) {
        text += s;
        text += "\n";
    };
    line("Syntax : QE [switch]  [[.] <target>]]  [<instance>]  <command>");
    line(separator);
    line("Switches must be placed first in command line arguments:");
    // Switch help lines appear in table order, and rows with an empty help (MODE) are skipped.
    for (const SwitchRow& row : kSwitchTable) {
        if (row.help[0] != '\0') line(row.help);
    }
    line(separator);

    line("Selecting command target:");
    line(" When specifying a target directly, the command is sent TO that process. ");
    line(" When using a dot (.) before the target, the command will make Corvane   ");
    line(" take action ON that process.                                            ");
    line(separator);

    line(" <target> is specified as follows:                                       ");
    line("  * means all processes including all instances                          ");
    line("  <subsys>_* means all processes for given subsystem                     ");
    line("  If instance is omitted and process specification contains a wildcard,  ");
    line("  then all instances will be selected.                                   ");
    line("  Default instance is 0 (zero).                                          ");
    line(separator);

    line(" <command> is specified for Corvane processes as follows:                ");
    line("  Layout           : <verb>  <object>  [(<attribute>  <value>)*]         ");
    line("  Attribute lists  : <attribute> (<value1>, <value2>, ...)               ");
    line("  Command file     : QE [.]  @<path_and_name_of_command_file>");
    line("  Command input    : QE (will read commands from standard input)");
    line("  Exit program     : EXIT / QUIT / BYE / <ctrl>Z (additional <return> on NT)");
    line(separator);

    line("Commands which do not act on target processes:");
    line(" show commands       help on all QE commands, i.e. shows this text");
    line(" report parameters   report changed parameters");
    line(" refresh messages|configuration  Reread files and store in MIB");
    line(" show message        show information about messages in MIB");
    line("    [include text]   includes message text in output");
    line("    [identity <msg>] show message and its description");
    line(" show parameters     show information about parameters in MIB");
    line(separator);

    line("Commands affecting the specified process (i.e. .<target> <command>):     ");
    line(" show configuration  show configuration variable");
    line("    identity <name>");
    line(separator);
    line(" show process        show info about processes in MIB. Eg: .* show process");
    line(separator);

    line(" set process         set attributes for selected process(es), attributes:");
    line("    [log   F/E/W/S/I/D/all/none]     control messages written to log file");
    line("    [event F/E/W/S/I/D/all/none]     control messages sent to EMS");
    line("    [command stop]                   mark command as stopped");
    line("    [delete entry                    remove process from MIB");
    line("                  [option enforce]]  even if it is running");
    line("    [delete messages]                delete messages for process from MIB");
    line("    [delete commands]                delete commands for process from MIB");
    line("    [timeout <seconds>/none]         define timeout for commands");
    line("    [memlog <identifier>/off]        control memory logging off or to the");
    line("                                     specified log area");
    line("    [switch logfile]                 closes the current logfile of the");
    line("                                     process and opens a new file");
    line(separator);

    line(" start process       start a process, attributes:");
    line("    [wait  [-]<mode>]                and wait until mode (- means not)");
    line("    [timeout <seconds>/none]         specifies timeout for this command");
    line("    [image  <image_spec>]            specifies image to use for process");
    line("    [instances  <n>]                 number of instances to start");
    line("    [command  '<command line>']      specifies command line for process");
    line("    [arguments '<arguments>']        specifies arguments on command line");
    line("    [directory  <path>]              specifies home directory for process");
    line("    [option  restart/                stops process if running and starts it");
    line("             enforce]                start process, bypassing the Dispatcher");
    line("    [service <service name>]         starts the process as a NT service");
    line("    [on <node>]                      starts only on specified node(s => OR)");
    line("    [for <instance>]                 starts only on specified instance(s => OR)");
    line("    [if <boolean>]                   starts depending on boolean(s => AND)");
    line("    [os AIX/NT/VMS]                  starts only on specified node(s => OR)");
    line(separator);

    line(" stop process       stop a process, attributes:");
    line("    [mode  [-]<mode>]                if the process is in specified mode");
    line("    [wait  [-]<mode>]                and wait until mode (- means not)");
    line("    [timeout  <seconds>/none]        specifies timeout for this command");
    line("    [option  kill/                   kill process if no response");
    line("             keep/                   keep icon as offline after stopped");
    line("             waitpid]                wait for process pid to disappear");
    line("    [service <service name>]         stops the process as a NT service");
    return text;
}

int32_t print_usage() {
    const std::string text = usage_text();
    // The whole text is written in one call and flushed, so it reaches stdout before any later
    // output. print_usage returns 0 in every case.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace qetool
