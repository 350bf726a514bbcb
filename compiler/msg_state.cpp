/*
 * Holds the compiler's single program-wide state and the helpers around it. Error and warning
 * reports go through counters, names are derived from source paths, and output files are opened
 * and closed so that any failure clears the run-ok flag. The reader's event list is turned into a
 * MessageSet for the writers.
 */
#include "msg_state.h"

#include <cctype>
#include <cerrno>
#include <ctime>

#include "drumvelle_common/str_util.h"
#include "msg_reader.h"
#include "msg_writers.h"
#include "output_files.h"
#include "qev_settings.h"
#include "report.h"

// Built on first call; every caller shares this one object until reset_msg_state sets it back.
MessageCompilerState& msg_state() {
    static MessageCompilerState state;
    return state;
}

void reset_msg_state() {
    MessageCompilerState& st = msg_state();
    st.run_ok = true;
    st.errors = st.warnings = st.messages_read = 0;
    st.c_and_mdf = false;
    st.mdf_wanted = st.c_header_wanted = true;
    st.documentation = st.doc_numbers = st.java = false;
    st.java_package.clear();
    st.java_version.clear();
    st.lower_case_names = false;
    st.ovo_templates = false;
    st.template_name.clear();
    st.template_description.clear();
    st.group = st.upload = false;
    st.output_name.clear();
    st.output_dir.clear();
    st.mdf_dir.clear();
    st.subsystem_word = "subsystem";
    // Emptying the list keeps a previous run's records out of collect_messages.
    st.list.Reset();
    st.symbols.clear();
    st.numbers.clear();
}

void msg_error(const std::string& text, int line) {
    report_msg(text, kSevError, line);
    ++msg_state().errors;
}

void msg_warning(const std::string& text, int line) {
    report_msg(text, kSevWarning, line);
    ++msg_state().warnings;
}

std::string source_base_part(const std::string& name) {
    // The groups are tried in order and the first one found wins: "d:[dir]a.mmf" gives "a.mmf",
    // because "]" is checked before ":".
    for (const char* seps : {"]", ">", "/\\", ":"}) {
        const size_t pos = name.find_last_of(seps);
        if (pos != std::string::npos) return name.substr(pos + 1);
    }
    return name;
}

std::string source_stem(const std::string& name, bool lower_case) {
    std::string stem = source_base_part(name);
    // With no dot, npos keeps the whole part; "a.b.mmf" gives "a".
    stem = stem.substr(0, stem.find('.'));
    return lower_case ? str_lower(stem) : stem;
}

bool open_output_file(OutputStream& out, const std::string& path) {
    if (open_output(out, normalize_path(path))) return true;
    const std::string reason = get_errno_text();
    msg_error("Can not create file '" + path + "', reason: " + reason, -1);
    msg_state().run_ok = false;
    return false;
}

bool close_output_file(OutputStream& out) {
    if (out.close()) return true;
    // The stream's close already reported the failure, so the error is only counted here.
    ++msg_state().errors;
    msg_state().run_ok = false;
    return false;
}

MessageSet collect_messages() {
    MessageCompilerState& st = msg_state();
    MessageSet set;
    set.subsystem = st.list.GetName().CStr();
    // Walks the list's own cursor, so its current position ends past the last record.
    for (st.list.First(); st.list.IsValid(); st.list.Next()) set.messages.push_back(st.list.Current());
    return set;
}

GeneratedBy generated_by() {
    const QevSettings& s = qev_settings();
    return GeneratedBy{s.program_name, s.version_text, get_date_time(std::time(nullptr))};
}
