// CQEVConfig: configures the node of one installation for one kind
// (standalone node, agent of a proxy, proxy server, with or without an EMS
// integration): rewrites its ini files, sets the product's registry values
// and restarts or stops the framework processes through the command tool
// and the node starter. In dry-run mode every file write, registry write
// and command is printed to standard output instead of performed.
#pragma once

#include <string>
#include <vector>

// EMS types shared by the configurator and the exported entry points.
constexpr int kEmsNone = -1;
constexpr int kEmsAll = 1;
constexpr int kEmsPatrol = 2;
constexpr int kEmsTivoli = 3;
constexpr int kEmsOvo = 4;
constexpr int kEmsMom = 5;
constexpr int kEmsCorvane = 6;

// A command line as printed (dry run, failure lines) and as run: an
// argument vector with no shell between, or a file copy.
struct ConfigCommand {
    std::string text;
    std::vector<std::string> argv;
    bool is_copy = false;  // argv holds source and destination
};

class CQEVConfig {
  public:
    // Finds the installation root; without one every directory is ".".
    CQEVConfig();

    void SetDryRun(bool on) { dry_run_ = on; }

    bool SetConfig(bool is_proxy, bool is_agent, const std::string& proxy_list, int ems_type, int port,
                   const std::string& host, const std::string& user, const std::string& password);
    bool GetConfig(bool& is_proxy, bool& is_agent, std::string& proxy_list, int& ems_type) const;

    bool IsEmsAgentInstalled(int type) const;
    bool IsEmsServerInstalled(int type) const;
    // The DWORD "SP" of the product key is 1.
    static bool IsServerInstallation();

    bool InstallConsole(int ems_type);
    bool Shutdown();
    // With `output`, the program's standard output is also collected there
    // (it still reaches standard output, once the program has ended).
    bool RunCommand(const ConfigCommand& command, std::string* output = nullptr);

  private:
    // root + "/" + sub, or "." without a root.
    std::string Dir(const std::string& sub) const;
    ConfigCommand QeCommand(bool is_proxy, const std::string& tail) const;
    // Probes the application's monitor: false when the command tool fails or
    // when it lists the monitor only as ended.
    bool MonitorIsThere(bool is_proxy);
    void RestartFramework(bool is_proxy);
    bool InstallOvoConsole();
    int SetRegistryValue(const std::string& name, const std::string& value);

    bool has_root_ = false;
    std::string root_;
    std::string private_ini_;
    std::string public_ini_;
    std::string startup_ini_;
    std::string command_tool_;
    std::string node_starter_;
    bool dry_run_ = false;
};
