// Reading zep's settings with their defaults and limits.
#include "zep_exe/zep_settings.h"

#include "drumvelle_common/str_util.h"
#include "zep_exe/net/tcp_cnx.h"

#include <cstdlib>
#include <cstring>

// Built on first call as a function-local static, so every caller shares the one state and none
// reads it before it exists.
ZepState& zep_state() {
    static ZepState state;
    return state;
}

// Agent statistics in definition order; true marks a counter, false a level.
const ZepStatParam kZepAgentParams[10] = {
    {"ZEP_AGT_CONNECTS", true},          {"ZEP_AGT_CURRENT_CMDS", false}, {"ZEP_AGT_DISCONNECTS", true},
    {"ZEP_AGT_OUTSTANDING_CMDS", false}, {"ZEP_AGT_PROT_ERROR", true},    {"ZEP_AGT_SEND_ERROR", true},
    {"ZEP_AGT_TOT_CMDS_RECEIVED", true}, {"ZEP_AGT_TOT_EVT_SENT", true},  {"ZEP_AGT_TOT_HBS_SENT", true},
    {"ZEP_AGT_TOT_RSP_SENT", true},
};

const ZepStatParam kZepProxyParams[13] = {
    {"ZEP_PRX_AGENTS_CONNECTED", false}, {"ZEP_PRX_AGENT_CONNECTS", true},   {"ZEP_PRX_AGENT_DISCONNECTS", true},
    {"ZEP_PRX_EXPECTED_AGENTS", false},  {"ZEP_PRX_MISSING_AGENTS", false},  {"ZEP_PRX_PROT_ERROR", true},
    {"ZEP_PRX_SEND_ERROR", true},        {"ZEP_PRX_TOT_CMDS_SENT", true},    {"ZEP_PRX_TOT_EVT_RECEIVED", true},
    {"ZEP_PRX_TOT_HBS_RECEIVED", true},  {"ZEP_PRX_TOT_RSP_RECEIVED", true}, {"ZEP_PRX_UNEXPECTED_AGENTS", false},
    {"ZEP_PRX_EVT_DROPPED", true},
};

namespace {

// Plain decimal conversion: text that is not a number reads as 0; values
// beyond 32 bits are held at the bound.
int32_t to_int(const std::string& text) {
    // Parsing stops at the first non-digit, so "12x" reads as 12 and "abc" as 0; a value too large
    // for long long saturates there first and is then held at the 32-bit bound.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Drops every blank wherever it sits, not only at the ends: "my node" becomes "mynode".
std::string without_space(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!str_is_space(c)) out += c;
    return out;
}

// An interval with a floor: below the floor gives the fallback; a negative
// value gives the default.
int32_t interval(const std::string& text, int32_t floor, int32_t fallback, int32_t default_value) {
    // E.g. interval("50", 100, 1000, 1000) gives 1000 (below the floor), "-5" gives the default
    // and "500" gives 500.
    int32_t value = to_int(text);
    if (value < 0) return default_value;
    return value < floor ? fallback : value;
}

// A TCP port: a decimal number from 1 to 65535, blanks around it allowed.
// Anything else is refused with a line naming the setting, and the port
// stays as it was.
void read_port(const char* setting, const std::string& text, int32_t& port) {
    // Inner blanks go too, so " 67 11 " is read as 6711.
    const std::string value = without_space(text);
    char* end = nullptr;
    // end is only set when strtoll runs, which is why the check below tests for empty text first;
    // a trailing "x" leaves *end non-zero and the text is refused.
    const long long number = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 10);
    if (!value.empty() && *end == '\0' && number >= 1 && number <= 65535) {
        port = static_cast<int32_t>(number);
        return;
    }
    tcp_log('E', 0, "%s: '%s' is not a port number from 1 to 65535, port %d is used", setting, text.c_str(),
            static_cast<int>(port));
}

// Holds the first failing lookup status; once it is set, every later get returns false without
// calling the lookup.
class Reader {
  public:
    Reader(ZepConfigLookup lookup) : lookup_(lookup) {}
    // False once a lookup failed; the rest is not read.
    bool get(const char* name, const char* default_value, std::string& out) {
        if (status_ != 0) return false;
        char buffer[256] = "";
        int32_t rc = lookup_(name, default_value, buffer, sizeof buffer);
        if (rc != 0) {
            // Without a default a failed lookup just means the setting is absent: out is cleared
            // and reading goes on.
            if (default_value) status_ = rc;  // with a default, a lookup only fails on errors
            out.clear();
            return false;
        }
        buffer[sizeof buffer - 1] = '\0';
        out = buffer;
        return true;
    }
    int32_t status() const { return status_; }

  private:
    ZepConfigLookup lookup_;
    int32_t status_ = 0;
};

}  // namespace

int32_t zep_read_settings(ZepSettings& s, ZepConfigLookup lookup, bool agent_role,
                          int32_t (*node_name)(std::string& out), int32_t pid) {
    // The order of these reads matters: after a failing lookup, that setting and all later ones
    // keep whatever s already held.
    Reader r(lookup);
    std::string v;
    if (r.get("ZEP_TRACE", nullptr, v)) s.trace = v;
    if (r.get("ZEP_ALARM_AT_SHUTDOWN", "YES", v)) s.alarm_at_shutdown = str_is_true(v.c_str());
    if (r.get("ZEP_PROXY_PORT", "6711", v)) read_port("ZEP_PROXY_PORT", v, s.proxy_port);
    if (r.get("ZEP_PROXY_SELF_ENABLE", "EventOff", v)) s.proxy_self_enable = v;
    // A negative interval is raised to 0.
    if (r.get("ZEP_PROXY_MIBSTART_INTERVAL", "0", v)) s.proxy_mibstart_interval = std::max(0, to_int(v));
    if (r.get("ZEP_ALLOW_MULTI_NODE_AGENTS", "FALSE", v)) s.allow_multi_node_agents = str_is_true(v.c_str());
    if (r.get("ZEP_RUNAS_PROXY", "NO", v)) s.runas_proxy = str_is_true(v.c_str());
    // With floor and fallback both 0, any value of 0 or more is kept and a negative one gives 10;
    // a successful lookup thus replaces the struct's 60 even when unset.
    if (r.get("ZEP_AGENT_HEARTBEAT", "10", v)) s.agent_heartbeat = interval(v, 0, 0, 10);
    if (r.get("ZEP_AGENT_PROXY_PORT", "6711", v)) read_port("ZEP_AGENT_PROXY_PORT", v, s.agent_proxy_port);
    if (r.get("ZEP_AGENT_PROXY", kZepDefaultProxyHost, v)) s.agent_proxy = v;
    if (r.get("ZEP_AGENT_PROXY_STANDBY", "", v)) s.agent_proxy_standby = v;
    if (r.get("ZEP_AGENT_PROXY_STANDBY_PORT", "6711", v)) read_port("ZEP_AGENT_PROXY_STANDBY_PORT", v, s.agent_proxy_standby_port);
    if (r.get("ZEP_AGENT_CONNECT_RETRIES", "3", v)) s.agent_connect_retries = interval(v, 0, 0, 3);
    if (r.get("ZEP_AGENT_RECONNECT_TIME", "10", v)) s.agent_reconnect_time = interval(v, 0, 0, 10);
    // "50" is below the floor of 100 and gives 1000; "-1" gives 1000 too.
    if (r.get("ZEP_AGENT_EVENT_POLL_INTERVAL", "1000", v)) s.event_poll_interval = interval(v, 100, 1000, 1000);
    if (r.get("ZEP_AGENT_START_EVENT_POLL_INTERVAL", "350", v))
        s.start_event_poll_interval = interval(v, 350, 350, 350);
    if (r.get("ZEP_AGENT_COMMAND_RESPONSE_INTERVAL", "300", v)) s.command_response_interval = interval(v, 10, 300, 300);
    if (r.get("ZEP_AGENT_COMMAND_EXECUTION_INTERVAL", "250", v))
        s.command_execution_interval = interval(v, 100, 250, 250);
    if (r.get("ZEP_AGENT_COMMUNICATION_INTERVAL", "200", v)) s.communication_interval = interval(v, 10, 200, 200);

    // The node name is built as prefix_name_postfix: with prefix "A", no name, host "h1.dom" and
    // postfix "B", it becomes "A_h1_B".
    if (agent_role && r.status() == 0) {
        std::string prefix, name, use_domain, postfix, node;
        r.get("ZEP_AGENT_NODE_NAME_PREFIX", "", prefix);
        r.get("ZEP_AGENT_NODE_NAME", "", name);
        r.get("ZEP_AGENT_USE_NODE_DOMAIN", "NO", use_domain);
        r.get("ZEP_AGENT_NODE_NAME_POSTFIX", "", postfix);
        if (!prefix.empty()) node += without_space(prefix) + "_";
        if (!name.empty()) {
            node += without_space(name);
        } else {
            std::string computer;
            // With no node_name function rc is -1 and the node falls back to NODE_<pid>.
            int32_t rc = node_name ? node_name(computer) : -1;
            if (rc == 0 && !computer.empty()) {
                // The host name up to its first dot; the domain part only
                // with ZEP_AGENT_USE_NODE_DOMAIN.
                if (!str_is_true(use_domain.c_str())) computer = computer.substr(0, computer.find('.'));
                node += computer;
            } else {
                node += "NODE_" + std::to_string(pid);
                tcp_log('L', 0, "oal_get_node_name() failed with status: %d, using nodename: %s", rc, node.c_str());
            }
        }
        if (!postfix.empty()) node += "_" + without_space(postfix);
        s.node_name = node;
        tcp_log('L', 0, "ZEP_AGENT using nodename=%s", node.c_str());
    }
    // These four have no default: an absent one leaves its field as it was and does not stop the
    // reading.
    if (r.get("ZEP_TCP_MSG_QUEUE_LENGTH", nullptr, v)) s.queue_length = std::max(0, to_int(v));
    if (r.get("ZEP_TCP_MAX_MSG_SEND_BATCH", nullptr, v)) s.send_batch = std::max(0, to_int(v));
    // An absent, zero or negative size keeps the existing limit, 1 MiB unless set otherwise.
    if (r.get("ZEP_TCP_MAX_MSG_SIZE", nullptr, v) && to_int(v) > 0) s.max_msg_size = static_cast<uint64_t>(to_int(v));
    if (r.get("ZEP_PROXY_ALLOWED_AGENTS", nullptr, v)) s.allowed_agents = v;
    return r.status();
}

void zep_queue_limits(const ZepSettings& settings, int32_t* max_queue, int32_t* send_batch) {
    // E.g. a queue length of 90 gives a maximum of 90 and a batch of 30; a batch setting of 5 then
    // overrides that 30.
    if (settings.queue_length > 0) {
        *max_queue = settings.queue_length;
        *send_batch = settings.queue_length / 3;
    }
    if (settings.send_batch > 0) *send_batch = settings.send_batch;
    // A queue length of 2 gives 2/3 = 0, which is raised to 1 here, as is a non-positive value
    // passed in.
    if (*send_batch < 1) *send_batch = 1;
}
