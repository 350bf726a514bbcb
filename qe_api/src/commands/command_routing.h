// The command thread's side of a command: process-wide command flags, and
// the routing of one command text to a module callback, the process's own
// callback or the default command table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "qe_api.h"

// Process-wide flags of the command path. They are written on the command
// thread (or under the MIB access interface's lock) and read without a lock.
struct CommandFlags {
    std::atomic<bool> continue_requested{false};  // qe_continue during a callback
    std::atomic<bool> proxy{false};               // the process is the ZEP proxy
    std::atomic<bool> zep_command{false};         // the process serves ZEP commands
    std::atomic<bool> asynchronous{false};        // the command is ended asynchronously
    std::atomic<bool> response_given{false};      // a non-empty response was handed on
    std::atomic<bool> print_mode{false};          // responses are printed, not stored
    std::atomic<bool> after_end_note{true};       // log the next late response once
    std::atomic<int> print_batches{0};            // PrintBatch scopes open
    // The identity (CMibProcess::CommandIdentity) of the command of the own
    // record that the command thread took last; its responses carry its
    // tag, and it is ended only while the record still holds it.
    std::atomic<bool> serving{false};
    std::atomic<uint32_t> served_identity{0};
    // The tag its responses carry, as its command message gave it.
    std::atomic<uint16_t> served_tag{0};
};
CommandFlags& command_flags();

// What routing needs from its caller: how to answer, how to run the
// process's own callback (which counts the activity and keeps the text),
// whether the process is still attached after a callback, and the default
// command table.
struct CommandRouteHooks {
    std::function<void(const char* text)> respond;
    std::function<int32_t(const std::string& text)> run_process_callback;
    std::function<bool()> still_attached;
    std::function<int32_t(const char* text)> default_handler;
    std::function<void(const std::string& line)> trace;  // COMMANDS trace line
};

struct CommandRouteResult {
    int32_t status = 0;
    bool detached = false;  // the process detached during the callback
};

// Routes one command text: "-module <name> <text>" to the module callback
// of that name, anything else to the process callback; 999077 from either
// goes on to the default table; qe_continue during the callback makes the
// status 100023.
CommandRouteResult route_command_text(const std::string& text, const CommandRouteHooks& hooks);
