// Creating a managed process here: a service through the service database,
// or a program run without a shell with the environment that makes it join
// the caller's MIB, its log-file name stored in its record, and optionally
// its output captured into that log file and a private image per instance.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <cstdio>
#include <vector>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/command_send.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "log/qev_logfile_backend_handle.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "platform/process.h"
#include "process/process_facility.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_process.h"
#include "operator/tool_start_stop.h"

namespace {

using qetool::format_text;
using qetool::respond;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string error_text(int32_t code) {
    char text[256] = "";
    oal_get_error_text(code, text, sizeof text);
    return text;
}

// Copies the image to its per-instance name ("<image>_<instance>", before a
// ".exe" when it has one): a temporary copy that keeps the run bits, renamed
// over an older copy so that a running copy is never written to.
int32_t copy_image(const std::string& image, int32_t instance, std::string* copy) {
    namespace fs = std::filesystem;
    std::string base = image, suffix;
    if (base.size() > 4 && (base.ends_with(".exe") || base.ends_with(".EXE"))) {
        suffix = base.substr(base.size() - 4);
        base.resize(base.size() - 4);
    }
    *copy = base + "_" + std::to_string(instance) + suffix;
    const std::string temporary = *copy + ".tmp" + std::to_string(oal_get_pid(nullptr));
    std::error_code ec;
    fs::copy_file(image, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(temporary, fs::status(image).permissions(), ec);
    if (!ec) fs::rename(temporary, *copy, ec);
    if (ec) {
        fs::remove(temporary);
        return ec.value();
    }
    return 0;
}

// The record of the slot names the created process at once, not only when
// the creator has finished: a creator that ends meanwhile (a dispatcher
// killed during its request) leaves a record that shows the process runs,
// so it is neither taken for a failed start nor started a second time. A
// record that already has a pid (the process attached first) keeps it.
void record_created_pid(int32_t slot, int32_t pid) {
    if (slot <= 0 || pid <= 0) return;
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    if (!lock.IsLocked()) return;
    CMibProcess* record = qetool::record_of(kCurrentMibIndex, slot);
    if (record != nullptr && !record->IsFree() && record->GetPid() == 0) record->SetPid(pid);
}

int32_t start_service(const char* name, const char* service) {
    const std::string upper_name = upper(name), upper_service = upper(service);
    const int32_t started = oal_start_service(service);
    if (started == 0) {
        respond("Process " + upper_name + " started as service " + upper_service);
        return 0;
    }
    if (started == 1) {
        respond("Process " + upper_name + " already running as service " + upper_service);
        return 0;
    }
    const int32_t code = errno;
    respond(format_text("Error: failed to start service %s, reason: (%d), %s (sts: %d)", upper_service.c_str(), code,
                        error_text(code).c_str(), started));
    return kStatusCreateFailed;
}

}  // namespace

namespace qetool {

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

}  // namespace qetool

int32_t local_create_process(int32_t slot, const char* subsystem, const char* image, const char* command_line,
                             const char* directory, const char* name, int32_t instance, int32_t* pid, bool service,
                             bool capture) {
    *pid = 0;
    if (service) return start_service(name, image);

    bool copy_flag = false;
    std::string log_file;
    {
        qetool::ChildIdentity identity(subsystem, name, instance);
        char copy[16] = "";
        if (qe_getconfig("/QEV_COPY_IMAGE", "NO", copy, sizeof copy) == 0) copy_flag = str_is_true(copy) != 0;
        if (slot > 0) qe::op_set_facility(slot, nullptr);
        if (tool_context().restart_requested && slot > 0) {
            op_get_logfile_name(kCurrentMibIndex, slot, false, &log_file);
        }
        if (log_file.empty()) {
            char tmp[256] = "";
            op_get_tmp_dir(subsystem, tmp, sizeof tmp, 1);
            const qe::CProcessIdentity& id = qe::process_identity();
            const qe::NodeRecord& node = qe::node_record();
            const int32_t status =
                op_make_logfile_name(node.application.c_str(), node.appl_instance.c_str(), subsystem,
                                     id.given_name.c_str(), instance, node.node_name.c_str(), &log_file, tmp);
            if (status != 0) {
                respond(format_text("Error: %d when creating log file name", status));
                log_file.clear();
            }
        }
        qetool::trace(qev_trace_commands, "Create process: Log file name is " + log_file + ", storing in MIB");
        if (slot > 0 && !log_file.empty()) {
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            op_store_logfile_name(kCurrentMibIndex, slot, log_file.c_str());
        }
    }

    std::string program = image;
    if (copy_flag && instance > 0) {
        std::string copy;
        const int32_t error = copy_image(image, instance, &copy);
        if (error == 0) {
            respond(format_text("copy image %s to %s", image, copy.c_str()));
            program = copy;
        } else {
            respond(format_text("Error:(%d) when copying image %s. Original image will be used.", error, image));
        }
    }

    // The child's environment is built for it; the caller's stays as it is.
    platform::SpawnOptions options;
    options.program = program;
    options.detached = true;
    options.null_input = true;
    options.directory = directory;
    const qe::NodeRecord& node = qe::node_record();
    options.environment = {{"QEV_APPL_NAME", node.application}, {"QEV_APPL_INSTANCE", node.appl_instance}};
    // Without capture the detached program writes to the null device.
    options.output_file = "/dev/null";
    if (capture && !log_file.empty()) {
        options.output_file = log_file;
        options.environment.emplace_back("QEV_LOG_TO_STDOUT", "YES");
    }
    std::error_code ec;
    if (!options.directory.empty() && !std::filesystem::is_directory(options.directory, ec)) {
        respond(format_text("Error: failed to create process, reason: %d, %s", ENOTDIR,
                            ("working directory " + options.directory + ": " + error_text(ENOTDIR)).c_str()));
        return kStatusCreateFailed;
    }
    std::vector<std::string> argv = qetool::split_command_line(command_line);
    if (argv.empty()) argv.push_back(name);
    pid_t child = 0;
    // The program may write to the tool's own output: what the tool printed
    // goes out first.
    std::fflush(stdout);
    int result = platform::spawn_process(argv, options, &child);
    if (result != 0 && options.output_file == log_file && result != -ENOENT) {
        respond(format_text("Error %d (%s) when opening log file %s. No log file will be used.", -result,
                            error_text(-result).c_str(), log_file.c_str()));
        options.output_file = "/dev/null";
        result = platform::spawn_process(argv, options, &child);
    }
    if (result == -ENOENT) {
        respond(std::string("Error: image file not found: ") + program);
        return kStatusCreateFailed;
    }
    if (result != 0) {
        respond(format_text("Error: failed to create process, reason: %d, %s", -result, error_text(-result).c_str()));
        return kStatusCreateFailed;
    }
    *pid = static_cast<int32_t>(child);
    record_created_pid(slot, *pid);
    qetool::pause(std::chrono::milliseconds(1000));
    return 0;
}

qetool::ChildIdentity::ChildIdentity(const std::string& subsystem, const std::string& name, int32_t instance) {
    qe::CProcessIdentity& id = qe::process_identity();
    subsystem_ = id.subsystem;
    process_name_ = id.process_name;
    given_name_ = id.given_name;
    instance_ = id.instance;
    std::string process_name = name;
    if (instance > 0) process_name += "_" + std::to_string(instance);
    id.SetSubsystem(subsystem.c_str());
    id.SetProcessName(process_name.c_str());
    id.SetGivenName(name.c_str());
    id.SetInstance(instance);
    qe::clear_cached_config();
}

qetool::ChildIdentity::~ChildIdentity() {
    qe::CProcessIdentity& id = qe::process_identity();
    id.SetSubsystem(subsystem_.c_str());
    id.SetProcessName(process_name_.c_str());
    id.SetGivenName(given_name_.c_str());
    id.SetInstance(instance_);
    qe::clear_cached_config();
}
