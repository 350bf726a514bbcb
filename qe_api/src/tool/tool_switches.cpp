// Switch table and usage text of the command tool.
#include "tool/tool_switches.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qetool {

// Rows are searched in this order by find_switch and printed in this order by usage_text. Names
// are upper case because the lookup upper-cases the word before comparing. min_abbreviation is how
// many leading letters must be typed: 2 for TIMEOUT, so -ti is enough. A main switch's admitted
// field ORs the bit fields of the switches that may follow it. MONITOR's 0x8000 | 0x40 are the
// bits of END and DEBUG, and REPEAT's 0x800000 is that of INTERVAL. A row's index is not its id:
// INSTANCE sits at index 2 with id kSwInstance (3).
const SwitchRow kSwitchTable[kSwitchCount] = {
    {"MODE", kSwMode, 0x1, 3, kArgRequired, kMinorSwitch, ""},
    {"APPLICATION", kSwApplication, 0x20000, 2, kArgRequired, kMinorSwitch,
     "-ap(lication) <application> = set default to a specific application"},
    {"INSTANCE", kSwInstance, 0x2, 3, kArgRequired, kMinorSwitch,
     "-ins(tance) <application instance> = set default to a application instance"},
    {"NOINSTANCE", kSwNoInstance, 0x1000000, 3, kArgNone, kMinorSwitch,
     "-noins(tance) = set default to no application instance"},
    {"MONITOR", kSwMonitor, 0x8, 3, kArgNone, 0x8000 | 0x40, "-mon(itor) = this will execute the monitor process"},
    {"DISPATCHER", kSwDispatcher, 0x80000, 2, kArgNone, 0x8000 | 0x40,
     "-di(spatcher) = this will execute the dispatcher process"},
    {"TIMEOUT", kSwTimeout, 0x40000, 2, kArgRequired, kMinorSwitch, "-ti(meout) <time> = set timeout to <n> seconds"},
    {"CONFIGURATION", kSwConfiguration, 0x10, 2, kArgRequired, 0x10000 | 0x8000 | 0x40,
     "-co(nfiguration) <var> = translate configuration"},
    {"DEFAULT", kSwDefault, 0x10000, 3, kArgRequired, kSubSwitch,
     "-def(ault) <var> = Default value for configuration variable"},
    {"LOG", kSwLog, 0x20, 1, kArgOptional, kMinorSwitch, "-l(og) [<file>] = control log to file"},
    {"DEBUG", kSwDebug, 0x40, 3, kArgOptional, kMinorSwitch, "-deb(ug) <type> = show debug logging"},
    {"STARTUP", kSwStartup, 0x100000, 2, kArgOptional, 0x8000 | 0x40,
     "-st(artup) [<application> [<instance>]] = startup of an application"},
    {"SILENT", kSwSilent, 0x80, 2, kArgNone, kMinorSwitch, "-si(lent) = no output from logging to stdout"},
    {"ATTACH", kSwAttach, 0x100, 2, kArgRequired, 0x8000 | 0x2000 | 0x1000 | 0x800 | 0x40 | 0x20,
     "-at(tach) <process name> [<instance>] = attach process to MIB"},
    {"MESSAGE", kSwMessage, 0x200, 2, kArgRequired, 0x8000 | 0x2000 | 0x40,
     "-me(ssage) <sev> <id> <message> = send event to console"},
    {"TERMINATE", kSwTerminate, 0x400, 2, kArgRequired, 0x8000 | 0x2000 | 0x40,
     "-te(rminate) <status> [KEEP] = mark completion of script with status code"},
    {"SUBSYSTEM", kSwSubsystem, 0x800, 2, kArgRequired, kSubSwitch, "-su(bsystem) <subs> = set current subsystem"},
    {"RESTART", kSwRestart, 0x1000, 3, kArgRequired, kSubSwitch, "-res(tart) <command> = set command for restart"},
    {"PID", kSwPid, 0x2000, 1, kArgRequired, kSubSwitch,
     "-p(id) <pid> = sets pid for command to act on, default current"},
    {"INPUT", kSwInput, 0x4000, 3, kArgNone, kMinorSwitch, "-inp(ut) = set command prompting"},
    {"END", kSwEnd, 0x8000, 2, kArgOptional, kMinorSwitch, "-en(d) = terminate switches to avoid ambiguites"},
    {"EXECLOGGER", kSwExecLogger, 0x200000, 5, kArgNone, 0x8000 | 0x40,
     "-execl(ogger) = this will start the logger process"},
    {"REPEAT", kSwRepeat, 0x400000, 3, kArgRequired, 0x800000,
     "-rep(eat) <number of times> = repeat a command (0 for infinite number of times)"},
    {"INTERVAL", kSwInterval, 0x800000, 3, kArgRequired, kMinorSwitch,
     "-int(erval) <seconds> = repeat command with specified interval "},
};

// Returns the index of the first row whose first min_abbreviation letters equal the word's,
// compared without regard to case; letters past that minimum are not compared. Example: "-Time"
// becomes "Time", whose length 4 is at least 2, and "TI" equals the start of TIMEOUT, so 6 is
// returned.
int32_t find_switch(const char* word) {
    // Only a word beginning with a dash is a candidate; a null word or a plain argument such as a
    // target name yields kNotASwitch.
    if (word == nullptr || word[0] != '-') return kNotASwitch;
    const char* p = word;
    while (*p != '\0' && std::strchr(" \t\n\r\v-", *p) != nullptr) ++p;
    const size_t length = std::strlen(p);
    for (int32_t i = 0; i < kSwitchCount; ++i) {
        const SwitchRow& row = kSwitchTable[i];
        const size_t need = static_cast<size_t>(row.min_abbreviation);
        // A word shorter than the abbreviation cannot match, and this check keeps p[k] inside the
        // string. "-in" has 2 letters, too few for INSTANCE, INPUT and INTERVAL, which each need
        // 3, so it ends as unknown.
        if (length < need) continue;
        bool match = true;
        for (size_t k = 0; k < need; ++k) {
            // toupper gets an unsigned char so that bytes above 127 are not passed as negative
            // values.
            if (std::toupper(static_cast<unsigned char>(p[k])) != row.name[k]) {
                match = false;
                break;
            }
        }
        if (match) return i;
    }
    // No row matched. A dash followed by a digit, as in "-5", is taken as a negative number rather
    // than a switch. Anything else, including a lone "-" whose rest is empty, is an unknown
    // switch.
    if (std::isdigit(static_cast<unsigned char>(*p)) != 0) return kNotASwitch;
    return kUnknownSwitch;
}

// Builds the whole help screen in memory; every piece goes through line, so each line, the last
// included, ends in CR LF.
std::string usage_text() {
    // 73 spaces, printed as a blank-looking spacer between sections.
    const std::string separator(73, ' ');
    std::string text;
    auto line = [&text](const std::string& s) {
        text += s;
        text += "\r\n";
    };
    // The syntax line comes first, then the switch help taken from kSwitchTable, so a row added to
    // the table shows up here without editing this function.
    line("Syntax : QE [switch]  [[.] <target>]]  [<instance>]  <command>");
    line(separator);
    line("Switches must be placed first in command line arguments:");
    for (const SwitchRow& row : kSwitchTable) {
        // Rows with an empty help text are left out, which drops MODE from the listing; the others
        // print in table order.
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

// Writes all size bytes of the text with fwrite and flushes, so the help is out before the caller
// goes on. Always returns 0.
int32_t print_usage() {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace qetool
