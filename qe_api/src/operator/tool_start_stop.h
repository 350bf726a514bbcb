// Starting and stopping processes: the executors of START PROCESS and STOP
// PROCESS, the creation of a process by this process or by the dispatcher,
// and the stop of a process by this process or by the dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qe_api.h"

// Executors of the tool's verb table.
int32_t do_start_process(cmd_command_t* command);
int32_t do_stop_process(cmd_command_t* command);

// The image and the default start attributes of a framework process
// (QEV_MONITOR, QEV_DISPATCHER, QEV_LOGGER): the command tool with the
// process's own switch, and OPTION ENFORCE. A field is empty when
// QEV_START_IMAGE_<NAME> or QEV_START_OPTIONS_<NAME> is set, and both are for
// any other process. Used by the startup and by every START PROCESS, so a
// framework process started by the dispatcher starts as the startup starts it.
struct FrameworkStartDefaults {
    std::string image;
    std::string options;
};
FrameworkStartDefaults framework_start_defaults(const std::string& name);

// Has the dispatcher of MIB 0 create the process. 0 when it did and the
// record shows a pid; -999166 when no dispatcher can take the request.
int32_t remote_create_process(int32_t slot, const char* subsystem, const char* image, const char* command_line,
                              const char* directory, int32_t* pid, bool service, bool capture);
// Creates the process (program or service) here. 0, or -999074.
int32_t local_create_process(int32_t slot, const char* subsystem, const char* image, const char* command_line,
                             const char* directory, const char* name, int32_t instance, int32_t* pid, bool service,
                             bool capture);

int32_t remote_kill_process(int32_t slot, int32_t timeout, int32_t options, const char* service, int32_t wait_mode,
                            bool wait_equal);
int32_t local_kill_process(int32_t slot, int32_t timeout, int32_t options, const char* service, int32_t wait_mode,
                           bool wait_equal);

namespace qetool {

// Runs this process as the named process for its lifetime: subsystem, process
// name ("<name>_<instance>" when the instance is above 0), given name and
// instance, with the cached configuration dropped; the destructor restores
// the identity it found. Configuration lookups, facility and log-file name
// so come out as the child would see them.
class ChildIdentity {
  public:
    ChildIdentity(const std::string& subsystem, const std::string& name, int32_t instance);
    ~ChildIdentity();
    ChildIdentity(const ChildIdentity&) = delete;
    ChildIdentity& operator=(const ChildIdentity&) = delete;

  private:
    std::string subsystem_, process_name_, given_name_;
    int32_t instance_ = 0;
};

// Set by a stop aimed at this process's own slot (and by the dispatcher's
// TERMINATE PROCESS); ends the dispatcher's main loop.
std::atomic<bool>& terminate_requested();

// The largest command line handed to a process and the largest request text
// sent to the dispatcher; longer texts are refused, never cut.
constexpr size_t kCommandLineMax = 255;
constexpr size_t kRequestTextMax = 511;

// Splits a command line at blanks and tabs into an argument vector (no
// quoting: the words are taken as they stand).
std::vector<std::string> split_command_line(const std::string& line);

}  // namespace qetool
