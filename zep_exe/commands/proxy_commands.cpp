// The proxy's operator commands: EVENT ON/OFF, REFRESH VIEW, LIST/SHOW
// AGENTS, ON <node> COMMAND, DELETE AGENT, SHOW INFO and REFRESH
// CONFIGURATION. The MIB access interface (f6, f7, f17) is never called
// with the proxy lock held (lock order: MIB access before proxy).
#include <cstring>
#include <string>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "drumvelle_common/status_codes.h"
#include "drumvelle_common/str_util.h"
#include "qev_zep_interface.h"
#include "zep_exe/commands/zep_commands.h"
#include "zep_exe/protocol/zep_message.h"
#include "zep_exe/proxy/zep_proxy.h"
#include "zep_exe/zep_program.h"
#include "zep_exe/zep_settings.h"

namespace {

// Sends each line through a "%s" format, so '%' characters in agent names or commands are printed
// as they are.
void answer(const std::string& line) { qe_response("%s", line.c_str()); }
void answer_all(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) answer(line);
}
// The configured trace flags serve directly as qe_log's level character; proxy_delete_agent_node
// treats a blank flag as trace off.
char trace_protocol() { return zep_state().trace.protocol; }
char trace_agents() { return zep_state().trace.agents; }

// Commands arrive only after the start-up phase, when the proxy exists; a
// null proxy (the agent role) answers that it has none.
ZepProxy* proxy_or_answer() {
    // Commands arrive only after start-up, so a null proxy here means the agent role; the caller
    // returns 0 after the answer.
    ZepProxy* proxy = zep_proxy();
    if (proxy == nullptr) answer("Error: this process runs no proxy");
    return proxy;
}

// keyword is the option word, compared is how many leading characters must match it ignoring case,
// and bit is what the option adds to the list bits.
struct ListOption {
    const char* keyword;
    int compared;
    uint32_t bit;
};
// Rows are tried in order and the first match wins. With compared 1, "b" or "BRIEFLY" selects
// BRIEF, and any word starting with E selects all three ONLY bits. The ONLY rows need five
// characters, so "onlym" gives kListOnlyMissing.
const ListOption kListOptions[] = {
    {"NONE", 1, kListNone},
    {"BRIEF", 1, kListBrief},
    {"PATROL", 1, kListPatrol},
    {"INCLUDELOST", 1, kListIncludeLost},
    {"TRUENAMES", 1, kListTrueNames},
    {"ONLYEXPECTED", 5, kListOnlyExpected},
    {"ONLYMISSING", 5, kListOnlyMissing},
    {"ONLYUNEXPECTED", 5, kListOnlyUnexpected},
    {"EXPECTED", 1, kListOnlyExpected | kListOnlyMissing | kListOnlyUnexpected},
};

const char* const kSyntax = "Command syntax: ON <agent> COMMAND <command>";

}  // namespace

// ---- EVENT ON / OFF, REFRESH VIEW -----------------------------------------------

int32_t proxy_event_on() {
    // EVENT ON is refused unless the proxy's mode is kEventOnOff, so a second EVENT ON sends
    // nothing. EVENT OFF below has no such check and always sends.
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    if (proxy->event_on_mode() != kEventOnOff) {
        answer("Already done event on!");
        return 0;
    }
    answer("Sending (eventOn) message to all connected agents...");
    qe_log(trace_protocol(), 0, "<== Sending (eventOn) message to all connected agents...");
    int32_t rc = proxy->event_on_all(kEventOnOn);
    if (rc == 0) {
        answer("Successfully sent (eventOn) message to all connected agents!");
        qe_log('I', 0, "Successfully sent (eventOn) message to all connected agents!");
    } else {
        answer("Error: could not send (eventOn) message to all connected agents!");
        qe_log('W', 0, "Error: could not send (eventOn) message to all connected agents!, status=%d", rc);
    }
    return 0;
}

int32_t proxy_event_off() {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    answer("Sending command 'EVENT OFF' to all connected agents...");
    qe_log('I', 0, "Sending command 'EVENT OFF' to all connected agents...");
    int32_t rc = proxy->event_off_all();
    if (rc == 0) {
        answer("Successfully sent command 'EVENT OFF' to all connected agents!");
        qe_log('I', 0, "Successfully sent command 'EVENT OFF' to all connected agents!");
    } else {
        answer("Error: could not send command 'EVENT OFF' to all connected agents!");
        qe_log('W', 0, "Error: could not send command 'EVENT OFF' to all connected agents!, status=%d", rc);
    }
    return 0;
}

int32_t proxy_refresh_view() {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    answer("Sending (refreshView) message to all connected agents...");
    qe_log('I', 0, "<== Sending (refreshView) message to all connected agents...");
    // refresh_view_all's nonzero result is reported as the status of the failure.
    int32_t failed = proxy->refresh_view_all();
    if (failed == 0) {
        answer("Successfully sent (refreshView) message to all connected agents!");
        qe_log('I', 0, "Successfully sent (refreshView) message to all connected agents!");
    } else {
        answer("Error: could not send (refreshView) message to all connected agents!");
        qe_log('W', 0, "Error: could not send (refreshView) message to all connected agents!, status=%d", failed);
    }
    return 0;
}

// ---- LIST AGENTS ---------------------------------------------------------------------

uint32_t list_option_bit(const char* value) {
    while (*value != '\0' && str_is_space(static_cast<unsigned char>(*value))) ++value;
    // Leading whitespace is skipped first; an empty or unmatched value gives kListNone, which ends
    // the option loop in proxy_list_agents.
    if (*value == '\0') return kListNone;
    for (const ListOption& row : kListOptions)
        if (strn_equal_nocase(value, row.keyword, row.compared)) return row.bit;
    return kListNone;
}

// Builds every output line while holding the proxy lock and returns them. The caller answers only
// after the lock is released, so no qe_response runs under it.
std::vector<std::string> proxy_list_lines(ZepProxy& proxy, uint32_t bits) {
    const bool patrol = (bits & kListPatrol) != 0;
    const bool headers = (bits & (kListBrief | kListPatrol)) == 0;
    const bool skip_pending = patrol;
    const uint32_t only = bits & (kListOnlyExpected | kListOnlyMissing | kListOnlyUnexpected);
    // Lost records are shown unless PATROL is given without INCLUDELOST. For example, PATROL alone
    // gives include_lost false and skip_pending true, while BRIEF alone gives include_lost true.
    // Any ONLY bit also clears it, but the ONLY branch lists only Connected records anyway.
    const bool include_lost = !((patrol && (bits & kListIncludeLost) == 0) || only != 0);
    const bool true_names = (bits & kListTrueNames) != 0;
    // PATROL takes precedence over BRIEF for the line format; without either, the headers and the
    // full format are used.
    const int32_t mode = patrol ? kAgentLineHash : headers ? kAgentLineFull : kAgentLineBrief;
    const char* const dashes = "-------------------- ------------ ----------------- -----------------";

    std::vector<std::string> out;
    auto line_of = [&](const AgentNode& record) {
        OpString text;
        record.agent_line(text, mode, true_names);
        return std::string(text.CStr());
    };
    // Held from the snapshot through the lookups in the ONLY branch, so sorted_records and
    // get_node_element see the same table.
    ProxyLock hold;
    const std::vector<AgentNode> records = proxy.agents().sorted_records();
    proxy.trace_table("Command LIST AGENTS: Table dump (connected agents)==============");
    if (headers) out.emplace_back("");
    if (only == 0) {
        if (records.empty()) {
            if (headers) out.emplace_back("No agents are currently connected!");
        } else {
            if (headers) {
                out.emplace_back("Agent Name           Status       Connect Time      Last Message");
                out.emplace_back(dashes);
            }
            for (const AgentNode& record : records) {
                if (record.status == Lost && !include_lost) continue;
                if (record.status == Pending && skip_pending) continue;
                out.push_back(line_of(record));
            }
        }
    } else {
        const CAgentProperties& expected = proxy.expected_agents();
        std::vector<std::string> expected_connected, unknown_connected, missing;
        // Only Connected records are split between expected and unknown, by the expected list.
        for (const AgentNode& record : records) {
            if (record.status != Connected) continue;
            (expected.IsExpected(record.name.CStr()) ? expected_connected : unknown_connected)
                .push_back(line_of(record));
        }
        // A missing expected agent shows as its bare name when the proxy has no record of it, or
        // as its record's line when the record exists but is not Connected.
        for (const std::string& name : expected.Names()) {
            const AgentNode* record = proxy.agents().get_node_element(name.c_str(), -1);
            if (record == nullptr)
                missing.push_back(name);
            else if (record->status != Connected)
                missing.push_back(line_of(*record));
        }
        // Without a configured expected list, the unknown and missing sections are left out and a
        // note follows; the expected section is shown either way.
        const bool configured = expected.IsConfigured(1);
        if (only & kListOnlyExpected) {
            if (headers) {
                out.emplace_back("Expected Connected   Status       Connect Time      Last Message ");
                out.emplace_back(dashes);
            }
            out.insert(out.end(), expected_connected.begin(), expected_connected.end());
        }
        if ((only & kListOnlyUnexpected) && configured) {
            if (headers) {
                out.emplace_back("");
                out.emplace_back("Unknown Connected    Status       Connect Time      Last Message ");
                out.emplace_back(dashes);
            }
            out.insert(out.end(), unknown_connected.begin(), unknown_connected.end());
        }
        if ((only & kListOnlyMissing) && configured) {
            if (headers) {
                out.emplace_back("");
                out.emplace_back("Missing Expected     Status       Connect Time      Last Message ");
                out.emplace_back(dashes);
            }
            out.insert(out.end(), missing.begin(), missing.end());
        }
        if (!configured) {
            out.emplace_back("");
            out.emplace_back("Expected Agents not configured, all agents are treated as expected.");
        }
    }
    if (headers) out.emplace_back("");
    return out;
}

int32_t proxy_list_agents(cmd_command_t* command) {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    uint32_t bits = 0;
    // At most nine OPTION values are read. Reading stops at the first absent value (negative rc)
    // or at the first value yielding kListNone, after its bit has been ORed in.
    for (int32_t n = 1; n <= 9; ++n) {
        char value[80] = "";
        int32_t rc = cmd_get_value(command, "OPTION", value, sizeof value, n);
        if (rc < 0) break;
        const uint32_t bit = list_option_bit(value);
        bits |= bit;
        if (bit == kListNone) break;
    }
    answer_all(proxy_list_lines(*proxy, bits));
    return 0;
}

// ---- ON <node> COMMAND ---------------------------------------------------------------

RemoteCommand parse_remote_command(const char* text) {
    // The first two characters, the ON keyword, are skipped; std::min keeps a shorter text from
    // starting past its end. For example, "ON 'nodeA' COMMAND ls -l" gives node nodeA, kind kPlain
    // and text "ls -l".
    RemoteCommand out;
    const std::string t = text != nullptr ? text : "";
    size_t at = std::min<size_t>(2, t.size());
    auto skip_space = [&] {
        while (at < t.size() && str_is_space(static_cast<unsigned char>(t[at]))) ++at;
    };
    auto word = [&] {
        const size_t start = at;
        while (at < t.size() && !str_is_space(static_cast<unsigned char>(t[at]))) ++at;
        return t.substr(start, at - start);
    };
    skip_space();
    std::string node = word();
    while (!node.empty() && (node.front() == '"' || node.front() == '\'')) node.erase(0, 1);
    while (!node.empty() && (node.back() == '"' || node.back() == '\'')) node.pop_back();
    // Errors are returned as two lines, the problem and kSyntax; the caller checks only whether
    // errors is empty.
    if (node.empty()) {
        out.errors = {"Error: Missing <agent> specification!", kSyntax};
        return out;
    }
    out.node = node;
    skip_space();
    const std::string keyword = word();
    if (keyword.empty()) {
        out.errors = {"Error: Missing <command> specification!", kSyntax};
        return out;
    }
    // PATROL_COMMAND and BRIEF_COMMAND must match in full, ignoring case. Any prefix of COMMAND up
    // to seven characters, such as "com", is a plain command; "COMMANDS" is rejected.
    if (str_equal_nocase(keyword.c_str(), "PATROL_COMMAND"))
        out.kind = RemoteCommand::kPatrol;
    else if (str_equal_nocase(keyword.c_str(), "BRIEF_COMMAND"))
        out.kind = RemoteCommand::kBrief;
    else if (keyword.size() <= 7 && strn_equal_nocase(keyword.c_str(), "COMMAND", static_cast<int>(keyword.size())))
        out.kind = RemoteCommand::kPlain;
    else {
        out.errors = {"Error: Dont understand (" + keyword + ")", kSyntax};
        return out;
    }
    skip_space();
    // The rest is taken verbatim, inner and trailing spaces included. When it is empty, node and
    // kind are already set, but errors makes the caller refuse.
    out.text = t.substr(at);
    if (out.text.empty()) out.errors = {"Error: Missing <command> specification!", kSyntax};
    return out;
}

// The status of the handler: kStatusCommandUnparsable for a command text
// that is not ON <agent> COMMAND <command>, kZepAgentNotConnected when
// nothing could be sent; else 0, a command that went asynchronous ending by
// f17.
int32_t proxy_remote_command(const char* text) {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    RemoteCommand parsed = parse_remote_command(text);
    if (!parsed.errors.empty()) {
        answer_all(parsed.errors);
        return kStatusCommandUnparsable;
    }
    std::string remote = parsed.text;
    // The "-PATROL " prefix is always added. The "-BRIEF " prefix is added only when
    // proxy_capability answers exactly "YES"; otherwise the text goes out without a prefix.
    if (parsed.kind == RemoteCommand::kPatrol)
        remote = "-PATROL " + remote;
    else if (parsed.kind == RemoteCommand::kBrief && proxy_capability(*proxy, parsed.node, "BRIEF_COMMAND") == "YES")
        remote = "-BRIEF " + remote;
    const std::string& node = parsed.node;

    auto connected = [&] {
        const AgentNode* record = proxy->agents().get_node_element(node.c_str(), -1);
        return record != nullptr && record->status == Connected && record->connection != nullptr;
    };
    auto not_connected = [&] {
        qe_log('I', 0, "agent (%s) not connected, command (%s) not sent", node.c_str(), remote.c_str());
    };
    {
        // The first check only decides whether to answer "not connected". The lock is released
        // before f7, and connection is checked again after it.
        ProxyLock hold;
        if (!connected()) {
            qe_response("Error: agent (%s) is currently not connected to this proxy.", node.c_str());
            answer("No command is sent!");
            not_connected();
            return kZepAgentNotConnected;
        }
    }
    // f7 takes the MIB access lock, which comes before the proxy lock.
    const int32_t issuer = f7();
    // A busy or negative value gives the operator an error line, but the handler still returns 0.
    if (issuer == kStatusBusy || issuer < 0) {
        answer("Error: could not do asynchrounous command in ZEP_PROXY");
        qe_log('E', 0, "could not do asynchrounous command in ZEP_PROXY");
        return 0;
    }
    qe_log(trace_protocol(), 0, "Got local consumer id (%d)", issuer);
    qe_log(trace_protocol(), 0, "cmd_on_command: before send");
    int32_t rc;
    {
        ProxyLock hold;
        // The agent may have gone while the command became asynchronous.
        rc = connected() ? proxy->send_command(proxy->agents().get_node_element(node.c_str(), -1)->connection, remote,
                                               issuer, 1)
                         : kTcpSendQueueFull;
    }
    qe_log(trace_protocol(), 0, "cmd_on_command: after send");
    // On a failed send, the error text is passed to f6 with the issuer id, and the log names both
    // the command and the agent.
    if (rc != 0) {
        f6(issuer, 1, "Error: could not send command to agent, status=%d", rc);
        qe_log('E', 0, "could not send command (%s) to agent (%s), status (%d)", remote.c_str(), node.c_str(), rc);
        // Nothing will answer: the issuer's command ends now.
        f17(rc, issuer);
        return 0;
    }
    // Only the plain form writes the "Sent command" line through f6; the PATROL and BRIEF forms do
    // not.
    if (parsed.kind == RemoteCommand::kPlain)
        f6(issuer, 1, "Sent command (%s) to agent (%s)", remote.c_str(), node.c_str());
    qe_log(trace_protocol(), 0, "<== Sent command (%s) to agent (%s), local consumer id (%d)", remote.c_str(),
           node.c_str(), issuer);
    return 0;
}

// ---- DELETE AGENT, SHOW INFO, REFRESH CONFIGURATION -------------------------------------

std::string proxy_delete_agent_node(ZepProxy& proxy, const std::string& node, int32_t required, bool report) {
    // The event is built before the lock is taken, and only its message is filled in under the
    // lock. It is handed over after the lock is released.
    std::unique_ptr<EventObject> event = proxy.proxy_event(kEvClassAgentExit, node);
    std::string text;
    bool insert = false;
    {
        ProxyLock hold;
        AgentNode* record = proxy.agents().get_node_element(node.c_str(), -1);
        // A record qualifies in the required status or in Pending. In any other status nothing is
        // removed, no event is made, and the text stays empty unless report is set.
        if (record != nullptr && (record->status == required || record->status == Pending)) {
            qe_log('D', 0, "Removing node %s from list of known agents.", node.c_str());
            // A Pending record stays: its connection is open.
            if (record->status != Pending) proxy.agents().Remove(node.c_str(), -1);
            event->message = ("ZEP Agent " + node + " removed by operator command").c_str();
            text = "Node " + node + " deleted.";
            insert = true;
        } else if (record != nullptr) {
            if (report)
                text = std::string("The node requested for deletion is not in mode ") + agent_status_text(required) +
                       " but in mode " + agent_status_text(record->status) + ".\nDeletion aborted.";
        } else {
            // A node the proxy does not know still gets an agentExit event, with a message saying
            // so.
            text = "The node " + node + " is not known by this proxy.";
            event->message = ("ZEP Agent " + node + " removed by operator command (node not known by Proxy)").c_str();
            insert = true;
        }
        if (trace_agents() != ' ') {
            qe_log(trace_agents(), 0, "delete_agent: Client %s, Sock %d", node.c_str(), -1);
            proxy.trace_table("delete_agent: Table dump (connected agents)=====================");
        }
    }
    if (insert) {
        // The polling thread inserts it behind the events that wait for room
        // in the MIB; one it finally cannot insert is counted and logged there.
        proxy.hand_over_event(*event);
        qe_log('D', 0, "Handed agentExit event for agent (%s) to the proxy's event queue", node.c_str());
        qe_log('I', 0, "Agent status update: %s", event->message.CStr());
    }
    return text;
}

int32_t proxy_delete_agent(cmd_command_t* command) {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    char node[256] = "";
    int32_t rc = cmd_get_value(command, "NODE", node, sizeof node, 1);
    // A missing NODE gives a hint, and any other negative rc becomes the handler's status. DELETE
    // AGENT deletes only Lost nodes: for a Connected one the answer names both statuses and ends
    // with "Deletion aborted."
    if (rc == kStatusAttributeMissing) {
        answer("Please specify a node to delete by using the NODE <name> switch.");
        return 0;
    }
    if (rc < 0) return rc;
    answer(proxy_delete_agent_node(*proxy, node, Lost, true));
    return 0;
}

std::string proxy_capability(ZepProxy& proxy, const std::string& node, const std::string& capability) {
    ProxyLock hold;
    const AgentNode* record = proxy.agents().get_node_element(node.c_str(), -1);
    // The checks run in order: no record, then a status that is neither Connected nor Pending,
    // then agent_version 0. That last case answers "NO" without looking the capability up, so even
    // a misspelled name gives "NO" there.
    if (record == nullptr) return "No agent named " + node + " found";
    if (record->status != Connected && record->status != Pending) return "No agent named " + node + " connected";
    if (record->agent_version == 0) return "NO";
    bool unknown = false;
    if (zep_has_capability(capability.c_str(), record->agent_version, &unknown)) return "YES";
    // zep_has_capability sets unknown when it does not know the capability name, which is answered
    // as a likely misspelling instead of "NO".
    if (unknown) return "No capability named " + capability + " is known, misspelling?";
    return "NO";
}

int32_t proxy_show_info(cmd_command_t* command) {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    char node[256] = "";
    // AGENT must read back with rc 0; any other result, not only a missing value, gives "Incorrect
    // arguments".
    if (cmd_get_value(command, "AGENT", node, sizeof node, 1) != 0) {
        answer("Incorrect arguments to SHOW INFO command.");
        return 0;
    }
    char capability[50] = "";
    if (cmd_get_value(command, "CAPABILITY", capability, sizeof capability, 1) == kStatusAttributeMissing) {
        answer("Pleasy specify a feature to check.");
        return 0;
    }
    answer(proxy_capability(*proxy, node, capability));
    return 0;
}

int32_t proxy_refresh_configuration(cmd_command_t*) {
    ZepProxy* proxy = proxy_or_answer();
    if (proxy == nullptr) return 0;
    // Holds the proxy lock across the refresh and the recount, so both see one state of the
    // expected list and the agent table. The refresh's lines are answered through the callback
    // while the lock is held.
    ProxyLock hold;
    refresh_expected_agents(proxy->expected_agents(), proxy->counters(),
                            [](const char* line) { qe_response("%s", line); });
    // Only Connected records count as connected agents.
    count_connected_agents(proxy->agents(), proxy->expected_agents(), proxy->counters());
    return 0;
}
