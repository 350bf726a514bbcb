// The agent's loop, its forwarding passes and its protocol handling.
#include "zep_exe/agent/zep_agent.h"

#include "drumvelle_common/status_codes.h"
#include "gen_op_api.h"
#include "platform/system_info.h"
#include "qe_api/src/mib/event_reader_wake.h"
#include "qe_api.h"
#include "qev_zep_interface.h"
#include "zep_exe/protocol/zep_message.h"
#include "zep_exe/zep_settings.h"
#include "zep_exe/zep_stats.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// The consumer id used when a refresh-view message carries none.
constexpr int32_t kConsumerDefault = 9999;

void alog(char severity, int32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void alog(char severity, int32_t status, const char* format, ...) {
    // A blank or NUL severity drops the message. The protocol messages pass protocol_trace() as
    // their severity, so they are logged only when that setting is neither of these.
    if (severity == ' ' || severity == '\0') return;
    va_list args;
    va_start(args, format);
    qe_logv(severity, status, format, args);
    va_end(args);
}

char protocol_trace() { return zep_state().trace.protocol; }

void stat_count(const char* name) { zep_stat_add(name); }
void stat_level(const char* name, int32_t value) { zep_stat_set(name, value); }

// The mode last set, shared with the program so that qe_setmode is only
// called on a change.
void set_mode(int32_t mode) {
    if (zep_state().mode_last_set == mode) return;
    zep_state().mode_last_set = mode;
    qe_setmode(mode);
}

// The send option travels as the integer value of send's void* argument; it points to no memory.
void* send_arg(int32_t option) { return reinterpret_cast<void*>(static_cast<intptr_t>(option)); }

}  // namespace

ZepAgent::ZepAgent(const char* node_name, const char* proxy, int32_t port, int32_t reconnect_time, int32_t retries,
                   const char* standby, int32_t standby_port)
    : Tcp_cnx_client_reconnect(proxy, port, reconnect_time, retries, standby, standby_port),
      node_name_(node_name ? node_name : "") {
    // Five timers are asked for; when fewer are made this is logged, but construction goes on.
    timers_ = std::make_unique<CTimer>(5);
    if (timers_->count() != 5) alog('E', 0, "ZEP Agent creation: Failed to create Timer");
}

ZepAgent::~ZepAgent() = default;

void ZepAgent::set_intervals(int32_t event_poll, int32_t start_event_poll, int32_t command_response,
                            int32_t command_execution, int32_t communication) {
    event_poll_ms_ = event_poll;
    start_event_poll_ms_ = start_event_poll;
    command_response_ms_ = command_response;
    command_execution_ms_ = command_execution;
    communication_ms_ = communication;
}

bool ZepAgent::start_check() {
    // The same mutex guards filter_ in forward_events and refresh_filter. The result of
    // ReadFilterFile is not looked at: start_check always returns true.
    std::lock_guard<std::mutex> hold(filter_mutex_);
    filter_.ReadFilterFile();
    return true;
}

void ZepAgent::poll_once(int timeout_ms) {
    std::lock_guard<std::recursive_mutex> hold(cnx_lock());
    tcp_poll(timeout_ms);
}

void ZepAgent::read_from_proxy() {
    // A few reads at most (what the socket holds, then its end): a proxy
    // that keeps sending does not hold up the pass.
    constexpr int kReads = 4;
    for (int i = 0; i < kReads; ++i) {
        // The lock is taken for each read, not for the whole pass. poll(0) only checks
        // readability, so the pass returns at once when the socket holds nothing or the connection
        // is gone.
        std::lock_guard<std::recursive_mutex> hold(cnx_lock());
        if (!connected()) return;
        PollSet waiting;
        waiting.add(socket(), true, false);
        if (waiting.poll(0) <= 0 || !waiting.readable(socket())) return;
        tcp_poll(0);
    }
}

int32_t ZepAgent::reconnect() {
    // DISCONNECT PROXY and the exit keep the agent away from the proxy.
    if (!reconnect_enabled_) return 0;
    return Tcp_cnx_client_reconnect::reconnect();
}

void ZepAgent::run() {
    timers_->start(kTimerCommunication, static_cast<uint32_t>(communication_ms_), false);
    // A countdown, not a flag: after exit_requested_ is set, each communication tick lowers it by
    // one, so the loop ends five communication intervals later (5, 4, 3, 2, 1, 0). The connection
    // is still polled during those ticks.
    int loop = 5;
    int32_t version = f2();
    // Only versions 2 and 3 are refused here; any other value goes on to the check below.
    if (version == 2 || version == 3) {
        alog('L', 0,
             "QE API used by ZEP Agent is of older version, and will not work with this Agent (expected version: %d, "
             "found version: %d)",
             kAgentVersion, version);
        loop = 0;
    }
    if (loop != 0) {
        // Only a negative status stops the agent; zero or a positive value lets the loop run.
        int32_t rc = f3(1, kAgentVersion);
        if (rc < 0) {
            alog('F', 0, "Failed to initialize zep_interface, exiting (init returned status = %d)", rc);
            loop = 0;
        }
    }
    if (loop != 0) {
        // The wake event's name is built from this process's pid. When it cannot be made, the
        // timers get no wake descriptor, and events go out only on kTimerEvents ticks.
        const int rc = platform::NamedEvent::create(event_reader_wake_name(static_cast<int32_t>(getpid())), event_wake_);
        if (rc == 0)
            timers_->set_wake(event_wake_.fd());
        else
            alog('W', 0, "ZEP Agent: no event wake (status %d), events are forwarded on the events timer only", rc);
    }
    // Elapsed time is summed over every return of WaitForTimer, wake returns included. It is
    // handed to f10 at the next command-execution tick and then reset.
    uint32_t elapsed_sum = 0;
    while (loop != 0) {
        uint32_t id = 0, elapsed = 0;
        // 3 is handled as the wake and 2 as an expired timer with its id; any other value is
        // logged, and the wait is retried after 10 ms.
        int w = timers_->WaitForTimer(&id, &elapsed, 0);
        elapsed_sum += elapsed;
        if (w == 3) {
            // An application stored events: forward them now while events
            // are on (the events timer runs); else they wait for it.
            event_wake_.drain();
            if (connected() && events_on()) {
                int32_t rc = forward_events(1);
                if (rc != 0) alog('W', 0, "Can't report ZEP events, status %d", rc);
            }
            continue;
        }
        if (w != 2) {
            alog('E', 0, "ZEP Agent Loop: WaitForTimer returned non-valid value");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        switch (id) {
            case kTimerCommunication:
                if (exit_requested_) --loop;
                // When not connected, reconnect is tried only while it is enabled and no exit has
                // been asked for, so the exit countdown never brings the connection back.
                if (connected())
                    poll_once(0);
                else if (reconnect_enabled_ && !exit_requested_)
                    reconnect();
                break;
            case kTimerEvents:
                if (connected()) {
                    int32_t rc = forward_events(1);
                    if (rc != 0) alog('W', 0, "Can't report ZEP events, status %d", rc);
                }
                break;
            // Kind 2 is forwarded first, then kind 1. Each pass checks the connection again,
            // because the first pass can see the proxy leave.
            case kTimerStartEvents:
                if (connected()) {
                    int32_t rc = forward_events(2);
                    if (rc != 0) alog('W', 0, "Can't report ZEP start events, status %d", rc);
                }
                if (connected()) {
                    int32_t rc = forward_events(1);
                    if (rc != 0) alog('W', 0, "Can't report ZEP events, status %d", rc);
                }
                break;
            case kTimerCommandExecution: {
                int32_t active = 0;
                // When no command is active, both command timers stop; run_command and
                // refresh_view start them again.
                f10(static_cast<int32_t>(elapsed_sum), &active);
                elapsed_sum = 0;
                current_commands_ = active;
                stat_level("ZEP_AGT_CURRENT_CMDS", active);
                alog('D', 0, "There are currently %d commands being executed.", active);
                if (active == 0) {
                    timers_->stop(kTimerCommandResponse);
                    timers_->stop(kTimerCommandExecution);
                }
                break;
            }
            case kTimerCommandResponse:
                forward_responses();
                break;
            default:
                alog('E', 0, "ZEP Agent loop: WaitForTimer returned unknown TimerID: %d", static_cast<int>(id));
                break;
        }
    }
    // The wake is taken from the timers before its descriptor is closed, and the handshake comes
    // only after the loop has ended.
    timers_->set_wake(-1);
    event_wake_.close();
    exit_handshake();
}

void ZepAgent::exit_handshake() {
    // Disabled first, so that reconnect does nothing during the handshake's polls or after it.
    reconnect_enabled_ = false;
    if (!connected()) return;
    send_agent_disconnecting();
    // At most five polls of 500 ms, about 2.5 s. The loop ends early once the proxy has closed the
    // connection, which counts as the acknowledgement.
    for (int i = 0; i < 5 && connected(); ++i) poll_once(500);
    if (!connected())
        alog('I', 0, "Agent got AgentDisconnecting acknowledge, disconnecting.");
    else
        alog('W', 0, "Agent did not receive AgentDisconnecting acknowledge - disconnecting anyway.");
}

int32_t ZepAgent::queue_room() {
    // Events and responses read from the MIB leave it: read no more than the
    // send queue takes, and let the connection drain a full queue first, so
    // nothing is read only to be dropped.
    auto room = [this] { return max_queue() - static_cast<int32_t>(queue_length()); };
    // room is max_queue minus the queued frames. With max_queue 50 and 50 queued, room is 0, so up
    // to 40 polls of 50 ms (about 2 s) give the connection time to drain. If two frames leave, 2
    // is returned. The result can still be 0 or less.
    for (int i = 0; i < 40 && room() <= 0 && connected(); ++i) poll_once(50);
    return room();
}

void ZepAgent::write_queued() {
    // Sends until the queue is empty, the connection is gone, or do_send returns nonzero.
    while (connected() && queue_not_empty() && do_send() == 0) {
    }
}

void ZepAgent::flush_queue() {
    // Frames a forwarding pass queued go out now instead of waiting for the
    // next communication tick. Passes that wait for nothing, ending when the
    // queue is empty or the socket takes no more.
    while (connected()) {
        const size_t before = queue_length();
        if (before == 0) return;
        poll_once(0);
        // A poll that sent nothing ends the flush, so a socket that takes no more does not keep
        // the pass spinning.
        if (queue_length() >= before) return;
    }
}

int32_t ZepAgent::send_held(int32_t room) {
    int32_t sent = 0;
    // Sends the oldest held events first, at most `room` of them, and returns how many left the
    // front of held_.
    for (; !held_.empty() && sent < room; ++sent) {
        send_event(EventObject(held_.front().c_str()), 0);
        held_.pop_front();
    }
    return sent;
}

// `kind` is passed straight to f11, and the start-events tick uses 2 where the others use 1.
// Rounds repeat while f11 reports more and the connection stands.
int32_t ZepAgent::forward_events(int32_t kind) {
    int32_t more = 0;
    do {
        // What the proxy sent comes first: an event-off, a disconnect or the
        // end of the connection that came while the agent was held (stopped,
        // or a long pass) keeps the events in the MIB for the next proxy,
        // instead of their being written into a connection the proxy has left.
        read_from_proxy();
        int32_t room = queue_room();
        // The events wait in the MIB; so do those that come after an
        // event-off handled while the pass drained the queue.
        if (room <= 0 || !is_connected() || !events_on()) return 0;
        // Events held back by an earlier pass leave before any the MIB holds now.
        room -= send_held(room);
        // With room 30 and 50 held, 30 are sent and room drops to 0 with 20 still held. The queue
        // is flushed, and `continue` goes to the loop condition, so another round follows only
        // while connected.
        if (!held_.empty() || room <= 0) {
            flush_queue();
            more = 1;
            continue;
        }
        qev_msg_list_t list{0, nullptr};
        int32_t count = 0;
        more = 0;
        // Each batch is capped at 100: room 250 asks for 100, room 40 asks for 40.
        int32_t rc = f11(&list, kind, room < 100 ? room : 100, 0, &count, &more);
        if (rc != 0) {
            alog('L', 0, "mib_access_get_messages failed with result: %d", rc);
            // The list is released on failure as well as after a successful read.
            f12(&list);
            return rc;
        }
        // The agent may have been held after the look above, while it read
        // the MIB: the events read have left the MIB, so those that the
        // proxy's event-off or end overtook are held here for the next
        // event-on instead of going into a connection the proxy has left.
        read_from_proxy();
        for (int32_t i = 0; i < list.count; ++i) {
            // Missing texts are skipped without counting as an error.
            if (!list.texts || !list.texts[i]) continue;
            EventObject event(list.texts[i]);
            // The origin node is set before filtering and sending, so both the sent event and a
            // held one carry this node.
            event.SetOriginNode(node_name_.c_str());
            OpString class_name = event.ClassName();
            bool suppressed;
            {
                std::lock_guard<std::mutex> hold(filter_mutex_);
                suppressed = filter_.Match(class_name.CStr()) != 0;
            }
            if (suppressed) {
                alog('D', 0, "Suppressed event - filter match on event class \"%s\", full event: <%s>",
                     class_name.CStr(), event.Text(true).CStr());
            } else if (is_connected() && events_on()) {
                send_event(event, 0);
            } else {
                held_.emplace_back(event.Text(false).CStr());
            }
        }
        f12(&list);
        if (!held_.empty())
            alog('I', 0, "%zu events read as the proxy went away or turned events off wait for the next event-on",
                 held_.size());
        flush_queue();
    } while (more != 0 && is_connected());
    return 0;
}

int32_t ZepAgent::forward_responses() {
    int32_t more = 0;
    do {
        // While the proxy is away responses are read and dropped; while it
        // is there, no more than the send queue takes.
        int32_t room = is_connected() ? queue_room() : 100;
        if (room <= 0) return 0;
        qev_msg_list_t list{0, nullptr};
        int32_t count = 0;
        more = 0;
        // Responses are read with kind 0. Unlike forward_events, the loop repeats on `more` alone,
        // even after the connection is lost.
        int32_t rc = f11(&list, 0, room < 100 ? room : 100, 0, &count, &more);
        if (rc != 0) {
            alog('L', 0, "mib_access_get_messages failed with result: %d", rc);
            alog('W', 0, "Can't report ZEP response messages.");
            f12(&list);
            return rc;
        }
        for (int32_t i = 0; i < list.count; ++i) {
            if (!list.texts || !list.texts[i]) continue;
            EventObject response(list.texts[i]);
            const int32_t consumer = response.GetConsumerId();
            const bool more_parts = response.HasMoreParts();
            const std::string text = response.message.CStr();
            if (is_connected()) {
                int32_t s = send_response(consumer, text, more_parts, 0);
                if (s == 0) {
                    alog(protocol_trace(), 0, "<== Sent command response (%s), consumer (%d), more (%d)", text.c_str(),
                         consumer, more_parts ? 1 : 0);
                } else {
                    alog('W', 0, "Can't report ZEP response messages, status: %d", s);
                    alog('L', 0, "Couldn't send command response (%s), consumer (%d), more (%d), status: %d",
                         text.c_str(), consumer, more_parts ? 1 : 0, s);
                }
            } else {
                alog('L', 0,
                     "Received responses of command while connection to proxy is down: (%s), ConsumerID (%d), More "
                     "(%d)",
                     text.c_str(), consumer, more_parts ? 1 : 0);
            }
        }
        f12(&list);
        if (is_connected()) flush_queue();
    } while (more != 0);
    return 0;
}

int32_t ZepAgent::send_message(ZepMessage& message, int32_t send_option) {
    int32_t rc = send(message.text(), message.length(), send_arg(send_option));
    if (rc != 0) stat_count("ZEP_AGT_SEND_ERROR");
    return rc;
}

int32_t ZepAgent::send_event(const EventObject& event, int32_t send_option) {
    ZepMessage message;
    message.set_service(kZepEvent);
    message.add_string(kFldEventStringRepr, event.Text(false));
    int32_t rc = send_message(message, send_option);
    // A full send queue gets its own log line, naming the queue-length setting; any other nonzero
    // status is logged with its value.
    if (rc == kTcpSendQueueFull) {
        alog('L', 0,
             "Error: Could not send event (\"%s\") due to tcp buffer overflow.\nConsider increasing "
             "ZEP_TCP_MSG_QUEUE_LENGTH (default 50).",
             event.message.CStr());
    } else if (rc != 0) {
        alog('L', 0, "Error: Could not send event (\"%s\"), sts = %d", event.message.CStr(), rc);
    } else {
        alog(protocol_trace(), 0, "<== Sent event -- %s", event.Text(true).CStr());
        stat_count("ZEP_AGT_TOT_EVT_SENT");
    }
    return rc;
}

int32_t ZepAgent::send_response(int32_t consumer_id, const std::string& text, bool more, int32_t send_option) {
    ZepMessage message;
    message.set_service(kZepCommandResponse);
    message.add_int(kFldConsumerId, consumer_id);
    message.add_string(kFldCmdResponse, text);
    // The last field marks more parts or the last part; its value is always 0.
    message.add_int(more ? kFldMoreParts : kFldLastPart, 0);
    int32_t rc = send_message(message, send_option);
    if (rc == 0) stat_count("ZEP_AGT_TOT_RSP_SENT");
    return rc;
}

int32_t ZepAgent::send_agent_disconnecting() {
    ZepMessage message;
    message.set_service(kZepAgentDisconnecting);
    message.add_string(kFldEventText, "Agent will disconnect from proxy.");
    int32_t rc = send_message(message, 0);
    if (rc != 0) alog('W', 0, "Failed to send disconnect signal to proxy, status %d", rc);
    return rc;
}

int32_t ZepAgent::run_command(int32_t consumer_id, const std::string& command, bool saved) {
    alog(protocol_trace(), 0,
         saved ? "Trying to execute a saved command -- consumer (%d), command (%s)"
               : "==> Received Command -- consumer (%d), command (%s)",
         consumer_id, command.c_str());
    EventObject message(op_commandmsg);
    message.message = command.c_str();
    message.SetConsumerId(consumer_id);
    char* reply = nullptr;
    int32_t rc = f8(message.Text(false).CStr(), &reply);
    // The answer is copied before reply is handed to f16.
    std::string answer = reply ? reply : "";
    f16(&reply);
    // The cases run in this order. rc 0 with no answer means a command is under way: the count
    // rises and the command timers start. An answer with rc 0 or kStatusCommandIncomplete is sent
    // back. Incomplete without an answer returns rc. kStatusNoSlot, and any other status, send an
    // error text to the consumer.
    if (rc == 0 && answer.empty()) {
        int32_t now = ++current_commands_;
        stat_level("ZEP_AGT_CURRENT_CMDS", now);
        timers_->start(kTimerCommandExecution, static_cast<uint32_t>(command_execution_ms_), false);
        timers_->start(kTimerCommandResponse, static_cast<uint32_t>(command_response_ms_), false);
        return 0;
    }
    if ((rc == 0 || rc == kStatusCommandIncomplete) && !answer.empty()) {
        int32_t s = send_response(consumer_id, answer, false, 0);
        if (s == 0)
            alog(protocol_trace(), 0, "<== Sent command answer -- consumer (%d), answer (%s)", consumer_id,
                 answer.c_str());
        return s;
    }
    if (rc == kStatusCommandIncomplete) return rc;
    if (rc == kStatusNoSlot) {
        alog('I', 0, "ZEP_COMMAND does not exist, could not execute command");
        return send_response(consumer_id, "Error: ZEP_COMMAND not running, can't execute remote commands!", false, 0);
    }
    return send_response(consumer_id, "Error: could not execute remote commands, sts=" + std::to_string(rc), false, 0);
}

int32_t ZepAgent::event_on(int32_t mode) {
    if (mode == 0)
        alog('I', 0, "==> Received (EventOn - with off option) message from proxy");
    else if (mode == 1)
        alog('I', 0, "==> Received (EventOn) message from proxy");
    else if (mode == 2)
        alog('I', 0, "==> Received (AutoEventOn) message from proxy");
    ZepMessage message;
    message.set_service(kZepGotEventOn);
    int32_t rc = send_message(message, 0);
    if (rc == 0)
        alog('I', 0, "<== Sent (gotEventOn) message to proxy");
    else
        alog('E', 0, "Unable to send (gotEventOn) message to proxy status=%d", rc);
    // The proxy's mode maps to the argument as follows: 0 gives 1, 2 gives 6, and anything else
    // (mode 1) gives 0.
    f14(mode == 0 ? 1 : mode == 2 ? 6 : 0, nullptr);
    // Both event timers start on every event-on; event_off and a disconnect in server_info stop
    // them.
    timers_->start(kTimerEvents, static_cast<uint32_t>(event_poll_ms_), false);
    timers_->start(kTimerStartEvents, static_cast<uint32_t>(start_event_poll_ms_), false);
    return rc;
}

int32_t ZepAgent::event_off() {
    alog('I', 0, "==> Received (EventOff) message from proxy");
    timers_->stop(kTimerEvents);
    timers_->stop(kTimerStartEvents);
    f14(1, nullptr);
    return 0;
}

int32_t ZepAgent::refresh_view(int32_t consumer_id, bool quiet) {
    if (!quiet) alog('I', 0, "==> Received (refreshView) message from proxy");
    // A refresh counts as a running command and starts the command timers, so its responses are
    // picked up on kTimerCommandResponse ticks. The consumer id goes to f14 as decimal text.
    ++current_commands_;
    timers_->start(kTimerCommandExecution, static_cast<uint32_t>(command_execution_ms_), false);
    timers_->start(kTimerCommandResponse, static_cast<uint32_t>(command_response_ms_), false);
    char consumer[QEV_ZEP_ADMIN_TEXT_SIZE];
    std::snprintf(consumer, sizeof consumer, "%d", consumer_id);
    f14(4, consumer);
    return 0;
}

int32_t ZepAgent::refresh_filter() {
    qe_response("Reading filter file for event classes to suppress");
    int32_t count = 0, rc = 0;
    {
        std::lock_guard<std::mutex> hold(filter_mutex_);
        filter_.Clear();
        rc = filter_.ReadFilterFile();
        count = filter_.Count();
    }
    // A negative status from ReadFilterFile reports a missing file. The method itself always
    // returns 0.
    if (rc < 0)
        qe_response("Configured event filter file not found");
    else
        qe_response("Successfully read %i event classes", count);
    return 0;
}

int32_t ZepAgent::test_event(int32_t send_option) {
    EventObject event(op_eventmsg);
    char value[256] = "";
    // A failed lookup falls back to MYAPP for the application and to an empty instance.
    if (qe_getconfig("QEV_APPL_NAME", "MYAPP", value, sizeof value) != 0) std::strcpy(value, "MYAPP");
    event.SetAppl(value);
    value[0] = '\0';
    if (qe_getconfig("QEV_APPL_INSTANCE", nullptr, value, sizeof value) != 0) value[0] = '\0';
    event.SetApplInst(value);
    event.SetSubsys("QEV");
    event.SetProcName("QEV_NORMAL");
    event.pid = 123;
    event.severity = 'I';
    event.event_class = kEvClassInformation;
    event.catalogue = "QEV_NODE";
    event.message = "This is only a test event";
    event.SetOriginNode(node_name_.c_str());
    const platform::WallTime now = platform::wall_time();
    // The wall time's microseconds become milliseconds: 123456 µs gives 123.
    event.SetTimestamp(now.seconds, now.microseconds / 1000);
    return send_event(event, send_option);
}

void ZepAgent::server_info(int state, const char* server_name, int32_t port) {
    // Only state 1 counts as connected; any other value takes the disconnect path.
    if (state == 1) {
        disconnected_ = false;
        alog('I', 0, "Connected to proxy (%s) on port (%d)", server_name, port);
        set_mode(QE_MODE_CLIENT);
        stat_count("ZEP_AGT_CONNECTS");
        ZepMessage message;
        message.set_service(kZepUpdateNodeNameConnect);
        message.add_string(kFldNodeSource, node_name_);
        message.add_int(kFldAgentVersion, kAgentVersion);
        int32_t rc = send_message(message, 0);
        if (rc != 0) alog('W', 0, "Failed to send updateNodeName signal to proxy, status %d", rc);
        return;
    }
    disconnected_ = true;
    alog('I', 0, "Disconnected from proxy (%s) on port (%d)", server_name, port);
    set_mode(QE_MODE_RUNNING);
    stat_count("ZEP_AGT_DISCONNECTS");
    // A disconnect stops the event timers, so after a reconnect events go out only once the proxy
    // sends event-on again.
    timers_->stop(kTimerEvents);
    timers_->stop(kTimerStartEvents);
    f14(5, nullptr);
}

void ZepAgent::cnx_event(Tcp_cnx*, int reason, void**) {
    if (reason == kCnxHeartbeatSent) {
        stat_count("ZEP_AGT_TOT_HBS_SENT");
        return;
    }
    // Reason 0, accepted and heartbeat reasons pass silently; any other reason is logged as a
    // warning with this file and line.
    if (reason == 0 || reason == kCnxClientAccepted || reason == kCnxHeartbeatReceived ||
        reason == kCnxHeartbeatAckReceived)
        return;
    char where[128];
    std::snprintf(where, sizeof where, "%s:%d", __FILE__, __LINE__);
    qe_loge('W', 0, where, "Unknown reason with code %d received from TCP", reason);
}

void ZepAgent::message_cb(const char* payload, size_t size, void*) {
    alog(protocol_trace(), 0, "Got message of size %d", static_cast<int>(size));
    ZepMessage message;
    // A null payload or a failed parse discards the message; version and service-id errors get
    // their own log lines.
    if (!payload || !message.parse(payload, size)) {
        if (message.error() == kZepErrorVersion)
            alog('E', 0, "Recevied message of wrong protocol version (%d), message discared!", message.version());
        else if (message.error() == kZepErrorServiceId)
            alog('E', 0, "Recevied message with invalid service id (%d), message discared!", message.service_id());
        else
            alog('E', 0, "Unable to parse recived message (%s). Message discared!",
                 zep_escape_payload(payload, payload ? size : 0).c_str());
        stat_count("ZEP_AGT_PROT_ERROR");
        return;
    }
    alog(protocol_trace(), 0, "Message service id=%d", message.service_id());
    switch (message.service_id()) {
        case kZepCommand: {
            stat_count("ZEP_AGT_TOT_CMDS_RECEIVED");
            std::string command;
            int32_t consumer = 0;
            if (!message.get_string(kFldCommand, command)) {
                alog('E', 0, "Unable to retrive <command> string in message. Message discared!");
                stat_count("ZEP_AGT_PROT_ERROR");
                return;
            }
            if (!message.get_int(kFldConsumerId, consumer)) {
                alog('E', 0, "Unable to retrive <consumer ID> in message. Message discared!");
                stat_count("ZEP_AGT_PROT_ERROR");
                return;
            }
            int32_t rc = run_command(consumer, command, false);
            if (rc != 0)
                alog('E', 0, "Unable to handle command (%s), status:%d", command.c_str(), rc);
            else
                alog('D', 0, "Handled command (%s)", command.c_str());
            return;
        }
        case kZepNoop:
            return;
        case kZepEventOn: {
            int32_t mode = 1;
            // A missing mode field means mode 1, plain event-on.
            if (!message.get_int(kFldEventMode, mode)) mode = 1;
            event_on(mode);
            return;
        }
        case kZepEventOff:
            event_off();
            return;
        case kZepRefreshView: {
            int32_t consumer = 0;
            if (!message.get_int(kFldConsumerId, consumer)) {
                alog('E', 0, "Unable to retrive <consumer ID> in message refresh view, default to 9999!");
                consumer = kConsumerDefault;
            }
            refresh_view(consumer, false);
            return;
        }
        case kZepDisconnect: {
            // A disconnect that arrives after the connection is gone is ignored.
            if (!connected()) return;
            // The proxy reads until the agent closes: what is queued for it
            // goes out first.
            write_queued();
            close_cnx();
            // disconnected_ is set here and also in server_info on a disconnect, and cleared only
            // in server_info when a connection comes.
            disconnected_ = true;
            std::string reason;
            if (message.get_string(kFldDisconnectReason, reason))
                alog('E', 0, "Agent isn't allowed to connect to proxy %s, reason: %s", connected_server_name_.c_str(),
                     reason.c_str());
            else
                alog('I', 0, "This agent has disconnected from proxy.");
            return;
        }
        default:
            alog('E', 0, "Got message with service id %d. Can't handle this service, message discared!",
                 message.service_id());
            stat_count("ZEP_AGT_PROT_ERROR");
            return;
    }
}
