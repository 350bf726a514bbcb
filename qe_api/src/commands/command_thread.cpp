// The command thread of an attached process (see command_thread.h).
#include "commands/command_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/status.h"
#include "commands/cmd_routine.h"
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

}  // namespace

int32_t command_thread_start(const char* name) {
    return oal_create_callback(name, command_thread_routine, nullptr) == 1 ? 0 : kStatusThreadNotCreated;
}

// Tells the thread to end; with a wait, gives a command that is running at
// most `wait_ms` to finish. The thread ends as soon as no command runs.
bool command_thread_close(int32_t wait_ms) {
    oal_close_callback(nullptr);
    if (wait_ms <= 0 || oal_is_callback_thread() == 1) return g_routine_runs.load() == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (g_routine_runs.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_routine_runs.load() == 0;
}

int32_t command_thread_default_handler(char* text) { return op_default_command(text); }

bool command_thread_is_current() { return oal_is_callback_thread() == 1; }
