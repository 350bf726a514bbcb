#include "qev_config/qev_config.h"

#include "qev_config/ini_file.h"
#include "drumvelle_common/file_util.h"
#include "drumvelle_common/oal_registry.h"
#include "drumvelle_common/str_util.h"
#include "platform/command_runner.h"
#include "platform/environment.h"
#include "platform/registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

constexpr const char* kOvoAgentKey = "SOFTWARE\\Hewlett-Packard\\OpenView\\ITO";
constexpr const char* kOvoAgentValue = "Agent Version";
constexpr const char* kOvoServerKey = "SOFTWARE\\Hewlett-Packard\\OVEnterprise\\Management Server";
constexpr const char* kOvoServerValue = "Version";
constexpr const char* kMeasureWareKey = "SOFTWARE\\Hewlett-Packard\\MeasureWare";
constexpr const char* kMeasureWareValue = "CommonApplicationPath";
constexpr const char* kOpenViewKey = "SOFTWARE\\Hewlett-Packard\\HP OpenView";
constexpr const char* kOpenViewValue = "DataDir";
constexpr int kDetectionBufferSize = 256;
constexpr const char* kMwcFileName = "perflbd.mwc";
constexpr const char* kPasswordMask = "********";
constexpr int kMaxPort = 65535;
// More than a listing of the monitor's records can hold.
constexpr size_t kProbeOutputLimit = 1 << 20;

// A registry value below HKEY_LOCAL_MACHINE; empty when it cannot be read.
bool read_detection_value(const char* key, const char* name, std::string& value) {
    char buffer[kDetectionBufferSize];
    bool found = oal_get_registry_value(key, name, buffer, sizeof buffer) == 0;
    value = found ? buffer : "";
    return found;
}

bool has_line_break(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Host names: letters, digits, '.', '_' and '-' (empty: no host).
bool valid_host(const std::string& host) {
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// A port text of 1 to 5 digits up to 65535; "0" or empty means no port.
bool parse_port(const std::string& text, int& port) {
    port = 0;
    if (text.empty()) return true;
    if (text.size() > 5) return false;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) return false;
    }
    port = std::stoi(text);
    return port <= kMaxPort;
}

struct ProxyEntry {
    std::string host;
    int port = 0;
};

// One entry host[:port] of a proxy list.
bool parse_entry(const std::string& entry, ProxyEntry& out) {
    size_t colon = entry.find(':');
    out.host = entry.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
    return valid_host(out.host) && parse_port(port, out.port);
}

// host[:port][,host[:port]]: the first and the standby proxy. False for a
// list that names anything else (a third entry, a bad host or port).
bool parse_proxy_list(const std::string& list, ProxyEntry& first, ProxyEntry& second) {
    size_t comma = list.find(',');
    if (!parse_entry(list.substr(0, comma), first)) return false;
    second = ProxyEntry{};
    return comma == std::string::npos || parse_entry(list.substr(comma + 1), second);
}

// Trimmed of white space, one trailing separator removed.
std::string trimmed_directory(const std::string& text) {
    std::string dir = str_trimmed(text);
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
}

// Splits a command tail at its blanks, as the tool would see it.
void append_words(std::vector<std::string>& argv, const std::string& tail) {
    size_t pos = 0;
    while (pos < tail.size()) {
        size_t end = tail.find(' ', pos);
        if (end == std::string::npos) end = tail.size();
        if (end > pos) argv.push_back(tail.substr(pos, end - pos));
        pos = end + 1;
    }
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

enum class ListedMonitor { kOther, kThere, kEnded };

// One line of the command tool's process listing: the slot ("%4i" and a
// blank), the name with its instance when that is not 0, padded to 15
// characters, a blank, the pid in 10 characters, a blank and a mark that
// is "?" when the pid's process has ended. Whether it is a line of the
// monitor, and whether that shows the monitor ended.
ListedMonitor listed_monitor(const std::string& line) {
    constexpr std::string_view kMonitor = "QEV_MONITOR";
    constexpr size_t kNameWidth = 15;
    constexpr size_t kPidWidth = 10;
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at]))) return ListedMonitor::kOther;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    const std::string_view rest = std::string_view(line).substr(std::min(at + 1, line.size()));
    if (!rest.starts_with(kMonitor)) return ListedMonitor::kOther;
    size_t name_end = kMonitor.size();
    if (name_end + 1 < rest.size() && rest[name_end] == ' ' &&
        std::isdigit(static_cast<unsigned char>(rest[name_end + 1]))) {
        name_end += 1;
        while (name_end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[name_end]))) ++name_end;
    }
    if (name_end < rest.size() && rest[name_end] != ' ') return ListedMonitor::kOther;
    const size_t mark = std::max(name_end, kNameWidth) + 1 + kPidWidth + 1;
    return mark < rest.size() && rest[mark] == '?' ? ListedMonitor::kEnded : ListedMonitor::kThere;
}

// The listing holds records of the monitor, and each shows it ended: the
// record stays in the MIB after the monitor's end as long as another
// process keeps the MIB (on an agent node, every application's monitor).
bool monitor_listed_as_ended(const std::string& listing) {
    std::istringstream lines(listing);
    bool any = false;
    for (std::string line; std::getline(lines, line);) {
        const ListedMonitor listed = listed_monitor(line);
        if (listed == ListedMonitor::kThere) return false;
        any = any || listed == ListedMonitor::kEnded;
    }
    return any;
}

// The private values of a proxy server (also the base of every proxy with an EMS).
void set_proxy_values(IniFile& priv, const std::string& dat_dir) {
    priv.SetInt("QEV_MESSAGES", 5000, true);
    priv.SetString("ZEP_PROXY_MIB", "TRUE", true);
    priv.SetString("ZEP_PROXY_SELF_ENABLE", "MessageEvents", true);
    priv.SetString("ZEP_STARTUP_FILE", dat_dir + "/qev_startup_sp.opc", true);
}

// Everything from the caller (and the root, which lands in the files) is
// checked before anything is written: a line break would add lines to an
// ini file, and hosts and ports must be what they claim. The proxy list
// is parsed into its two entries on the way.
bool request_acceptable(const std::initializer_list<const std::string*>& texts, const std::string& proxy_list,
                        const std::string& host, int port, ProxyEntry& first, ProxyEntry& second) {
    for (const std::string* text : texts) {
        if (has_line_break(*text)) return false;
    }
    if (!parse_proxy_list(proxy_list, first, second)) return false;
    return valid_host(host) && port <= kMaxPort;
}

bool unusable(const IniFile& file) {
    if (file.Error() == 0) return false;
    std::printf("Cannot use file '%s': %s\n", file.Path().c_str(), file.ErrorText().c_str());
    return true;
}

// Every file is taken before the first is written: one that cannot be used
// (a FIFO, a directory, no access) stops the call with nothing written, and
// the locks keep other configurators out until the end. A dry run only
// needs the public file it has read.
bool take_files(bool dry_run, IniFile& priv, IniFile& pub, IniFile& startup) {
    if (dry_run) return !unusable(pub);
    for (IniFile* file : {&priv, &pub, &startup}) {
        file->Check();
        if (unusable(*file)) return false;
    }
    for (auto [file, load] : {std::pair{&priv, false}, std::pair{&pub, true}, std::pair{&startup, false}}) {
        file->OpenForRewrite(load);
        if (unusable(*file)) return false;
    }
    return true;
}

// The values every kind shares.
void set_shared_values(IniFile& priv, IniFile& pub, const std::string& bin_dir) {
    priv.SetString("QEV_BIN", bin_dir, true);
    priv.SetString("QEV_START_IMAGE_QEV_DISPATCHER", "qe", true);
    priv.SetString("QEV_START_IMAGE_QEV_LOGGER", "qe", true);
    priv.SetString("QEV_START_IMAGE_QEV_MONITOR", "qe", true);
    priv.SetString("QEV_START_IMAGE_ZEP_LOGVIEWER", "pyk", true);
    priv.SetString("QEV_START_OPTIONS_QEV_DISPATCHER", "command -dispatcher", true);
    priv.SetString("QEV_START_OPTIONS_QEV_LOGGER", "command -execlogger", true);
    priv.SetString("QEV_START_OPTIONS_QEV_MONITOR", "command -monitor", true);
    priv.SetString("QEV_START_OPTIONS_ZEP_LOGVIEWER", "command -detach", true);
    priv.SetString("QEV_START_IMAGE_ZEP_AGENT", "zep", true);
    priv.SetString("QEV_START_OPTIONS_ZEP_AGENT", "command '-runas agent'", true);
    priv.SetString("QEV_START_IMAGE_ZEP_PROXY", "zep", true);
    priv.SetString("QEV_START_OPTIONS_ZEP_PROXY", "command '-runas proxy'", true);
    priv.SetString("ZEP_BIN", bin_dir, true);
    pub.SetInt("QEV_LOG_FILES_YOT_MANAGER", 0, false);
    pub.SetInt("QEV_LOG_MAX_FILE_SIZE_QEV", 1000000, false);
    pub.SetInt("QEV_LOG_MAX_FILE_SIZE_ZEP", 1000000, false);
}

// An agent without an EMS: its proxies and the agent's own start file.
void set_agent_values(IniFile& priv, IniFile& pub, const ProxyEntry& first, const ProxyEntry& second,
                      const std::string& dat_dir) {
    // Both hosts are replaced, so a list without a standby clears what an
    // earlier configuration left. A port is written only when the list
    // gives one for its host: otherwise the file's port, which the operator
    // may have set, stays.
    for (const auto& [host_key, port_key, entry] :
         {std::tuple{"ZEP_AGENT_PROXY", "ZEP_AGENT_PROXY_PORT", &first},
          std::tuple{"ZEP_AGENT_PROXY_STANDBY", "ZEP_AGENT_PROXY_STANDBY_PORT", &second}}) {
        if (!entry->host.empty() || pub.Exists(host_key)) pub.SetString(host_key, entry->host, true);
        if (!entry->host.empty() && entry->port > 0) pub.SetInt(port_key, entry->port, true);
    }
    priv.SetString("QEV_MONITOR_CONNECTION", "zep", true);
    priv.SetString("QEV_ZEP_APPL_NAME", "CORVANE", true);
    priv.SetString("CORVANE_STARTUP_FILE", dat_dir + "/qev_startup_mp.opc", true);
}

// The MeasureWare configuration file found below the OpenView data
// directory, recorded by its own path: the data directory value may list
// several directories.
void record_mwc_file(IniFile& pub, const std::string& data_dir) {
    std::string found;
    oal_find_files(
        data_dir.c_str(), kMwcFileName,
        [](const char* path, void* argument) {
            auto* first_found = static_cast<std::string*>(argument);
            if (first_found->empty()) *first_found = path;
        },
        &found);
    if (found.empty()) return;
    if (!str_ends_with_nocase(found, kMwcFileName)) {
        std::printf("Internal ERROR: Found file: '%s' when searching for '%s'\n", found.c_str(), kMwcFileName);
        return;
    }
    pub.SetString("QEV_DSI_MWA_CONFIG_FILE", found, false);
}

// The OVO integration: its monitor and the metric integration's files and
// collection, local on an agent, remote on a proxy.
void set_ovo_values(IniFile& priv, IniFile& pub, bool is_proxy, const std::string& dat_dir,
                    const std::string& dsi_log_dir, const std::string& spec_file) {
    std::string measureware, data_dir;
    read_detection_value(kMeasureWareKey, kMeasureWareValue, measureware);
    read_detection_value(kOpenViewKey, kOpenViewValue, data_dir);
    if (is_proxy) set_proxy_values(priv, dat_dir);
    record_mwc_file(pub, data_dir);
    if (!measureware.empty()) pub.SetString("QEV_DSI_PERF_DIR", trimmed_directory(measureware) + "/bin", false);
    priv.SetString("QEV_START_IMAGE_QEV_MONITOR", "qe_ito", true);
    priv.SetString("ZEP_PROXY_SELF_ENABLE", "MessageEvents", true);
    pub.SetString("QEV_DSI_LOGFILE_DIR", dsi_log_dir, false);
    pub.SetString("QEV_DSI_SPEC_FILE", spec_file, false);
    if (is_proxy) {
        priv.SetString("QEV_DSI_COLLECT_LOCAL_METRICS", "NO", true);
        priv.SetString("QEV_DSI_COLLECT_REMOTE_METRICS", "YES", true);
        priv.SetString("QEV_DSI_NO_PREFIX_MIBS", "CORVANE", true);
        priv.SetString("QEV_DSI_PROCESS_FILTER", "CORVANE(ZEP_SYS)", true);
    } else {
        priv.SetString("QEV_DSI_COLLECT_LOCAL_METRICS", "YES", true);
        priv.SetString("QEV_DSI_COLLECT_REMOTE_METRICS", "NO", true);
    }
}

// Writes the three files, or prints them on a dry run. The files belong
// together: each is written beside itself before the first is put in
// place, so a file that cannot be written leaves all of them as they were,
// and a failure stops before a half configuration reaches the registry or
// the processes.
bool write_files(bool dry_run, const std::initializer_list<const IniFile*>& files) {
    if (dry_run) {
        for (const IniFile* file : files) {
            std::printf("\n%s\n\n", file->Path().c_str());
            file->Dump();
        }
        return true;
    }
    std::deque<platform::FileReplacement> replacements;
    for (const IniFile* file : files) {
        std::printf("\nWriting file '%s'\n\n", file->Path().c_str());
        if (file->Prepare(replacements.emplace_back()) != 0) {
            std::printf("Failed to write file '%s'\n", file->Path().c_str());
            return false;
        }
    }
    auto replacement = replacements.begin();
    for (const IniFile* file : files) {
        if (file->Commit(*replacement++) != 0) {
            std::printf("Failed to write file '%s'\n", file->Path().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

CQEVConfig::CQEVConfig() {
    char buffer[4096];
    if (oal_getQEVroot(buffer, sizeof buffer) == 0) {
        has_root_ = true;
        root_ = buffer;
        while (!root_.empty() && root_.back() == '/') root_.pop_back();
    } else {
        std::printf("\noal_getQEVroot() failed, using CWD\n\n");
    }
    private_ini_ = Dir("dat") + "/corvane_private.ini";
    public_ini_ = Dir("dat") + "/corvane_public.ini";
    startup_ini_ = Dir("dat") + "/qev_startup.ini";
    command_tool_ = Dir("bin") + "/qe";
    node_starter_ = Dir("bin") + "/qev_startup";
}

std::string CQEVConfig::Dir(const std::string& sub) const { return has_root_ ? root_ + "/" + sub : "."; }

bool CQEVConfig::IsServerInstallation() {
    std::string value;
    return platform::registry_read(kProductRegistryKey, "SP", value) == 0 && value == "1";
}

bool CQEVConfig::IsEmsAgentInstalled(int type) const {
    std::string value;
    switch (type) {
        case kEmsAll:
        case kEmsPatrol:
        case kEmsMom:
            return false;
        case kEmsOvo:
            return read_detection_value(kOvoAgentKey, kOvoAgentValue, value);
        default:
            return true;
    }
}

bool CQEVConfig::IsEmsServerInstalled(int type) const {
    std::string value;
    return type == kEmsOvo && read_detection_value(kOvoServerKey, kOvoServerValue, value);
}

int CQEVConfig::SetRegistryValue(const std::string& name, const std::string& value) {
    int rc = platform::registry_write(kProductRegistryKey, name, value);
    if (rc == 0) return 0;
    return rc == platform::kRegistryKeyMissing ? -2 : -1;
}

bool CQEVConfig::SetConfig(bool is_proxy, bool is_agent, const std::string& proxy_list, int ems_type, int port,
                           const std::string& host, const std::string& user, const std::string& password) {
    // The files are taken (and the public one read) once the request is
    // checked; a dry run only reads the public file.
    IniFile priv(private_ini_, true);
    IniFile pub(public_ini_, !dry_run_);
    IniFile startup(startup_ini_, true);

    if (dry_run_) {
        std::printf(
            "CQEVConfig::SetConfig(isProxy=%d, isAgent=%d, proxy=%s, ems=%d, port=%d, host=%s, user=%s, "
            "password=%s)\n\n",
            is_proxy ? 1 : 0, is_agent ? 1 : 0, proxy_list.c_str(), ems_type, port, host.c_str(), user.c_str(),
            kPasswordMask);
    }
    if (is_proxy && is_agent) return false;
    if (is_agent && ems_type != kEmsNone) return false;
    ProxyEntry first, second;
    if (!request_acceptable({&proxy_list, &host, &user, &password, &root_}, proxy_list, host, port, first, second))
        return false;
    if (!take_files(dry_run_, priv, pub, startup)) return false;

    const std::string dat_dir = Dir("dat");
    set_shared_values(priv, pub, Dir("bin"));
    switch (ems_type) {
        case kEmsNone:
            if (is_proxy) {
                set_proxy_values(priv, dat_dir);
            } else if (is_agent) {
                set_agent_values(priv, pub, first, second, dat_dir);
            } else {
                priv.SetInt("CORVANE_REGISTER", 0, true);
            }
            break;
        case kEmsPatrol:
            if (is_proxy) {
                set_proxy_values(priv, dat_dir);
                priv.SetInt("ZEP_PROXY_MIBSTART_INTERVAL", 5, true);
                priv.SetString("ZEP_PROXY_SELF_ENABLE", "FALSE", true);
            }
            priv.SetString("QEV_START_IMAGE_QEV_MONITOR", "qe_patrol", true);
            if (port > 0) pub.SetInt("QEV_PATROL_PORT", port, true);
            break;
        case kEmsTivoli:
            if (is_proxy) set_proxy_values(priv, dat_dir);
            priv.SetString("QEV_START_IMAGE_QEV_MONITOR", "qe_tivoli", true);
            if (!host.empty()) pub.SetString("QEV_TEC_HOST", host, true);
            if (port > 0) pub.SetInt("QEV_EMS_AGENT_PORT", port, true);
            break;
        case kEmsOvo:
            if (!dry_run_ && !IsEmsAgentInstalled(kEmsOvo)) return false;
            set_ovo_values(priv, pub, is_proxy, dat_dir, Dir("ov/dsi"), Dir("ov") + "/corvane.spec");
            break;
        default:
            return false;
    }
    startup.SetString("QEV_STARTUP_APPL", is_proxy ? "ZEP" : is_agent ? "CORVANE" : "", true);
    if (!write_files(dry_run_, {&priv, &pub, &startup})) return false;

    static const char* const kRegistryValues[][2] = {{"ZEP_PROXY_APPL_NAME", "ZEP"},
                                                     {"ZEP_PROXY_APPL_INSTANCE", ""},
                                                     {"ZEP_AGENT_APPL_NAME", "CORVANE"},
                                                     {"ZEP_AGENT_APPL_INSTANCE", ""}};
    for (const auto& value : kRegistryValues) {
        if (dry_run_) {
            std::printf("Setting registry %s\\%s = %s\n", kProductRegistryKey, value[0], value[1]);
        } else if (SetRegistryValue(value[0], value[1]) != 0) {
            std::printf("Failed to set Reg key\n");
        }
    }
    if (dry_run_) std::printf("\n");

    if (is_proxy || is_agent) RestartFramework(is_proxy);
    return true;
}

bool CQEVConfig::GetConfig(bool& is_proxy, bool& is_agent, std::string& proxy_list, int& ems_type) const {
    IniFile priv(private_ini_, false);
    IniFile pub(public_ini_, false);
    for (const IniFile* file : {&priv, &pub}) {
        if (file->Error() != 0) {
            std::printf("Cannot read file '%s': %s\n", file->Path().c_str(), file->ErrorText().c_str());
            return false;
        }
    }
    is_proxy = priv.Get("ZEP_PROXY_MIB", "") == "TRUE";
    is_agent = priv.Get("QEV_MONITOR_CONNECTION", "") == "zep";
    proxy_list.clear();
    ems_type = kEmsNone;
    if (is_agent) {
        if (pub.Exists("ZEP_AGENT_PROXY")) {
            proxy_list = pub.Get("ZEP_AGENT_PROXY", "");
            if (pub.Exists("ZEP_AGENT_PROXY_PORT")) proxy_list += ":" + pub.Get("ZEP_AGENT_PROXY_PORT", "");
        }
        if (pub.Exists("ZEP_AGENT_PROXY_STANDBY")) {
            if (!proxy_list.empty()) proxy_list += ",";
            proxy_list += pub.Get("ZEP_AGENT_PROXY_STANDBY", "");
            if (pub.Exists("ZEP_AGENT_PROXY_STANDBY_PORT")) {
                proxy_list += ":" + pub.Get("ZEP_AGENT_PROXY_STANDBY_PORT", "");
            }
        }
    } else {
        std::string image = priv.Get("QEV_START_IMAGE_QEV_MONITOR", "");
        if (image.size() > 3) {
            switch (std::toupper(static_cast<unsigned char>(image[3]))) {
                case 'P':
                    ems_type = kEmsPatrol;
                    break;
                case 'T':
                    ems_type = kEmsTivoli;
                    break;
                case 'I':
                    ems_type = kEmsOvo;
                    break;
                default:
                    break;
            }
        }
    }
    return true;
}

bool CQEVConfig::RunCommand(const ConfigCommand& command, std::string* output) {
    if (dry_run_) {
        std::printf("Executing: '%s'\n\n", command.text.c_str());
        return true;
    }
    std::fflush(stdout);  // the program's output follows ours
    int status = 0;
    if (command.is_copy) {
        // A file copy into a directory (or onto a file), keeping the run bit.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path target = command.argv[1];
        if (fs::is_directory(target, ec)) target /= fs::path(command.argv[0]).filename();
        fs::copy_file(command.argv[0], target, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::permissions(target, fs::status(command.argv[0], ec).permissions(), ec);
        status = ec ? 1 : 0;
    } else {
        platform::RunOptions options;
        if (output != nullptr) {
            options.capture = true;
            options.output_limit = kProbeOutputLimit;
        }
        platform::RunResult result;
        int rc = platform::run_command({command.argv}, options, result);
        if (output != nullptr) {
            *output = std::move(result.output);
            std::fwrite(output->data(), 1, output->size(), stdout);
        }
        // A program that cannot be started counts as a shell would count it.
        status = rc == 0 ? result.exit_status : rc == -ENOENT ? 127 : 126;
    }
    if (status != 0) std::printf("system('%s') returned %d\n", command.text.c_str(), status);
    return status == 0;
}

ConfigCommand CQEVConfig::QeCommand(bool is_proxy, const std::string& tail) const {
    const char* appl = is_proxy ? "zep" : "corvane";
    ConfigCommand command;
    command.text = in_quotes(command_tool_) + " -silent -noinst -appl " + appl + " " + tail;
    command.argv = {command_tool_, "-silent", "-noinst", "-appl", appl};
    append_words(command.argv, tail);
    return command;
}

bool CQEVConfig::MonitorIsThere(bool is_proxy) {
    std::string listing;
    return RunCommand(QeCommand(is_proxy, ".qev_monitor show proc"), &listing) && !monitor_listed_as_ended(listing);
}

void CQEVConfig::RestartFramework(bool is_proxy) {
    if (MonitorIsThere(is_proxy)) {
        // The monitor runs: a proxy reloads its configuration and restarts
        // the monitor; an agent's processes pick the files up by themselves.
        if (is_proxy && RunCommand(QeCommand(is_proxy, "refresh config"))) {
            RunCommand(QeCommand(is_proxy, ".qev_monitor start proc opt restart"));
        }
        return;
    }
    RunCommand(QeCommand(is_proxy, "refresh config"));
    RunCommand(ConfigCommand{in_quotes(node_starter_) + " -debug", {node_starter_, "-debug"}, false});
}

bool CQEVConfig::Shutdown() {
    bool is_proxy = false, is_agent = false;
    std::string list;
    int ems = kEmsNone;
    if (!GetConfig(is_proxy, is_agent, list, ems)) return false;
    if (!is_proxy && !is_agent) return false;
    return RunCommand(QeCommand(is_proxy, ".* stop process option (useterminate, kill) timeout 30"));
}

bool CQEVConfig::InstallConsole(int ems_type) { return ems_type == kEmsOvo && InstallOvoConsole(); }

bool CQEVConfig::InstallOvoConsole() {
    if (!dry_run_ && !IsEmsServerInstalled(kEmsOvo)) return false;
    const std::string setup = Dir("ov/setup");
    const std::string policies = setup + "/config.mm";
    const std::string tools = setup + "/corvane_ovw_server_tools.mof";
    RunCommand({"ovpmutil cfg pol upl " + in_quotes(policies), {"ovpmutil", "cfg", "pol", "upl", policies}, false});
    RunCommand({"ovpmutil cfg tls upl " + in_quotes(tools), {"ovpmutil", "cfg", "tls", "upl", tools}, false});
    const std::string install_dir = platform::env_get_or("OvInstallDir", "");
    if (!install_dir.empty()) {
        RunCommand(
            {"copy " + in_quotes(command_tool_) + " " + in_quotes(install_dir), {command_tool_, install_dir}, true});
    }
    return true;
}
