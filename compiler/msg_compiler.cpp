/*
 * Compiles message definition files into C headers and MDF files, Java classes, OVO templates and
 * RTF documents. File names come from a comma list, one name, or a scan of the current directory.
 * Each file is prescanned, then the prescan list is stably sorted and each file parsed. Generators
 * run per file, or once under the output name. All steps share the state from msg_state(), which
 * qe_create_c_message_files resets and fills before compile_message_files runs; once an error is
 * counted, no further output set is written.
 */
#include "msg_compiler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "drumvelle_common/str_util.h"
#include "msg_reader.h"
#include "platform/directory.h"
#include "platform/file_io.h"
#include "output_files.h"
#include "ovo_upload.h"
#include "ovo_writer.h"
#include "msg_state.h"
#include "msg_writers.h"
#include "qe_sub_info.h"
#include "qev_settings.h"
#include "report.h"

namespace {

std::string with_extension(const std::string& name) {
    // A name that already ends in either extension (any case) is kept; any other name gets
    // kMmfFileExt appended.
    if (str_ends_with_nocase(name, kMsgFileExt) || str_ends_with_nocase(name, kMmfFileExt)) return name;
    return name + kMmfFileExt;
}

void write_totals() {
    const MessageCompilerState& st = msg_state();
    // The wording follows each count: 1 error and 0 warnings gives "Finished with 1 error and 0
    // warnings."
    report_msg("Finished with " + std::to_string(st.errors) + (st.errors == 1 ? " error and " : " errors and ") +
                   std::to_string(st.warnings) + (st.warnings == 1 ? " warning." : " warnings."),
               kSevInfo, -1);
}

// Whether the current output set can be written: no errors counted so far
// (the reader has checked its symbols), and a Java class gets a name that is
// an identifier (javac wants the file named after the class, so the name
// cannot be mended).
bool output_set_usable(const std::string& source_name) {
    MessageCompilerState& st = msg_state();
    // These Java checks only report errors; the result comes from the error count afterwards, so
    // any problem found here makes the set unusable.
    if (st.java) {
        const std::string class_name = source_stem(source_name, false);
        if (const std::string problem = code_name_problem(class_name); !problem.empty())
            msg_error("Java class name '" + class_name + "' " + problem + "!", -1);
        // The package is checked only when one was given.
        if (const std::string problem = java_package_problem(st.java_package);
            !st.java_package.empty() && !problem.empty())
            msg_error("Java package '" + st.java_package + "' " + problem + "!", -1);
        if (st.list.Count() > kMaxJavaMessageConstants)
            msg_error("Java class " + class_name + " can not hold " + std::to_string(st.list.Count()) +
                          " message constants: at most " + std::to_string(kMaxJavaMessageConstants) + " are allowed!",
                      -1);
    }
    return st.errors == 0;
}

// Adds a written template file to the OVO server when no error was counted,
// uploading is on and the import tool is there; a failed upload is an error.
void upload_template(const std::string& base_name, const std::string& full_path) {
    MessageCompilerState& st = msg_state();
    // Skipped silently when errors were counted or uploading is off.
    if (st.errors > 0 || !st.upload) return;
    // A missing import tool is not an error; the written file stays.
    if (find_importpolicies().empty()) return;
    // The import tool reads the file by its final name.
    if (!publish_output(full_path)) {
        msg_error("Can not create file '" + full_path + "', reason: " + get_errno_text(), -1);
        st.run_ok = false;
        return;
    }
    report_msg("Adding template file '" + full_path + "' to OVO Server...", kSevInfo, -1);
    const std::string group = base_name + " - " + get_date_time(std::time(nullptr));
    std::string result;
    // A nonzero return leaves the reason in `result`, which is reported as an error and fails the
    // run.
    if (upload_template_file(result, full_path, group) == 0) {
        report_msg("Done adding template file '" + base_name + "' to OVO Server!", kSevInfo, -1);
        return;
    }
    msg_error(result, -1);
    st.run_ok = false;
}

// The generators of one output set (per file, or once for the output name).
// Nothing is written once an error was counted.
void run_list_generators(const std::string& source_name) {
    MessageCompilerState& st = msg_state();
    // On failure the list and symbols are cleared so the next output set starts empty.
    if (!output_set_usable(source_name)) {
        st.run_ok = false;
        st.list.Reset();
        st.symbols.clear();
        return;
    }
    // c_and_mdf is true only when no documentation, Java or OVO output was chosen.
    if (st.c_and_mdf) write_mdf_and_c_header(source_name);
    if (st.java) {
        write_java_message_class(source_name);
        // A Java set also writes the MDF and C header.
        write_mdf_and_c_header(source_name);
    }
    if (st.ovo_templates) {
        std::string base_name, full_path;
        write_ovo_templates(source_name, base_name, full_path);
        // Symbols are cleared once the templates are written, before the upload.
        st.symbols.clear();
        upload_template(base_name, full_path);
    }
}

void write_summary() {
    const MessageCompilerState& st = msg_state();
    report_msg("Summary information per " + st.subsystem_word + ":", kSevInfo, -1);
    std::string out = "\n ";
    // Names shorter than 9 characters get three spaces so the heading lines up with the columns.
    if (st.subsystem_word.size() < 9) out += "   ";
    out += str_upper(st.subsystem_word);
    out += "   INFORMATIONS      WARNINGS        ERRORS           TOTAL\n";
    out += " =========   ============   ===========   ===========     ===========\n";
    for (const qe_sub_info& e : sub_table()) {
        // Only subsystems whose file was seen get a row.
        if (!e.file_seen) continue;
        char row[160];
        std::snprintf(row, sizeof row, "     %5s    %11i   %11i   %11i     %11i\n", e.name.c_str(), e.info_count,
                      e.warning_count, e.error_count, e.info_count + e.warning_count + e.error_count);
        out += row;
    }
    out += "\n";
    std::cout << out;
    std::cout.flush();
}

// The RTF document of one message file, beside the other output files.
void write_event_doc(const std::string& message_file_name, const MessageSet& file_set) {
    const MessageCompilerState& st = msg_state();
    // output_dir ends in a separator, so the stem is simply appended.
    const std::string path = st.output_dir + source_stem(message_file_name, st.lower_case_names) + ".rtf";
    OutputStream out;
    // Nothing is written when the file cannot be opened.
    if (!open_output_file(out, path)) return;
    report_msg("Creating documentation file '" + path + "'", kSevInfo, -1);
    write_message_rtf(out, file_set, MessageRtfOptions{current_subsystem_name(), st.doc_numbers});
    close_output_file(out);
}

}  // namespace

void scan_directory(const std::string& directory, const std::function<void(const std::string&)>& callback,
                    const std::string& extension) {
    std::vector<std::string> entries;
    // When the listing fails, the callback is never called.
    if (platform::list_directory(normalize_path(directory), entries) != 0) return;
    std::vector<std::string> paths;
    for (const std::string& name : entries) {
        // The name must be longer than the extension, so a name that is only the extension is
        // skipped.
        if (name.size() <= extension.size() || !str_ends_with_nocase(name, extension)) continue;
        // Only regular files are definitions: a directory is none, and a
        // FIFO would block the run.
        const std::string path = directory + "/" + name;
        if (platform::is_regular_file(normalize_path(path))) paths.push_back(path);
    }
    // Callbacks run only after the whole listing was filtered.
    for (const std::string& path : paths) callback(path);
}

void compile_message_files(const std::string& message_files) {
    MessageCompilerState& st = msg_state();
    int count = 0;
    // A comma makes the argument a list; without one the whole string is a single name, untrimmed.
    if (message_files.find(',') != std::string::npos) {
        size_t start = 0;
        while (true) {
            const size_t comma = message_files.find(',', start);
            // Every name is trimmed, the last one too ("a, b" names b).
            std::string name = str_trimmed(comma == std::string::npos ? message_files.substr(start)
                                                                      : message_files.substr(start, comma - start));
            if (!name.empty()) {
                ++count;
                name = with_extension(name);
                // Prescanning happens only when some output is wanted, and stops at the first file
                // that fails the run.
                if (st.any_output()) {
                    prescan_message_file(name);
                    if (!st.run_ok) break;
                }
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // count counts non-empty names only, so "," or " , " gives 0 and fails the run.
        if (count == 0) {
            report_msg("File specification invalid!", kSevWarning, -1);
            st.run_ok = false;
            if (st.any_output()) write_totals();
            return;
        }
    } else if (!message_files.empty()) {
        ++count;
        if (st.any_output()) prescan_message_file(with_extension(message_files));
    } else {
        report_msg("Searching current directory for .mmf-files...", kSevInfo, -1);
        scan_directory(".", prescan_message_file, kMsgFileExt);
        // The second extension is searched only when the first found nothing; count is then the
        // number of prescanned files.
        if (prescan_list().empty()) scan_directory(".", prescan_message_file, kMmfFileExt);
        count = static_cast<int>(prescan_list().size());
    }
    if (!st.run_ok) {
        if (st.any_output()) write_totals();
        return;
    }
    // With no output wanted, nothing is parsed and no totals are written.
    if (!st.any_output()) return;
    // Reached with 0 mainly by a directory scan that found no file.
    if (count == 0) {
        msg_error("No .mmf-files found!", -1);
        st.run_ok = false;
        return;
    }

    std::vector<PrescanEntry> files = prescan_list();
    // A stable sort keeps the prescan order of entries that compare equal.
    std::stable_sort(files.begin(), files.end(),
                     [](const PrescanEntry& a, const PrescanEntry& b) { return compare_prescan_entries(a, b) < 0; });
    for (const PrescanEntry& entry : files) {
        if (!st.run_ok) break;
        const MessageSet file_set = parse_message_file(entry.file_name);
        if (!st.run_ok) break;
        // Per-file generators run only without an output name; with one, they run once after all
        // files.
        if (st.list_outputs() && st.output_name.empty()) {
            if (st.list.Count() == 0) {
                msg_warning("No messages found in file '" + entry.file_name + "'!", -1);
            } else {
                report_msg("Found " + std::to_string(st.list.Count()) + " messages in file '" + entry.file_name + "'!",
                           kSevInfo, -1);
                run_list_generators(entry.file_name);
            }
        }
        // Documentation is written per file whether or not an output name is set.
        if (st.documentation && st.run_ok) write_event_doc(entry.file_name, file_set);
    }
    if (!st.output_name.empty()) run_list_generators(st.output_name);
    write_totals();
    const QevSettings& s = qev_settings();
    // The summary needs success, at least one message read, and neither quiet nor silent.
    if (st.run_ok && st.messages_read > 0 && !s.quiet && !s.silent) write_summary();
}

bool qe_create_c_message_files(const MessageCompileOptions& o) {
    const std::string& output_name = o.output_name;
    const bool documentation = o.documentation;
    const bool java = o.java;
    const bool ovo_templates = o.ovo_templates;
    // State is reset before the options are copied in, so no earlier run's values remain.
    reset_msg_state();
    reset_reader_state();
    OutputFiles outputs;
    MessageCompilerState& st = msg_state();
    st.documentation = documentation;
    st.java = java;
    st.ovo_templates = ovo_templates;
    // Plain C header and MDF output is the default when no other kind is asked for.
    st.c_and_mdf = !documentation && !java && !ovo_templates;
    st.mdf_wanted = o.mdf_wanted;
    st.c_header_wanted = o.c_header_wanted;
    // Message numbers in documents apply only to documentation.
    st.doc_numbers = documentation && o.message_numbers;
    if (!o.java_package.empty()) st.java_package = o.java_package;
    if (!o.version_text.empty()) st.java_version = o.version_text;
    st.lower_case_names = o.lower_case_names;
    // Without an output name, group mode uses the application name, so all files form one output
    // set.
    if (!output_name.empty())
        st.output_name = normalize_path(output_name);
    else if (o.group)
        st.output_name = qev_settings().application_name;
    st.output_dir = normalize_path(o.output_dir);
    // The trailing separator lets later code build paths by appending a file name.
    add_trailing_backslash(st.output_dir);
    st.mdf_dir = normalize_path(o.mdf_dir);
    add_trailing_backslash(st.mdf_dir);
    st.run_ok = true;

    st.template_name = o.template_name;
    st.template_description = o.description;
    st.group = o.group;
    st.upload = o.upload;
    // When the base numbers cannot be loaded, false is returned before any file is read.
    if (!load_base_numbers(o.base_text)) return false;
    compile_message_files(o.message_files);
    // The subsystem table is cleared after the summary has used it.
    sub_table().clear();
    // Any counted error fails the run even if run_ok stayed true.
    if (st.errors > 0) st.run_ok = false;
    return outputs.finish(st.run_ok);
}
