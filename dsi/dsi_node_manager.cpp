// Remote node collection and the MeasureWare data-source file (see
// dsi_node_manager.h).
#include "dsi/dsi_node_manager.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/last_error.h"

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_white(s[b])) ++b;
    while (e > b && is_white(s[e - 1])) --e;
    return s.substr(b, e - b);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void DsiParameters::Register() {
    for (qe_prmdef_t* p : {&active_cmds, &active_nodes, &collect_time, &problem_nodes, &ready_nodes, &time_to_sleep,
                           &total_cmds, &total_nodes})
        qe_getprmid(p);
}

CDsiNode::~CDsiNode() {
    if (worker.joinable()) worker.join();
}

void CDsiNode::Collect() {
    collecting = true;
    if (!report_command.empty()) {
        const std::string metric = MetricReportFile();
        platform::CommandValues values;
        values.inside = {{"%METRIC_FILE%", metric}};
        std::string shown;
        int status = RunTool(report_command + " > \"%METRIC_FILE%\" 2>&1", values, &shown);
        qe_log(dsi_trace::metric_file, 0, "Node metric cmd (%s) returned (%d), errno (%d)", shown.c_str(), status,
               error_number);
        if (status == -1) {
            qe_log('E', kDsiCommandNotStarted, "command (%s): %s", shown.c_str(), platform::error_text(error_number).c_str());
            enabled = false;
        } else if (status != 0) {
            // The node stays enabled: only this pass is lost.
            if (!last_run_stopped)
                qe_log('E', 0, "Failed collecting metrics of node (%s): command (%s) returned (%d)", name.c_str(),
                       shown.c_str(), status);
        } else {
            enabled = true;
            int rc = ImportMetricFile(metric);
            if (rc == kImportNotRead) {
                enabled = false;
            } else if (rc > kImportShift) {
                LogSetFailure(*this, rc - kImportShift, shown);
                enabled = false;
            }
        }
    } else {
        const Result rc = PipeToDsilog(show_command, "CORVANE");
        enabled = true;
        if (rc != kDone) {
            LogSetFailure(*this, rc, show_command);
            enabled = false;
        }
    }
    end_time = time(nullptr);
    collecting = false;
    finished = true;
}

CDsiNodeManager::CDsiNodeManager(const DsiSettings* settings, DsiParameters* parameters)
    : settings_(settings), parameters_(parameters) {
    oal_create_named_lock("QEV_DSI_NODE_LIST", &lock_);
}

CDsiNodeManager::~CDsiNodeManager() {
    CQEVThreadLock guard(lock_, __FILE__, __LINE__);
    nodes_.clear();
}

size_t CDsiNodeManager::node_count() {
    CQEVThreadLock guard(lock_, __FILE__, __LINE__);
    return nodes_.size();
}

bool CDsiNodeManager::ReadConfiguration(DsiConfigLookup lookup) {
    std::string v;
    if (lookup("QEV_DSI_MAX_CMD_THREADS", "0", &v) == 0) {
        long n = std::strtol(v.c_str(), nullptr, 10);
        max_workers_ = n < 0 ? 0 : n > 64 ? 64 : static_cast<unsigned>(n);
    }
    lookup("QEV_DSI_LOGFILE_DIR", "%QEV_ROOT%dsi", &logfile_dir_);
    std::string root;
    lookup("QEV_ROOT", "", &root);
    logfile_dir_ = platform::replace_all(logfile_dir_, "%QEV_ROOT%", RootWithSlash(root));
    if (logfile_dir_.empty() || logfile_dir_.back() != '/') logfile_dir_ += '/';
    lookup("QEV_DSI_SHOW_PARAM_CMD",
           "qe -app zep zep_proxy on %NODE% brief_command -app CORVANE -noinst .zep_sys show parameters verbose no "
           "header no",
           &show_command_);
    lookup("QEV_DSI_REPORT_PARAM_CMD",
           "qe -app zep zep_proxy on %NODE% brief_command -app * -inst * report parameters include all",
           &report_command_);
    lookup("QEV_DSI_MWA_CONFIG_FILE", "/opt/corvane/dsi-tools/data/perflbd.mwc", &mwa_file_);
    lookup("QEV_DSI_LIST_AGENT_CMD", "", &list_command_);
    if (list_command_.empty()) list_command_ = "qe -app zep zep_proxy list ag opt (brief,patrol)";
    qe_updateprm(&parameters_->active_nodes, 0);
    if (lookup("QEV_DSI_ONLY_COLLECT_SYSTEM_METRICS", "NO", &v) != 0) {
        qe_log('F', 0, "Can't load configuration, will terminate!");
        return false;
    }
    collect_all_ = !DsiIsTrue(v);
    return true;
}

bool CDsiNodeManager::RefreshAgentList() {
    std::string answer, error;
    platform::RunResult ended;
    int status = platform::run_command_line(list_command_, {}, error, &answer, settings_->command_limits, &ended);
    if (status == -1) {
        qe_log('F', 0, "Can't execute command (%s)!", list_command_.c_str());
        if (!error.empty()) qe_log('E', 0, "%s", error.c_str());
        proxy_running_ = false;
        refreshing_ = false;
        return false;
    }
    // A list cut at the output limit still names the nodes before the cut.
    if (!error.empty()) qe_log(ended.stopped ? 'I' : 'E', 0, "%s", error.c_str());
    qe_log(dsi_trace::proxy, 0, "Proxy command (%s) returned answer (%s)", list_command_.c_str(), answer.c_str());
    answer = trim(answer);
    // Every answer starts a new pass: a node that this one does not name
    // as connected is no longer active.
    refreshing_ = true;
    ++pass_;
    const bool unanswered = ended.timed_out || ended.stopped;
    if (unanswered || answer.find("Error:") != std::string::npos || answer.empty()) {
        // No proxy, or nothing it could tell: no node is active.
        refreshing_ = false;
        proxy_running_ = answer.empty() && !unanswered;
        no_agents_ = true;
        listed_ = 0;
        qe_updateprm(&parameters_->active_nodes, 0);
        return true;
    }
    proxy_running_ = true;
    listed_ = 0;
    std::vector<std::string> seen;
    size_t pos = 0;
    while (pos <= answer.size()) {
        size_t end = answer.find('\n', pos);
        std::string line = answer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? answer.size() + 1 : end + 1;
        if (trim(line).empty()) continue;
        size_t hash = line.find('#');
        std::string name, status_part = line;
        if (hash != std::string::npos) {
            // Blanks around the name pad the list; a blank inside it is
            // kept, so that the name is refused and never taken for another.
            name = trim(line.substr(0, hash));
            status_part = line.substr(hash + 1);
        }
        if (status_part.rfind("Connected", 0) == 0) AddNode(name, &seen);
    }
    qe_updateprm(&parameters_->active_nodes, static_cast<int32_t>(listed_));
    no_agents_ = listed_ == 0;
    refreshing_ = false;
    return true;
}

void CDsiNodeManager::AddNode(const std::string& name, std::vector<std::string>* seen) {
    if (!IsSafeNodeName(name)) {
        qe_log('W', 0, "Agent node name (%s) is not valid, the node is not collected", name.c_str());
        return;
    }
    for (const std::string& s : *seen)
        if (s == name) return;  // named twice in one answer: counted once
    seen->push_back(name);
    for (auto& node : nodes_) {
        if (node->name == name) {
            node->last_seen_pass = pass_.load();
            ++listed_;
            return;
        }
    }
    qe_log('I', 0, "Added new node (%s)", name.c_str());
    auto node = std::make_unique<CDsiNode>(settings_, name);
    node->last_seen_pass = pass_.load();
    node->base_path = logfile_dir_ + NodeFileName(name);
    if (collect_all_)
        node->report_command = platform::replace_all(report_command_, "%NODE%", name);
    else
        node->show_command = platform::replace_all(show_command_, "%NODE%", name);
    ++listed_;
    qe_updateprm(&parameters_->total_nodes, 1);
    CQEVThreadLock guard(lock_, __FILE__, __LINE__);
    nodes_.push_back(std::move(node));
}

bool CDsiNodeManager::StartWorker(CDsiNode* node) {
    qe_log(dsi_trace::thread, 0, "Start of thread for (%s)", node->name.c_str());
    try {
        node->worker = std::thread([node] { node->Collect(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CDsiNodeManager::CollectRound() {
    active_ = 0;
    unsigned ready = 0, problems = 0;
    // Every node is walked by this thread only; the list grows only here.
    std::vector<CDsiNode*> listed;
    for (auto& node : nodes_) {
        node->finished = false;
        if (!Listed(*node)) continue;
        listed.push_back(node.get());
        if (!node->enabled) {
            ++ready;
            ++problems;
            node->pending = false;
        } else {
            node->pending = true;
        }
    }
    qe_updateprm(&parameters_->ready_nodes, static_cast<int32_t>(ready));
    qe_updateprm(&parameters_->problem_nodes, static_cast<int32_t>(problems));
    auto node_done = [&](CDsiNode* node, bool count_problem) {
        ++ready;
        qe_updateprm(&parameters_->ready_nodes, static_cast<int32_t>(ready));
        if (count_problem && !node->enabled) {
            ++problems;
            qe_updateprm(&parameters_->problem_nodes, static_cast<int32_t>(problems));
            qe_log('I', 0, "Disabling metric collection for node (%s)", node->name.c_str());
        }
    };
    // The pass ends when every listed node is done (ready counts each once).
    while (!terminate_ && ready < listed.size()) {
        for (CDsiNode* node : listed) {
            if (max_workers_ == 0) {
                if (!node->enabled || !node->pending) continue;
                node->pending = false;
                qe_updateprm(&parameters_->active_cmds, 1);
                node->Collect();
                qe_updateprm(&parameters_->total_cmds, 1);
                qe_updateprm(&parameters_->active_cmds, 0);
                node_done(node, true);
            } else if (active_ < max_workers_ && node->pending && !node->finished) {
                node->pending = false;
                ++active_;
                if (!StartWorker(node)) {
                    --active_;
                    qe_log('E', 0, "Failed to create thread!");
                    return false;
                }
                qe_updateprm(&parameters_->active_cmds, static_cast<int32_t>(active_));
                qe_updateprm(&parameters_->total_cmds, 1);
                continue;
            } else if (node->finished && !node->pending && node->worker.joinable()) {
                node->worker.join();
                --active_;
                qe_updateprm(&parameters_->active_cmds, static_cast<int32_t>(active_));
                qe_log(dsi_trace::thread, 0, "Thread (%s) finished", node->name.c_str());
                node_done(node, true);
            }
            if (terminate_) break;
        }
        if (ready >= listed.size()) break;
        sleep_ms(max_workers_ == 0 ? 0 : 500);
        qe_log(dsi_trace::thread, 0, "Main thread waiting... ready (%u), active (%u)", ready, active_);
    }
    // Workers that still run are waited for before the pass ends.
    while (active_ > 0) {
        for (CDsiNode* node : listed) {
            if (node->finished && node->worker.joinable()) {
                node->worker.join();
                --active_;
                node_done(node, false);
                qe_updateprm(&parameters_->active_cmds, static_cast<int32_t>(active_));
            }
        }
        if (active_ == 0) break;
        sleep_ms(500);
        if (terminate_)
            qe_log(dsi_trace::thread, 0, "Terminate, main thread waiting...  ready (%u), active (%u)", ready, active_);
        else
            qe_log(dsi_trace::thread, 0, "Main thread waiting... ready (%u), active (%u)", ready, active_);
    }
    return true;
}

std::vector<std::string> CDsiNodeManager::ListAgents() {
    CQEVThreadLock guard(lock_, __FILE__, __LINE__);
    if (nodes_.empty()) return {"No agents are currently available!"};
    std::vector<std::string> lines = {"Agent Name                          Last Metric Time Status        ",
                                      "----------------------------------- ---------------- ------------- "};
    for (auto& node : nodes_) {
        char when[32] = "N/A";
        time_t end = node->end_time;
        if (end != 0) {
            struct tm local;
            if (localtime_r(&end, &local) == nullptr || std::strftime(when, sizeof when, "%m-%d %H:%M:%S", &local) == 0)
                std::strcpy(when, "(time error)");
        }
        const char* status = !node->enabled  ? "*DSI problem*"
                             : Listed(*node) ? (node->collecting ? "Collecting..." : "Active")
                             : refreshing_   ? "Unknown"
                                             : "Not Active";
        char line[512];
        std::snprintf(line, sizeof line, "%-35s %-16s %s", node->name.c_str(), when, status);
        lines.push_back(line);
    }
    return lines;
}

void CDsiNodeManager::Shutdown() {
    if (!clean_ || cleaned_) return;
    for (auto& node : nodes_) {
        if (node->worker.joinable()) node->worker.join();
        node->Clean();
    }
    cleaned_ = true;
}

std::string MakeDataSourceName(const std::string& source, int* next_number) {
    std::string name;
    const std::string src = source.substr(0, 65);
    if (!src.empty() && !std::isalpha(static_cast<unsigned char>(src[0]))) name = "D";
    for (char c : src) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (src.empty()) name = "DATASOURCE" + std::to_string((*next_number)++);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

namespace {

// A data source the MWA file names: its name (upper-cased) and the logfile
// set its line points at (empty when the line has no LOGFILE).
struct DataSource {
    std::string name;
    std::string logfile;
};

// The LOGFILE="..." path of a data-source line after `from`, or empty.
std::string logfile_of(const std::string& line, size_t from) {
    const std::string key = "LOGFILE=\"";
    const size_t start = line.find(key, from);
    if (start == std::string::npos) return std::string();
    const size_t end = line.find('"', start + key.size());
    if (end == std::string::npos) return std::string();
    return line.substr(start + key.size(), end - start - key.size());
}

// The data sources of the file's lines: a line whose text, after leading
// white space, begins with "DATASOURCE", then white space, "=" characters and
// the name up to white space; the name is read from the line's first 255
// characters.
std::vector<DataSource> read_data_sources(const std::string& content) {
    std::vector<DataSource> known;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        const std::string whole = content.substr(pos, (end == std::string::npos ? content.size() : end) - pos);
        pos = end == std::string::npos ? content.size() : end + 1;
        const std::string line = whole.substr(0, 255);
        size_t i = 0;
        while (i < line.size() && is_white(line[i])) ++i;
        if (line.compare(i, 10, "DATASOURCE") != 0) continue;
        i += 10;
        while (i < line.size() && is_white(line[i])) ++i;
        while (i < line.size() && line[i] == '=') ++i;
        size_t start = i;
        while (i < line.size() && !is_white(line[i])) ++i;
        std::string name = line.substr(start, i - start);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!name.empty()) known.push_back({name, logfile_of(whole, i)});
    }
    return known;
}

// The names of one UPDATE MWA. The names in the file are the operator's: a
// set whose name the file holds already is not offered again, and no new
// line repeats a name of the file. Sets of one command whose names would
// collide get names of their own.
class DataSourceNames {
  public:
    explicit DataSourceNames(std::vector<DataSource> known) : known_(std::move(known)) {}

    // Adds a line for the set at `logfile` named from `source`, unless the
    // file offers the set already (a line points at its logfile) or holds
    // its name. A name that a set added before has is followed by "_2",
    // "_3"... up to the first name free in the file and among the new lines.
    void Add(const std::string& source, const std::string& logfile) {
        for (const DataSource& k : known_)
            if (k.logfile == logfile) return;
        const std::string base = MakeDataSourceName(source, &next_number_);
        for (const DataSource& k : known_)
            if (k.name == base) return;
        std::string name = base;
        for (int n = 2; Taken(name); ++n) name = base + "_" + std::to_string(n);
        added.push_back({name, logfile});
    }

    std::vector<DataSource> added;

  private:
    bool Taken(const std::string& name) const {
        for (const std::vector<DataSource>* list : {&known_, &added})
            for (const DataSource& d : *list)
                if (d.name == name) return true;
        return false;
    }

    std::vector<DataSource> known_;
    int next_number_ = 1;
};

// The largest MWA file read.
constexpr size_t kMaxMwaFileBytes = 16 * 1024 * 1024;

}  // namespace

std::vector<std::string> CDsiNodeManager::UpdateMwa(const std::string& local_name, const CDsiLogfileSet* local_set) {
    const char* path = mwa_file_.c_str();
    auto answer = [path](const char* format) {
        char line[1024];
        std::snprintf(line, sizeof line, format, path);
        return std::string(line);
    };
    if (!platform::path_allows(path, platform::kMayRead | platform::kMayWrite)) {
        if (errno == EACCES) return {answer("Error: don't have write access to file (%s)")};
        return {
            answer("Error: can't find MWA config file (%s), defined by configuration variable "
                   "QEV_DSI_MWA_CONFIG_FILE")};
    }
    // Read as a regular file only: a FIFO would hold the command thread.
    std::string content;
    if (platform::read_regular_file(mwa_file_, content, kMaxMwaFileBytes) != 0)
        return {answer("Error: could not read file (%s)")};
    const bool ends_with_lf = content.empty() || content.back() == '\n';
    DataSourceNames names(read_data_sources(content));
    {
        CQEVThreadLock guard(lock_, __FILE__, __LINE__);
        for (auto& node : nodes_) {
            if (platform::path_exists(node->base_path)) names.Add(node->name, node->base_path);
        }
    }
    if (!local_name.empty() && local_set != nullptr) names.Add(local_name, local_set->base_path);
    if (names.added.empty()) return {"MWA configuration file *not* updated, was not needed!"};
    // A last line without its line feed is ended first, so the new line stands alone.
    std::string lines = ends_with_lf ? "" : "\n";
    for (const DataSource& entry : names.added)
        lines += "DATASOURCE=" + entry.name + " LOGFILE=\"" + entry.logfile + "\"\n";
    // The lines go in whole or not at all: the operator's file never keeps
    // half an entry.
    if (const int rc = platform::append_whole(mwa_file_, lines); rc != 0)
        return {answer("Error: could not append data to file (%s)"), "Reason: " + platform::error_text(-rc)};
    return {answer("Successfully updated MWA configuration file (%s)!"), "",
            "Note that MWA must be restarted in order for the new configuration to take affect!"};
}
