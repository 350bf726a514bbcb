// Expected agents: the list, its counters and the refresh operation.
#include "zep_exe/proxy/agent_properties.h"

#include <cstdio>
#include <string>

#include "drumvelle_common/oal_log.h"
#include "drumvelle_common/runtime_hooks.h"
#include "drumvelle_common/str_util.h"
#include "drumvelle_common/text_file_reader.h"
#include "drumvelle_common/status_codes.h"
#include "zep_exe/proxy/agent_table.h"

int32_t CAgentProperties::Init(const char* path) {
    // The list and the configured flag are cleared before reading, so any failure leaves no list
    // and IsExpected then accepts every node.
    names_.clear();
    configured_ = false;
    if (path == nullptr || path[0] == '\0') return kNoPath;
    TextFileReader reader("!#");
    switch (reader.Read(path)) {
        case TextFileReader::kRead:
            break;
        case TextFileReader::kNoSuchFile:
            return kNotFound;
        case TextFileReader::kEmptyPath:
            return kNoPath;
        default:
            return kUnreadable;
    }
    // The reader skips empty lines, so an empty text ends the queue.
    for (OpString line = reader.NextLine(); line.Length() > 0; line = reader.NextLine())
        names_.emplace_back(line.CStr());
    configured_ = true;
    return kRead;
}

bool CAgentProperties::IsExpected(const char* node) const {
    // Without a read list every node counts as expected, a null name included; with one, names
    // compare without regard to case.
    if (!configured_) return true;
    if (node == nullptr) return false;
    for (const std::string& name : names_)
        if (str_equal_nocase(name.c_str(), node)) return true;
    return false;
}

void CAgentProperties::CopyNames(OpList& out, int32_t* count) const {
    // One new OpString per name is appended to `out`; count, when given, receives Count().
    for (const std::string& name : names_) out.Append(new OpString(name.c_str()));
    if (count != nullptr) *count = Count();
}

// ---- Counters --------------------------------------------------------------

const char* const kExpectedAgentParams[4] = {"ZEP_PRX_AGENTS_CONNECTED", "ZEP_PRX_MISSING_AGENTS",
                                             "ZEP_PRX_EXPECTED_AGENTS", "ZEP_PRX_UNEXPECTED_AGENTS"};

ExpectedAgentCounters::ExpectedAgentCounters(AgentParamPublisher publish) : publish_(std::move(publish)) {}

void ExpectedAgentCounters::publish() const {
    // With no publisher set the counters still change but nothing is reported.
    if (!publish_) return;
    // Parameters are signed 32-bit; the counts never come near that.
    auto value = [](uint64_t n) { return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n); };
    // Example: 5 listed, 3 expected and 2 unexpected connected publish 5 connected, 2 missing, 3
    // expected and 2 unexpected; with an empty list missing and unexpected are published as 0.
    const bool listed = expected_ > 0;
    uint32_t missing = listed && expected_ > expected_connected_ ? expected_ - expected_connected_ : 0;
    // The sum is taken in 64 bits so two large 32-bit counts cannot wrap before the cap.
    publish_(kExpectedAgentParams[0], value(uint64_t{expected_connected_} + unexpected_connected_));
    publish_(kExpectedAgentParams[1], value(missing));
    publish_(kExpectedAgentParams[2], value(expected_connected_));
    publish_(kExpectedAgentParams[3], value(listed ? unexpected_connected_ : 0));
}

void ExpectedAgentCounters::reset(uint32_t expected) {
    // Connection counts start again from zero against the new list size, and the zeroed values are
    // published at once.
    expected_ = expected;
    expected_connected_ = 0;
    unexpected_connected_ = 0;
    publish();
}

void ExpectedAgentCounters::expected_connected_up() {
    ++expected_connected_;
    publish();
}

void ExpectedAgentCounters::unexpected_connected_up() {
    ++unexpected_connected_;
    publish();
}

void ExpectedAgentCounters::expected_connected_down() {
    // Decrements stop at zero, so a disconnect with no matching connect cannot wrap the unsigned
    // count.
    if (expected_connected_ > 0) --expected_connected_;
    publish();
}

void ExpectedAgentCounters::unexpected_connected_down() {
    if (unexpected_connected_ > 0) --unexpected_connected_;
    publish();
}

void ExpectedAgentCounters::count_connected(const CAgentProperties& properties, const char* node) {
    // The node is classed by the list as it is now; each change republishes all four parameters.
    if (properties.IsExpected(node))
        expected_connected_up();
    else
        unexpected_connected_up();
}

void ExpectedAgentCounters::count_disconnected(const CAgentProperties& properties, const char* node) {
    if (properties.IsExpected(node))
        expected_connected_down();
    else
        unexpected_connected_down();
}

// ---- Refresh ---------------------------------------------------------------

namespace {

constexpr const char* kConfigurationFileSetting = "ZEP_PROXY_AGENT_CONFIGURATION_FILE";
constexpr int32_t kPathSize = 260;

void answer_line(const AgentAnswerSink& answer, const std::string& line) {
    if (answer) answer(line.c_str());
}

std::string formatted(const char* format, const char* path) {
    char text[kPathSize + 128];
    // The buffer leaves room for a path of up to 259 characters plus the fixed wording; snprintf
    // truncates anything longer.
    std::snprintf(text, sizeof text, format, path);
    return text;
}

}  // namespace

int32_t refresh_expected_agents(CAgentProperties& properties, ExpectedAgentCounters& counters,
                                const AgentAnswerSink& answer, AgentConfigLookup lookup) {
    char path[kPathSize] = "";
    // A null lookup falls back to common_get_config.
    if (lookup == nullptr) lookup = common_get_config;
    int32_t result = -1;
    // When the setting is missing or empty, Init is not called, the counters stay as they are and
    // -1 is returned.
    if (lookup(kConfigurationFileSetting, nullptr, path, kPathSize) == 0 && path[0] != '\0') {
        // Keeps the path terminated even when the lookup filled the whole buffer.
        path[kPathSize - 1] = '\0';
        result = properties.Init(path);
        switch (result) {
            case CAgentProperties::kRead:
                oal_log('I',
                        "Agent Configuration file %s (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE) successfully "
                        "read.",
                        path);
                break;
            case CAgentProperties::kNoPath:
            case CAgentProperties::kNotFound:
                answer_line(answer, formatted("File %s could not be found (check setting of "
                                              "ZEP_PROXY_AGENT_CONFIGURATION_FILE)",
                                              path));
                oal_log_status(0, kStatusLogFileNotFound, "%s (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE)", path);
                break;
            case CAgentProperties::kUnreadable:
                answer_line(answer, formatted("File %s could not be read", path));
                oal_log_status(0, kStatusFileUnreadable, "%s (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE)", path);
                break;
            default:
                oal_log('E', "CAgentProperties::Init() returned unknown value %d", result);
                break;
        }
        // The counters are reset after every read attempt, failed ones included, using the list
        // size Init left; count_connected_agents can then recount the live connections.
        counters.reset(static_cast<uint32_t>(properties.Count()));
    }
    // This line is sent on every path, after any failure line above it.
    answer_line(answer, "Expected Agents configuration refreshed successfully.");
    return result;
}

void count_connected_agents(const NodeHashMap& table, const CAgentProperties& properties,
                            ExpectedAgentCounters& counters) {
    table.for_each([&](const AgentNode& record, int32_t) {
        // Only records with status Connected are counted, through the same classification used for
        // a new connection.
        if (record.status == Connected) counters.count_connected(properties, record.name.CStr());
    });
}
