// ZepAgent: the agent of a managed node. It is the reconnecting client of
// the proxy connection and runs the agent's loop over a timer table:
// polling the connection (or reconnecting), forwarding the node's start
// messages, events and command responses through the MIB access interface
// (f1..f17), and running the commands the proxy sends. Events are also
// forwarded as soon as the applications wake the loop (the event reader's
// wake of the MIBs it reads), so the events timer is only their fallback.
//
// Threads: the loop, the message callback and the connection callback run
// on the main thread; operator commands call event_on, event_off,
// refresh_view, refresh_filter, test_event, force_switch, connect and
// disconnect on the command thread. Connect, close, reconnect, the forced
// switch and every poll of the connection hold the agent lock (cnx_lock);
// the timer table guards itself; exit request, disconnected flag and the
// current command count are atomics.
#pragma once

#include "drumvelle_common/event_filter.h"
#include "drumvelle_common/event_object.h"
#include "platform/event.h"
#include "zep_exe/net/tcp_cnx_reconnect.h"
#include "zep_exe/timer_table.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class ZepMessage;

class ZepAgent : public Tcp_cnx_client_reconnect {
  public:
    // Timer ids of the loop.
    enum TimerId : uint32_t {
        kTimerCommunication = 1,
        kTimerEvents = 2,
        kTimerStartEvents = 3,
        kTimerCommandExecution = 4,
        kTimerCommandResponse = 5,
    };
    static constexpr int32_t kAgentVersion = 4;

    ZepAgent(const char* node_name, const char* proxy, int32_t port, int32_t reconnect_time, int32_t retries,
             const char* standby, int32_t standby_port);
    ~ZepAgent() override;

    // Intervals in milliseconds, the settings' floors already applied.
    void set_intervals(int32_t event_poll, int32_t start_event_poll, int32_t command_response, int32_t command_execution,
                      int32_t communication);
    // Reads the event filter file. True.
    bool start_check();
    // The main loop; returns after an exit request and the exit handshake.
    void run();
    bool is_connected() const { return !disconnected_; }
    // Message 700 to the proxy. The send result.
    int32_t send_agent_disconnecting();

    // Operations of the proxy's messages, also called by operator commands.
    int32_t event_on(int32_t mode);
    int32_t event_off();
    int32_t refresh_view(int32_t consumer_id, bool quiet);
    // Rereads the event filter file, answering the operator. 0.
    int32_t refresh_filter();
    // Sends a test event. The send result.
    int32_t test_event(int32_t send_option);

    // The stop callback's request: the loop ends after five more
    // communication ticks. Any thread.
    void request_exit() { exit_requested_ = 1; }
    void set_reconnect_enabled(bool on) { reconnect_enabled_ = on; }
    const std::string& node_name() const { return node_name_; }
    CTimer* timers() { return timers_.get(); }

    // Connection overrides.
    int32_t reconnect() override;
    void cnx_event(Tcp_cnx* cnx, int reason, void** owner_word) override;
    void message_cb(const char* payload, size_t size, void* user_arg) override;
    void server_info(int state, const char* server_name, int32_t port) override;

    // Forwarding passes of the loop; public for the loop's timers only.
    int32_t forward_events(int32_t kind);
    int32_t forward_responses();
    int32_t run_command(int32_t consumer_id, const std::string& command, bool saved);

  private:
    int32_t send_message(ZepMessage& message, int32_t send_option);
    int32_t send_event(const EventObject& event, int32_t send_option);
    // Queues the held events, at most `room`, oldest first. The number queued.
    int32_t send_held(int32_t room);
    int32_t send_response(int32_t consumer_id, const std::string& text, bool more, int32_t send_option);
    // Room left in the send queue, after draining it for a while when full.
    int32_t queue_room();
    // Writes queued frames until the queue is empty or the socket is full.
    void flush_queue();
    // The same without reading: from within the handling of a received frame.
    void write_queued();
    // Events are on: the events timer runs (from event-on to event-off or a disconnect).
    bool events_on() const { return timers_->remaining(kTimerEvents) >= 0; }
    void poll_once(int timeout_ms);
    // Handles what the proxy has sent and is waiting to be read.
    void read_from_proxy();
    void exit_handshake();

    std::string node_name_;
    std::atomic<bool> reconnect_enabled_{true};
    std::atomic<bool> disconnected_{true};
    std::atomic<int32_t> exit_requested_{0};
    std::atomic<int32_t> current_commands_{0};
    int32_t event_poll_ms_ = 1000;
    int32_t start_event_poll_ms_ = 350;
    int32_t command_response_ms_ = 300;
    int32_t command_execution_ms_ = 250;
    int32_t communication_ms_ = 200;
    std::unique_ptr<CTimer> timers_;
    // Events a forwarding pass read from the MIB after which the proxy's
    // event-off or end came: compact texts, sent first at the next pass with
    // events on. At most one read (100 events): no more is read while any wait.
    std::deque<std::string> held_;
    std::mutex filter_mutex_;  // refresh_filter runs on the command thread
    EventFilterClass filter_;
    // Signalled by the applications of the node when they store the first
    // event after a forwarding pass: the loop forwards at once instead of
    // waiting for the events timer, which stays as the fallback.
    platform::NamedEvent event_wake_;
};
