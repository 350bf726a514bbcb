// Process-wide state of the command tool and its way of answering.
#include "operator/tool_context.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/status.h"
#include "commands/command_send.h"
#include "drumvelle_common/str_util.h"
#include "operator/tool_process.h"
#include "qe_api.h"
#include "platform/never_destroyed.h"

// A function-local static, so the context is built on the first call and every caller, executors
// and language alike, gets the same instance.
ToolCommandContext& tool_context() {
    static platform::NeverDestroyed<ToolCommandContext> context;
    return *context;
}

namespace qetool {

namespace {
// Atomic, so the mode can be set and read from different threads without a data race.
std::atomic<bool> g_patrol{false};
}

bool patrol_mode() { return g_patrol.load(); }
void set_patrol_mode(bool on) { g_patrol.store(on); }

// Only the text up to a first NUL reaches respond_expanded, since it is handed on as a C string.
void respond(const std::string& text) { respond_expanded(text.c_str()); }

void pause(std::chrono::milliseconds time) {
    std::fflush(stdout);
    std::this_thread::sleep_for(time);
}

void print_status_text(int32_t status, const char* extra) {
    char text[256] = "";
    qe_msgtext(status, text, sizeof text);
    if (extra != nullptr) {
        respond(std::string(text) + " " + extra);
    } else {
        respond(text);
    }
}

void trace(char trace_switch, const std::string& text) {
    // A blank or NUL switch means no trace is wanted; the text goes in as a %s argument, so a '%'
    // in it is printed as is.
    if (trace_switch == ' ' || trace_switch == '\0') return;
    qe_log(trace_switch, 0, "%s", text.c_str());
}

int32_t number_of(const char* text) {
    if (text == nullptr) return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // strtoll stops at the first non-digit ("12abc" gives 12, "abc" gives 0); "99999999999" is
    // held at 2147483647 by the clamp.
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = str_vformat(2048, format, args);
    va_end(args);
    return text;
}

}  // namespace qetool

// Only PATROL is accepted, in any letter case, and it only turns the mode on; nothing here turns
// it off again.
int32_t mode_switch(const char* argument) {
    if (argument == nullptr || argument[0] == '\0') {
        qetool::respond("Error: argument must be specified after -mode <>");
        return kStatusBadValue;
    }
    if (str_equal_nocase(argument, "PATROL") == 0) {
        qetool::respond(std::string("Error: bad argument to -mode <") + argument + ">, only valid is PATROL");
        return kStatusBadValue;
    }
    qetool::set_patrol_mode(true);
    return 0;
}
