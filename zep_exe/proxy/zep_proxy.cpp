/*
 * Runs the proxy side of the ZEP protocol: it accepts agent connections, parses their framed
 * messages and passes the agents' events on to the MIB through f5, keeping them in order in a hold
 * queue while f5 reports no room. Start messages (mibStart) are not stored at once; they are
 * queued, and run() drains that queue once per interval, turning a named agent's first start into
 * an AgentInit event. Per-connection facts live in peers_, agent records in agents_, and command
 * routing in commands_ and broadcast_, all kept in step under ProxyLock. init() prepares the
 * expected-agent counters before run(), which owns the poll loop; events given to hand_over_event
 * reach the MIB only when that loop takes them.
 */
#include "zep_exe/proxy/zep_proxy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "drumvelle_common/message_types.h"
#include "drumvelle_common/str_util.h"
#include "drumvelle_common/status_codes.h"
#include "qe_api.h"
#include "qev_zep_interface.h"
#include "zep_exe/protocol/old_event.h"
#include "zep_exe/protocol/zep_message.h"
#include "zep_exe/timer_table.h"
#include "zep_exe/zep_settings.h"
#include "zep_exe/zep_stats.h"

namespace {

// Each trace setting is a log level character, and a blank means that trace is off. agents_traced
// and the protocol check in event_from_agent test for exactly that blank.
char trace_event() { return zep_state().trace.event; }
char trace_protocol() { return zep_state().trace.protocol; }
char trace_agents() { return zep_state().trace.agents; }
bool agents_traced() { return trace_agents() != ' '; }

// Splits one clock reading into whole seconds and the millisecond remainder, so both parts come
// from the same instant; 1700000000123 ms since the epoch gives the ms part 123.
void set_now(EventObject& event) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    event.SetTimestamp(std::chrono::system_clock::to_time_t(now), static_cast<int32_t>(ms));
}

// "%s:%d" of the logging code, for the two located lines.
std::string here(int line) { return std::string("zep_proxy.cpp:") + std::to_string(line); }

// An event text as a log line shows it: its start, cut so that the line
// stays within what one log record holds.
std::string log_excerpt(const std::string& text) {
    // A 1500-byte text comes out as its first 1024 bytes followed by "... (1500 bytes)"; a text of
    // exactly 1024 bytes is returned whole.
    constexpr size_t kShown = 1024;
    if (text.size() <= kShown) return text;
    return text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Closing marker that trace_table writes after each table dump, so a dump's end can be found among
// other log lines.
constexpr const char* kEndDump = "=============== End Table dump (connected agents)===============";

}  // namespace

// Every counter change that counters_ reports is passed straight on to zep_stat_set under the same
// name. The command id sequence starts from CommandMap::clock_start() instead of zero.
ZepProxy::ZepProxy(int32_t port)
    : Tcp_cnx_server(port, nullptr), counters_([](const char* name, int32_t value) { zep_stat_set(name, value); }) {
    commands_.set_last_command_id(CommandMap::clock_start());
}

ZepProxy::~ZepProxy() {
    // The accepted connections go first: their removal events still find
    // the tables.
    ProxyLock hold;
    // Queued start entries and broadcast ids both hold connection pointers; they are emptied under
    // the proxy lock, as every other access to them is.
    start_queue_.clear();
    broadcast_.clear();
}

// Loads the expected-agent list into expected_ and the counters under the lock; it reports no
// failure and returns 0 in every case.
int32_t ZepProxy::init() {
    ProxyLock hold;
    refresh_expected_agents(expected_, counters_, AgentAnswerSink());
    return 0;
}

// Both names are kept upper-cased and are copied into every AgentInit event and proxy event this
// class builds.
void ZepProxy::set_application(const std::string& name, const std::string& instance) {
    appl_ = str_upper(name);
    appl_inst_ = str_upper(instance);
}

// Gives the second half of an agent record's key. A null connection gets -1. A connection without
// a peer entry gets its socket in multi-node mode, otherwise -1. A known one gets its recorded
// socket in multi-node mode or while still unnamed, otherwise -1. For example, in single-node mode
// two unnamed connections on sockets 7 and 9 are keyed 7 and 9, and once named both would be keyed
// -1.
int32_t ZepProxy::socket_key(const Tcp_cnx* cnx) const {
    if (cnx == nullptr) return -1;
    ProxyLock hold;
    auto it = peers_.find(cnx);
    if (it == peers_.end()) return multi_node_ ? cnx->socket() : -1;
    return multi_node_ || !it->second.named ? it->second.socket : -1;
}

// Reads peers_ without taking the lock itself. Returns the address recorded when the connection
// was accepted, or fallback when the connection has no peer entry.
std::string ZepProxy::address_of(const Tcp_cnx* cnx, const std::string& fallback) const {
    auto it = peers_.find(cnx);
    return it != peers_.end() ? it->second.address : fallback;
}

// With refuse_all_ set every address is turned away; otherwise the allow list alone decides.
bool ZepProxy::accept_peer(const std::string& address) { return !refuse_all_ && allow_.allows(address); }

size_t ZepProxy::start_queue_length() {
    ProxyLock hold;
    return start_queue_.size();
}

// Writes nothing unless the agents trace is on; otherwise it writes the title, the agents_ dump
// and the end marker as three log lines.
void ZepProxy::trace_table(const char* title) {
    if (!agents_traced()) return;
    OpString dump;
    agents_.Dump(dump);
    qe_log(trace_agents(), 0, "%s", title);
    qe_log(trace_agents(), 0, "%s", dump.CStr());
    qe_log(trace_agents(), 0, "%s", kEndDump);
}

// ---- the loop ------------------------------------------------------------------

void ZepProxy::run(int32_t interval_seconds) {
    // A negative result from f3 sets stop_, so the loop body never runs and finish_agents is
    // skipped, although held and handed events still get the final flush below.
    int32_t rc = f3(2, 2);
    if (rc < 0) {
        qe_log('F', 0, "Failed to initialize zep_interface, exiting (init returned status = %d)", rc);
        stop_ = true;
    }
    const bool served = rc >= 0;
    // A negative interval counts as zero, and then every pass of the loop finds the start queue
    // due.
    const auto period = std::chrono::seconds(interval_seconds < 0 ? 0 : interval_seconds);
    auto due = std::chrono::steady_clock::now() + period;
    while (!stop_) {
        // The poll waits 250 ms normally, and only 50 ms while events are held, so the MIB is
        // retried sooner when it has had no room.
        tcp_poll(held_events_.empty() ? 250 : 50);
        retry_held_events();
        take_handed_events();
        if (std::chrono::steady_clock::now() >= due) {
            // Everything queued by now, while the MIB takes the events; what
            // arrives meanwhile waits for the next interval, what the MIB has
            // no room for waits in the queue.
            for (size_t queued = start_queue_length();
                 queued > 0 && held_events_.empty() && announce_next_start(); --queued) {
            }
            // The next interval starts only once nothing is held. While the MIB has no room the
            // deadline stays passed, so each later pass tries the queue again as soon as the held
            // events are gone.
            if (held_events_.empty()) due = std::chrono::steady_clock::now() + period;
        }
    }
    // Agents are told to hold their events only when the interface started; after a failed start,
    // no agent was ever told to send.
    if (served) finish_agents();
    // The MIB's last chance for the events still held.
    retry_held_events();
    take_handed_events();
    // Whatever is still held after the last retry is dropped. Each one is counted in
    // ZEP_PRX_EVT_DROPPED, but only the first of the burst is logged.
    for (; !held_events_.empty(); held_events_.pop_front())
        drop_event(held_events_.front(), kStatusAccessTableFull, "the proxy is ending");
}

void ZepProxy::finish_agents() {
    // An agent keeps the events that come after the event-off in its node's
    // MIBs until a proxy turns events on again; those it sent before are on
    // the way and are stored like any other.
    event_off_all();
    qe_log('D', 0, "Stopping: agents told to hold their events, reading what they sent before for %d s",
           static_cast<int>(kProxyExitPause.count()));
    // The poll timeout is clipped to the time left, so the pause never overruns; with 120 ms left
    // it waits 120 ms, or 50 ms while events are held.
    const auto until = std::chrono::steady_clock::now() + kProxyExitPause;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        tcp_poll(static_cast<int>(std::min<int64_t>(left, held_events_.empty() ? 250 : 50)));
        retry_held_events();
        take_handed_events();
    }
    // A close failure is only logged, and finished_ is set either way.
    int32_t rc = close_cnx();
    if (rc != 0) qe_log('W', 0, "Close failed with %d", rc);
    finished_ = true;
}

// Both callers hold the proxy lock, which refused_ needs. The disconnect order carries the reason
// text for the agent to read.
void ZepProxy::refuse(Tcp_cnx_client_srv* cnx, const std::string& reason) {
    ZepMessage order;
    order.set_service(kZepDisconnect);
    order.add_string(kFldDisconnectReason, reason);
    // Nothing else is begun for it (an event mode still queued is dropped),
    // and the connection ends only once the peer can have read the order.
    const std::string text(order.text(), order.length());
    cnx->end_after(&text);
    // Entering refused_ keeps handle_start from announcing this connection, even if a start
    // message of its own is still queued.
    refused_.insert(cnx);
}

namespace {
// Warnings of one kind logged per connection before repeats are only counted.
constexpr int32_t kWarningsLogged = 10;
}  // namespace

// The count is kept per connection and per kind. A connection without a peer entry keeps seen at
// 0, so its warnings are always logged and never counted.
void ZepProxy::warn_about(const Tcp_cnx* cnx, const char* kind, const std::string& text) {
    int32_t seen = 0;
    {
        ProxyLock hold;
        auto it = peers_.find(cnx);
        if (it != peers_.end()) seen = ++it->second.repeats[kind];
    }
    if (seen <= kWarningsLogged) qe_log('W', 0, "%s", text.c_str());
    // The notice is logged exactly once, when the count reaches the limit and not after it.
    if (seen == kWarningsLogged)
        qe_log('W', 0, "Further warnings of this kind about agent (%s) are counted, not logged, until it disconnects",
               address_of(cnx, "").c_str());
}

// The counts are copied under the lock and logged after the lock is released; a kind seen 25 times
// is reported as "15 more".
void ZepProxy::summarise_warnings(const Tcp_cnx* cnx, const std::string& node) {
    std::vector<std::pair<const char*, int32_t>> repeats;
    {
        ProxyLock hold;
        auto it = peers_.find(cnx);
        if (it == peers_.end()) return;
        for (const auto& [kind, seen] : it->second.repeats)
            if (seen > kWarningsLogged) repeats.emplace_back(kind, seen - kWarningsLogged);
    }
    for (const auto& [kind, left] : repeats)
        qe_log('W', 0, "%d more warnings \"%s\" about agent (%s) were not logged", static_cast<int>(left), kind,
               node.c_str());
}

// Takes the front entry under the lock and lowers its agent's count of queued starts, which is
// what the per-agent cap in event_from_agent checks. handle_start then runs outside the lock, so
// the f5 calls do not hold it. Returns false only when the queue is empty.
bool ZepProxy::announce_next_start() {
    QueuedStart entry;
    {
        ProxyLock hold;
        if (start_queue_.empty()) return false;
        entry = std::move(start_queue_.front());
        start_queue_.pop_front();
        auto peer = peers_.find(entry.cnx);
        if (peer != peers_.end() && peer->second.queued_starts > 0) --peer->second.queued_starts;
    }
    handle_start(entry);
    return true;
}

// Under the lock it decides whether this start announces the agent; the stores happen after the
// lock is released. The AgentInit event is stored before the start event itself, so in the MIB the
// announcement comes first.
void ZepProxy::handle_start(QueuedStart& entry) {
    std::unique_ptr<EventObject> init;
    size_t left = 0;
    {
        ProxyLock hold;
        // The queue length is taken after the entry was removed; it is used only for the trace
        // line at the end.
        left = start_queue_.size();
        // Only a named agent's own live record is announced: a connection that
        // is gone, refused or still unnamed announces nothing.
        AgentNode* record = nullptr;
        auto peer = peers_.find(entry.cnx);
        if (entry.cnx != nullptr && peer != peers_.end() && peer->second.named && refused_.count(entry.cnx) == 0) {
            // The entry takes the connection's current name, since the agent may have been renamed
            // after its start was queued.
            entry.node = entry.cnx->peer_name();
            record = agents_.get_node_element(entry.node.c_str(), socket_key(entry.cnx));
            // A record found under that name but tied to another connection is not this agent's,
            // so nothing is announced.
            if (record != nullptr && record->connection != entry.cnx) record = nullptr;
        }
        // Only the first start since naming, renaming or reconnecting announces, because
        // ready_announced is cleared on those paths. That first start also sets the record
        // Connected and counts the agent as connected, which agent_disconnected and
        // update_node_name later undo.
        if (record != nullptr && !record->ready_announced) {
            record->ready_announced = true;
            // The AgentInit event starts as a copy of the start event, keeping its other fields
            // such as the timestamp, and is then given severity 'C' and the agent-init class.
            init = std::make_unique<EventObject>(*entry.event);
            init->severity = 'C';
            init->event_class = kEvClassAgentInit;
            init->SetAppl(appl_.c_str());
            init->SetApplInst(appl_inst_.c_str());
            init->SetSubsys("ZEP");
            init->SetProcName("ZEP_AGENT");
            init->message = ("ZEP Agent ready: " + entry.node).c_str();
            record->set_status(Connected);
            counters_.count_connected(expected_, entry.node.c_str());
        }
    }
    if (init) {
        qe_log(trace_event(), 0, "Generated AgentInit event, due to mibStart from (%s)", entry.node.c_str());
        // A zero result also covers an event that was only held, so "Informed EMS" is logged for
        // held events too.
        int32_t rc = store_or_hold(*init);
        if (rc == 0)
            qe_log('D', 0, "Informed EMS about agent start -- agent (%s)", entry.node.c_str());
        else
            qe_log('E', 0, "Unable to inform EMS about agent start -- agent (%s), status=%d", entry.node.c_str(), rc);
        qe_log('I', 0, "Agent status update: %s", init->message.CStr());
    }
    // The start event is stored whether or not it announced anything; orphans carrying a null
    // connection reach this point directly.
    int32_t rc = store_or_hold(*entry.event);
    if (rc != 0) {
        qe_log('W', 0, "Failed to insert event into MIB, status %d, event [%s]", rc,
               log_excerpt(entry.event->Text(false).CStr()).c_str());
        zep_stat_add("ZEP_PRX_EVT_DROPPED");
    }
    qe_log(trace_event(), 0, "Got mibStart from (%s) from queue (queue len: %d)", entry.node.c_str(),
           static_cast<int>(left));
}

namespace {
// f5 results that mean "no room now": the event is held and tried again.
bool mib_full(int32_t rc) { return rc == kStatusAccessEventsFull || rc == kStatusAccessTableFull; }
}  // namespace

// The MIB takes the event's Text(false) form; the Text(true) form is used only for the protocol
// trace.
int32_t ZepProxy::store_or_hold(const EventObject& event) {
    return store_or_hold(std::string(event.Text(false).CStr()));
}

// Returns 0 when the text was stored or held, and a nonzero status only when f5 refused it for a
// reason other than lack of room.
int32_t ZepProxy::store_or_hold(std::string text) {
    // While anything is held, a new text goes behind it without trying f5, so events reach the MIB
    // in the order they came.
    if (held_events_.empty()) {
        const int32_t rc = f5(text.c_str());
        if (rc == 0) {
            last_stored_ = std::chrono::steady_clock::now();
            // A successful store ends a drop burst, so the next drop is logged again.
            dropping_ = false;
            return 0;
        }
        if (!mib_full(rc)) return rc;
        // The hold time counts from the first refusal for lack of room, so held events get the
        // full kEventHoldSeconds before retry_held_events drops them.
        last_stored_ = std::chrono::steady_clock::now();
        qe_log('D', 0, "The MIB has no room for events (status %d): agents are not read until it has", rc);
    }
    held_events_.push_back(std::move(text));
    return 0;
}

// The event text is formatted before the lock is taken; the loop's take_handed_events moves it
// into the MIB later.
void ZepProxy::hand_over_event(const EventObject& event) {
    std::string text = event.Text(false).CStr();
    ProxyLock hold;
    handed_events_.push_back(std::move(text));
}

// The queue is swapped out under the lock so that the f5 calls run unlocked, and texts handed over
// meanwhile go into the fresh, empty queue.
void ZepProxy::take_handed_events() {
    std::deque<std::string> handed;
    {
        ProxyLock hold;
        handed.swap(handed_events_);
    }
    for (std::string& text : handed) {
        const int32_t rc = store_or_hold(text);
        // Only a refusal other than lack of room drops the text here; a text that finds no room is
        // held.
        if (rc != 0) drop_event(text, rc, "the MIB refused it");
    }
}

// Tries held texts in order. It stops at the first refusal for lack of room while the hold time
// since the last store has not passed. Once it has passed, last_stored_ is not renewed by
// failures, so each remaining text is tried once and dropped if there is still no room, and the
// whole backlog can go in one call.
void ZepProxy::retry_held_events() {
    while (!held_events_.empty()) {
        const int32_t rc = f5(held_events_.front().c_str());
        if (rc == 0) {
            held_events_.pop_front();
            last_stored_ = std::chrono::steady_clock::now();
            dropping_ = false;
            continue;
        }
        if (mib_full(rc) && std::chrono::steady_clock::now() - last_stored_ < std::chrono::seconds(kEventHoldSeconds))
            return;
        drop_event(held_events_.front(), rc,
                   mib_full(rc) ? "the MIB took no event for the hold time" : "the MIB refused it");
        held_events_.pop_front();
    }
}

// Every dropped event is counted, but only the first of a burst is logged; the burst ends when the
// next event is stored.
void ZepProxy::drop_event(const std::string& text, int32_t status, const char* why) {
    zep_stat_add("ZEP_PRX_EVT_DROPPED");
    if (dropping_) return;
    dropping_ = true;
    // One line per burst: the count is in ZEP_PRX_EVT_DROPPED.
    qe_log('W', 0,
           "Event dropped, %s (status %d); events dropped until the next one is stored are counted in "
           "ZEP_PRX_EVT_DROPPED, event [%s]",
           why, status, log_excerpt(text).c_str());
}

// The agent-lost class gets the AgentLostEvent type, whose subclass data agent_disconnected fills.
// Every proxy event carries the proxy's catalogue, the application names, the agent's node as
// origin, and the current time.
std::unique_ptr<EventObject> ZepProxy::proxy_event(int32_t event_class, const std::string& node) const {
    std::unique_ptr<EventObject> event =
        event_class == kEvClassAgentLost ? std::make_unique<AgentLostEvent>() : std::make_unique<EventObject>();
    event->msg_type = op_eventmsg;
    event->event_class = event_class;
    event->severity = 'I';
    event->catalogue = "ZEP_PROXY_EVENTS";
    event->SetAppl(appl_.c_str());
    event->SetApplInst(appl_inst_.c_str());
    event->SetSubsys("ZEP");
    event->SetProcName("ZEP_AGENT");
    event->SetOriginNode(node.c_str());
    set_now(*event);
    return event;
}

// ---- messages ------------------------------------------------------------------

namespace {

// A field the message must carry is absent: the message is dropped.
void report_missing_field(const char* what) {
    // Logs which field was absent and counts a protocol error; the caller then drops the message.
    qe_log('E', 0, "Unable to retrive <%s> in message. Message discared!", what);
    zep_stat_add("ZEP_PRX_PROT_ERROR");
}

// Says why a message could not be parsed; it is dropped.
void report_unparsable(const ZepMessage& message, const char* payload, size_t size) {
    // Version and service-id errors are reported by their numbers; any other parse failure logs
    // the escaped payload instead.
    if (message.error() == kZepErrorVersion)
        qe_log('E', 0, "Recevied message of wrong protocol version (%d), message discared!", message.version());
    else if (message.error() == kZepErrorServiceId)
        qe_log('E', 0, "Recevied message with invalid service id (%d), message discared!", message.service_id());
    else
        qe_log('E', 0, "Unable to parse recived message (%s). Message discared!",
               zep_escape_payload(payload, size).c_str());
    zep_stat_add("ZEP_PRX_PROT_ERROR");
}

}  // namespace

// Each frame from an agent goes through this method: it is dropped if the connection is ending,
// the sender is checked against the agent table, the frame is parsed and then dispatched by
// service id. A gotEventOn is only traced.
void ZepProxy::message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void*) {
    // A refused connection is only read to its end: frames it sent after the
    // one that got it refused may come in the same read, and none of them
    // (an event, a command's answer, a name) may reach the MIB.
    if (cnx->ending()) return;
    // The node comes from the connection's peer name, never from the message, so every handler
    // below acts for the sending connection.
    const std::string node = cnx->peer_name();
    const int32_t key = socket_key(cnx);
    qe_log(trace_protocol(), 0, "Got message from agent (%s) of size %d", node.c_str(), static_cast<int>(size));
    // The check runs before parsing, so an agent that is not yet known under its name is warned
    // about even for its name message; warn_about limits the repeats.
    warn_if_unknown_agent(cnx, node, key);
    ZepMessage message;
    if (!message.parse(payload, size)) {
        report_unparsable(message, payload, size);
        return;
    }
    qe_log(trace_protocol(), 0, "Message service id=%d", message.service_id());

    switch (message.service_id()) {
        case kZepEvent:
            take_event_message(message, cnx, node, key);
            return;
        case kZepOldEvent:
            take_old_event_message(message, cnx, node, key);
            return;
        case kZepCommandResponse:
            take_command_response_message(message, cnx, node, key);
            return;
        case kZepGotEventOn:
            if (key == -1)
                qe_log(trace_protocol(), 0, "==> Received message (gotEventOn) -- agent (%s)", node.c_str());
            else
                qe_log(trace_protocol(), 0, "==> Received message (gotEventOn) -- agent (%s), port (%d)", node.c_str(),
                       key);
            return;
        case kZepUpdateNodeName:
        case kZepUpdateNodeNameConnect:
            take_node_name_message(message, cnx, node);
            return;
        case kZepAgentDisconnecting:
            agent_disconnecting(cnx, node, key);
            return;
        default:
            qe_log('E', 0, "Got message with service id %d. Can't handle this service, message discared!",
                   message.service_id());
            zep_stat_add("ZEP_PRX_PROT_ERROR");
            return;
    }
}

// The lookup runs under the lock and the warning is given after it is released. Both texts share
// one warning kind, so the port variant and the plain one count together.
void ZepProxy::warn_if_unknown_agent(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t key) {
    bool known = true;
    {
        ProxyLock hold;
        known = agents_.get_node_element(node.c_str(), key) != nullptr;
    }
    if (!known)
        warn_about(cnx, "Could not find information about agent",
                   key == -1 ? "Could not find information about agent (" + node + ")"
                             : "Could not find information about agent (" + node + "), port (" + std::to_string(key) +
                                   ")");
}

// The field carries the complete event text, which the EventObject constructor parses; its
// validity is checked in event_from_agent.
void ZepProxy::take_event_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node,
                                  int32_t key) {
    zep_stat_add("ZEP_PRX_TOT_EVT_RECEIVED");
    std::string text;
    if (!message.get_string(kFldEventStringRepr, text)) {
        report_missing_field("evtEventStringRepr");
        return;
    }
    EventObject event(text.c_str());
    event_from_agent(cnx, node, event, key);
}

// All six fields are required: the first one missing stops the conversion and is named in the log.
// The converted event then follows the same path as a current-format event.
void ZepProxy::take_old_event_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node,
                                      int32_t key) {
    zep_stat_add("ZEP_PRX_TOT_EVT_RECEIVED");
    std::string text, class_text, severity, catalogue, arguments, origin;
    const struct {
        int32_t id;
        std::string* out;
        const char* name;
    } fields[] = {{kFldEventText, &text, "evtEventText"},
                  {kFldEventClass, &class_text, "evtEventClass"},
                  {kFldEventSeverity, &severity, "evtEventSeverity"},
                  {kFldEventCatalogue, &catalogue, "evtEventCatalouge"},
                  {kFldEventArgs, &arguments, "evtEventArgs"},
                  {kFldEventOrigin, &origin, "evtEventOrigin"}};
    for (const auto& f : fields) {
        if (!message.get_string(f.id, *f.out)) {
            report_missing_field(f.name);
            return;
        }
    }
    OldEventFields in;
    in.node = node;
    in.catalogue = catalogue;
    in.class_text = class_text;
    in.origin = origin;
    in.severity = severity;
    in.text = text;
    in.arguments = arguments;
    std::unique_ptr<EventObject> event = zep_convert_old_event(in);
    event_from_agent(cnx, node, *event, key);
}

void ZepProxy::take_command_response_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx,
                                             const std::string& node, int32_t key) {
    zep_stat_add("ZEP_PRX_TOT_RSP_RECEIVED");
    std::string text;
    int32_t global_id = 0;
    if (!message.get_string(kFldCmdResponse, text)) {
        report_missing_field("cmdResponse");
        return;
    }
    if (!message.get_int(kFldConsumerId, global_id)) {
        report_missing_field("consumerID");
        return;
    }
    // The presence of the last-part field, not its value, marks the final part: a message without
    // it is treated as having more to come.
    int32_t last = 0;
    command_response(cnx, node, global_id, !message.get_int(kFldLastPart, last), text, key);
}

// Checks a name message, refuses the connection if the name is unusable, and marks the connection
// named only when update_node_name returns 0.
void ZepProxy::take_node_name_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node) {
    std::string name;
    int32_t version = 0;
    if (!message.get_string(kFldNodeSource, name)) {
        qe_log('E', 0, "Unable to retrive <nodeSource> in message updateNodeName. Message discared!");
        zep_stat_add("ZEP_PRX_PROT_ERROR");
        return;
    }
    if (!message.get_int(kFldAgentVersion, version)) {
        qe_log('E', 0, "Unable to retrive <agentVersion> in message updateNodeName. Message discared!");
        zep_stat_add("ZEP_PRX_PROT_ERROR");
        return;
    }
    // A NUL would cut the name short wherever it is used as text; '#' and
    // ';' separate the fields of the agent list and of the compact event
    // text that carries the name.
    static constexpr std::string_view kRefusedCharacters(" \t\r\n\v#;\0", 8);
    // A name must pass agent_name_acceptable and hold none of the refused characters; a failure on
    // either refuses the whole connection.
    if (!agent_name_acceptable(name.c_str()) || name.find_first_of(kRefusedCharacters) != std::string::npos) {
        qe_log('W', 0, "Node name from %s refused: empty, too long or holding blanks, NULs, '#' or ';'", node.c_str());
        zep_stat_add("ZEP_PRX_PROT_ERROR");
        // The lock is taken because refuse records the connection in refused_.
        ProxyLock hold;
        refuse(cnx, "node name refused: empty, too long or holding blanks, NULs, '#' or ';'");
        return;
    }
    // Only a successful registration marks the connection named; a refused or failed one stays
    // unnamed until it ends.
    if (update_node_name(cnx, name, version) == 0) cnx->mark_named();
}

// Returns -1 for an invalid event. Start messages, whether queued, dropped or refused for a full
// queue, return 0. Every other event returns the store_or_hold status.
int32_t ZepProxy::event_from_agent(Tcp_cnx_client_srv* cnx, const std::string& node, EventObject& event, int32_t key) {
    if (!event.IsValid() || event.msg_type == 0) {
        qe_log('E', 0, "Unable to parse recived message (%s). Message discared!", "invalid event text");
        zep_stat_add("ZEP_PRX_PROT_ERROR");
        return -1;
    }
    // The sender speaks only for itself.
    event.SetOriginNode(node.c_str());
    if (trace_protocol() != ' ') {
        OpString text = event.Text(true);
        qe_log(trace_protocol(), 0, "==> Received Event -- %s", text.CStr());
    }
    const int32_t cls = event.event_class;
    // Classes below zero, in the proxy's own range from mibStart to agent-lost, or above debug get
    // the proxy's catalogue; the classes in between keep the agent's catalogue.
    if (cls < 0 || (cls >= kEvClassMibStart && cls <= kEvClassAgentLost) || cls > kEvClassDebug)
        event.catalogue = "ZEP_PROXY_EVENTS";
    if (cls == kEvClassMibStart) {
        // The queued copy takes the current time only if the agent sent no timestamp, so the time
        // stays that of the arrival, not of the later announcement.
        auto copy = std::make_unique<EventObject>(event);
        if (copy->timestamp.Length() == 0) set_now(*copy);
        size_t length = 0;
        std::string full;
        {
            ProxyLock hold;
            auto peer = peers_.find(cnx);
            // The overall cap is checked first, then the per-agent cap. A connection without a
            // peer entry is turned away as though its own share were full.
            if (start_queue_.size() >= kStartQueueMax) {
                full = std::to_string(kStartQueueMax) + " entries";
            } else if (peer == peers_.end() || peer->second.queued_starts >= kStartQueuePerAgentMax) {
                full = std::to_string(kStartQueuePerAgentMax) + " entries of this agent";
            } else {
                ++peer->second.queued_starts;
                start_queue_.push_back(QueuedStart{std::move(copy), key, node, cnx});
                length = start_queue_.size();
            }
        }
        if (!full.empty()) {
            warn_about(cnx, "Start-message queue full",
                       "Start-message queue full (" + full + "), mibStart from (" + node + ") dropped");
            return 0;
        }
        qe_log(trace_event(), 0, "Put mibStart from (%s) on queue (queue len: %d)", node.c_str(),
               static_cast<int>(length));
        return 0;
    }
    // A plain start message is not stored at all; only mibStart-class events take the queue path
    // above.
    if (event.msg_type == op_startmsg) {
        qe_log('D', 0, "Start message from (%s) dropped", node.c_str());
        return 0;
    }
    int32_t rc = store_or_hold(event);
    if (rc != 0) {
        qe_log('W', 0, "Failed to insert event into MIB, status %d, event [%s]", rc,
               log_excerpt(event.Text(false).CStr()).c_str());
        zep_stat_add("ZEP_PRX_EVT_DROPPED");
    }
    return rc;
}

// Routes an answer part to the issuing process, or accounts for an answer to a broadcast. Returns
// 0 when the id was known and -1 when it was not.
int32_t ZepProxy::command_response(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t global_id, bool more,
                                   const std::string& text, int32_t key) {
    if (key == -1)
        qe_log(trace_protocol(), 0,
               "==> Received Command Response -- agent (%s), consumer (%d), more (%d), response (%s)", node.c_str(),
               global_id, more ? 1 : 0, text.c_str());
    else
        qe_log(trace_protocol(), 0,
               "==> Received Command Response -- agent (%s), port (%d), consumer (%d), more (%d), response (%s)",
               node.c_str(), key, global_id, more ? 1 : 0, text.c_str());
    int32_t consumer = 0;
    // Only the connection the command went to may answer it.
    if (commands_.look_up(global_id, &consumer, cnx) == 0) {
        qe_log(trace_protocol(), 0, "Mapped global command id (%d) against local consumer id (%d), node %s", global_id,
               consumer, node.c_str());
        // Each part is passed on as it arrives, before its last-part status is looked at.
        f6(consumer, 0, text.c_str());
        // The protocol carries no status: an answer line that reports an
        // error makes the whole command end with a failure. A part holds
        // the lines the agent read together, one per line end.
        const bool error_part = text.starts_with("Error:") || text.find("\nError:") != std::string::npos;
        // Example: parts "ok" with more set, then "x\nError: y" as the last part; the second marks
        // the command failed, so f17 gets kZepRemoteCommandFailed. A failed mark is kept across
        // parts until the id is forgotten.
        bool failed = false;
        if (error_part || !more) {
            ProxyLock hold;
            if (error_part) commands_.mark_failed(global_id);
            if (!more) {
                failed = commands_.failed(global_id);
                commands_.forget(global_id);
            }
        }
        if (!more) {
            qe_log(trace_protocol(), 0, "Command response completed");
            f17(failed ? kZepRemoteCommandFailed : 0, consumer);
        }
        return 0;
    }
    bool broadcast;
    {
        ProxyLock hold;
        // A broadcast id is accepted only from the connection it was sent to; on the last part
        // take is given true, so the entry can end there.
        broadcast = broadcast_.take(global_id, !more, cnx);
    }
    if (!broadcast) {
        qe_log('W', 0, "Can't map global command id (%d) to local id, message discared: %s from node: %s", global_id,
               text.c_str(), node.c_str());
        return -1;
    }
    if (!text.empty())
        qe_log(trace_protocol(), 0, "Async command response: %s from %s, command id %d", text.c_str(), node.c_str(),
               global_id);
    return 0;
}

// Only the record of the sending connection is marked. Disconnecting makes the later removal
// report a graceful exit instead of a lost agent. The acknowledgement is sent while the lock is
// held.
void ZepProxy::agent_disconnecting(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t key) {
    if (key == -1)
        qe_log(trace_protocol(), 0, "==> Received message (agentDisconnecting) -- agent (%s)", node.c_str());
    else
        qe_log(trace_protocol(), 0, "==> Received message (agentDisconnecting) -- agent (%s), port (%d)", node.c_str(),
               key);
    ProxyLock hold;
    AgentNode* record = agents_.get_node_element(node.c_str(), key);
    if (record == nullptr || record->connection != cnx) {
        qe_log('W', 0, "Got agentDisconnecting message from unknown agent -- agent (%s), port (%d)", node.c_str(), key);
        return;
    }
    record->set_status(Disconnecting);
    ZepMessage ack;
    ack.set_service(kZepDisconnect);
    if (record->connection->send(ack.text(), ack.length(), nullptr) != 0)
        qe_log('W', 0, "Proxy failed to send disconnect acknowledge to agent %s", node.c_str());
}

// Registers the name an agent reports. It returns 0 when the name was taken or already held, -3
// when another live agent at a different address holds it, and -1 or -2 when the sender's own
// record could not be renamed. Every nonzero result refuses the connection.
int32_t ZepProxy::update_node_name(Tcp_cnx_client_srv* cnx, const std::string& new_name, int32_t version) {
    const std::string current = cnx->peer_name();
    const int32_t key = socket_key(cnx);
    ProxyLock hold;
    auto peer = peers_.find(cnx);
    // A connection without a peer entry counts as named, so it can take the shortcut below.
    const bool named = peer == peers_.end() || peer->second.named;
    // The key the record takes with its node name.
    const int32_t named_key = multi_node_ && peer != peers_.end() ? peer->second.socket : -1;
    // Repeating the name it already has (case ignored) only updates the agent version. An unnamed
    // connection whose address equals the new name does not take this shortcut and goes through
    // the rename below.
    if (named && str_equal_nocase(new_name.c_str(), current.c_str())) {
        qe_log('D', 0, "UpdateNodeName: Ignoring agent node name update from %s to %s", current.c_str(),
               new_name.c_str());
        if (AgentNode* record = agents_.get_node_element(current.c_str(), key)) record->agent_version = version;
        return 0;
    }
    // The record is looked up under the key it would have once named, which in single-node mode is
    // -1 for every named agent.
    AgentNode* held = agents_.get_node_element(new_name.c_str(), named_key);
    // A record of a connection whose name is not known yet holds no name.
    if (held != nullptr && held->connection != nullptr) {
        auto holder = peers_.find(held->connection);
        if (held->connection == cnx || (holder != peers_.end() && !holder->second.named)) held = nullptr;
    }
    if (held != nullptr) {
        // A lost record has no connection; it is removed below and the sender's record takes its
        // place.
        if (held->connection == nullptr) {
            qe_log('D', 0, "UpdateNodeName: The node %s is not lost anymore.", new_name.c_str());
        } else {
            const std::string mine = address_of(cnx, current);
            const std::string theirs = address_of(held->connection, held->true_name.CStr());
            // Holders are compared by their recorded addresses, falling back to the current name
            // or true name when a connection has no peer entry.
            if (mine != theirs) {
                // Another live agent holds the name: the newcomer is told why and closed.
                qe_log('W', 0, "Node name %s from %s refused: in use by the agent at %s", new_name.c_str(),
                       mine.c_str(), theirs.c_str());
                refuse(cnx, "node name " + new_name + " is in use");
                return -3;
            }
            // The same address again: the agent restarted, its old connection goes.
            qe_log('I', 0, "Connect by agent %s (truename: %s): Updating existing information", new_name.c_str(),
                   current.c_str());
            // The old agent's connected count is dropped only if its start was announced, matching
            // what handle_start counted.
            if (held->ready_announced) counters_.count_disconnected(expected_, new_name.c_str());
            held->connection->close_cnx();
        }
        // Both the lost record and the restarted agent's old record are removed before the rename,
        // so the new name has one record.
        agents_.Remove(new_name.c_str(), named_key);
    }
    // The sender's own record is still under its current name and the key it had before the
    // rename.
    AgentNode* record = agents_.get_node_element(current.c_str(), key);
    int32_t result = 0;
    if (record == nullptr) {
        qe_log('L', 0,
               "Got updateNode message, but get_node_element() returned NULL, agent disconnected directly? Agent: %s "
               "(truename: %s)",
               new_name.c_str(), current.c_str());
        result = -2;
    } else if (record->connection == nullptr) {
        qe_log('L', 0,
               "Got updateNode message, but GetClientInfo() returned NULL, agent disconnected directly? Agent: %s "
               "(truename: %s)",
               new_name.c_str(), current.c_str());
        result = -1;
    } else if (record->connection != cnx) {
        // Only the sender's own record is renamed.
        qe_log('W', 0, "UpdateNodeName: the record of %s belongs to another connection, not renamed", current.c_str());
        result = -1;
    } else {
        // An announced agent that takes another name is no longer counted
        // under its old one; its next start message announces the new name.
        const bool counted = record->ready_announced;
        const std::string counted_name = record->name.CStr();
        // Rename moves the record from the current name and key to the new name and the named key
        // in one step; when it fails nothing below runs.
        if (!agents_.Rename(current.c_str(), key, new_name.c_str(), named_key)) {
            qe_log('W', 0, "UpdateNodeName: could not rename %s to %s", current.c_str(), new_name.c_str());
            result = -1;
        } else {
            if (counted) counters_.count_disconnected(expected_, counted_name.c_str());
            cnx->set_peer_name(new_name);
            if (peer != peers_.end()) peer->second.named = true;
            if (AgentNode* renamed = agents_.get_node_element(new_name.c_str(), named_key)) {
                renamed->agent_version = version;
                // Pending makes the agent wait for a start message: a disconnect before it reports
                // nothing, and its next start message announces it under the new name.
                renamed->set_status(Pending);
                renamed->ready_announced = false;
            }
            qe_log('I', 0, "Got updateNode message from agent: %s (truename: %s)", new_name.c_str(), current.c_str());
        }
    }
    // A -3 result has already refused and returned, so a connection is never refused twice here.
    if (result != 0) {
        // Never a half-registered agent: it is told and connects again.
        qe_log('W', 0, "Node name %s from %s not taken, the agent is told to connect again", new_name.c_str(),
               address_of(cnx, current).c_str());
        refuse(cnx, "node name " + new_name + " could not be registered");
    }
    // The trace shows both the agent table and the layer's own connection list, taken after the
    // changes above.
    if (agents_traced()) {
        OpString dump, cnxs;
        agents_.Dump(dump);
        this->dump(cnxs);
        qe_log(trace_agents(), 0, "update_nodeName TableDump HashNodes: ==========");
        qe_log(trace_agents(), 0, "%s", dump.CStr());
        qe_log(trace_agents(), 0, "update_nodeName TableDump CnxsList: ==========");
        qe_log(trace_agents(), 0, "%s", cnxs.CStr());
        qe_log(trace_agents(), 0, "update_nodeName: Tabledump End ==========");
    }
    return result;
}

// ---- connections ---------------------------------------------------------------

void ZepProxy::cnx_event(Tcp_cnx* base, int reason, void** owner_word) {
    // The layer calls this for connection events; only the client-server type of connection is
    // handled here.
    auto* cnx = static_cast<Tcp_cnx_client_srv*>(base);
    qe_log(trace_agents(), 0, "Client info update: client %s, socket FD %d", base->peer_name().c_str(), base->socket());
    switch (reason) {
        case kCnxClientAccepted: {
            qe_log('I', 0, "Agent (%s) connected", cnx->peer_name().c_str());
            {
                ProxyLock hold;
                // The peer entry is reset, not merged, so a connection object at a reused address
                // starts with no name, counts or queued starts.
                PeerInfo& peer = peers_[cnx];
                peer = PeerInfo{};
                peer.address = cnx->peer_name();
                peer.socket = cnx->socket();
            }
            // The record is stored after the peer entry exists, so socket_key already yields the
            // socket for this unnamed connection.
            store_client_data(cnx);
            if (owner_word) *owner_word = reinterpret_cast<void*>(1);
            // The mode is read once. A new connection is sent eventOn only in the on or auto mode,
            // so after event_off_all newcomers send nothing.
            const int mode = event_on_mode_;
            if (mode == kEventOnOn || mode == kEventOnAuto) {
                int32_t rc = event_on_one(cnx, mode);
                if (rc == 0)
                    qe_log(trace_protocol(), 0, "Sent (eventOn) message to agent (%s)", cnx->peer_name().c_str());
                else
                    qe_log('E', 0, "Can't send message (eventOn) to agent (%s) status=%d", cnx->peer_name().c_str(),
                           rc);
            }
            zep_stat_add("ZEP_PRX_AGENT_CONNECTS");
            return;
        }
        case kCnxClientRemoved:
            agent_disconnected(cnx);
            return;
        case kCnxHeartbeatReceived:
            zep_stat_add("ZEP_PRX_TOT_HBS_RECEIVED");
            return;
        // Reason 0 and the heartbeat sent and acknowledged reasons need no action; any other
        // unlisted reason is logged as unknown.
        case 0:
        case kCnxHeartbeatSent:
        case kCnxHeartbeatAckReceived:
            return;
        default:
            qe_loge('W', 0, here(__LINE__).c_str(), "Unknown reason with code %d received from TCP", reason);
            return;
    }
}

// Settles everything tied to a connection that has ended: commands, broadcasts, queued starts, the
// agent record and the counters. The key and name are read first, while the peer entry still
// exists; that entry is erased last, because remove_client_data needs it to compute the same key.
void ZepProxy::agent_disconnected(Tcp_cnx_client_srv* cnx) {
    const std::string node = cnx->peer_name();
    const int32_t key = socket_key(cnx);
    int32_t socket;
    {
        ProxyLock hold;
        auto it = peers_.find(cnx);
        socket = it != peers_.end() ? it->second.socket : cnx->socket();
    }
    qe_log('I', 0, "Agent (%s) disconnected", node.c_str());
    summarise_warnings(cnx, node);
    std::unique_ptr<EventObject> event;
    std::vector<QueuedStart> orphans;
    bool tell = true;
    bool removed = false;
    std::vector<int32_t> waiting;  // issuers of commands the agent had not finished
    {
        ProxyLock hold;
        // The connection is about to be freed: nothing may keep pointing at it.
        commands_.forget_connection(cnx, &waiting);
        broadcast_.drop_connection(cnx);
        refused_.erase(cnx);
        // Its queued start messages leave the queue: they are inserted below
        // and announce nothing.
        auto peer = peers_.find(cnx);
        if (peer != peers_.end() && peer->second.queued_starts > 0) {
            for (auto it = start_queue_.begin(); it != start_queue_.end();) {
                if (it->cnx != cnx) {
                    ++it;
                    continue;
                }
                orphans.push_back(std::move(*it));
                // A null connection makes handle_start store the orphan without announcing
                // anything.
                orphans.back().cnx = nullptr;
                it = start_queue_.erase(it);
            }
            peer->second.queued_starts = 0;
        }
        AgentNode* record = agents_.get_node_element(node.c_str(), key);
        // Only what was counted at its announcement is uncounted.
        const bool counted = record != nullptr && record->connection == cnx && record->ready_announced;
        if (record == nullptr) {
            // Nothing was announced for it, so there is nothing to report lost.
            qe_log('W', 0, "Message received from unknown agent: %s", node.c_str());
            tell = false;
        } else if (record->connection != cnx) {
            qe_log('I', 0, "Disconnect by agent %s: Ghost connection, ignoring", node.c_str());
            tell = false;
        } else if (record->status == Pending) {
            record->set_status(Disconnected);
            tell = false;
        } else if (record->status == Disconnecting) {
            event = proxy_event(kEvClassAgentExit, node);
            event->message = ("ZEP Agent " + node + " disconnected gracefully.").c_str();
            if (!record->ready_announced) tell = false;
            record->set_status(Disconnected);
        } else if (!record->ready_announced) {
            // Never announced: its end is not reported either.
            record->set_status(Disconnected);
            tell = false;
        } else {
            // A lost record stays in the table without a connection, so a later connection under
            // the same key can revive it; removed stays false for it.
            event = proxy_event(kEvClassAgentLost, node);
            record->mark_lost();
            event->message = ("ZEP Agent " + node + " disconnected unexpectedly!").c_str();
            // The event's first subclass value is 1 when the agent was on the expected list and 0
            // otherwise.
            event->subclass_data.SetInt(1, expected_.IsExpected(node.c_str()) ? 1 : 0);
        }
        if (counted) counters_.count_disconnected(expected_, node.c_str());
        // Only a record that ended Disconnected is removed from the table after the lock is
        // released.
        if (record != nullptr && record->connection == cnx && record->status == Disconnected) removed = true;
        // A connection has one record; should it not be found under the
        // connection's key, whatever record still names it loses it.
        if (record == nullptr || record->connection != cnx)
            agents_.for_each([cnx](AgentNode& r, int32_t) {
                if (r.connection == cnx && r.status != Disconnected) r.mark_lost();
            });
    }
    // The start messages it sent before it went come before the news of its end.
    for (QueuedStart& orphan : orphans) handle_start(orphan);
    if (tell && event) {
        // Behind whatever waits for room in the MIB, like the agents' events.
        int32_t rc = store_or_hold(*event);
        if (rc == 0) {
            qe_log('D', 0, "Inserted %s event into ZEP MIB for agent (%s), socket (%d)", event->ClassName().CStr(),
                   node.c_str(), socket);
        } else {
            qe_log('W', 0, "Could not insert %s event into ZEP MIB for agent (%s), status=%d",
                   event->ClassName().CStr(), node.c_str(), rc);
            zep_stat_add("ZEP_PRX_EVT_DROPPED");
        }
        qe_log('I', 0, "Agent status update: %s", event->message.CStr());
    }
    // Every accepted connection is counted when it comes and when it goes.
    zep_stat_add("ZEP_PRX_AGENT_DISCONNECTS");
    end_commands_of_lost_agent(waiting, node);
    // Runs before the peer entry is erased, so the key it computes matches the one the record was
    // found under.
    if (removed) remove_client_data(cnx);
    ProxyLock hold;
    peers_.erase(cnx);
}

// Each issuer gets an error line (with flag 1) and then an end status of kZepAgentDisconnected;
// this runs outside the proxy lock.
void ZepProxy::end_commands_of_lost_agent(const std::vector<int32_t>& issuers, const std::string& node) {
    // No answer will come: each issuer's command ends now with the reason.
    for (int32_t issuer : issuers) {
        qe_log('W', 0, "Agent (%s) disconnected before it answered the command of process %d", node.c_str(),
               static_cast<int>(issuer));
        f6(issuer, 1, "Error: agent disconnected (%s), the command did not complete", node.c_str());
        f17(kZepAgentDisconnected, issuer);
    }
}

// Keys the new connection by its peer name and socket_key. A lost record is revived, an entry
// already tied to the same connection is left alone, and one tied to another connection is
// replaced.
void ZepProxy::store_client_data(Tcp_cnx_client_srv* cnx) {
    const int32_t key = socket_key(cnx);
    const std::string node = cnx->peer_name();
    ProxyLock hold;
    if (agents_traced()) {
        qe_log(trace_agents(), 0, "store_client_data: Client %s, Sock %d", node.c_str(), cnx->socket());
        trace_table("Store client data: Table dump (init)============================");
    }
    if (AgentNode* record = agents_.get_node_element(node.c_str(), key)) {
        if (record->connection == nullptr) {
            // A Lost record comes back to life with the new connection and its socket.
            record->attach_connection(cnx);
            qe_loge('D', 0, here(__LINE__).c_str(), "The node %s is not lost anymore.", node.c_str());
        } else if (record->connection->socket() == cnx->socket() && record->connection == cnx) {
            qe_log('W', 0, "Already have information about agent (%s)/socket %d", node.c_str(), cnx->socket());
            return;
        } else {
            qe_log('I', 0, "Connect by agent %s: Updating existing information", node.c_str());
            qe_log(trace_agents(), 0, "Stored socket FD for %s is %d, new fd %d", node.c_str(), record->socket,
                   cnx->socket());
            // The older connection's record is dropped, and the new connection gets a fresh record
            // below.
            agents_.Remove(node.c_str(), key);
            trace_table("Store client data: Table dump (removed duplicate)===============");
        }
    }
    agents_.Insert(AgentNode(node.c_str(), cnx), key);
    if (key == -1)
        qe_log('D', 0, "Added agent (%s)", node.c_str());
    else
        qe_log('D', 0, "Added agent (%s), port (%d)", node.c_str(), key);
    trace_table("Store client data: Table dump (done)============================");
}

// Called only after agent_disconnected has set the record Disconnected, and before the peer entry
// is erased, so the name and key match the lookup there.
void ZepProxy::remove_client_data(Tcp_cnx_client_srv* cnx) {
    const int32_t key = socket_key(cnx);
    const std::string node = cnx->peer_name();
    ProxyLock hold;
    if (agents_traced()) {
        qe_log(trace_agents(), 0, "remove_client_data: Client %s, Sock %d", node.c_str(), cnx->socket());
        trace_table("Remove client data: Table dump (connected agents)===============");
    }
    agents_.Remove(node.c_str(), key);
    if (key == -1)
        qe_log('D', 0, "Removed info about agent (%s)", node.c_str());
    else
        qe_log('D', 0, "Removed info about agent (%s), port (%d)", node.c_str(), key);
    trace_table("Remove client data End: Table dump (connected agents)==========");
}

// ---- sending -------------------------------------------------------------------

int32_t ZepProxy::send_command(Tcp_cnx_client_srv* cnx, const std::string& text, int32_t consumer, int) {
    const int32_t global_id = commands_.next_command_id();
    commands_.map(global_id, consumer, cnx);
    qe_log(trace_protocol(), 0, "Mapped local command id (%d) to global id (%d)", consumer, global_id);
    ZepMessage message;
    message.set_service(kZepCommand);
    message.add_int(kFldConsumerId, global_id);
    message.add_string(kFldCommand, text);
    int32_t rc = cnx->send(message.text(), message.length(), nullptr);
    if (rc != 0) {
        commands_.forget(global_id);
        zep_stat_add("ZEP_PRX_SEND_ERROR");
    } else {
        zep_stat_add("ZEP_PRX_TOT_CMDS_SENT");
    }
    return rc;
}

// The mode is remembered so that agents accepted later are sent the same mode by cnx_event; the
// message goes to every connection of the layer in one send.
int32_t ZepProxy::event_on_all(int mode) {
    event_on_mode_ = mode;
    ZepMessage message;
    message.set_service(kZepEventOn);
    message.add_int(kFldEventMode, mode);
    int32_t rc = send(message.text(), message.length(), nullptr);
    if (rc != 0) zep_stat_add("ZEP_PRX_SEND_ERROR");
    return rc;
}

// Sends to one connection only and leaves the remembered mode unchanged.
int32_t ZepProxy::event_on_one(Tcp_cnx_client_srv* cnx, int mode) {
    ZepMessage message;
    message.set_service(kZepEventOn);
    message.add_int(kFldEventMode, mode);
    int32_t rc = cnx->send(message.text(), message.length(), nullptr);
    if (rc != 0) zep_stat_add("ZEP_PRX_SEND_ERROR");
    return rc;
}

// The remembered mode becomes off, and the message carries mode 0.
int32_t ZepProxy::event_off_all() {
    event_on_mode_ = kEventOnOff;
    ZepMessage message;
    message.set_service(kZepEventOff);
    message.add_int(kFldEventMode, 0);
    int32_t rc = send(message.text(), message.length(), nullptr);
    if (rc != 0) zep_stat_add("ZEP_PRX_SEND_ERROR");
    return rc;
}

// Pending agents are not sent the refresh.
int32_t ZepProxy::refresh_view_all() {
    ZepMessage message;
    message.set_service(kZepRefreshView);
    return send_async_command_to_all_agents(&message, false);
}

// Returns -1 for a null message, otherwise the number of failed sends. Each connection that is not
// ending gets the message with its own consumer id, which is added before the send and removed
// after it so that the next connection's copy holds only its own id. A failed send counts a send
// error and removes that id from broadcast_.
int32_t ZepProxy::send_async_command_to_all_agents(ZepMessage* message, bool include_pending) {
    if (message == nullptr) return -1;
    int32_t failures = 0;
    // Proxy lock before the layer's lock (for_each_client takes it).
    ProxyLock hold;
    for_each_client([&](Tcp_cnx_client_srv& cnx) {
        if (cnx.ending()) return;
        const AgentNode* record = agents_.get_node_element(cnx.peer_name().c_str(), socket_key(&cnx));
        const int32_t status = record != nullptr ? record->status : Nostatus;
        const int32_t global_id = commands_.next_command_id();
        broadcast_.add(global_id, &cnx);
        if (!include_pending && status == Pending) {
            qe_log('D', 0, "send_async_command_to_all_agents: %s is pending, skipped", cnx.peer_name().c_str());
            return;
        }
        message->add_int(kFldConsumerId, global_id);
        qe_log(trace_protocol(), 0, "send_async_command_to_all_agents: Sending: %s to %s with command id %d",
               message->text(), cnx.peer_name().c_str(), global_id);
        if (cnx.send(message->text(), message->length(), nullptr) != 0) {
            ++failures;
            zep_stat_add("ZEP_PRX_SEND_ERROR");
            broadcast_.remove(global_id);
        }
        message->remove_field(kFldConsumerId);
    });
    return failures;
}
