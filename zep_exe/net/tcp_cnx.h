// The framed TCP connections between agent and proxy.
//
// A frame is a 20-byte header and a payload: bytes 0-13 hold the payload
// length in ASCII decimal digits followed only by NULs, byte 14 the header
// version 2, byte 15 the frame type, bytes 16-19 zero. Every connection
// object registers itself with the layer; tcp_poll() serves all of them
// with one poll() per call on the polling thread. send() may be called from
// any thread: send queues are guarded by the layer's named lock
// "TcpCnx_<pid>". Receive slots and heartbeat fields belong to the polling
// thread.
//
// Peers are not trusted: a header that is not digits followed by NULs, or
// a payload above the layer's maximum (tcp_set_max_payload, 1 MiB by
// default), logs a W line with the peer's address and closes that
// connection only. A frame's buffer grows with the bytes that arrive, not
// with the length its header announces; a frame in progress that gets no
// byte for tcp_partial_timeout() seconds, or that is not whole within
// tcp_greeting_timeout() seconds of its first byte, closes its connection.
// Frames in progress share bounds: those of one peer address may hold
// tcp_partial_share() bytes, those of all connections tcp_partial_limit().
// Only a connection whose node is not named yet is closed for a bound, and
// never for the bytes of a frame that completes in the read that brought
// them. While the owner does not read its connections nothing of theirs is
// timed: the time it did not read is not counted against them.
#pragma once

#include "drumvelle_common/status_codes.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class OpString;

// Send results: 0 or a kTcpSend* code of the status list.

// Frame types.
constexpr int kFrameData = 1;
constexpr int kFrameHeartbeat = 2;
constexpr int kFrameHeartbeatAck = 3;
constexpr int kFrameClientConfig = 4;

constexpr size_t kFrameHeaderSize = 20;
// Seconds an ending connection writes its last frames, and then reads what
// its peer still sends, before it is closed.
constexpr int kEndDrainSeconds = 5;
// The most a length field can announce.
constexpr uint64_t kFrameMaxLength = 2147483647;
// The default bound on received payloads.
constexpr uint64_t kDefaultMaxPayload = 1024 * 1024;

// Heartbeat states; the names are those the server dump prints.
enum HeartbeatState : int32_t {
    kHbIdle = 0,
    kHbConnected = 1,
    kHbGotData = 2,
    kHbWaitHeartbeat = 3,
    kHbDisconnected = 4
};
const char* heartbeat_state_name(int32_t state);

// Reasons of connection events.
constexpr int kCnxClientAccepted = 1;
constexpr int kCnxClientRemoved = 2;
constexpr int kCnxHeartbeatSent = 3;
constexpr int kCnxHeartbeatReceived = 4;
constexpr int kCnxHeartbeatAckReceived = 5;

// ---- the layer -------------------------------------------------------------

// Where the layer writes its lines: (severity letter, status, format, args).
using TcpLogHook = void (*)(char severity, int32_t status, const char* format, va_list args);

// Replaces the log hook (null: the default, which prints to standard output
// and drops D lines with status 0).
void tcp_set_log_hook(TcpLogHook hook);
void tcp_log(char severity, int32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Creates the layer's named lock. 0, or -1 when the lock cannot be made.
int32_t tcp_layer_start();
// Destroys the layer's named lock. 0 or -1.
int32_t tcp_layer_end();

// Serves every connection once, waiting at most timeout_ms for readiness
// (a pass with nothing to wait on sleeps the timeout). Polling thread only.
void tcp_poll(int timeout_ms);

// Bound on received payloads; values above kFrameMaxLength are cut to it.
void tcp_set_max_payload(uint64_t bytes);
uint64_t tcp_max_payload();

// Seconds an accepted peer has to send its client configuration frame (or
// be marked greeted by the owner) before it is closed; 0 switches the check off.
void tcp_set_greeting_timeout(int seconds);
int tcp_greeting_timeout();

// Seconds a frame in progress may go without a byte before its connection
// is closed (30 by default); 0 switches the check off.
void tcp_set_partial_timeout(int seconds);
int tcp_partial_timeout();
// The bound on the bytes all frames in progress hold together: the value
// set (64 MiB by default), but never less than one frame of the largest
// payload.
void tcp_set_partial_bound(uint64_t bytes);
uint64_t tcp_partial_limit();
// The bytes the frames in progress hold now.
uint64_t tcp_partial_bytes();
// The bound on the bytes the frames in progress of one peer address hold
// together: an eighth of tcp_partial_limit(), but never less than one frame
// of the largest payload.
uint64_t tcp_partial_share();
// The bytes the frames in progress of one peer address hold now.
uint64_t tcp_partial_bytes_of(const std::string& address);

// The bytes of frames in progress of one peer address.
struct TcpPartialShare;

// Decodes a received header: 0 with the payload length; -1 when bytes 0-13
// are not one or more digits followed only by NULs; -2 when the length is
// above max_payload.
int tcp_parse_header(const char* header, uint64_t max_payload, uint64_t* length);

// ---- frames ------------------------------------------------------------------

// One frame in transit, built whole for sending or filled while receiving.
class Tcp_cnx_msg {
  public:
    Tcp_cnx_msg();
    // Takes the received bytes out of the layer's total.
    virtual ~Tcp_cnx_msg();
    Tcp_cnx_msg(const Tcp_cnx_msg&) = delete;
    Tcp_cnx_msg& operator=(const Tcp_cnx_msg&) = delete;

    // Builds a frame of `type` around a copy of the payload. 0, kTcpSendTooLarge.
    int32_t init_send(int type, const void* data, size_t size);
    int32_t init_send(const void* data, size_t size) { return init_send(kFrameData, data, size); }

    // Sending side.
    const char* next_to_send() const { return buffer_.data() + done_; }
    size_t left_to_send() const { return remaining_; }
    void bytes_sent(size_t n);
    bool untouched() const { return done_ == 0; }

    // Receiving side: how many bytes the frame still expects.
    size_t bytes_to_receive() const { return remaining_; }
    // Takes the first n received bytes (n at most bytes_to_receive()); the
    // buffer grows by what is taken. When the header completes it is
    // checked: 0, or the tcp_parse_header failure.
    int receive(const char* data, size_t n, uint64_t max_payload);
    bool complete() const { return header_done_ && remaining_ == 0; }
    bool header_complete() const { return header_done_; }
    // When the last received bytes came, and the first.
    time_t progress_at() const { return progress_at_; }
    time_t started_at() const { return started_at_; }
    // Counts the received bytes in the share of the sender's address too.
    void set_share(std::shared_ptr<TcpPartialShare> share) { share_ = std::move(share); }
    // Moves the receive times later by the seconds the owner did not read.
    void shift_times(time_t seconds);

    int type() const { return static_cast<unsigned char>(header_[15]); }
    // Null and 0 for an empty payload.
    const char* payload() const;
    size_t payload_size() const;
    const char* header() const { return header_; }

    time_t queued_at() const { return queued_at_; }
    void reset_queued_at();

  private:
    char header_[kFrameHeaderSize] = {};
    std::vector<char> buffer_;  // header and payload in one block (received: from the first payload byte)
    size_t done_ = 0;           // sent, or received so far
    size_t remaining_ = 0;      // still to send, or still to receive
    bool header_done_ = false;
    time_t queued_at_ = 0;
    time_t progress_at_ = 0;
    time_t started_at_ = 0;
    size_t held_ = 0;  // received bytes counted in the layer's total of frames in progress
    std::shared_ptr<TcpPartialShare> share_;
};

// ---- connections -------------------------------------------------------------

// The sockets one pass waits on and what poll reported for them.
class PollSet {
  public:
    void add(int fd, bool read, bool write);
    bool has(int fd) const { return index_.count(fd) != 0; }
    bool readable(int fd) const;
    bool writable(int fd) const;
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    int poll(int timeout_ms) { return platform::socket_poll(entries_, timeout_ms); }

  private:
    std::vector<platform::PollEntry> entries_;
    std::unordered_map<int, size_t> index_;
};

class Tcp_cnx_server;

// Base of every connection: one socket, a send queue, a receive slot.
class Tcp_cnx {
  public:
    Tcp_cnx();
    virtual ~Tcp_cnx();
    Tcp_cnx(const Tcp_cnx&) = delete;
    Tcp_cnx& operator=(const Tcp_cnx&) = delete;

    // Queues a data frame. 0 or a kTcpSend* code. Any thread.
    virtual int32_t send(const void* data, size_t size, void* arg);
    // Base form: a new socket. 0 or -1.
    virtual int32_t init_cnx();
    // Closes the socket and frees queued and partly received frames. 0 or -errno.
    virtual int32_t close_cnx();
    // A connection event (reasons kCnx*); owner_word designates the accepted
    // connection's owner word for reasons 1 and 2 and is null otherwise.
    virtual void cnx_event(Tcp_cnx* cnx, int reason, void** owner_word) {}
    // Every complete data frame.
    virtual void message_cb(const char* payload, size_t size, void* user_arg) = 0;
    // Adds the socket (read unless reading is held back; write when frames
    // are queued). True when added.
    virtual bool set_fd_set(PollSet& set);
    // False while the connection's incoming bytes are to wait in the system
    // (the owner cannot take more now). Polling thread.
    virtual bool wants_read() const { return true; }
    virtual int32_t check_fd_set(const PollSet& set) = 0;
    virtual bool do_before_poll() { return true; }
    virtual bool do_after_poll() { return true; }
    // Reads once from the socket and serves every frame the bytes complete.
    // Base form: -1.
    virtual int32_t do_receive() { return -1; }

    // Queues a frame of any type; priority frames (heartbeats) go in front
    // of an untouched head frame. Heartbeat frames and their acknowledgements
    // are never refused for a full queue.
    int32_t send_frame(int type, const void* data, size_t size, void* arg, bool priority);
    // Drops the queued frames of which nothing has been written.
    void drop_unsent();
    // Writes the head frame once. 0 written (or nothing queued), 1 when the
    // socket takes no more now, -1 on a write failure.
    int32_t do_send();

    int socket() const { return sock_.fd(); }
    const std::string& peer_name() const { return peer_name_; }
    void set_peer_name(const std::string& name);
    bool queue_not_empty() const;
    size_t queue_length() const;

    bool listening() const { return listening_; }
    bool accepted() const { return accepted_; }
    void set_max_queue(int32_t n) { max_queue_ = n; }
    // Values below 1 become 1: a connection always writes.
    void set_send_batch(int32_t n) { send_batch_ = n < 1 ? 1 : n; }
    int32_t max_queue() const { return max_queue_; }
    int32_t send_batch() const { return send_batch_; }

  protected:
    int32_t max_queue_ = 50;
    int32_t send_batch_ = 16;
    platform::Socket sock_;
    bool listening_ = false;
    bool accepted_ = false;
    void* user_arg_ = nullptr;
    std::deque<std::unique_ptr<Tcp_cnx_msg>> queue_;  // guarded by the layer lock
    std::unique_ptr<Tcp_cnx_msg> recv_slot_;          // polling thread only
    uint64_t socket_generation_ = 0;                  // counts closes: a callback that closed stops the frame loop
    std::string peer_name_;
    time_t waiting_warned_at_ = 0;
};

// A client connection (and the base of every accepted connection): connect,
// frame reading, heartbeats.
class Tcp_cnx_client : public Tcp_cnx {
  public:
    static constexpr size_t kServerNameMax = 128;

    Tcp_cnx_client(const char* server_name, int32_t port, void* user_arg);
    ~Tcp_cnx_client() override;

    int32_t init_cnx() override;
    int32_t close_cnx() override;
    bool set_fd_set(PollSet& set) override;
    int32_t check_fd_set(const PollSet& set) override;
    bool do_after_poll() override;
    int32_t do_receive() override;

    virtual int32_t send_heartbeat(const void* payload, size_t size, void* arg);
    // state 1 connected, 2 disconnected.
    virtual void server_info(int state, const char* server_name, int32_t port);
    // Base form: init_cnx, and close_cnx when that failed.
    virtual int32_t reconnect();

    int32_t send_client_config();
    bool connected() const { return connected_; }
    int32_t heartbeat_state() const { return hb_state_; }
    int32_t heartbeat_interval() const { return hb_interval_; }
    void set_heartbeat_interval(int32_t seconds) { hb_interval_ = seconds < 0 ? 0 : seconds; }
    // Bound on one connect in seconds (0: none, the system's own bound).
    void set_connect_timeout(int32_t seconds) { connect_timeout_ = seconds < 0 ? 0 : seconds; }
    int32_t connect_timeout() const { return connect_timeout_; }
    const std::string& server_name() const { return server_name_; }
    int32_t port() const { return port_; }
    int32_t peer_port() const { return peer_port_; }

  protected:
    // Serves one complete frame by its type.
    void dispatch_frame(const Tcp_cnx_msg& frame);
    void heartbeat_received(const char* payload, size_t size);
    void heartbeatack_received();
    void client_config_received(const char* payload, size_t size);
    void report_event(int reason);
    bool heartbeat_due(time_t now);
    char connect_failure_severity();
    // False (and logged) when `more` bytes of the frame in progress, which
    // they do not complete, would pass a bound on frames in progress that
    // applies to this connection.
    bool may_hold(size_t more) const;
    // Closes the connection when its frame in progress stalled or takes too
    // long: true when it did.
    bool frame_timed_out(time_t now);

    std::string server_name_;
    std::string connected_server_name_;
    int32_t port_ = 0;
    int32_t connected_port_ = -1;
    int32_t peer_port_ = -1;
    bool connected_ = false;
    time_t hb_reference_ = 0;
    time_t hb_sent_ = 0;
    time_t last_receive_ = 0;
    int32_t hb_interval_ = 0;
    int32_t hb_state_ = kHbIdle;
    int32_t connect_attempts_ = 0;
    int connect_log_level_ = 0;
    int32_t connect_timeout_ = 0;
};

// One connection accepted by a server; served by it, never reconnecting.
class Tcp_cnx_client_srv : public Tcp_cnx_client {
  public:
    Tcp_cnx_client_srv(platform::Socket sock, const std::string& peer_address, Tcp_cnx_server* server);

    void message_cb(const char* payload, size_t size, void* user_arg) override;
    void server_info(int state, const char* server_name, int32_t port) override {}
    int32_t reconnect() override { return 0; }
    bool do_after_poll() override;
    bool wants_read() const override;

    void** owner_word() { return &owner_word_; }
    Tcp_cnx_server* server() const { return server_; }
    // The owner has seen the peer introduce itself (a node name): the
    // greeting time limit no longer applies.
    void mark_greeted() { greeted_ = true; }
    bool greeted() const { return greeted_; }
    // The owner has taken the peer's node name: greeted, and never closed
    // for what the frames in progress of other connections hold.
    void mark_named() { greeted_ = named_ = true; }
    bool named() const { return named_; }
    void set_peer_port(int32_t port) { peer_port_ = port; }
    const std::shared_ptr<TcpPartialShare>& share() const { return share_; }
    // Ends the connection so that the peer reads every frame queued now:
    // frames not begun are dropped, the rest are written, then the sending
    // side is shut and what the peer still sends is read and dropped until
    // it closes (at most kEndDrainSeconds), and only then is the socket
    // closed: a close with unread bytes would reset the connection and the
    // peer could lose the last frames. Nothing received meanwhile is served.
    // `keep` is queued first when not null (a frame's payload).
    void end_after(const std::string* keep);
    bool ending() const { return ending_since_ != 0; }
    int32_t check_fd_set(const PollSet& set) override;

  private:
    friend class Tcp_cnx_client;
    // While the owner does not read: heartbeats go out so that the peer
    // knows the connection lives, and nothing is timed.
    void keep_alive_unread(time_t now);
    // Moves every time of the connection later by the seconds not read.
    void shift_times(time_t seconds);

    // Reads and drops what the ending peer sends; shuts the sending side
    // once every frame is written.
    int32_t serve_ending(const PollSet& set);

    Tcp_cnx_server* server_;
    void* owner_word_ = nullptr;
    time_t accepted_at_;
    time_t ending_since_ = 0;     // end_after was called
    time_t shut_at_ = 0;          // the sending side was shut
    time_t unread_since_ = 0;     // when the owner stopped reading, 0 while it reads
    time_t unread_beat_at_ = 0;   // the last heartbeat sent while it did not read
    bool greeted_ = false;
    bool named_ = false;
    std::shared_ptr<TcpPartialShare> share_;
};

// The listening connection and its accepted connections.
class Tcp_cnx_server : public Tcp_cnx {
  public:
    Tcp_cnx_server(int32_t port, void* msg_arg);
    ~Tcp_cnx_server() override;

    // Listens on the port (any local address). 0 or -errno.
    int32_t init_cnx() override;
    int32_t close_cnx() override;
    // Queues the data frame on every accepted connection. Always 0.
    int32_t send(const void* data, size_t size, void* arg) override;
    void message_cb(const char* payload, size_t size, void* user_arg) override;
    bool set_fd_set(PollSet& set) override;
    int32_t check_fd_set(const PollSet& set) override;
    bool do_after_poll() override;

    // Appends the connection report (CR LF line ends).
    virtual void dump(OpString& out);
    // Every complete data frame of an accepted connection.
    virtual void message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void* msg_arg) = 0;
    // Asked before an accepted peer is kept; false closes it at once.
    virtual bool accept_peer(const std::string& address) { return true; }
    // True while no accepted connection is read (what they send waits in
    // the system and then at the peers). Polling thread.
    virtual bool reading_paused() const { return false; }

    int32_t port() const { return port_; }
    // The port actually listened on (useful with port 0), or -errno.
    int32_t bound_port() const;
    size_t client_count() const;
    // Calls fn for every accepted connection, in accept order, while the
    // layer lock keeps the list still. fn may send but must not poll.
    void for_each_client(const std::function<void(Tcp_cnx_client_srv&)>& fn);

    // How long the listener rests when the process or the system has no
    // descriptor (or memory) for a new connection.
    static constexpr std::chrono::milliseconds kAcceptRest{250};

  private:
    // The most connections one pass accepts or refuses: the system's queue
    // of pending connections (net.core.somaxconn), so a pass takes all that
    // were waiting when it began, while a flood of connects that goes on
    // cannot hold the loop there and keep the connected clients unserved.
    static constexpr int64_t kMostPerPass = 4096;

    void remove_client(size_t index);
    // Accepts one pending connection: 1 accepted or refused, 0 none pending.
    int accept_one();
    // An accept failed for want of descriptors or memory (-errno): the
    // peers waiting are refused, and the listener rests for kAcceptRest so
    // that the loop does not spin on it. Says so once per shortage.
    void rest_listener(int rc);
    // Accepts and closes the peers waiting now, through the spare
    // descriptor: they learn at once that they are not served. Their count.
    int64_t refuse_waiting_peers();
    // A connection was accepted again: the shortage is over.
    void end_shortage();

    void* msg_arg_;
    int32_t port_;
    std::vector<std::unique_ptr<Tcp_cnx_client_srv>> clients_;  // changed under the layer lock
    // A descriptor kept in reserve (of /dev/null), freed only to refuse
    // peers while no other descriptor is free.
    platform::UniqueFd spare_;
    // The shortage of descriptors: since when accepting rests, what failed
    // and what was refused in it. Polling thread.
    bool short_ = false;
    std::chrono::steady_clock::time_point rest_until_{};
    int64_t failed_accepts_ = 0;
    int64_t refused_peers_ = 0;
};
