/*
 * Reads the command line of the template-generating build into an ItoCommandLine, checks each
 * switch value as it is read, and hands the result to the message compiler or the parameter
 * compiler. Each word is tried in turn against the flag and value tables, then the switches shared
 * by both builds, then the switches checked here, and last as a definition file by its ending.
 * Anything else ends the run as an unknown argument. Message and parameter files together are
 * refused, and the chosen compiler's result goes through OutputFiles to the final verdict.
 */
#include "qev_ito_cli.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "drumvelle_common/str_util.h"
#include "msg_compiler.h"
#include "output_files.h"
#include "param_compiler.h"
#include "qev_cli.h"
#include "qev_settings.h"
#include "report.h"

namespace {

// Upper limit of -r. It is also printed in the option list and in the -r error message, so the
// help text and the check cannot disagree.
constexpr int32_t kMaxRecordsPerHour = 3600;
// Records per hour used when -r is not given; ito_parameter_options puts it in place of the stored
// 0.
constexpr int32_t kDefaultRecordsPerHour = 12;
// Longest accepted class name; class_name_error repeats the number 20 in its message text.
constexpr size_t kMaxClassName = 20;
// Longest accepted class id in characters, checked before the digits are tested.
constexpr size_t kMaxClassId = 6;

void line(const std::string& text) { usage_line(text); }

// Syntax part of the banner. The program name comes from the settings at call time and both file
// endings from the fixed constants, so the -m and -p forms show whatever begin_run set.
void write_syntax_lines() {
    const std::string p = qev_settings().program_name;
    const std::string m = kMmfFileExt;
    const std::string f = kParamFileExt;
    line("Usage: ");
    line("  " + p + " [-m] [file1[" + m + "][,file2[" + m + "]...]] [-a application] [-grp group]");
    line("      [-b msgbases] [-o outfile] [-od output_directory] [-nload]");
    line("      [-des description] [-s] [-q]");
    line("  " + p + " -p file1[" + f + "][,file2[" + f + "]...] [-spec] [-alarm [-ds data_source]]");
    line("      [-pre [pre_name]] [-o outfile] [-r records_per_hour] [-i nr_of_instances]");
    line("      [-class_name class] [-class_id id] [-nsort]");
    line("      [-od output_directory] [-s] [-q]");
    line("");
    line("This utility extracts information from the specified Process Management");
    line("Files (" + f + ") files and Message Management Files (" + m + ") files and generates");
    line("corresponding OVO-compliant template files.");
    line("");
}

// Option list, printed with or without the banner. The -r limits and the environment variable
// named for -b are spliced in from the same constants and settings the checks use. The two empty
// entries at the end leave a blank gap after the list.
void write_option_list() {
    const std::string limit = std::to_string(kMaxRecordsPerHour);
    const std::string fallback = std::to_string(kDefaultRecordsPerHour);
    const std::string variable = qev_settings().base_number_variable;
    const std::string kLines[] = {
        "Options:",
        "  -a     Used in conjunction with the -m switch. It specifies a matching",
        "         criteria used in generated OVO message template files.",
        "",
        "  -b     Used in conjunction with the -m switch. Specifies the message base",
        "         numbers to be used when generating message code. Each subsystem must",
        "         have it's own unique message base. The message base numbers are",
        "         specified with the following syntax: <name1>:<base1>;<name2>:<base2>...",
        "         For example: DB:100000;COM:200000. This information can also be",
        "         defined in the environment variable \"" + variable + "\".",
        "",
        "  -des   Used in conjunction with the -m switch. Specifies the description text",
        "         for the generated OVO message template(s). This switch overrides any",
        "         values specified by the corresponding DESCRIPTION tag.",
        "",
        "  -grp   Used in conjunction with the -m switch. Generates an OVO message",
        "         template group file instead of message template files.",
        "",
        "  -r     Used in conjunction with the -p switch. Sets the number of records",
        "         per hour that should be logged by dsilog. The value must be > 0 and",
        "         <= " + limit + ", default value is " + fallback + ".",
        "",
        "  -i     Used in conjunction with the -p switch. Generates DSI class",
        "         specification files for QEV instrumented processes that runs in",
        "         several instances.",
        "",
        "  -m     Reads one or more message files and generates OVO message templates.",
        "         If no message file names are specified, all found message files in",
        "         the current directory are used as input. For each read message",
        "         file a corresponding .dat file will be generated.",
        "",
        "  -n     Used in conjunction with the -m switch. Specifies the OVO message",
        "         name to be used in generated templates file(s). If not specified,",
        "         the default name will be either the SUBSYSTEM name or the FACILITY",
        "         name(s) - if specified - defined in the MMF-file(s).",
        "",
        "  -nload Used in conjunction with the -m switch. Specifies that the generated",
        "         OVO templates files should not be uploaded into the OVO server.",
        "         By default, the tool will add generated templates into OVO if the tool",
        "         is executed on a Windows OVO Server machine.",
        "",
        "  -o     Specifies the name of output file to be created when generating code.",
        "",
        "  -od    Specifies the output directory where generated files are to be created.",
        "",
        "  -p     Reads one or more .pmf files and generates OpenView Data Source",
        "         Integration (DSI) compliant class specification .spec file(s) and",
        "         Measureware Agent (MWA) compliant .alarm files.",
        "",
        "  -pre   Used in conjunction with the -p switch. Specifies a prefix name",
        "         that all parameters in the generated class file will get. If used",
        "         without specifying the pre_name, the FACILITY name will be used as",
        "         prefix.",
        "",
        "  -spec  Used in conjunction with -p switch. Specifies that only .spec file(s)",
        "         will be created, i.e. no .alarm file(s) will be created.",
        "",
        "  -alarm Used in conjunction with -p switch. Specifies that only .alarm file(s)",
        "         will be created, i.e. no .spec file(s) will be created.",
        "",
        "  -ds    Used in conjunction with -alarm switch. Specifies the data source",
        "         to put into the .alarm file. The data source should match the name",
        "         of the corresponding logfile set. If not specified, <data_source>",
        "         will be placed as placeholder in the files.",
        "",
        "  -class_name Specifies the DSI class name that generated metrics belongs to.",
        "         This value overrides the FACILITY value (if specified).",
        "",
        "  -class_id Specifies the class id number for the DSI class.",
        "",
        "  -nsort Used in conjunction with the -p switch. Specifies that parameters",
        "         should not be sorted in alphabetic order in generated files",
        "         (default is sorted).",
        "",
        "  -q     Quiet mode. No messages will be displayed by this tool.",
        "",
        "  -s     Silent mode. Only error messages will be displayed by this tool.",
        "",
        "",
    };
    for (const std::string& text : kLines) line(text);
}

// True only for a non-empty run of ASCII decimal digits; no sign, blank or other character is
// accepted.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A positive decimal that fits a signed 32-bit value, else 0.
int32_t positive_value(const std::string& text) {
    // More than 10 digits cannot fit in 32 bits, and stopping here keeps strtoull far from its own
    // overflow. The text "0" also gives 0, so callers treat 0 as rejected.
    if (!all_digits(text) || text.size() > 10) return 0;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    // Example: "2147483647" gives INT32_MAX, while "2147483648" is above it and gives 0.
    return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

// The checks of a DSI class name; empty when it is accepted.
std::string class_name_error(const std::string& name) {
    // The length check comes first, so a 25-character name gets the length message even if it also
    // has bad characters.
    if (name.size() > kMaxClassName) return "A DSI class name can only be 20 characters long!";
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        return "OpenView DSI requires a class name to begin with an alphabetic character!";
    // Every character, the first included, must be a letter, a digit or an underscore: "cpu_load2"
    // passes and "cpu-load" fails at the hyphen.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return "OpenView DSI requires a name to only contain alphanumeric characters and underscores (_)!";
    return {};
}

// Everything qev_ito's switches can set, with DefinitionFiles holding the -m and -p lists. The
// defaults are what a left-out switch means: upload and sort on, records per hour 0 (later
// replaced by the default), no instances, and class id -1 for none given.
struct ItoCommandLine : DefinitionFiles {
    std::string output_name, output_dir, base_text, description, template_name;
    bool group = false, upload = true, spec = false, alarm = false, sort = true;
    // Set by the -ds table entry, so the parameter compiler learns that -ds was used apart from
    // what data_source holds.
    bool data_source_given = false;
    std::string data_source;
    // Set by -pre with or without a name; without one, prefix_name stays empty while prefix is
    // true.
    bool prefix = false;
    std::string prefix_name;
    int32_t records_per_hour = 0;
    int32_t instances = 0;
    std::string class_name;
    int32_t class_id = -1;
};

}  // namespace

// With the banner this writes a blank line, the title and version from the settings, the fixed
// description lines and the syntax lines, then the option list. Without the banner it writes only
// the option list.
void write_ito_usage(bool banner) {
    if (banner) {
        const QevSettings& s = qev_settings();
        line("");
        line(s.program_title);
        line("Version " + s.version_text + ".");
        line("Part of the Corvane application-management framework.");
        line("Generates OVO templates, DSI class specifications and MeasureWare alarms.");
        line("");
        write_syntax_lines();
    }
    write_option_list();
}

namespace {

// The value of a switch qev_ito checks itself; false (and *exit) when it
// is missing.
bool take_checked_value(const std::vector<std::string>& args, size_t& i, const std::string& missing,
                        std::string& value, int* exit) {
    // take_value consumes the next word only when there is one and it is not a switch. Otherwise
    // the missing-value message becomes the failure, and its exit status goes into *exit.
    if (take_value(args, i, value)) return true;
    *exit = fail_command_line(missing);
    return false;
}

// The checks of a -r, -i or -class_id value; empty when it is accepted,
// which leaves it stored in c.
std::string take_number_switch(const std::string& word, const std::string& value, ItoCommandLine& c) {
    // Both -r and -i go through positive_value, so "0", "-5", "12x" and anything beyond 32 bits
    // all arrive as 0 and are refused.
    if (word == "-r") {
        const int32_t n = positive_value(value);
        // Example: "3600" is stored; "3601" is above the limit and refused.
        if (n == 0 || n > kMaxRecordsPerHour)
            return "The number of records per hour must be a numerical value > 0 and <= " +
                   std::to_string(kMaxRecordsPerHour) + "!";
        c.records_per_hour = n;
    } else if (word == "-i") {
        const int32_t n = positive_value(value);
        if (n == 0) return "The instance number must be a positive numerical value!";
        c.instances = n;
    } else {
        // Any word other than -r and -i lands here, which take_ito_switch reaches only for
        // -class_id. The six-character limit means at most 999999, so atoi cannot overflow once
        // the digit check has passed.
        if (value.size() > kMaxClassId) return "A DSI class id number can only be 6 digits long!";
        if (!all_digits(value)) return "A DSI class id number must be numeric!";
        const int32_t id = std::atoi(value.c_str());
        // An id of 0 (such as "000") is accepted without error but leaves class_id at -1, the same
        // as no -class_id.
        if (id != 0) c.class_id = id;
    }
    return {};
}

// qev_ito's switches beyond the table and the ones both compilers take.
// False when the word is none of them; a switch that ends the run sets
// *exit and *ends.
bool take_ito_switch(const std::vector<std::string>& args, size_t& i, ItoCommandLine& c, int* exit, bool* ends) {
    // Every switch here but -pre needs a value. The table pairs each one with the error printed
    // when its value is missing, and being in the table is what makes take_ito_switch claim the
    // word.
    static const std::pair<const char*, const char*> kMissingValue[] = {
        {"-a", "The application name must be specified when using -a!"},
        {"-grp", "The template group name must be specified when using -grp!"},
        {"-r", "The number of records per hour must be specified when using -r!"},
        {"-i", "The number of instances must be specified when using -i!"},
        {"-class_name", "The name of the DSI class name must be specified when using -class_name!"},
        {"-class_id", "The DSI class id number must be specified when using -class_id!"},
    };
    const std::string word = args[i];
    *ends = false;
    // -pre takes a name only when the next word is not a switch. So "-pre -o out" sets the prefix
    // flag with no name and leaves -o for the next turn of the loop.
    if (word == "-pre") {
        c.prefix = true;
        std::string value;
        if (take_value(args, i, value)) c.prefix_name = value;
        return true;
    }
    const auto* entry = std::find_if(std::begin(kMissingValue), std::end(kMissingValue),
                                     [&](const auto& e) { return word == e.first; });
    // Not one of this function's switches: the caller goes on to treat the word as a definition
    // file or an unknown argument.
    if (entry == std::end(kMissingValue)) return false;
    std::string value;
    *ends = true;
    // *ends is set before the value is read, so a missing value and a failed check below both end
    // the run with the exit status already in *exit. Only full success clears it again.
    if (!take_checked_value(args, i, entry->second, value, exit)) return true;
    std::string error;
    if (word == "-a") {
        // -a upper-cases the application name except for one literal name, which is kept as
        // written. -grp below stores its value unchanged in the same setting and turns on group
        // output.
        qev_settings().application_name = value == "Corvane" ? value : str_upper(value);
    } else if (word == "-grp") {
        qev_settings().application_name = value;
        c.group = true;
    } else if (word == "-class_name") {
        error = class_name_error(value);
        if (error.empty()) c.class_name = value;
    } else {
        error = take_number_switch(word, value, c);
    }
    // A failed class-name or number check ends the run with that check's message.
    if (!error.empty()) {
        *exit = fail_command_line(error);
        return true;
    }
    *ends = false;
    return true;
}

// Reads qev_ito's command line into c. False when the run ends here, with
// *exit.
bool read_ito_command_line(const CliProgram& program, const std::vector<std::string>& args, ItoCommandLine& c,
                           int* exit) {
    using ValueSwitch = ::ValueSwitch<ItoCommandLine>;
    using FlagSwitch = ::FlagSwitch<ItoCommandLine>;
    // Value switches are matched by the exact word, so -o and -od never catch each other. A later
    // use of the same switch replaces the text an earlier one stored.
    static const ValueSwitch kValueSwitches[] = {
        {"-des", &ItoCommandLine::description, "Missing template description!"},
        {"-b", &ItoCommandLine::base_text,
         "A string specifying the subsystem message base numbers must be given when specifying -b!"},
        {"-od", &ItoCommandLine::output_dir, "An output directory must be specified when using -od!"},
        {"-o", &ItoCommandLine::output_name, "An outfile name must be specified when using -o!"},
        {"-n", &ItoCommandLine::template_name, "The name of the message template must be specified when using -n!"},
        {"-ds", &ItoCommandLine::data_source, "The data source must be specified when using -ds!"},
    };
    // Flag switches: -spec and -alarm turn their output on, while -nsort and -nload turn sorting
    // and uploading off.
    static const FlagSwitch kFlags[] = {
        {"-spec", &ItoCommandLine::spec, true},
        {"-alarm", &ItoCommandLine::alarm, true},
        {"-nsort", &ItoCommandLine::sort, false},
        {"-nload", &ItoCommandLine::upload, false},
    };

    // Switches that take a value advance i past it, so the loop never sees a value as a word of
    // its own.
    for (size_t i = 0; i < args.size(); ++i) {
        // Bound to the element at the current index, so it still names the switch after a value
        // switch has moved i on to its value.
        const std::string& word = args[i];
        const char* missing = nullptr;
        const bool handled = take_table_switch<ItoCommandLine>(args, i, c, kFlags, kValueSwitches, missing);
        // A value switch without its value is checked before handled, because take_table_switch
        // reports that case as handled too.
        if (missing) {
            *exit = fail_command_line(missing);
            return false;
        }
        if (handled) {
            // After the table has stored the value, -od loses its trailing quotes and -ds records
            // that it was given at all.
            if (word == "-od") c.output_dir = strip_trailing_quotes(c.output_dir);
            if (word == "-ds") c.data_source_given = true;
            continue;
        }
        bool ends = false;
        // take_ito_switch runs only when the shared words did not claim the word. Either one may
        // end the run through ends, with its status already in exit.
        if (take_common_word(program, args, i, c, exit, &ends) || take_ito_switch(args, i, c, exit, &ends)) {
            if (ends) return false;
        } else if (!take_file_or_refuse(program, word, c, exit)) {
            return false;
        }
    }
    return true;
}

// Options for the message compiler in template mode: template output on, and the .mdf and C header
// outputs off.
MessageCompileOptions ito_message_options(const ItoCommandLine& c) {
    MessageCompileOptions m;
    m.message_files = c.message_files;
    m.base_text = c.base_text;
    m.output_name = c.output_name;
    m.output_dir = c.output_dir;
    m.ovo_templates = true;
    m.template_name = c.template_name;
    m.group = c.group;
    m.upload = c.upload;
    m.description = c.description;
    m.mdf_wanted = false;
    m.c_header_wanted = false;
    return m;
}

ParameterCompileOptions ito_parameter_options(const ItoCommandLine& c) {
    ParameterCompileOptions p;
    p.parameter_files = c.parameter_files;
    p.output_name = c.output_name;
    p.output_dir = c.output_dir;
    // Merging into one output happens only when the -p list holds more than one file, which
    // take_list joins with commas, and -o named the output. One file, or no -o, gives one output
    // per file.
    p.merge = c.parameter_files.find(',') != std::string::npos && !c.output_name.empty();
    p.dsi_spec = c.spec;
    p.mwa_alarms = c.alarm;
    p.data_source_given = c.data_source_given;
    p.data_source = c.data_source;
    p.prefix = c.prefix;
    p.prefix_name = c.prefix_name;
    p.instances = c.instances;
    // A stored 0 means -r was not given, since the -r check never stores 0; it then becomes 12.
    p.records_per_hour = c.records_per_hour > 0 ? c.records_per_hour : kDefaultRecordsPerHour;
    p.sort = c.sort;
    p.dsi_class_name = c.class_name;
    p.dsi_class_id = c.class_id;
    return p;
}

}  // namespace

int qev_ito_run(const std::vector<std::string>& args) {
    // The names and usage function that begin_run installs and that the shared words use for -?
    // and -h.
    static const CliProgram kQevIto = {"qev_ito", "Corvane Definition Compiler for OVO", write_ito_usage};
    // No arguments at all ends the run here with the usage text and failure.
    if (!begin_run(kQevIto, args)) return kQevExitFailure;

    ItoCommandLine c;
    int exit = 0;
    // Any switch that ended the run leaves its status in exit.
    if (!read_ito_command_line(kQevIto, args, c, &exit)) return exit;
    // Checked after the whole line is read, so the order of -m and -p does not matter.
    if (c.message_files_given && c.parameter_files_given)
        return fail_command_line("Can't use -m and -p switch at the same time!");
    // Neither -spec nor -alarm means both outputs, so giving both is the same as giving neither.
    if (c.parameter_files_given && !c.spec && !c.alarm) c.spec = c.alarm = true;

    // Nothing the compilers write is kept unless the whole run succeeds.
    OutputFiles outputs;
    bool all_ok = true;
    bool ran = false;
    if (c.message_files_given) {
        // The compiler is called first and its result combined after, so all_ok stays false once
        // any compiler fails.
        all_ok = qe_create_c_message_files(ito_message_options(c)) && all_ok;
        ran = true;
    }
    if (c.parameter_files_given) {
        all_ok = qe_create_code_parameter_files(ito_parameter_options(c)) && all_ok;
        ran = true;
    }
    // ran stays false when no definition files were named, so a run with switches only is passed
    // to finish as a failed run.
    return report_verdict(outputs.finish(ran && all_ok));
}
