// DSI logfile sets (see dsi_logfile_set.h).
#include "dsi/dsi_logfile_set.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "drumvelle_common/file_util.h"
#include "drumvelle_common/text_file_reader.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "qe_api.h"

namespace {

// The error_code overload never throws; a missing file or a failed removal is ignored.
void remove_if_exists(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

// Callback for oal_find_files: counter must point to an int, raised once per file found.
void count_file(const char*, void* counter) { ++*static_cast<int*>(counter); }

using FileHolder = std::unique_ptr<FILE, int (*)(FILE*)>;

// Writes all of `text` to `out` and closes it, each step checked. 0, or the
// errno of the first step that failed; the file is closed either way.
int write_and_close(FileHolder out, const std::string& text) {
    int error = 0;
    // Keeps the errno of whichever of fwrite or fflush failed first.
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0) error = errno;
    // release() hands the FILE to fclose so the holder does not close it a second time; a close
    // error is reported only when writing succeeded.
    if (std::fclose(out.release()) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

// With base_path "/logs/s", an empty set_name, class "A" and suffix "_metric.txt" this gives
// "/logs/s_A_metric.txt"; with a set_name the class is left out and it gives "/logs/s_metric.txt".
std::string CDsiLogfileSet::FileName(const std::string& cls, const char* suffix) const {
    return base_path + (set_name.empty() ? "_" + cls : std::string()) + suffix;
}

std::string CDsiLogfileSet::SpecFile(const std::string& cls, bool short_spec) const {
    // The full specification of class CORVANE, compared without case, is the configured template
    // itself, not a derived file.
    if (!short_spec && strcasecmp(cls.c_str(), "CORVANE") == 0) return settings_->spec_file;
    return FileName(cls, short_spec ? "_short.spec" : "_full.spec");
}

// Only a positive answer is cached; while the root is missing, every call checks the disk again
// and logs.
bool CDsiLogfileSet::RootExists() {
    if (root_exists_) return true;
    if (platform::path_exists(base_path)) {
        root_exists_ = true;
        qe_log(dsi_trace::sdlcomp, 0, "DSI root file (%s) already exists", base_path.c_str());
    } else {
        qe_log(dsi_trace::sdlcomp, 0, "DSI root file (%s) does not exists", base_path.c_str());
    }
    return root_exists_;
}

bool CDsiLogfileSet::HasClassFile(const std::string& cls) const {
    // A class counts as part of the set when the file base_path + "." + class exists.
    const std::string file = base_path + "." + cls;
    if (platform::path_exists(file)) {
        qe_log(dsi_trace::sdlcomp, 0, "DSI class (%s) is already added into logfile set (%s) - file (%s) exists",
               cls.c_str(), base_path.c_str(), file.c_str());
        return true;
    }
    qe_log(dsi_trace::sdlcomp, 0, "DSI class (%s) is not found in logfile set (%s) - file (%s) does not exists",
           cls.c_str(), base_path.c_str(), file.c_str());
    return false;
}

// The in-memory list is checked first; a class found on disk is added to it so the disk is not
// checked again.
bool CDsiLogfileSet::KnowsClass(const std::string& cls) {
    for (const std::string& c : classes_)
        if (c == cls) return true;
    if (!HasClassFile(cls)) return false;
    classes_.push_back(cls);
    return true;
}

// The first call derives the number from the disk; every later call just adds one.
int CDsiLogfileSet::NextClassNumber() {
    if (scanned_) return ++next_class_;
    scanned_ = true;
    const std::string& dir = settings_->logfile_dir;
    std::string rel = base_path;
    // Cuts the directory and one following slash from base_path; when base_path is not under the
    // directory it stays whole.
    if (!dir.empty() && rel.compare(0, dir.size(), dir) == 0) {
        rel.erase(0, dir.size());
        if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    }
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        // Without a usable directory numbering starts at 101.
        next_class_ = 101;
        return next_class_;
    }
    int found = 0;
    oal_find_files(dir.c_str(), (rel + ".*").c_str(), count_file, &found);
    // Ten numbers per class file already in the set: three files matching rel + ".*" give 131, and
    // the next call gives 132.
    next_class_ = 100 + 10 * found + 1;
    return next_class_;
}

// An existing specification file is never overwritten: it is reported as kSpecExists and used as
// it is.
int CDsiLogfileSet::WriteSpecFile(const std::string& path, const std::string& cls, bool short_spec) {
    if (platform::path_exists(path)) {
        qe_log(dsi_trace::spec_file, 0, "DSI specification file (%s) already exists!", path.c_str());
        return kSpecExists;
    }
    int open_error = 0;
    FileHolder in(platform::fopen_regular_for_reading(settings_->spec_file, &open_error),
                                             &std::fclose);
    if (!in) {
        // The open error is stored negated, unlike the errno values stored on the other paths.
        error_number = -open_error;
        failed_path = settings_->spec_file;
        return kSpecNoTemplate;
    }
    std::string text;
    char line[512 + 2];
    // The buffer takes 512 characters plus newline and terminator; a longer line stops the copy,
    // and the text copied so far is still written. A last line without a newline is accepted at
    // end of file.
    while (std::fgets(line, sizeof line, in.get()) != nullptr) {
        size_t n = std::strlen(line);
        bool complete = n > 0 && line[n - 1] == '\n';
        if (!complete && !std::feof(in.get())) break;  // longer than a template line may be
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (n == 0) continue;
        std::string l(line);
        // A short specification ends at the first METRICS line, which is replaced by the three
        // fixed lines that follow it.
        if (short_spec && l.rfind("METRICS", 0) == 0) {
            text += "METRICS\nPRM_NAME;\nPRM_VALUE;\n";
            break;
        }
        // Each CLASS line calls NextClassNumber, so two CLASS lines in one template get two
        // consecutive numbers.
        if (l.rfind("CLASS", 0) == 0) l = "CLASS " + cls + " = " + std::to_string(NextClassNumber());
        text += l + "\n";
    }
    qe_log(dsi_trace::spec_file, 0, "Successfully copied the contents of DSI spec file (%s)",
           settings_->spec_file.c_str());
    // The template is read in full before the target is opened, so a missing template creates no
    // file.
    FileHolder out(oal_fopen(path.c_str(), "w", 0), &std::fclose);
    if (!out) {
        error_number = errno;
        failed_path = path;
        qe_log(dsi_trace::spec_file, 0, "Cound not open file (%s)", path.c_str());
        return kSpecNotOpened;
    }
    // write_and_close closes the file whether or not the write succeeds.
    if (const int error = write_and_close(std::move(out), text); error != 0) {
        // A specification file that is there counts as written: one cut
        // short must not stay.
        remove_if_exists(path);
        error_number = error;
        failed_path = path;
        qe_log(dsi_trace::spec_file, 0, "Cound not write to file (%s)", path.c_str());
        return kSpecNotWritten;
    }
    qe_log(dsi_trace::spec_file, 0, "Successfully created DSI specification file (%s)", path.c_str());
    return kSpecWritten;
}

int CDsiLogfileSet::RunTool(const std::string& text, const platform::CommandValues& values, std::string* shown) {
    *shown = platform::substitute_values(text, values);
    std::string error;
    // Cleared first so that error_number reflects only this run.
    errno = 0;
    platform::RunResult ended;
    int status = platform::run_command_line(text, values, error, nullptr, settings_->command_limits, &ended);
    error_number = errno;
    last_run_stopped = ended.stopped;
    // A command killed at its time limit or at the cut of its output is
    // reported here, one stopped at the program's end only noted; one that
    // cannot be started is logged by the caller.
    if (!error.empty()) qe_log(status == -1 ? 'D' : ended.stopped ? 'I' : 'E', 0, "%s", error.c_str());
    return status;
}

// With a root in place, a known class needs nothing, and a new class gets a short specification
// that the compile tool adds to the set. Without a root, the set is created from the full
// specification; for CORVANE the template is used unchanged and nothing is written. kSpecExists
// falls through, so an existing specification file is compiled as it stands.
CDsiLogfileSet::Result CDsiLogfileSet::PrepareClass(const std::string& cls) {
    bool add = false;
    std::string spec;
    int rc = kSpecWritten;
    if (RootExists()) {
        if (KnowsClass(cls)) return kDone;
        spec = SpecFile(cls, true);
        rc = WriteSpecFile(spec, cls, true);
        add = true;
    } else {
        spec = SpecFile(cls, false);
        if (strcasecmp(cls.c_str(), "CORVANE") != 0) rc = WriteSpecFile(spec, cls, false);
    }
    // Each write failure maps to its own Result so LogSetFailure can report the path and error.
    if (rc == kSpecNoTemplate) return kTemplateNotOpened;
    if (rc == kSpecNotOpened) return kSpecNotCreated;
    if (rc == kSpecNotWritten) return kSpecFileNotWritten;
    platform::CommandValues values;
    values.inside = {
        {"%DSI_SPEC_FILE%", spec}, {"%DSI_LOG_SET%", base_path}, {"%SDLCOMP_LOG%", FileName(cls, "_sdlcomp.log")}};
    std::string shown;
    int status = RunTool(settings_->sdlcomp_cmd, values, &shown);
    qe_log(dsi_trace::sdlcomp, 0, "Command (%s) returned (%d), errno (%d)", shown.c_str(), status, error_number);
    last_command_status = status;
    if (status != 0) {
        failed_command = shown;
        return kSdlcompFailed;
    }
    // The root counts as existing only after the tool has created it successfully.
    if (!add) root_exists_ = true;
    classes_.push_back(cls);
    if (add)
        qe_log('L', 0, "Successfully added class (%s) to DSI logfile set (%s)", cls.c_str(), base_path.c_str());
    else
        qe_log('L', 0, "Successfully created DSI logfile set (%s) using class (%s)", base_path.c_str(), cls.c_str());
    return kDone;
}

// Any failure of PrepareClass is returned unchanged; otherwise the text goes to the metric file,
// which is piped into the log tool.
CDsiLogfileSet::Result CDsiLogfileSet::LogClassMetrics(const std::string& text, const std::string& cls) {
    const Result rc = PrepareClass(cls);
    if (rc != kDone) return rc;
    const std::string metric = FileName(cls, "_metric.txt");
    FileHolder out(oal_fopen(metric.c_str(), "w", 0), &std::fclose);
    if (!out) {
        error_number = errno;
        failed_path = metric;
        qe_log('E', 0, "Could not open metric text file (%s) for write as input for DSI class (%s)", metric.c_str(),
               cls.c_str());
        return kMetricNotOpened;
    }
    if (const int error = write_and_close(std::move(out), text); error != 0) {
        error_number = error;
        failed_path = metric;
        qe_log('E', 0, "Could not write metric information into file (%s) as input for DSI class (%s)",
               metric.c_str(), cls.c_str());
        return kMetricNotWritten;
    }
    qe_log(dsi_trace::metric_file, 0, "Successfully created metric text file (%s) as input for DSI class (%s)",
           metric.c_str(), cls.c_str());
    platform::CommandValues values;
    values.inside = {{"%METRIC_FILE%", metric},
                     {"%CLASS%", cls},
                     {"%DSILOG_LOG%", FileName(cls, "_dsilog.log")},
                     {"%DSI_LOG_SET%", base_path}};
    std::string shown;
    // The metric file is fed through "type" into the configured log command; a nonzero status is
    // kept with the shown command for LogSetFailure.
    int status = RunTool("type \"%METRIC_FILE%\" | " + settings_->dsilog_cmd, values, &shown);
    qe_log(dsi_trace::dsilog, 0, "Command (%s) returned (%d), errno (%d)", shown.c_str(), status, error_number);
    last_command_status = status;
    if (status != 0) {
        failed_command = shown;
        return kDsilogFailed;
    }
    return kDone;
}

// Like LogClassMetrics, but the given command's output is piped into the log tool without a metric
// file.
CDsiLogfileSet::Result CDsiLogfileSet::PipeToDsilog(const std::string& command, const std::string& cls) {
    const Result rc = PrepareClass(cls);
    if (rc != kDone) return rc;
    platform::CommandValues values;
    values.inside = {{"%CLASS%", cls}, {"%DSILOG_LOG%", FileName(cls, "_dsilog.log")}, {"%DSI_LOG_SET%", base_path}};
    std::string shown;
    int status = RunTool(command + " | " + settings_->dsilog_cmd, values, &shown);
    qe_log(dsi_trace::dsilog, 0, "Command (%s) returned (%d), errno (%d)", shown.c_str(), status, error_number);
    last_command_status = status;
    if (status != 0) {
        failed_command = shown;
        return kDsilogFailed;
    }
    return kDone;
}

// Example: "/h/cls.sub.met/prm/10 42 \t" gives "h", then m "cls.sub.met", p "prm" and r "10 42
// \t". Everything up to the first blank is cut from r and trailing white space trimmed, leaving
// "42". The dots split off the class "cls_sub" and leave m "met", so the text is "met_prm 42", or
// "prm 42" for a class without prefix.
bool CDsiLogfileSet::ParseMetricLine(const std::string& line, std::string* cls, std::string* text) const {
    if (line.empty() || line[0] != '/') return false;
    // Each component ends at the next '/'; without one it is empty and the
    // text stays for the following pieces.
    std::string rest = line.substr(1);
    auto take = [&rest]() {
        size_t slash = rest.find('/');
        if (slash == std::string::npos) return std::string();
        std::string piece = rest.substr(0, slash);
        rest.erase(0, slash + 1);
        return piece;
    };
    take();  // the first component
    std::string m = take();
    const std::string p = take();
    std::string r = rest.substr(0, rest.find('/'));
    size_t blank = r.find(' ');
    if (blank != std::string::npos) r.erase(0, blank + 1);
    while (!r.empty() && is_white(r.back())) r.pop_back();
    std::string c;
    size_t dot = m.find('.');
    if (dot != std::string::npos) {
        c = m.substr(0, dot);
        m.erase(0, dot + 1);
        dot = m.find('.');
        if (dot != std::string::npos) {
            c += "_" + m.substr(0, dot);
            m.erase(0, dot + 1);
        }
    }
    *cls = c;
    // A filter result of 2 keeps the line's class but empties its text, so the line adds nothing
    // to the collected text.
    if (settings_->filter.active && settings_->filter.Match(c, m) == 2) {
        text->clear();
        return true;
    }
    *text = (settings_->InNoPrefix(c) ? std::string() : m + "_") + p + " " + r;
    return true;
}

// The reader drops empty lines and lines starting with '!' or '#'. An "Error:" answer on the first
// line refuses the whole file. Consecutive lines of one class are collected and sent in one call
// when the class changes: classes A, A, B send A's two lines when B appears and B's at the end,
// while A returning after B starts a new batch.
int CDsiLogfileSet::ImportMetricFile(const std::string& path) {
    TextFileReader reader("!#");
    errno = 0;
    if (reader.Read(path.c_str()) != TextFileReader::kRead) {
        error_number = errno;
        failed_path = path;
        return kImportNotRead;
    }
    for (size_t number : reader.SkippedLines())
        qe_log('W', 0, "Line %zu of metric file (%s) holds a NUL byte and is skipped", number, path.c_str());
    OpString line = reader.NextLine();
    if (std::strncmp(line.CStr(), "Error:", 6) == 0) return kImportErrorAnswer;
    qe_log(dsi_trace::metric_file, 0, "Metric text file (%s) successfully read", path.c_str());
    std::string current, collected;
    std::vector<std::string> refused;
    Result rc = kDone;
    // The reader queues no empty line, so an empty line here means the queue is exhausted; a
    // failed call to LogClassMetrics also ends the loop.
    for (; line.Length() > 0 && rc == kDone; line = reader.NextLine()) {
        std::string cls, text;
        if (!ParseMetricLine(line.CStr(), &cls, &text)) continue;
        // Class names become file names and tool arguments.
        if (!cls.empty() && !IsSafeClassName(cls)) {
            bool warned = false;
            for (const std::string& r : refused) warned = warned || r == cls;
            if (!warned) {
                refused.push_back(cls);
                qe_log('W', 0, "Metric lines of class (%s) in file (%s) skipped: not a valid class name", cls.c_str(),
                       path.c_str());
            }
            continue;
        }
        // A change of class with nothing collected, as when the filter emptied every line, makes
        // no call.
        if (!current.empty() && current != cls && !collected.empty()) {
            rc = LogClassMetrics(collected, current);
            collected.clear();
            if (rc != kDone) break;
        }
        if (!text.empty()) collected += text + "\n";
        current = cls;
    }
    if (rc == kDone && !current.empty() && !collected.empty()) rc = LogClassMetrics(collected, current);
    // Failures from kTemplateNotOpened to kDsilogFailed are shifted by kImportShift into import
    // codes; anything else, kDone included, reports kImported.
    if (rc >= kTemplateNotOpened && rc <= kDsilogFailed) return rc + kImportShift;
    return kImported;
}

int CDsiLogfileSet::Remove() {
    // Only the cached flag is consulted, so a set this object never saw or created is left alone.
    if (!root_exists_) return 0;
    platform::CommandValues values;
    values.inside = {{"%DSI_LOG_SET%", base_path}};
    std::string shown;
    int status = RunTool(settings_->sdlutil_rm_cmd, values, &shown);
    qe_log(dsi_trace::sdlutil, 0, "Command (%s) returned (%d)", shown.c_str(), status);
    last_command_status = status;
    if (status != 0)
        qe_log('L', 0, "Failed to removed DSI logfile set (%s), command (%s) returned status (%d)", base_path.c_str(),
               shown.c_str(), status);
    else
        qe_log('L', 0, "Successfully removed DSI logfile set (%s)", base_path.c_str());
    // The per-class files are removed whatever the tool returned; the full specification of
    // CORVANE is the template and is kept.
    for (const std::string& cls : classes_) {
        if (strcasecmp(cls.c_str(), "CORVANE") != 0) remove_if_exists(SpecFile(cls, false));
        remove_if_exists(SpecFile(cls, true));
        remove_if_exists(FileName(cls, "_metric.txt"));
        remove_if_exists(FileName(cls, "_sdlcomp.log"));
        remove_if_exists(FileName(cls, "_dsilog.log"));
    }
    return status;
}

// The metric report file is removed before the set itself.
int CDsiLogfileSet::Clean() {
    remove_if_exists(MetricReportFile());
    return Remove();
}

void LogSetFailure(const CDsiLogfileSet& set, int code, const std::string&) {
    // A run stopped because the program is ending logs nothing; the unnamed third argument is not
    // used.
    if (set.last_run_stopped) return;  // the program ends: no failure of the set
    const std::string error = platform::error_text(set.error_number);
    const char* error_text = error.c_str();
    switch (code) {
        case CDsiLogfileSet::kTemplateNotOpened:
            qe_log('E', kDsiTemplateNotOpened, "file (%s): %s", set.failed_path.c_str(), error_text);
            break;
        case CDsiLogfileSet::kSpecNotCreated:
            qe_log('E', kDsiSpecNotCreated, "file (%s): %s", set.failed_path.c_str(), error_text);
            break;
        case CDsiLogfileSet::kSpecFileNotWritten:
            qe_log('E', kDsiSpecNotWritten, "file (%s): %s", set.failed_path.c_str(), error_text);
            break;
        case CDsiLogfileSet::kSdlcompFailed:
        case CDsiLogfileSet::kDsilogFailed:
            // A status of -1 means the command never started, which gets its own message and error
            // text instead of the exit status.
            if (set.last_command_status == -1)
                qe_log('E', kDsiCommandNotStarted, "command (%s): %s", set.failed_command.c_str(), error_text);
            else
                qe_log('E', code == CDsiLogfileSet::kSdlcompFailed ? kDsiSdlcompFailed : kDsiDsilogFailed,
                       "command (%s), status %d, logfile set (%s)", set.failed_command.c_str(), set.last_command_status,
                       set.base_path.c_str());
            break;
        // Codes without a case here, kDone included, log nothing.
        default:
            break;
    }
}
