/*
 * Drives one run of the parameter compiler. It splits the comma-separated list of parameter files,
 * reads each into one ParamRecords and hands the records to write_parameter_files, which checks
 * every name first and then writes each requested output. OutputRun bundles the options, the
 * shared ParamRunState and the normalized output directory, and its predicates derive which
 * outputs are wanted; C files are the default when nothing else is asked for. Each failure is
 * reported through state.diag, counted and clears state.ok, which stops the later steps.
 * qe_create_code_parameter_files prints the totals and returns what OutputFiles::finish makes of
 * state.ok.
 */
#include "param_compiler.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "drumvelle_common/str_util.h"
#include "dsi_writer.h"
#include "msg_reader.h"
#include "msg_state.h"
#include "output_files.h"
#include "param_reader.h"
#include "param_writers.h"
#include "qev_settings.h"
#include "report.h"

namespace {

// What one call of the output driver needs besides the records.
struct OutputRun {
    const ParameterCompileOptions& o;
    ParamRunState& state;
    std::string output_dir;  // ends with '/' or is empty

    // DSI class specifications and MWA alarms share one writer, write_dsi_files.
    bool dsi_output() const { return o.dsi_spec || o.mwa_alarms; }
    // C files come only when no documentation, Java, YOT or DSI output was asked for. Example:
    // -java alone writes no C files.
    bool c_output() const { return !o.documentation && !o.online_documentation && !o.java && !o.yot && !dsi_output(); }
    bool needs_parameters() const { return c_output() || o.java || o.yot || dsi_output(); }
    bool any_output() const { return needs_parameters() || o.documentation || o.online_documentation; }
};

// Creates a file; on failure reports "<what><path>', reason: ...", counts
// the error and fails the run.
bool create_file(OutputStream& out, const std::string& path, const char* what, ParamRunState& state) {
    // The path is normalized for opening but reported as given.
    if (open_output(out, normalize_path(path))) return true;
    // -1 is the line argument used for run-wide messages that belong to no source line.
    state.diag.error(std::string(what) + path + "', reason: " + get_errno_text(), -1);
    ++state.diag.errors;
    state.ok = false;
    return false;
}

// Closes a file; a write that failed (reported by the stream) counts as an
// error and fails the run.
bool close_file(OutputStream& out, ParamRunState& state) {
    if (out.close()) return true;
    ++state.diag.errors;
    state.ok = false;
    return false;
}

// An error about a parameter, named with its file and line when it has them.
void parameter_error(const ParamDef& p, const std::string& text, ParamRunState& state) {
    // Without a file or a positive line the error goes through diag; otherwise report_at names
    // both file and line.
    if (p.file.empty() || p.line < 1)
        state.diag.error(text, p.line);
    else
        report_at(text, kSevError, p.file, p.line);
    // state.ok is left to the caller, which clears it once after all parameters were checked so
    // that every problem is reported.
    ++state.diag.errors;
}

// A parameter must not be defined twice, whatever the output (each output
// names it once: a C member, a help id, a document section, a DSI metric);
// names that become names in generated code must be usable there.
// Otherwise nothing is written.
bool check_code_names(const std::vector<ParamDef>& params, OutputRun& run) {
    // Names that become code names in C or Java get the stricter code_name_problem check; the
    // other outputs only need identifiers.
    const bool code = run.c_output() || run.o.java;
    auto problem = [&](const std::string& name) {
        return code ? code_name_problem(name) : is_identifier(name) ? std::string() : "is not a valid identifier";
    };
    bool ok = true;
    std::set<std::string> seen;
    for (const ParamDef& p : params) {
        // Name validity matters only for outputs built from parameters; the duplicate test below
        // runs for every output.
        if (const std::string why = problem(p.name); run.needs_parameters() && !why.empty()) {
            parameter_error(p, "Parameter name '" + p.name + "' " + why + "!", run.state);
            ok = false;
        }
        // An empty class is allowed and not checked.
        if (const std::string why = problem(p.param_class);
            run.needs_parameters() && !p.param_class.empty() && !why.empty()) {
            parameter_error(p, "Parameter class '" + p.param_class + "' " + why + "!", run.state);
            ok = false;
        }
        // insert fails for a name already seen, so the second definition gets the error and the
        // first stays.
        if (!seen.insert(p.name).second) {
            parameter_error(p, "Parameter " + p.name + " is defined twice!", run.state);
            ok = false;
        }
    }
    if (!ok) run.state.ok = false;
    return ok;
}

// The names the C files define or use, each once: a parameter must not
// take the name of the convenience function, of a name generated for a
// class or of the runtime's names the files use.
bool c_names_acceptable(const std::vector<ParamDef>& params, const std::string& function_name, OutputRun& run) {
    // An unusable function name stops here, before any parameter is looked at.
    if (const std::string why = code_name_problem(function_name); !why.empty()) {
        run.state.diag.error("C function name '" + function_name + "' " + why + "!", -1);
        ++run.state.diag.errors;
        run.state.ok = false;
        return false;
    }
    // Maps each generated name to what it stands for, so that a clash can name both meanings.
    std::map<std::string, std::string> names;  // name -> what it stands for
    for (const char* runtime : {"malloc", "free", "main", "qe_prmdef_t", "qe_getprmid", "qe_init_dynprm",
                                "qe_remove_dynprm", "qe_quantity", "qe_numberof", "qe_meanvalue", "op_param_def_t",
                                "op_define_parameter", "op_quantity", "op_numberof", "op_meanvalue"})
        names.emplace(runtime, "a name of the runtime");
    // Fails when the function name equals a runtime name, but checking goes on so the parameters
    // are still reported.
    bool ok = names.emplace(function_name, "the convenience function").second;
    if (!ok) {
        run.state.diag.error("C function name '" + function_name + "' is a name of the runtime!", -1);
        ++run.state.diag.errors;
    }
    auto define = [&](const ParamDef& p, const std::string& name, const std::string& what) {
        const auto [it, fresh] = names.emplace(name, what);
        // The same name with the same meaning is accepted. Example: two parameters of class K both
        // define K_end_mark_id as "class K" without a clash.
        if (fresh || it->second == what) return;
        parameter_error(p, "The name " + name + " of " + what + " is also " + it->second + "!", run.state);
        ok = false;
    };
    for (const ParamDef& p : params) {
        // -l lowers only the parameter's own C name; the class and the _id name keep the name as
        // given.
        const std::string id = run.o.lower_case_definitions ? str_lower(p.name) : p.name;
        const std::string what = "parameter " + p.name;
        // -l makes the name lower case: INT becomes int.
        if (const std::string why = code_name_problem(id); id != p.name && !why.empty()) {
            parameter_error(p, "Parameter name '" + id + "' " + why + "!", run.state);
            ok = false;
        }
        if (p.param_class.empty()) {
            define(p, id, what);
            continue;
        }
        const std::string& k = p.param_class;
        // Example: parameter Load in class Cpu with -l gives load_tpl and Cpu_Load_id, and the
        // class adds Cpu_end_mark_id, Cpu_array_id_t, Cpu_dynprminit and Cpu_dynprmrelease.
        define(p, id + "_tpl", what);
        define(p, k + "_" + p.name + "_id", what);
        for (const char* suffix : {"_end_mark_id", "_array_id_t", "_dynprminit", "_dynprmrelease"})
            define(p, k + suffix, "class " + k);
    }
    if (!ok) run.state.ok = false;
    return ok;
}

// The DSI class specifications and MeasureWare alarm files, one set per
// instance when instances were asked for.
void write_dsi_files(ParamRecords& records, OutputRun& run, const std::string& stem, const std::string& date_time) {
    const ParameterCompileOptions& o = run.o;
    const QevSettings& s = qev_settings();
    // A FACILITY read from the file wins over the one kept in the run state.
    const std::string facility = records.facility.empty() ? run.state.facility : records.facility;
    const std::string class_name = o.dsi_class_name.empty() ? facility : o.dsi_class_name;
    // A negative base means there is neither a -class_id value nor a facility number.
    const int64_t base = o.dsi_class_id >= 0 ? o.dsi_class_id : run.state.dsi_class_number;
    // Only the DSI specification needs a class; alarms alone go on. The FACILITY line counts only
    // when -class_name was not given.
    if (o.dsi_spec && ((o.dsi_class_name.empty() && !run.state.facility_line_seen) || class_name.empty() || base < 0)) {
        run.state.diag.error(
            "The OpenView DSI integration requires that the FACILITY tag is defined or that the -class_name and "
            "-class_id switches are used!",
            -1);
        ++run.state.diag.errors;
        run.state.ok = false;
        return;
    }
    std::vector<ParamDef>& params = records.parameters;
    // Alarm files are written only when some parameter uses a range; otherwise -mwa alone writes
    // nothing.
    const bool alarms = o.mwa_alarms && any_range_used(params);
    // Without instances one pass runs with instance 0 and no suffix. Example: 2 instances with
    // stem cpu and class Cpu give modules cpu_1 and cpu_2, classes Cpu_1 and Cpu_2 and class
    // numbers base+1 and base+2.
    const int32_t passes = o.instances > 0 ? o.instances : 1;
    for (int32_t pass_no = 1; pass_no <= passes; ++pass_no) {
        DsiPass pass;
        pass.instance = o.instances > 0 ? pass_no : 0;
        const std::string suffix = pass.instance > 0 ? "_" + std::to_string(pass.instance) : "";
        pass.module = stem + suffix;
        pass.facility_text = facility;
        pass.class_name = class_name + suffix;
        pass.base_number = base;
        pass.class_number = base + pass.instance;
        pass.data_source = o.data_source_given ? o.data_source : s.data_source_placeholder;
        pass.records_per_hour = o.records_per_hour;
        pass.prefix = o.prefix;
        pass.prefix_name = o.prefix_name;
        pass.title = s.program_title;
        pass.version = s.version_text;
        pass.date_time = date_time;

        OutputStream spec, alarm;
        if (o.dsi_spec) {
            const std::string path = run.output_dir + pass.module + s.dsi_spec_ext;
            // create_file has already reported the error and failed the run; later passes are not
            // written.
            if (!create_file(spec, path, "Can not create file '", run.state)) return;
            report_msg("Creating DSI class specification file '" + path + "'", kSevInfo, -1);
            write_dsi_spec_head(spec, pass);
        }
        if (alarms) {
            // The data source is cut after its last separator, so the file
            // lands in the output directory.
            const std::string source = source_base_part(normalize_path(o.data_source));
            const std::string path =
                run.output_dir + (o.data_source_given ? source + "_" : std::string()) + pass.module + s.mwa_alarm_ext;
            if (!create_file(alarm, path, "Can not create file '", run.state)) return;
            report_msg("Creating MWA alarm definition file '" + path + "'", kSevInfo, -1);
            write_mwa_head(alarm, pass);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            std::string metric;
            // A metric name that cannot be made unique stops the whole run, leaving the later
            // passes unwritten.
            if (!dsi_metric_name(params, i, pass, metric)) {
                run.state.diag.error("No unique DSI metric name can be formed for parameter " + params[i].name + "!",
                                     params[i].line);
                ++run.state.diag.errors;
                run.state.ok = false;
                return;
            }
            // Metric ids count from the base class number by position and are the same in every
            // pass; only the class number changes per instance.
            if (o.dsi_spec) write_dsi_metric(spec, params[i], metric, base + static_cast<int64_t>(i), pass.instance);
            // A failed alarm write is handled as an internal error: the open files are closed, the
            // outputs discarded and the process exits.
            if (alarms && !write_mwa_alarm(alarm, params[i], pass.data_source, pass.class_name, metric)) {
                spec.close();
                alarm.close();
                discard_outputs();
                std::cerr << "write_mwa_alarm: Internal program error! " << std::endl;
                std::exit(-1);
            }
        }
        if (o.dsi_spec) write_dsi_spec_tail(spec, pass);
        if (alarms) write_mwa_tail(alarm, pass);
        // Both files are closed before either result is looked at, so a failed spec close does not
        // leave the alarm file open.
        const bool spec_written = close_file(spec, run.state);
        if (!close_file(alarm, run.state) || !spec_written) return;
    }
}

// Checked before anything is written: the Java class has no type for a
// mean, and its name is the stem.
bool java_class_acceptable(const std::string& stem, const std::vector<ParamDef>& params, OutputRun& run) {
    bool ok = true;
    if (const std::string why = code_name_problem(stem); !why.empty()) {
        run.state.diag.error("Java class name '" + stem + "' " + why + "!", -1);
        ok = false;
    }
    const std::string& package = run.o.java_package;
    if (const std::string why = java_package_problem(package); !package.empty() && !why.empty()) {
        run.state.diag.error("Java package '" + package + "' " + why + "!", -1);
        ok = false;
    }
    // Compared as size_t so that a large parameter count cannot wrap.
    if (params.size() > static_cast<size_t>(kMaxJavaParameters)) {
        run.state.diag.error("Java class " + stem + " can not hold " + std::to_string(params.size()) +
                                 " parameters: at most " + std::to_string(kMaxJavaParameters) + " are allowed!",
                             -1);
        ok = false;
    }
    for (const ParamDef& p : params) {
        // Only QUANTITY and NUMBER have a Java form; every other type is refused.
        if (p.type != kParQuantity && p.type != kParNumber) {
            run.state.diag.error("Parameter " + p.name + " of TYPE MEAN can not be written as Java code!", p.line);
            ok = false;
        }
    }
    // All Java problems together count as a single error.
    if (!ok) {
        ++run.state.diag.errors;
        run.state.ok = false;
    }
    return ok;
}

// The help-id map is a C header: its names must be identifiers, each
// defined once.
bool help_ids_acceptable(const std::vector<ParamDef>& params, OutputRun& run) {
    bool ok = true;
    std::set<std::string> defined;
    for (const ParamDef& p : params)
        for (const auto& [id, number] : help_ids(p)) {
            if (!is_identifier(id)) {
                parameter_error(p, "Help id " + id + " is not a valid identifier!", run.state);
                ok = false;
            } else if (!defined.insert(id).second) {
                parameter_error(p, "Help id " + id + " is defined twice!", run.state);
                ok = false;
            }
        }
    if (!ok) run.state.ok = false;
    return ok;
}

// The names every output of one parameter run is written under.
struct ParamOutputNames {
    std::string stem;       // as given: the Java class and DSI names
    std::string file_stem;  // lower case with -lf
    std::string date_time;  // stamped into the headers
};

// Creates one output file, announces it and hands it to write. False when
// it cannot be created.
template <typename Write>
bool write_output(OutputRun& run, const std::string& path, const char* create_error, const std::string& announce,
                  Write&& write) {
    OutputStream out;
    // On a create failure write is never called.
    if (!create_file(out, path, create_error, run.state)) return false;
    report_msg(announce + path + "'", kSevInfo, -1);
    // The result depends only on creation and close. A writer that finds errors of its own must
    // mark the run itself, as write_proc_doc_file does.
    write(out);
    return close_file(out, run.state);
}

std::string c_function_name(const ParameterCompileOptions& o, const ParamOutputNames& n) {
    // Example: stem cpu gives cpu_prmdef when -c_function was not given.
    return o.c_function.empty() ? identifier_part(n.stem) + "_prmdef" : o.c_function;
}

bool write_c_files(const std::vector<ParamDef>& params, OutputRun& run, const ParamOutputNames& n) {
    const ParameterCompileOptions& o = run.o;
    const QevSettings& s = qev_settings();
    ParamCOptions c;
    c.file_stem = n.file_stem;
    c.c_ext = s.c_source_ext;
    c.h_ext = s.c_header_ext;
    c.function_name = c_function_name(o, n);
    c.lower_identifiers = o.lower_case_definitions;
    c.old_format = o.old_format;
    c.title = s.program_title;
    c.version = s.version_text;
    c.date_time = n.date_time;
    // The header is created only after the source file was written and closed without error.
    return write_output(run, run.output_dir + n.file_stem + c.c_ext, "Can not create file '",
                        "Creating parameter file '",
                        [&](std::ostream& out) { write_param_c_source(out, params, c); }) &&
           write_output(run, run.output_dir + n.file_stem + c.h_ext, "Can not create file '",
                        "Creating parameter file '",
                        [&](std::ostream& out) { write_param_c_header(out, params, c); });
}

bool write_atf_file(const std::vector<ParamDef>& params, OutputRun& run, const ParamOutputNames& n) {
    const QevSettings& s = qev_settings();
    ParamAtfOptions a{n.file_stem + kAtfFileExt, s.program_name, s.version_text, n.date_time};
    return write_output(run, run.output_dir + a.file_name, "Can not create ATF file '",
                        "Creating ATF parameter file '", [&](std::ostream& out) { write_param_atf(out, params, a); });
}

bool write_java_file(const std::vector<ParamDef>& params, OutputRun& run, const ParamOutputNames& n) {
    const ParameterCompileOptions& o = run.o;
    const QevSettings& s = qev_settings();
    ParamJavaOptions j;
    j.class_name = n.stem;
    j.package = o.java_package;
    // The version text given on the command line, apart from the compiler's own version below.
    j.version = o.version_text;
    j.yot = o.yot;
    j.program_name = s.program_name;
    j.program_version = s.version_text;
    j.date_time = n.date_time;
    j.description_width = s.java_descr_width;
    // Named after its class (javac wants that), -lf or not.
    return write_output(run, run.output_dir + n.stem + s.java_ext, "Can not create file '",
                        o.yot ? "Creating YOT java parameter file '" : "Creating parameter java file '",
                        [&](std::ostream& out) { write_param_java(out, params, j); });
}

// The online documentation and the C header that maps its help ids.
bool write_online_doc_files(const ParamRecords& records, OutputRun& run, const ParamOutputNames& n) {
    const QevSettings& s = qev_settings();
    // Without an output name the file gets the _hlp suffix, e.g. cpu_hlp.rtf; with one it is the
    // stem plus .rtf.
    const std::string path = run.output_dir + n.file_stem + (run.o.output_name.empty() ? "_hlp.rtf" : ".rtf");
    if (!write_output(run, path, "Can not open online documentation file '", "Creating online documentation file '",
                      [&](std::ostream& out) { write_online_doc(out, records.parameters, records.facility); }))
        return false;
    // The map header is written only after the document succeeded. Its warnings go to diag and are
    // counted there.
    HelpMapOptions m{n.file_stem + ".hh", s.program_title, s.version_text, n.date_time};
    return write_output(run, run.output_dir + m.file_name, "Can not create online map definitions file '",
                        "Creating online definitions map file '", [&](std::ostream& out) {
                            write_help_map(out, records.parameters, m,
                                           [&](const std::string& text) { run.state.diag.warning(text, -1); });
                        });
}

bool write_param_doc_file(const std::vector<ParamDef>& params, OutputRun& run, const ParamOutputNames& n) {
    // With an output name nothing is added to the file stem.
    const std::string path = run.output_dir + n.file_stem + (run.o.output_name.empty() ? "_par.rtf" : "");
    return write_output(run, path, "Can not open parameter documentation file '",
                        "Creating parameter documentation file '",
                        [&](std::ostream& out) { write_param_doc(out, params); });
}

// The process description; its list errors fail the run.
void write_proc_doc_file(const ParamRecords& records, OutputRun& run, const ParamOutputNames& n) {
    write_output(run, run.output_dir + n.file_stem + "_proc.rtf", "Can not open process description file '",
                 "Creating process description file '", [&](std::ostream& out) {
                     int list_errors = 0;
                     write_proc_doc(out, records.proc, list_errors);
                     // List errors are added to the error count even though the file itself was
                     // written.
                     run.state.diag.errors += list_errors;
                     if (list_errors > 0) run.state.ok = false;
                 });
}

void write_parameter_files(ParamRecords& records, OutputRun& run, const std::string& file_name) {
    const ParameterCompileOptions& o = run.o;
    std::vector<ParamDef>& params = records.parameters;
    // stable_sort keeps equal names in file order, so a duplicate is still reported at its second
    // definition.
    if (o.sort) std::stable_sort(params.begin(), params.end(), par_name_less);
    ParamOutputNames names;
    names.stem = source_stem(o.output_name.empty() ? file_name : o.output_name, false);
    names.file_stem = o.lower_case_names ? str_lower(names.stem) : names.stem;

    // All checks run before the time stamp is taken and before any file is created, so a name
    // problem leaves no files of this set.
    if (!check_code_names(params, run)) return;
    if (run.c_output() && !c_names_acceptable(params, c_function_name(o, names), run)) return;
    if (o.java && !java_class_acceptable(names.stem, params, run)) return;
    if (o.online_documentation && !help_ids_acceptable(params, run)) return;
    // One stamp is taken for all headers of this set of files.
    names.date_time = get_date_time(std::time(nullptr));
    if (run.c_output() && !write_c_files(params, run, names)) return;
    if (o.yot && !write_atf_file(params, run, names)) return;
    if (o.java && !write_java_file(params, run, names)) return;
    if (o.online_documentation && !write_online_doc_files(records, run, names)) return;
    // An empty parameter list gets no parameter document; the process description may still
    // follow.
    if (o.documentation && !params.empty() && !write_param_doc_file(params, run, names)) return;
    // Returns no status; its failures show only in state.ok, and the process description below is
    // written regardless.
    if (run.dsi_output()) write_dsi_files(records, run, names.stem, names.date_time);
    // proc_taken marks that the records hold a process description that has not been written yet.
    if (o.documentation && records.proc_taken) write_proc_doc_file(records, run, names);
}

std::string with_pmf_extension(const std::string& name) {
    // A name that already ends in the extension, in any case, is kept as it is.
    return str_ends_with_nocase(name, kParamFileExt) ? name : name + kParamFileExt;
}

// Reads one file; false when the file gives no output (warned) or failed.
bool read_one(const std::string& raw_name, ParamRecords& records, OutputRun& run, std::string& name) {
    name = with_pmf_extension(raw_name);
    // Reads into the records passed in, so with -merge the parameters of several files gather in
    // one set.
    read_pmf_file(name, run.state, records);
    if (!run.state.ok) return false;
    // Outputs built from parameters need at least one; a documentation-only run accepts commands
    // or a process description instead.
    if (run.needs_parameters() && records.parameters.empty()) {
        run.state.diag.warning("No parameters found in " + name, -1);
        return false;
    }
    if (records.commands.empty() && records.parameters.empty() && records.proc.empty()) {
        run.state.diag.warning("No parameters, commands or process description information found in " + name, -1);
        return false;
    }
    return true;
}

void compile_parameter_files(const std::string& list, OutputRun& run) {
    ParamRecords records;
    const bool merge = run.o.merge;
    // A list without a comma is one name, used untrimmed. An empty list writes nothing and is not
    // an error.
    if (list.find(',') == std::string::npos) {
        if (list.empty()) return;
        std::string name;
        if (read_one(list, records, run, name) && run.any_output()) write_parameter_files(records, run, name);
        return;
    }
    int counted = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const bool last = comma == std::string::npos;
        // Every name is trimmed, the last one too.
        const std::string raw = str_trimmed(last ? list.substr(start) : list.substr(start, comma - start));
        if (!raw.empty()) {
            std::string name;
            const bool usable = read_one(raw, records, run, name);
            // A read error ends the whole list.
            if (!run.state.ok) break;
            if (usable) {
                ++counted;
                // Without -merge each file is written on its own. With it, only the last name
                // writes, and the output is named after it. Example: "a,b" merged writes the
                // parameters of both under b.
                if (run.any_output() && (last || !merge)) {
                    write_parameter_files(records, run, name);
                    if (!run.state.ok) break;
                    // Only the parameters and the process flag are reset; commands and the process
                    // text stay in the records.
                    records.parameters.clear();
                    records.proc_taken = false;
                }
            }
        }
        if (last) break;
        start = comma + 1;
    }
    // This is also reached when every name was empty or gave no output, for example the list ",".
    if (counted == 0) {
        run.state.ok = false;
        ++run.state.diag.errors;
        run.state.diag.error("PMF file specification invalid", -1);
    }
}

}  // namespace

bool qe_create_code_parameter_files(const ParameterCompileOptions& options) {
    ParamRunState state;
    state.help_base = options.help_base;
    state.application_name = qev_settings().application_name;
    state.dsi_mode = options.dsi_spec || options.mwa_alarms;
    state.class_name_on_command_line = !options.dsi_class_name.empty();
    state.class_id_on_command_line = options.dsi_class_id >= 0;
    // Sets the module-wide limits of the parameter reader before any file is read; DSI mode
    // shortens names and titles.
    param_set_mode(state.dsi_mode ? kParamModeDsi : kParamModeNormal);
    OutputFiles outputs;
    OutputRun run{options, state, normalize_path(options.output_dir)};
    // An empty directory stays empty, so file names are used without a directory part.
    if (!run.output_dir.empty()) add_trailing_backslash(run.output_dir);
    compile_parameter_files(options.parameter_files, run);
    const int e = state.diag.errors, w = state.diag.warnings;
    report_msg("Finished with " + std::to_string(e) + (e == 1 ? " error and " : " errors and ") + std::to_string(w) +
                   (w == 1 ? " warning." : " warnings."),
               kSevInfo, -1);
    return outputs.finish(state.ok);
}
