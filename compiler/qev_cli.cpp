/*
 * Reads the qev command line, prints its usage and runs the message and parameter compilers.
 * qev_run fills the settings through begin_run, then sorts every word into a CommandLine: table
 * switches first, then the switches both compilers take, then qev's own, then bare definition
 * files. It derives the message options, checks which switches go together, and runs each compiler
 * that has files; both run even when the first fails, and OutputFiles::finish gives the verdict.
 * Every failure reports an error and returns kExitFailure; -h and -? end with 0.
 */
#include "qev_cli.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "drumvelle_common/str_util.h"
#include "msg_compiler.h"
#include "param_compiler.h"
#include "qev_settings.h"
#include "output_files.h"
#include "report.h"

namespace {

// The one failure code every path in this file returns.
constexpr int kExitFailure = kQevExitFailure;

void line(const std::string& text) { usage_line(text); }

void write_syntax_lines() {
    // Reads the program name from the settings, so it must run after begin_run has filled them.
    const QevSettings& s = qev_settings();
    const std::string p = s.program_name;
    const std::string m = kMmfFileExt;
    const std::string f = kParamFileExt;
    line("Usage: ");
    line("  " + p + " [-m] [file1[" + m + "][,file2[" + m + "]...]] [-b msgbases] [-o outfile] [-d [-nu]]");
    line("      [-od output_directory] [-mod mdf_dir] [-ec ext] [-eh ext] [-lf] [-s] [-q]");
    line("      [-c] [-mdf] [-java] [-yot] [-pack java_package] [-v version] OR");
    line("  " + p + " [-p] file1[" + f + "][,file2[" + f + "]...] [-o outfile] [-cf name] [-l] [-d[o]]");
    line("      [-od output_directory] [-v1] [-ec ext] [-eh ext] [lf] [-s] [-q]");
    line("      [-java] [-yot] [-pack java_package] [-v version]");
    line("      [-com] [-class class_name]");
    line("");
    line("This utility extracts information from the specified QEV Process Management");
    line("Files (" + f + ") files and QEV Message Management Files (" + m + ") files and generates");
    line("corresponding QEV-compliant C or JAVA code.");
    line("");
}

void write_option_list() {
    // The nullptr entry marks the line naming the base-number environment variable, whose name
    // comes from the settings at run time; the loop below writes it in that place.
    const char* const kLines[] = {
        "Options:",
        "  -b    Used in conjunction with the -m switch. Specifies the message base",
        "        numbers to be used when generating C code. Each subsystem must have",
        "        it's own unique message base. The message base numbers are specified",
        "        with the following syntax: <name1>:<base1>;<name2>:<base2>...",
        "        For example: DB:100000;COM:200000. This information can also be",
        nullptr,  // the environment variable line
        "",
        "  -c    Generate only C-code from MMF-files, no MDF-file will be generated.",
        "",
        "  -cf   Used in conjunction with the -p switch. Specifies the name of a",
        "        convenience function to be inserted into the created c files.",
        "        This function can be used to initiate the supplied parameters",
        "        during runtime.",
        "",
        "  -class Used in conjunction with the -p switch. Specifies the QEV class name",
        "        for the generated code.",
        "",
        "  -com  Used in conjunction with the -p switch. Specifies that the generated",
        "        code should be in QEV COM format.",
        "",
        "  -d    Generates documentation files in RTF format.",
        "",
        "  -do   Generates online documentation in RTF format (only applicable for",
        "        parameter definitions that will be included in a PATROL KM file).",
        "",
        "  -ec   Specifies the extension of generated C files. If not specified, the",
        "        extension '.c' is used.",
        "",
        "  -eh   Specifies the extension of generated C header files. If not specified,",
        "        the extension '.h' is used.",
        "",
        "  -hb   Used in conjunction with the -do switch. Specifies a help base",
        "        number used when generating on-line oriented RTF documentation for",
        "        parameters.",
        "",
        "  -ide  Format warnings and errors so that MS Visual Studio can parse them.",
        "",
        "  -java Used in conjunction with the -p and -m switches. Specifies that the",
        "        generated code should be in JAVA format.",
        "",
        "  -l    Used in conjunction with the -p switch. Changes QEV parameter definitions",
        "        into lowercase in the generated C code.",
        "",
        "  -lf   Makes generated files created with lower-case names.",
        "",
        "  -m    Reads one or more message files and generates QEV-compliant C code.",
        "        If no message file names are specified, all found message files in",
        "        the current directory are used as input. For each read message",
        "        file a corresponding MDF and .h file will be generated.",
        "",
        "  -mdf  Generates only MDF-file from MMF-files, no C/JAVA code will be generated.",
        "",
        "  -mod  Specifies the output directory where generated MDF files are to be",
        "        created. Overrides any value specified via the -od switch.",
        "",
        "  -nu   Includes the numerical values for messages in generated documentation.",
        "",
        "  -o    Specifies the name of output file to be created when generating code.",
        "",
        "  -od   Specifies the output directory where generated files are to be created.",
        "",
        "  -p    Reads one or more .pmf files and generates QEV-compliant C code.",
        "        One .c file and .h file is always generated, no matter how many",
        "        .pmf files are specified. If more than one parameter file",
        "        is specified, the -o and -cf arguments must be supplied!",
        "",
        "  -pack Used in conjunction with the -java switch. Specifies the JAVA package",
        "        that the generated Java code belongs to.",
        "",
        "  -q    Quiet mode. No messages will be displayed by this tool.",
        "",
        "  -s    Silent mode. Only error messages will be displayed by this tool.",
        "",
        "  -v    Used in conjunction with the -java switches. Specifies the ",
        "        version number of the generated file.",
        "",
        "  -v1   Used in conjunction with the -p switch. Makes the generated C-code",
        "        compliant with 1.0 version of QEV.",
        "",
        "  -yot  Used in conjunction with the -p and -m switches. Specifies that the",
        "        generated code should be in YOT compliant format.",
        "",
        "",
    };
    for (const char* text : kLines) {
        if (text)
            line(text);
        else
            line("        defined in the environment variable \"" + qev_settings().base_number_variable + "\".");
    }
}

// The command line as collected before the compilers run.
struct CommandLine : DefinitionFiles {
    // Set only by -m itself; message_files_given is also set by a bare message file name, and only
    // this flag makes qev_message_options want an MDF.
    bool message_files_by_m = false;
    std::string output_name;
    std::string output_dir;
    std::string mdf_dir;
    std::string base_text;
    std::string c_function;
    std::string java_package;
    std::string version_text;
    // Stays -1 until -hb gives a value from 1 to INT32_MAX, so any negative value means none was
    // given; qev_switches_agree requires one for -do.
    int32_t help_base = -1;
    bool java = false, yot = false, com = false, mdf_only = false, c_only = false, documentation = false;
    bool online_doc = false, old_format = false, lower_definitions = false, lower_files = false, numbers = false;
};

// Adds the dot when it is missing: "c" gives ".c", while ".cpp" is kept as it is.
std::string extension_of(const std::string& value) { return value.starts_with(".") ? value : "." + value; }

}  // namespace

void usage_line(const std::string& text) { std::cout << text << std::endl; }

// A failure of the command line: its message as an error, exit -1.
int fail_command_line(const std::string& text) {
    // Always returns kExitFailure, so callers can return it or store it in *exit directly.
    report_msg(text, kSevError, -1);
    return kExitFailure;
}

// The words after index i up to the next word that begins with "-", joined
// with ","; i is left on the last word taken.
std::string take_list(const std::vector<std::string>& args, size_t& i) {
    // Example: with words -m a b -q and i on -m, the list is "a,b" and i ends on b, so the
    // caller's ++i reaches -q. When the next word is a switch or absent, the list is empty and i
    // is unchanged.
    std::string list;
    while (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
        if (!list.empty()) list += ",";
        list += args[++i];
    }
    return list;
}

// The value of a switch: the next word unless there is none or it is a switch.
bool take_value(const std::vector<std::string>& args, size_t& i, std::string& value) {
    // A next word beginning with a dash counts as no value, so a value can never itself start with
    // "-".
    if (i + 1 >= args.size() || args[i + 1].starts_with("-")) return false;
    value = args[++i];
    return true;
}

bool take_definition_file(const std::string& word, DefinitionFiles& files) {
    // Matched by extension regardless of case. Each word is appended after a comma, so one bare
    // file added to an empty list gives ",a.mmf"; a later -p, or -m with a list, replaces what
    // bare words added.
    if (str_ends_with_nocase(word, kMmfFileExt)) {
        files.message_files += "," + word;
        files.message_files_given = true;
    } else if (str_ends_with_nocase(word, kParamFileExt)) {
        files.parameter_files += "," + word;
        files.parameter_files_given = true;
    } else {
        return false;
    }
    return true;
}

bool begin_run(const CliProgram& program, const std::vector<std::string>& args) {
    // The settings are filled before anything is reported or printed, because the usage reads the
    // program name and title from them. No words at all is an error followed by the full usage.
    QevSettings& s = qev_settings();
    s.program_name = program.name;
    s.program_title = program.title;
    read_width_variables();
    if (!args.empty()) return true;
    report_msg("No arguments provided!", kSevError, -1);
    program.usage(true);
    return false;
}

bool take_common_word(const CliProgram& program, const std::vector<std::string>& args, size_t& i,
                      DefinitionFiles& files, int* exit, bool* ends) {
    // *ends is cleared first, so it is true only after -p without files or after help.
    const std::string& word = args[i];
    QevSettings& s = qev_settings();
    *ends = false;
    if (word == "-ide") {
        set_ide_mode();
    } else if (word == "-m") {
        // -m with no list still marks message files as given and leaves message_files as it was,
        // possibly empty.
        files.message_files_given = true;
        const std::string list = take_list(args, i);
        if (!list.empty()) files.message_files = list;
    } else if (word == "-p") {
        const std::string list = take_list(args, i);
        // Unlike -m, -p needs at least one file after it.
        if (list.empty()) {
            *exit = fail_command_line("PMF file(s) must be specified when using -p!");
            *ends = true;
            return true;
        }
        files.parameter_files = list;
        files.parameter_files_given = true;
    } else if (word == "-?" || word == "-h") {
        // Help ends the run successfully: exit 0 with *ends set.
        program.usage(true);
        *exit = 0;
        *ends = true;
    } else if (word == "-q") {
        s.quiet = true;
    } else if (word == "-s") {
        s.silent = true;
    } else {
        // Not one of the shared words; *exit is left untouched for the caller's next try.
        return false;
    }
    return true;
}

bool take_file_or_refuse(const CliProgram& program, const std::string& word, DefinitionFiles& files, int* exit) {
    // A word that is neither a known switch nor a message or parameter file name ends the run,
    // after the option list without the banner.
    if (take_definition_file(word, files)) return true;
    report_msg("Unknown argument " + word, kSevError, -1);
    program.usage(false);
    *exit = kExitFailure;
    return false;
}

int report_verdict(bool ok) {
    if (ok) {
        report_msg("Task successfully completed!", kSevSuccess, -1);
        return 0;
    }
    report_msg("Could not complete task!", kSevFailure, -1);
    return kExitFailure;
}

// Drops every trailing quote but no leading one: dir" and dir"" both give dir.
std::string strip_trailing_quotes(std::string text) {
    while (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

void write_usage(bool banner) {
    // Without the banner only the option list is printed, as after an unknown argument.
    if (banner) {
        const QevSettings& s = qev_settings();
        line("");
        line(s.program_title + " Version " + s.version_text + ".");
        line("Part of the Corvane application-management framework.");
        line("Generates code and documents from message and parameter definitions.");
        line("");
        write_syntax_lines();
    }
    write_option_list();
}

namespace {

// qev's switches beyond the table and the ones both compilers take. False
// when the word is none of them; a switch that ends the run sets *exit and
// *ends.
bool take_qev_switch(const std::vector<std::string>& args, size_t& i, CommandLine& c, int* exit, bool* ends) {
    const std::string& word = args[i];
    QevSettings& s = qev_settings();
    *ends = false;
    if (word == "-com") {
        // -com also selects YOT objects, so -com alone sets both flags.
        c.com = true;
        c.yot = true;
    } else if (word == "-ec" || word == "-eh") {
        std::string value;
        if (!take_value(args, i, value)) {
            *exit = fail_command_line(word == "-ec"
                                          ? "The extension of generated C-files must be specified when using -ec!"
                                          : "The extension of generated C header files must be specified when "
                                            "using -eh!");
            *ends = true;
            return true;
        }
        (word == "-ec" ? s.c_source_ext : s.c_header_ext) = extension_of(value);
    } else if (word == "-drumvelle") {
        // Accepted for compatibility; no effect.
    } else if (word == "-hb") {
        std::string value;
        const char* error = nullptr;
        if (!take_value(args, i, value)) {
            error = "A help base number must be given when specifying -hb!";
        } else if (value.find_first_not_of("0123456789") != std::string::npos) {
            error = "A help base number must be numerical!";
        } else {
            // Values beyond the signed 32-bit range are refused like 0.
            const unsigned long long n = value.size() > 10 ? 0 : std::strtoull(value.c_str(), nullptr, 10);
            if (n == 0 || n > INT32_MAX)
                error = "The help base number must be > 0!";
            else
                c.help_base = static_cast<int32_t>(n);
        }
        // Each -hb error ends the run, yet the word still counts as handled.
        if (error) {
            *exit = fail_command_line(error);
            *ends = true;
        }
    } else {
        return false;
    }
    return true;
}

// Reads qev's command line into c. False when the run ends here, with *exit.
bool read_qev_command_line(const CliProgram& program, const std::vector<std::string>& args, CommandLine& c,
                           int* exit) {
    using ValueSwitch = ::ValueSwitch<CommandLine>;
    using FlagSwitch = ::FlagSwitch<CommandLine>;
    // -class and -o both write output_name, so whichever comes later wins.
    static const ValueSwitch kValueSwitches[] = {
        {"-class", &CommandLine::output_name, "The QEV class name must be specified when using -class!"},
        {"-pack", &CommandLine::java_package, "The Java package name must be specified when using -pack!"},
        {"-b", &CommandLine::base_text,
         "A string specifying the subsystem message base numbers must be given when specifying -b!"},
        {"-od", &CommandLine::output_dir, "An output directory must be specified when using -od!"},
        {"-mod", &CommandLine::mdf_dir, "An output directory must be specified when using -mod!"},
        {"-o", &CommandLine::output_name, "An outfile name must be specified when using -o!"},
        {"-cf", &CommandLine::c_function, "A function name must be specified when specifying -cf!"},
        {"-v", &CommandLine::version_text, "A version identifier must be given when specifying -v!"},
    };
    static const FlagSwitch kFlags[] = {
        {"-java", &CommandLine::java},     {"-yot", &CommandLine::yot},        {"-mdf", &CommandLine::mdf_only},
        {"-c", &CommandLine::c_only},      {"-lf", &CommandLine::lower_files}, {"-d", &CommandLine::documentation},
        {"-v1", &CommandLine::old_format}, {"-do", &CommandLine::online_doc},  {"-l", &CommandLine::lower_definitions},
        {"-nu", &CommandLine::numbers},
    };

    // The helpers may advance i when a switch takes its value or list, so the loop's ++i moves
    // past what they consumed.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const char* missing = nullptr;
        // When take_table_switch sets missing, the run ends with that message as the error.
        const bool handled = take_table_switch<CommandLine>(args, i, c, kFlags, kValueSwitches, missing);
        if (missing) {
            *exit = fail_command_line(missing);
            return false;
        }
        if (handled) {
            // -pack implies -java, and both directory values lose trailing quotes before any
            // compiler sees them.
            if (word == "-pack") c.java = true;
            if (word == "-od") c.output_dir = strip_trailing_quotes(c.output_dir);
            if (word == "-mod") c.mdf_dir = strip_trailing_quotes(c.mdf_dir);
            continue;
        }
        // Recorded before take_common_word consumes the list that follows -m.
        if (word == "-m") c.message_files_by_m = true;
        bool ends = false;
        // Shared words are tried before qev's own; a word neither takes must be a definition file,
        // or the run ends.
        if (take_common_word(program, args, i, c, exit, &ends) || take_qev_switch(args, i, c, exit, &ends)) {
            if (ends) return false;
        } else if (!take_file_or_refuse(program, word, c, exit)) {
            return false;
        }
    }
    return true;
}

// The switches that cannot go together end the run (*exit); the ones that
// have no effect in this run are warned about.
bool qev_switches_agree(const CommandLine& c, int* exit) {
    const char* error = nullptr;
    // The first failed check wins. Example: -do without -hb fails only when parameter files are
    // given and -d is absent.
    if (!c.message_files_given && !c.parameter_files_given) {
        error = "Missing -p or -m switch!";
    } else if (c.online_doc) {
        if (!c.parameter_files_given)
            error = "Can only generate online documentation for PMF files!";
        else if (c.documentation)
            error = "The -d switch can't be used together with the -do switch!";
        else if (c.help_base < 0)
            error = "A help base must be specified when generating online help!";
    }
    if (error) {
        *exit = fail_command_line(error);
        return false;
    }
    // These warnings only report; a version without Java, -nu without -d and -v1 without parameter
    // files all still run.
    if (!c.version_text.empty() && !c.java)
        report_msg("Version numbers are *only* used when generating JAVA files!", kSevWarning, -1);
    if (c.numbers && !c.documentation)
        report_msg("The -nu switch is only applicable when generating documentation for message files!", kSevWarning,
                   -1);
    if (c.old_format && !c.parameter_files_given)
        report_msg("The -v1 switch is only used to generate old format of parameter C-code!", kSevWarning, -1);
    return true;
}

// The message compiler's options; -m, -mdf and -c choose between the MDF
// and the C header.
MessageCompileOptions qev_message_options(CommandLine& c) {
    // Both outputs are wanted by default. Message files named without -m give only the C header.
    // -mdf gives only the MDF and turns Java off in c itself; -c is checked after it and wins, so
    // -mdf -c gives only the C header with Java still off.
    bool mdf_wanted = true;
    bool c_header_wanted = true;
    if (c.message_files_given) {
        mdf_wanted = c.message_files_by_m;
        if (c.mdf_only) {
            mdf_wanted = true;
            c_header_wanted = false;
            c.java = false;
        }
        if (c.c_only) {
            mdf_wanted = false;
            c_header_wanted = true;
        }
    }
    MessageCompileOptions m;
    m.message_files = c.message_files;
    m.base_text = c.base_text;
    m.output_name = c.output_name;
    m.output_dir = c.output_dir;
    m.mdf_dir = c.mdf_dir;
    m.documentation = c.documentation;
    m.message_numbers = c.numbers;
    m.java = c.java;
    m.java_package = c.java_package;
    m.version_text = c.version_text;
    m.lower_case_names = c.lower_files;
    m.mdf_wanted = mdf_wanted;
    m.c_header_wanted = c_header_wanted;
    return m;
}

// A plain copy of the parsed values; merge is decided by the caller.
ParameterCompileOptions qev_parameter_options(const CommandLine& c, bool merge) {
    ParameterCompileOptions p;
    p.parameter_files = c.parameter_files;
    p.output_name = c.output_name;
    p.output_dir = c.output_dir;
    p.documentation = c.documentation;
    p.java = c.java;
    p.java_package = c.java_package;
    p.version_text = c.version_text;
    p.lower_case_names = c.lower_files;
    p.c_function = c.c_function;
    p.online_documentation = c.online_doc;
    p.merge = merge;
    p.lower_case_definitions = c.lower_definitions;
    p.old_format = c.old_format;
    p.help_base = c.help_base;
    p.yot = c.yot;
    p.com = c.com;
    return p;
}

}  // namespace

int qev_run(const std::vector<std::string>& args) {
    // Built once, with write_usage as the usage callback that begin_run and the helpers call.
    static const CliProgram kQev = {"qev", "Corvane Definition Compiler", write_usage};
    if (!begin_run(kQev, args)) return kExitFailure;

    CommandLine c;
    int exit = 0;
    // exit holds 0 after -h or -? and kExitFailure after any error.
    if (!read_qev_command_line(kQev, args, c, &exit)) return exit;
    // Chosen before the checks: -mdf also turns -java off.
    const MessageCompileOptions message_options = qev_message_options(c);
    if (!qev_switches_agree(c, &exit)) return exit;

    // Nothing the compilers write is kept unless the whole run succeeds.
    OutputFiles outputs;
    bool all_ok = true;
    // all_ok stays false once set, yet the parameter compiler still runs after a failed message
    // compile.
    if (c.message_files_given) all_ok = qe_create_c_message_files(message_options) && all_ok;
    if (c.parameter_files_given) {
        // Merging needs any comma in the file list together with an output name from -o or -class.
        const bool merge = c.parameter_files.find(',') != std::string::npos && !c.output_name.empty();
        // A merge into one C file needs -cf unless only documents or Java are written. This return
        // comes after the message compiler has run and skips outputs.finish, so no verdict line is
        // printed.
        if (merge && c.c_function.empty() && !c.documentation && !c.online_doc && !c.java)
            return fail_command_line(
                "A name of the C convenience function must be specified when merging several .pmf-files into one "
                "C-file!");
        all_ok = qe_create_code_parameter_files(qev_parameter_options(c, merge)) && all_ok;
    }
    // The verdict follows what finish returns for all_ok, not all_ok itself.
    return report_verdict(outputs.finish(all_ok));
}
