// The DSI program qev_dsi: switches, attach, start-up checks, the
// collection loop, operator commands and the end with OPTION CLEAN.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dsi/dsi_node_manager.h"

class DsiProgram {
  public:
    DsiProgram();
    int Main(int argc, char** argv);

    // Operator commands (run on the command thread).
    int32_t Command(const char* text);
    int32_t Trace(const char* text);
    void ListAgents();
    void UpdateMwa();
    void Terminate(const char* option, int32_t option_status);
    bool terminate_requested() const { return terminate_; }
    bool clean_requested() const { return clean_; }

    // Collection parts, public for the tests.
    bool CollectLocalMetrics();
    bool NameLocalSet(int32_t* status);
    DsiSettings settings;
    CDsiLogfileSet local_set{&settings};

  private:
    bool CheckDsiStartup();
    bool AddBinDirToPath();
    void SleepWithCountdown(int seconds);
    void Loop();
    bool Stop() const { return terminate_; }

    DsiParameters parameters_;
    std::unique_ptr<CDsiNodeManager> nodes_;
    std::unique_ptr<ModuleTraceTable> trace_;
    std::atomic<bool> terminate_{false}, clean_{false};
    // Stops the commands that run when the program is told to end (not
    // those of its cleaning up).
    std::atomic<bool> stop_commands_{false};
    bool local_prefix_ = true;
    std::string app_, inst_;
    int32_t exit_status_ = 0;
    int failed_ = 0;
};

// Splits PATH at ':' and finds the program there (or as written when it
// names an existing file).
bool FindProgramInPath(const std::string& program);
// The program of a command text: its first word (quotes grouping).
std::string CommandProgram(const std::string& command);
// Appends a directory to PATH (setenv, seen by later children).
bool AppendDirToPath(const std::string& dir);
