// ZepProxy: the proxy role. A TCP server on the proxy port that accepts
// agents, keeps a record per agent, inserts the events agents send into the
// proxy's own MIB, announces agents that become ready, leave or are lost,
// routes operator commands to agents and their responses back to the
// issuing process, and tells the agents when to send events.
//
// Threads: run() and everything it calls (message handling, connection
// events) run on the polling thread; the operator commands call in from the
// command thread. Tables, queue and broadcast ids are used under the proxy
// lock (ProxyLock). Lock order: MIB access, proxy, TcpCnx, MIB mutex; so
// the MIB access interface (f5, f6, f7, f17) is never called while the
// proxy lock is held.
//
// Agents are not trusted: a node name held by a live connection from
// another address is refused, an event's origin node is the sender's node
// name, a response counts only from the connection its command went to.
//
// Records: every connection has a record of its own under its address and
// socket until its node name is known, so that agents behind one address
// (NAT, several nodes on one host) never share or replace a record; the
// node name then keys the record as the multi-node setting says. Only a
// named agent is announced, and only an announced agent is counted as
// connected and reported lost. A connection whose name cannot be taken is
// told so (701 with a reason) and closed; the agent connects again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "zep_exe/net/peer_allow_list.h"
#include "zep_exe/net/tcp_cnx.h"
#include "zep_exe/proxy/agent_properties.h"
#include "zep_exe/proxy/agent_table.h"

class ZepMessage;

// Event-on modes.
constexpr int kEventOnOff = 0;
constexpr int kEventOnOn = 1;
constexpr int kEventOnAuto = 2;

// The most start messages waiting for their announcement, in all and from
// one connection (a node's monitors each send one; one connection's flood
// leaves room for the others).
constexpr size_t kStartQueueMax = 1000;
constexpr size_t kStartQueuePerAgentMax = 100;
// Seconds held events wait for room in the MIB before they are dropped.
constexpr int kEventHoldSeconds = 10;
// The pause of the proxy's exit before its connections close.
constexpr std::chrono::seconds kProxyExitPause{2};

class ZepProxy : public Tcp_cnx_server {
  public:
    explicit ZepProxy(int32_t port);
    ~ZepProxy() override;

    // Creates the expected-agent list and counters and reads the file
    // without answers. 0.
    int32_t init();
    // The peers accepted (an empty list accepts every peer).
    void set_allow_list(const PeerAllowList& list) { allow_ = list; }
    // No peer is accepted (the allow-list could not be read).
    void refuse_all_peers() { refuse_all_ = true; }
    // Application and instance of the proxy's own events.
    void set_application(const std::string& name, const std::string& instance);
    // Multi-node keys: the socket is part of an agent's key.
    void set_multi_node(bool on) { multi_node_ = on; }

    // The loop: f3, then polls of 250 ms; every interval the start messages
    // queued by then are handled; until stop. Then the agents are told to
    // hold their events (event-off) and, for the exit's pause, what they had
    // sent already is still read and stored; then the connections close.
    void run(int32_t interval_seconds);
    // The exit's pause has been spent reading the agents and the connections
    // are closed.
    bool finished() const { return finished_; }
    void stop() { stop_ = true; }
    bool stopping() const { return stop_; }

    // Tcp_cnx_server.
    void cnx_event(Tcp_cnx* cnx, int reason, void** owner_word) override;
    void message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void* msg_arg) override;
    bool accept_peer(const std::string& address) override;
    // No agent is read while events wait for room in the MIB.
    bool reading_paused() const override { return !held_events_.empty(); }

    // Sends service 200 (global id, command text) on the connection for the
    // issuer `consumer`. The caller holds the proxy lock. The send result.
    int32_t send_command(Tcp_cnx_client_srv* cnx, const std::string& text, int32_t consumer, int send_arg);

    int32_t event_on_all(int mode);
    int32_t event_on_one(Tcp_cnx_client_srv* cnx, int mode);
    int32_t event_off_all();
    int32_t refresh_view_all();
    // Sends the message with a fresh broadcast id (field 180) on every
    // accepted connection (Pending agents only when asked); the number of
    // failed sends, -1 without a message.
    int32_t send_async_command_to_all_agents(ZepMessage* message, bool include_pending);

    void store_client_data(Tcp_cnx_client_srv* cnx);
    void remove_client_data(Tcp_cnx_client_srv* cnx);
    // 0 renamed (or nothing to do), -1/-2 no record or connection, -3
    // refused: the name is in use by another address.
    int32_t update_node_name(Tcp_cnx_client_srv* cnx, const std::string& new_name, int32_t version);

    // A new proxy event (agentExit, agentLost ...) about node: severity I,
    // catalogue ZEP_PROXY_EVENTS, the proxy's application, subsystem ZEP,
    // process ZEP_AGENT, now as timestamp.
    std::unique_ptr<EventObject> proxy_event(int32_t event_class, const std::string& node) const;
    // Hands an event made on another thread (the operator's commands) to the
    // polling thread, which inserts it after its next poll, behind every
    // event held before it. Any thread; takes the proxy lock.
    void hand_over_event(const EventObject& event);

    // The key of the connection's record: its socket with multi-node keys
    // or while its node name is not known, else -1.
    int32_t socket_key(const Tcp_cnx* cnx) const;
    int event_on_mode() const { return event_on_mode_; }

    // Tables and expected agents; use under the proxy lock.
    NodeHashMap& agents() { return agents_; }
    CommandMap& commands() { return commands_; }
    // Start messages waiting for their turn.
    size_t start_queue_length();
    CAgentProperties& expected_agents() { return expected_; }
    ExpectedAgentCounters& counters() { return counters_; }

    // Appends the table dump with its title lines (AGENTS trace on). Caller
    // holds the proxy lock.
    void trace_table(const char* title);

  private:
    // A start message and the connection it came on (null: the message is
    // inserted, never announced). A connection's entries leave the queue
    // when it closes.
    struct QueuedStart {
        std::unique_ptr<EventObject> event;
        int32_t socket_key;
        std::string node;
        Tcp_cnx_client_srv* cnx = nullptr;
    };

    // Sends event-off to every agent, so that they keep their events for the
    // next proxy, reads and stores what they sent before it for the exit's
    // pause, and closes the connections.
    void finish_agents();
    // Takes the oldest queued start message and handles it; false when the
    // queue was empty.
    bool announce_next_start();
    // Announces the start message's agent when it is a named agent's own
    // live record not yet announced, then inserts the message; both events
    // are held while the MIB has no room. Polling thread only.
    void handle_start(QueuedStart& entry);
    // The messages an agent sends, one handler each; message_handler has
    // parsed them and picks the handler by service id.
    void warn_if_unknown_agent(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t key);
    void take_event_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node, int32_t key);
    void take_old_event_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node,
                                int32_t key);
    void take_command_response_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node,
                                       int32_t key);
    void take_node_name_message(const ZepMessage& message, Tcp_cnx_client_srv* cnx, const std::string& node);
    int32_t event_from_agent(Tcp_cnx_client_srv* cnx, const std::string& node, EventObject& event, int32_t key);
    // Inserts an event (an agent's or the proxy's own, as compact text), or
    // holds it (behind any held before) while the MIB has no room. 0 stored
    // or held, else the f5 failure. Polling thread only.
    int32_t store_or_hold(const EventObject& event);
    int32_t store_or_hold(std::string text);
    // Stores or holds the events handed over by other threads, in the order
    // they were handed over.
    void take_handed_events();
    // Inserts the held events in order while the MIB takes them; drops them
    // once none could be stored for kEventHoldSeconds.
    void retry_held_events();
    void drop_event(const std::string& text, int32_t status, const char* why);
    int32_t command_response(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t global_id, bool more,
                             const std::string& text, int32_t key);
    void agent_disconnecting(Tcp_cnx_client_srv* cnx, const std::string& node, int32_t key);
    void agent_disconnected(Tcp_cnx_client_srv* cnx);
    // Ends the commands of issuers that wait for an agent that is gone.
    // Never call with the proxy lock held.
    static void end_commands_of_lost_agent(const std::vector<int32_t>& issuers, const std::string& node);
    // Orders the connection away with the reason (701); it is closed once
    // the peer has read the order. Caller holds the proxy lock.
    void refuse(Tcp_cnx_client_srv* cnx, const std::string& reason);
    // Logs a warning about a connection; after the first few of one kind a
    // connection's repeats are only counted, and summarised when it closes.
    void warn_about(const Tcp_cnx* cnx, const char* kind, const std::string& text);
    void summarise_warnings(const Tcp_cnx* cnx, const std::string& node);

    CommandMap commands_;
    NodeHashMap agents_;
    BroadcastIds broadcast_;
    std::deque<QueuedStart> start_queue_;
    std::atomic<int> event_on_mode_{kEventOnOff};
    std::atomic<bool> stop_{false};
    bool finished_ = false;
    std::string appl_, appl_inst_;
    CAgentProperties expected_;
    ExpectedAgentCounters counters_;
    PeerAllowList allow_;
    bool multi_node_ = false;
    bool refuse_all_ = false;
    // Every accepted connection's address (its peer name at accept time)
    // and socket, kept until its removal is handled: a closed connection no
    // longer has its socket, but its multi-node key still needs it.
    struct PeerInfo {
        std::string address;
        int32_t socket = -1;
        bool named = false;                                // the node name is known
        size_t queued_starts = 0;                          // its entries in the start queue
        std::unordered_map<const char*, int32_t> repeats;  // warnings by kind
    };
    std::unordered_map<const Tcp_cnx*, PeerInfo> peers_;
    std::string address_of(const Tcp_cnx* cnx, const std::string& fallback) const;
    // Connections refused a node name: ending once their answer is written.
    std::unordered_set<Tcp_cnx_client_srv*> refused_;
    // Events waiting for room in the MIB, in the order they came: agents'
    // events taken from the wire (no agent is read meanwhile, so they are at
    // most the frames of one read) and the proxy's own (at most one per
    // connection that ends, behind its queued start messages, and those of
    // operator commands). Polling thread only.
    std::deque<std::string> held_events_;
    // Events made on the command thread, for the polling thread to store or
    // hold; under the proxy lock.
    std::deque<std::string> handed_events_;
    std::chrono::steady_clock::time_point last_stored_;
    bool dropping_ = false;  // a drop was logged; the next stored event ends the burst
};
