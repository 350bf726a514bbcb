// The command thread of an attached process: started and closed by attach,
// running cmd_routine on every signal of the process's command event.
#include "commands/command_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/status.h"
#include "attach/attach.h"
#include "commands/cmd_routine.h"
#include "commands/command_send.h"
#include "commands/default_commands.h"
#include "oal/oal.h"

namespace {

std::atomic<int> g_routine_runs{0};  // routines running now (0 or 1)

int32_t command_thread_routine(void* argument) {
    ++g_routine_runs;
    int32_t result = cmd_routine(argument);
    --g_routine_runs;
    return result;
}

int32_t start_command_thread(const char* name) {
    return oal_create_callback(name, command_thread_routine, nullptr) == 1 ? 0 : kStatusThreadNotCreated;
}

// Tells the thread to end; with a wait, gives a command that is running at
// most `wait_ms` to finish. The thread ends as soon as no command runs.
bool close_command_thread(int32_t wait_ms) {
    oal_close_callback(nullptr);
    if (wait_ms <= 0 || oal_is_callback_thread() == 1) return g_routine_runs.load() == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (g_routine_runs.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_routine_runs.load() == 0;
}

int32_t default_command_callback(char* text) { return op_default_command(text); }

bool on_command_thread() { return oal_is_callback_thread() == 1; }

}  // namespace

void register_command_handoffs() {
    qe::AttachHandoffs handoffs;
    handoffs.start_command_thread = start_command_thread;
    handoffs.close_command_thread = close_command_thread;
    handoffs.install_builtin_modules = install_builtin_modules;
    handoffs.default_command_handler = default_command_callback;
    handoffs.on_command_thread = on_command_thread;
    handoffs.store_logfile_name = op_store_logfile_name;
    handoffs.get_logfile_name = op_get_logfile_name;
    qe::attach_set_handoffs(handoffs);
}
