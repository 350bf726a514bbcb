// Remote collection of the DSI program: the agent nodes that the proxy lists
// as connected, one logfile set each, collected once per poll in the main
// thread or on worker threads; LIST AGENTS and UPDATE MWA.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/thread_lock.h"
#include "dsi/dsi_logfile_set.h"
#include "qe_api.h"

// The program's status parameters, shared by the loop and the node manager.
struct DsiParameters {
    qe_prmdef_t active_cmds{"QEV_DSI_ACTIVE_CMDS", qe_quantity, 0, -1};
    qe_prmdef_t active_nodes{"QEV_DSI_ACTIVE_NODES", qe_quantity, 0, -1};
    qe_prmdef_t collect_time{"QEV_DSI_COLLECT_TIME", qe_quantity, 0, -1};
    qe_prmdef_t problem_nodes{"QEV_DSI_PROBLEM_NODES", qe_quantity, 0, -1};
    qe_prmdef_t ready_nodes{"QEV_DSI_READY_NODES", qe_quantity, 0, -1};
    qe_prmdef_t time_to_sleep{"QEV_DSI_TIME_TO_SLEEP", qe_quantity, 0, -1};
    qe_prmdef_t total_cmds{"QEV_DSI_TOTAL_CMDS", qe_numberof, 0, -1};
    qe_prmdef_t total_nodes{"QEV_DSI_TOTAL_NODES", qe_numberof, 0, -1};
    void Register();
};

class CDsiNode : public CDsiLogfileSet {
  public:
    CDsiNode(const DsiSettings* settings, std::string node_name)
        : CDsiLogfileSet(settings), name(std::move(node_name)) {}
    ~CDsiNode() override;
    void Collect();

    const std::string name;
    std::string show_command;
    std::string report_command;
    std::atomic<bool> enabled{true};
    // The last pass of the agent list that named the node as connected.
    std::atomic<uint64_t> last_seen_pass{0};
    std::atomic<bool> collecting{false};
    std::atomic<bool> finished{false};
    bool pending = false;
    std::atomic<time_t> end_time{0};
    std::thread worker;
};

class CDsiNodeManager {
  public:
    CDsiNodeManager(const DsiSettings* settings, DsiParameters* parameters);
    ~CDsiNodeManager();

    // Reads the remote settings; false when QEV_DSI_ONLY_COLLECT_SYSTEM_METRICS
    // cannot be looked up.
    bool ReadConfiguration(DsiConfigLookup lookup = dsi_getconfig);
    // False when the list command cannot be run.
    bool RefreshAgentList();
    // One remote pass; false when a worker cannot be started.
    bool CollectRound();
    // The LIST AGENTS answer, one text per line.
    std::vector<std::string> ListAgents();
    // The UPDATE MWA answer.
    std::vector<std::string> UpdateMwa(const std::string& local_name, const CDsiLogfileSet* local_set);
    void RequestTerminate(bool clean) {
        clean_ = clean_ || clean;
        terminate_ = true;
    }
    void Shutdown();

    bool proxy_running() const { return proxy_running_; }
    bool no_agents() const { return no_agents_; }
    unsigned listed() const { return listed_; }
    size_t node_count();

  private:
    void AddNode(const std::string& name, std::vector<std::string>* seen);
    bool StartWorker(CDsiNode* node);
    bool Listed(const CDsiNode& node) const { return node.last_seen_pass == pass_; }

    const DsiSettings* settings_;
    DsiParameters* parameters_;
    bool no_agents_ = true;
    unsigned active_ = 0;
    unsigned max_workers_ = 0;
    std::atomic<bool> terminate_{false}, clean_{false};
    bool cleaned_ = false;
    unsigned listed_ = 0;
    // Counts the agent-list answers; a node is listed in the current pass
    // when the latest answer named it.
    std::atomic<uint64_t> pass_{0};
    bool proxy_running_ = false;
    std::atomic<bool> refreshing_{false};
    oal_lock_t lock_ = nullptr;
    bool collect_all_ = true;
    std::vector<std::unique_ptr<CDsiNode>> nodes_;
    std::string list_command_, show_command_, report_command_;
    std::string logfile_dir_;
    std::string mwa_file_;
};

// The MeasureWare data-source name made from a node or local set name.
std::string MakeDataSourceName(const std::string& source, int* next_number);
