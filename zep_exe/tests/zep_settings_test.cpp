// zep's settings, queue limits and command line, and the real program's
// usage text.
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "zep_exe/zep_args.h"
#include "zep_exe/net/tcp_cnx.h"
#include "zep_exe/zep_settings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The configuration that lookup serves; each call of read replaces it, so only the keys given to
// that call are set.
std::map<std::string, std::string> g_config;

// The buffer is emptied first, so a failed lookup leaves an empty string. A configured value wins
// over the default. With neither, the result is -999011. snprintf cuts the value to `size` bytes,
// terminator included.
int32_t lookup(const char* name, const char* default_value, char* buffer, int32_t size) {
    buffer[0] = '\0';
    auto found = g_config.find(name);
    const char* value = found != g_config.end() ? found->second.c_str() : default_value;
    if (!value) return -999011;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", value);
    return 0;
}

// A host name with a domain, from which the default node name "host7" is derived.
int32_t computer(std::string& out) {
    out = "host7.example.org";
    return 0;
}

// A failing host name lookup: zep_read_settings then falls back to "NODE_4242", built from the
// 4242 that read passes.
int32_t no_computer(std::string&) { return -1; }

// `agent` and `node` are passed straight to zep_read_settings; every call must return 0.
ZepSettings read(const std::map<std::string, std::string>& config, bool agent = true,
                 int32_t (*node)(std::string&) = computer) {
    g_config = config;
    ZepSettings s;
    EXPECT_EQ(zep_read_settings(s, lookup, agent, node, 4242), 0);
    return s;
}

}  // namespace

TEST(ZepSettings, DefaultsAndIntervalFloors) {
    ZepSettings s = read({});
    EXPECT_EQ(s.proxy_port, 6711);
    EXPECT_EQ(s.agent_heartbeat, 10);
    EXPECT_EQ(s.agent_reconnect_time, 10);
    EXPECT_EQ(s.agent_proxy, kZepDefaultProxyHost);
    EXPECT_TRUE(s.alarm_at_shutdown);
    EXPECT_EQ(s.max_msg_size, 1024u * 1024u);
    // The host name up to its first dot unless ZEP_AGENT_USE_NODE_DOMAIN.
    EXPECT_EQ(s.node_name, "host7");

    // A pointer to member lets one table check several fields, each case read with only its one
    // key set.
    struct Case {
        const char* name;
        const char* value;
        int32_t ZepSettings::*field;
        int32_t expected;
    } cases[] = {
        {"ZEP_AGENT_EVENT_POLL_INTERVAL", "50", &ZepSettings::event_poll_interval, 1000},
        {"ZEP_AGENT_EVENT_POLL_INTERVAL", "150", &ZepSettings::event_poll_interval, 150},
        {"ZEP_AGENT_EVENT_POLL_INTERVAL", "-5", &ZepSettings::event_poll_interval, 1000},
        {"ZEP_AGENT_START_EVENT_POLL_INTERVAL", "100", &ZepSettings::start_event_poll_interval, 350},
        {"ZEP_AGENT_COMMAND_RESPONSE_INTERVAL", "5", &ZepSettings::command_response_interval, 300},
        {"ZEP_AGENT_COMMAND_EXECUTION_INTERVAL", "-250", &ZepSettings::command_execution_interval, 250},
        {"ZEP_AGENT_COMMUNICATION_INTERVAL", "20", &ZepSettings::communication_interval, 20},
        {"ZEP_AGENT_HEARTBEAT", "-1", &ZepSettings::agent_heartbeat, 10},
        {"ZEP_AGENT_HEARTBEAT", "0", &ZepSettings::agent_heartbeat, 0},
        {"ZEP_PROXY_MIBSTART_INTERVAL", "-9", &ZepSettings::proxy_mibstart_interval, 0},
    };
    // Per the table: an event poll of 50 or -5 becomes 1000 and 150 is kept. A start poll of 100
    // becomes 350, a command response of 5 becomes 300, and a command execution of -250 becomes
    // 250. A heartbeat of -1 becomes the default 10 while 0 is kept, and a mibstart of -9 becomes
    // 0.
    for (const Case& c : cases) EXPECT_EQ(read({{c.name, c.value}}).*(c.field), c.expected) << c.name << "=" << c.value;
}

static std::vector<std::string> g_lines;
// The tcp log hook; its integer argument is ignored.
static void keep_line(char severity, int32_t, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_lines.push_back(std::string(1, severity) + " " + text);
}

// A port that is not a number from 1 to 65535 is refused with a line that
// names the setting; the port stays at its default.
TEST(ZepSettings, PortsOutsideOneTo65535AreRefused) {
    struct Case {
        const char* name;
        const char* value;
        int32_t ZepSettings::*field;
        int32_t expected;
        bool refused;
    } cases[] = {
        {"ZEP_PROXY_PORT", "junk", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", "0", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", "65536", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", "-1", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", "70x", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", "", &ZepSettings::proxy_port, 6711, true},
        {"ZEP_PROXY_PORT", " 7001 ", &ZepSettings::proxy_port, 7001, false},
        {"ZEP_PROXY_PORT", "65535", &ZepSettings::proxy_port, 65535, false},
        {"ZEP_AGENT_PROXY_PORT", "junk", &ZepSettings::agent_proxy_port, 6711, true},
        {"ZEP_AGENT_PROXY_PORT", "1", &ZepSettings::agent_proxy_port, 1, false},
        {"ZEP_AGENT_PROXY_STANDBY_PORT", "99999", &ZepSettings::agent_proxy_standby_port, 6711, true},
    };
    // The port refusals are logged through the tcp hook, so it is installed for the loop and
    // removed after it.
    tcp_set_log_hook(keep_line);
    for (const Case& c : cases) {
        // Cleared per case, so the count below belongs to this case alone.
        g_lines.clear();
        EXPECT_EQ(read({{c.name, c.value}}).*(c.field), c.expected) << c.name << "=" << c.value;
        // The refusal quotes the value as given and always names 6711 as the port used. " 7001 "
        // with spaces is taken, while "70x" and the empty string are refused.
        const std::string line =
            std::string("E ") + c.name + ": '" + c.value + "' is not a port number from 1 to 65535, port 6711 is used";
        // A refused port gives exactly one such line, an accepted one none.
        EXPECT_EQ(std::count(g_lines.begin(), g_lines.end(), line), c.refused ? 1 : 0) << c.name << "=" << c.value;
    }
    tcp_set_log_hook(nullptr);
}

TEST(ZepSettings, NodeNameFromPartsWithoutWhiteSpace) {
    // White space is removed from each part and the parts are joined with underscores: "nodeA ",
    // "srv 1" and "x" give "nodeA_srv1_x". Without ZEP_AGENT_NODE_NAME the host name part is used,
    // as in "p_host7_q". With agent false the node name stays empty.
    EXPECT_EQ(read({{"ZEP_AGENT_NODE_NAME_PREFIX", "nodeA "},
                    {"ZEP_AGENT_NODE_NAME", "srv 1"},
                    {"ZEP_AGENT_NODE_NAME_POSTFIX", "x"}})
                  .node_name,
              "nodeA_srv1_x");
    EXPECT_EQ(read({{"ZEP_AGENT_USE_NODE_DOMAIN", "YES"}}).node_name, "host7.example.org");
    EXPECT_EQ(read({{"ZEP_AGENT_USE_NODE_DOMAIN", "NO"}}).node_name, "host7");
    EXPECT_EQ(read({{"ZEP_AGENT_NODE_NAME_PREFIX", "p"}, {"ZEP_AGENT_NODE_NAME_POSTFIX", "q"}}).node_name, "p_host7_q");
    EXPECT_EQ(read({}, true, no_computer).node_name, "NODE_4242");
    EXPECT_EQ(read({}, false).node_name, "");
}

TEST(ZepSettings, QueueLimits) {
    struct Case {
        const char* queue;
        const char* batch;
        int32_t max, send_batch;
    } cases[] = {
        {nullptr, nullptr, 50, 16}, {"90", nullptr, 90, 30}, {"90", "5", 90, 5},
        {"2", nullptr, 2, 1},       {"-4", nullptr, 50, 16}, {nullptr, "0", 50, 16},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> config;
        if (c.queue) config["ZEP_TCP_MSG_QUEUE_LENGTH"] = c.queue;
        if (c.batch) config["ZEP_TCP_MAX_MSG_SEND_BATCH"] = c.batch;
        ZepSettings s = read(config);
        // Preset to the defaults before the call, as the table's default cases expect them.
        int32_t max = 50, batch = 16;
        zep_queue_limits(s, &max, &batch);
        EXPECT_EQ(max, c.max) << (c.queue ? c.queue : "-");
        EXPECT_EQ(batch, c.send_batch) << (c.queue ? c.queue : "-");
    }
}

TEST(ZepArgs, SwitchesAndTheirErrors) {
    struct Case {
        std::vector<std::string> argv;
        ZepArgs::Action action;
        int exit_code;
        std::string role, application, error;
        int port;
    } cases[] = {
        {{"zep", "-APP", "PRX"}, ZepArgs::Action::kRun, 0, "", "PRX", "", -1},
        {{"zep", "-apple", "PRX"}, ZepArgs::Action::kRun, 0, "", "PRX", "", -1},
        {{"zep", "-RUNAS", "proxy"}, ZepArgs::Action::kRun, 0, "", "", "", -1},
        {{"zep", "-runas", "PROXY", "-port", "7000"}, ZepArgs::Action::kRun, 0, "proxy", "", "", 7000},
        {{"zep", "-runas", "other"}, ZepArgs::Action::kRun, 0, "", "", "", -1},
        {{"zep", "-port"}, ZepArgs::Action::kRun, 0, "", "", "Expected port number for switch -port", -1},
        {{"zep", "-proxy"}, ZepArgs::Action::kExit, -1, "", "", "Expected proxy name for switch -proxy", -1},
        {{"zep", "/?"}, ZepArgs::Action::kUsage, 0, "", "", "", -1},
        {{"zep", "-Help"}, ZepArgs::Action::kUsage, 0, "", "", "", -1},
        {{"zep", "-service"},
         ZepArgs::Action::kExit,
         0,
         "",
         "",
         "Expected 'Agent' or 'Proxy' specifier for switch -Service",
         -1},
        {{"zep", "-unregservice", "x"},
         ZepArgs::Action::kExit,
         0,
         "",
         "",
         "Expected 'Proxy' or 'Agent' specifier for switch -UnregService",
         -1},
        {{"zep", "-rename", "agent"},
         ZepArgs::Action::kExit,
         -1,
         "",
         "",
         "Expected service DisplayName in addition to Proxy/Agent for switch -rename, e.g. -rename agent MyDisplayName",
         -1},
        {{"zep", "-unknown", "-runas", "agent"}, ZepArgs::Action::kRun, 0, "agent", "", "", -1},
    };
    for (const Case& c : cases) {
        std::string error;
        // Only the last error line is kept; an empty string means none was given.
        ZepArgs args = zep_parse_args(c.argv, [&](const std::string& line) { error = line; });
        EXPECT_EQ(args.action, c.action) << c.argv[1];
        EXPECT_EQ(args.exit_code, c.exit_code) << c.argv[1];
        EXPECT_EQ(args.role, c.role) << c.argv[1];
        EXPECT_EQ(args.application, c.application) << c.argv[1];
        EXPECT_EQ(args.port, c.port) << c.argv[1];
        EXPECT_EQ(error, c.error) << c.argv[1];
    }
}

// Runs the real program with `args`; its standard output and exit code.
static std::pair<std::string, int> run_zep(const std::string& args) {
    // The argument string is split on white space, so no single argument can contain a space.
    std::vector<std::string> argv{CORVANE_BIN_DIR "/zep"};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    // Standard error is kept out, so `output` is the program's standard output alone.
    const corvane_test::ProgramResult r = corvane_test::run_program(argv, {.error_to_output = false});
    return {r.output, r.exit_code};
}

TEST(ZepProgram, UsageTextAndAMissingProxyName) {
    corvane_test::TempInstallation installation;
    auto [usage, rc] = run_zep("-?");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(usage.substr(0, 9), "\nSyntax:\n");
    EXPECT_NE(usage.find("-runas <Proxy | Agent> Run ZEP as an Agent (default) or Proxy\n"), std::string::npos);
    EXPECT_NE(usage.find("-port_standby <port number> Port to connect to on standby Proxy\n\n"), std::string::npos);
    // The usage text must contain no carriage returns.
    EXPECT_EQ(usage.find('\r'), std::string::npos);
    // -h, like -?, ends with exit code 0; the -1 exit of a bare -proxy shows up as 255 in the exit
    // status byte.
    EXPECT_EQ(run_zep("-h").second, 0);
    // Both roles run (tests/e2e/zep_proxy_test.cpp, zep_agent_test.cpp);
    // "-proxy" without a host ends the program with -1.
    EXPECT_EQ(run_zep("-proxy").second, 255);
}
