// The remote command state machine of the MIB access interface: a command
// names applications and instances, target processes and a command; it is
// run step by step in every matching MIB and process, with keep-alive
// responses, a time-out and an end marker for the issuer.
//
// Everything here runs inside the interface's exports, under its MIB access
// lock; responses go out through the process's response path under the
// current response id, which each step sets to the command's issuer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mib/mib_manager.h"

// Settings of the machine, read once by f3.
struct ZepCommandSettings {
    int32_t timeout_ms = 60000;
    int32_t alive_interval_ms = 10000;
    std::string alive_message = "still executing...";
    int32_t max_commands = 25;
    int32_t sync_wait_ms = 100;
};
ZepCommandSettings read_zep_command_settings();

class CZEPState;
class CommandList;

// One command slot.
class ZEPCommand {
  public:
    virtual ~ZEPCommand() = default;

    void Reset();
    // One step of the command's current state.
    int32_t doAction(int32_t elapsed_ms);
    bool IsIdle() const;

    int32_t consumer_ = 0;
    int32_t timeout_ms_ = 0;
    int32_t alive_ms_ = 0;
    int32_t alive_flag_ = 0;
    std::string text_;
    std::string target_name_;      // at most 15 characters
    std::string target_instance_;  // at most 49 characters
    std::string command_part_;
    bool mib_command_ = false;
    int32_t mib_marks_[kMibDescriptorCount] = {};  // 0 not involved, 1 to run, 2 done
    std::vector<uint8_t> process_marks_;           // 1: still to run for that slot
    int32_t waited_slot_ = -1;
    int32_t waited_mib_ = -999;
    // The process that took the command (its pid, the command's identity at
    // its record and its name as errors give it): should it end before it
    // completes the command, the command ends with that error.
    int32_t waited_pid_ = 0;
    uint32_t waited_identity_ = 0;
    std::string waited_label_;
    // The waited process was found busy with another issuer's command: its
    // end is only the signal to try again, not this command's result.
    bool waited_busy_ = false;
    // Tries made at a process found busy, one a step, and when the next is
    // due: the command's sending waits out a busy process without holding up
    // the steps of the others.
    int32_t send_tries_ = 0;
    std::chrono::steady_clock::time_point next_try_;
    bool first_run_ = false;
    bool remote_ = false;
    bool patrol_ = false;
    // The command tool's response-given and stop flags as this command's
    // steps left them.
    bool response_given_ = false;
    bool stopped_ = false;
    CZEPState* state_ = nullptr;
    CommandList* list_ = nullptr;

    // The response id under which this command answers.
    int32_t ResponseId() const { return remote_ ? -consumer_ : consumer_; }
};

// State objects, shared by every command of a list; they hold no
// per-command data.
class CZEPState {
  public:
    virtual ~CZEPState() = default;
    virtual int32_t doAction(ZEPCommand& command, int32_t elapsed_ms);
    virtual int32_t NewCommand(ZEPCommand& command, const std::string& text, int32_t consumer, bool remote);
    virtual bool IsIdle(const ZEPCommand& command) const;
    virtual bool ProcessDone(ZEPCommand& command, int32_t mib_index);
    virtual bool IsProcessRunning(const ZEPCommand& command, int32_t mib_index) const;
    virtual int32_t TakeTimeoutText(ZEPCommand& command, std::string* text);
    virtual int32_t TakeFinished(ZEPCommand& command);
    virtual void Name(std::string* out, bool trace) const;
};

class CommandList {
  public:
    explicit CommandList(int32_t count);
    virtual ~CommandList();
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    void Init(const ZepCommandSettings& settings);
    // 0 taken, -1 no idle command.
    int32_t NewCommand(const std::string& text, int32_t consumer, bool remote);
    // Steps every active command; 0.
    int32_t doAction(int32_t elapsed_ms);
    int32_t RunningCount() const;
    // Moves every command that waits for its final responses on.
    void FinalResponsesPass();
    // The consumer id and text of the next timed-out command (reset), or -1.
    int32_t NextTimedOut(std::string* text);
    // The consumer id of the next finished command (reset), or -1; none
    // while another active command has the same consumer.
    int32_t NextFinished();
    // A response of the consumer arrived: its keep-alive countdown restarts.
    void RefreshAlive(int32_t consumer);
    // The listing of f13, through the response path.
    void List() const;

    int32_t size() const { return static_cast<int32_t>(commands_.size()); }
    const ZepCommandSettings& settings() const { return settings_; }

    // The shared state objects.
    struct States;
    States& states() { return *states_; }

  private:
    std::vector<std::unique_ptr<ZEPCommand>> commands_;
    std::unique_ptr<States> states_;
    ZepCommandSettings settings_;
    bool ignore_next_elapsed_ = false;
};

// The text handed to a MIB's dispatcher for a start or stop about a
// process: EXECUTE COMMAND STRING with ".<name> <instance> <command>"
// quoted in double quotes, or single quotes when it holds a double quote.
// False (nothing built) when it holds both kinds of quote or is longer
// than 1023 characters.
bool zep_dispatcher_text(const std::string& name, const std::string& instance, const std::string& command,
                         std::string* out);
