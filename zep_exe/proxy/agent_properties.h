// Expected agents: the list of node names that the proxy should see (from
// the file named by ZEP_PROXY_AGENT_CONFIGURATION_FILE), the counters of
// expected and unexpected connected agents that publish ZEP_PRX_AGENTS_*
// parameters, and the refresh operation used at start and by REFRESH
// CONFIGURATION.
//
// Threads: callers hold the proxy lock (ProxyLock) on the command thread and
// the polling thread; the start-up read runs before the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drumvelle_common/op_list.h"
#include "drumvelle_common/op_string.h"

class NodeHashMap;

class CAgentProperties {
  public:
    // Results of Init.
    static constexpr int32_t kRead = 0;
    static constexpr int32_t kNoPath = 1;
    static constexpr int32_t kNotFound = 2;
    static constexpr int32_t kUnreadable = 4;

    CAgentProperties() = default;
    CAgentProperties(const CAgentProperties&) = delete;
    CAgentProperties& operator=(const CAgentProperties&) = delete;

    // Empties the list, then reads the file: one name per line, empty lines
    // and lines beginning with '!' or '#' skipped, nothing trimmed. Configured
    // only after a successful read.
    int32_t Init(const char* path);
    // True while not configured; else when a name equals the node name
    // without regard to case.
    bool IsExpected(const char* node) const;
    // The configured flag for kind 1; false for any other kind.
    bool IsConfigured(int32_t kind) const { return kind == 1 && configured_; }
    int32_t Count() const { return static_cast<int32_t>(names_.size()); }
    // Appends a new OpString (owned by the caller) per name to `out` and
    // gives the count.
    void CopyNames(OpList& out, int32_t* count) const;
    // The names in file order.
    const std::vector<std::string>& Names() const { return names_; }

  private:
    std::vector<std::string> names_;
    bool configured_ = false;
};

// Sets one parameter of the proxy (name, value); the proxy passes a function
// that calls qe_updateprm for the parameter of that name.
using AgentParamPublisher = std::function<void(const char* name, int32_t value)>;

// Names of the published parameters, in publication order.
extern const char* const kExpectedAgentParams[4];

class ExpectedAgentCounters {
  public:
    // All counts zero; nothing is published until the first change.
    explicit ExpectedAgentCounters(AgentParamPublisher publish);

    // expected = count, both connected counts 0; publishes.
    void reset(uint32_t expected);
    void expected_connected_up();
    void unexpected_connected_up();
    // Never below 0.
    void expected_connected_down();
    void unexpected_connected_down();
    // Counts the node up (down) as expected or unexpected by the list.
    void count_connected(const CAgentProperties& properties, const char* node);
    void count_disconnected(const CAgentProperties& properties, const char* node);

    uint32_t expected() const { return expected_; }
    uint32_t expected_connected() const { return expected_connected_; }
    uint32_t unexpected_connected() const { return unexpected_connected_; }

    // Sets ZEP_PRX_AGENTS_CONNECTED, ZEP_PRX_MISSING_AGENTS,
    // ZEP_PRX_EXPECTED_AGENTS and ZEP_PRX_UNEXPECTED_AGENTS in this order.
    void publish() const;

  private:
    AgentParamPublisher publish_;
    uint32_t expected_ = 0;
    uint32_t expected_connected_ = 0;
    uint32_t unexpected_connected_ = 0;
};

// Receives one answer line (the command handler passes qe_response); an
// empty function means no answers.
using AgentAnswerSink = std::function<void(const char* line)>;
// (name, default or null, buffer, size) -> 0 when found.
using AgentConfigLookup = int32_t (*)(const char* name, const char* default_value, char* buffer, int32_t size);

// Rereads ZEP_PROXY_AGENT_CONFIGURATION_FILE (through `lookup`, the common
// configuration lookup when null) into the list, logs and answers the outcome
// and resets the counters with the list's count. An unset or empty setting
// keeps the list. Returns the Init result, or -1 when the setting is unset.
int32_t refresh_expected_agents(CAgentProperties& properties, ExpectedAgentCounters& counters,
                                const AgentAnswerSink& answer, AgentConfigLookup lookup = nullptr);

// Counts every Connected record of the table as an expected or unexpected
// connected agent (after a refresh reset the counts). Caller holds the proxy
// lock.
void count_connected_agents(const NodeHashMap& table, const CAgentProperties& properties,
                            ExpectedAgentCounters& counters);
