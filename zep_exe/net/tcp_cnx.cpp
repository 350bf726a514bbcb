// The framed connection layer: frames, send queues, receiving, heartbeats,
// the poll routine, and the client, accepted and listening connections.
#include "zep_exe/net/tcp_cnx.h"

#include "drumvelle_common/op_string.h"
#include "drumvelle_common/thread_lock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

// Counts the bytes that unfinished received frames hold for one peer address. Tcp_cnx_msg::receive
// adds to it, the frame's destructor subtracts, and may_hold compares the count with
// tcp_partial_share().
struct TcpPartialShare {
    std::atomic<uint64_t> bytes{0};
};

namespace {

// The default sink drops debug lines whose status is 0. Anything else is printed to stdout and
// flushed at once.
void default_log_hook(char severity, int32_t status, const char* format, va_list args) {
    if (severity == 'D' && status == 0) return;
    std::printf("Log status = %d, sev = %c, msg = ", status, severity);
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
}

std::atomic<TcpLogHook> g_log_hook{default_log_hook};
std::atomic<uint64_t> g_max_payload{kDefaultMaxPayload};
std::atomic<int> g_greeting_timeout{60};
std::atomic<int> g_partial_timeout{30};
std::atomic<uint64_t> g_partial_bound{64ull * 1024 * 1024};
// Bytes held by unfinished received frames across all connections of the process. Every frame adds
// what it receives and subtracts the same amount when destroyed.
std::atomic<uint64_t> g_partial_bytes{0};
// Null until tcp_layer_start succeeds. Until then LayerLock holds nothing.
oal_lock_t g_layer_lock = nullptr;

// The share of every peer address with connections, kept while one of
// them (or a frame of theirs) holds it.
std::mutex g_share_mutex;
// Weak references let an address's entry lapse once its last connection and frames release the
// share. share_of sweeps expired entries on each lookup.
std::unordered_map<std::string, std::weak_ptr<TcpPartialShare>> g_shares;

// Connections from the same address get the same counter. Expired entries are removed first, then
// a live share is reused or a new one is stored for the address.
std::shared_ptr<TcpPartialShare> share_of(const std::string& address) {
    std::lock_guard<std::mutex> hold(g_share_mutex);
    std::erase_if(g_shares, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<TcpPartialShare> share = g_shares[address].lock();
    if (!share) {
        share = std::make_shared<TcpPartialShare>();
        g_shares[address] = share;
    }
    return share;
}

// Every connection object, in order of construction, with a serial number
// that is never reused: a snapshot entry whose object was destroyed during
// a pass (even if a new object took its address) is recognised and skipped.
struct ListEntry {
    Tcp_cnx* cnx;
    uint64_t serial;
};
std::mutex g_list_mutex;
std::vector<ListEntry> g_connections;
std::unordered_map<Tcp_cnx*, uint64_t> g_live;
// Starts at 1 and only grows, so no serial repeats within the process.
uint64_t g_next_serial = 1;

// A copy is taken under the mutex so that a pass can call connection methods, which may create or
// destroy connections, without holding g_list_mutex.
std::vector<ListEntry> snapshot() {
    std::lock_guard<std::mutex> hold(g_list_mutex);
    return g_connections;
}

// The serial is compared as well as the pointer. An object constructed at the address of a
// destroyed one has a different serial and is reported as not alive.
bool alive(const ListEntry& entry) {
    std::lock_guard<std::mutex> hold(g_list_mutex);
    auto found = g_live.find(entry.cnx);
    return found != g_live.end() && found->second == entry.serial;
}

// Holds the layer lock for a scope; works (as a no-op) before the layer starts.
class LayerLock {
  public:
    // A failed acquire is logged and leaves held_ false, so the destructor releases nothing.
    // Before tcp_layer_start, held_ is also false.
    LayerLock() {
        if (g_layer_lock && oal_get_named_lock(g_layer_lock) != 0)
            tcp_log('W', 0, "Error setting thread sync on, <%s>", "lock unavailable");
        else
            held_ = g_layer_lock != nullptr;
    }
    ~LayerLock() {
        if (held_ && oal_release_named_lock(g_layer_lock) != 0)
            tcp_log('W', 0, "Error setting thread sync off, <%s>", "lock not held");
    }
    LayerLock(const LayerLock&) = delete;
    LayerLock& operator=(const LayerLock&) = delete;

  private:
    bool held_ = false;
};

// "Error code %d, %s" for a negative errno result.
std::string error_text(int rc) {
    // Either sign of the code is accepted. The system text is cut to 100 characters so the line
    // fits the 160-byte buffer together with the prefix and the code.
    int code = rc < 0 ? -rc : rc;
    std::string text = platform::socket_error_text(code);
    if (text.size() > 100) text.resize(100);
    char line[160];
    std::snprintf(line, sizeof line, "Error code %d, %s", code, text.c_str());
    return line;
}

}  // namespace

// ---- the layer ---------------------------------------------------------------

void tcp_set_log_hook(TcpLogHook hook) { g_log_hook = hook ? hook : default_log_hook; }

void tcp_log(char severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The hook is loaded once per call. tcp_set_log_hook replaces null with the default, so the
    // loaded hook is never null.
    g_log_hook.load()(severity, status, format, args);
    va_end(args);
}

int32_t tcp_layer_start() {
    char name[64];
    // The process id is part of the lock name, so each process creates a lock of its own.
    std::snprintf(name, sizeof name, "TcpCnx_%u", static_cast<unsigned>(::getpid()));
    oal_lock_t handle = nullptr;
    if (oal_create_named_lock(name, &handle) != 0) return -1;
    g_layer_lock = handle;
    return 0;
}

int32_t tcp_layer_end() {
    // A call made when no lock exists returns 0, so repeated calls or a call before start do
    // nothing.
    if (!g_layer_lock) return 0;
    int32_t rc = oal_destroy_named_lock(g_layer_lock);
    g_layer_lock = nullptr;
    return rc;
}

// Capped at kFrameMaxLength, so tcp_parse_header's two limits never disagree upward.
void tcp_set_max_payload(uint64_t bytes) { g_max_payload = std::min(bytes, kFrameMaxLength); }
uint64_t tcp_max_payload() { return g_max_payload; }
// Negative values become 0. A timeout of 0 turns its check off in frame_timed_out and in the
// greeting check.
void tcp_set_greeting_timeout(int seconds) { g_greeting_timeout = seconds < 0 ? 0 : seconds; }
int tcp_greeting_timeout() { return g_greeting_timeout; }
void tcp_set_partial_timeout(int seconds) { g_partial_timeout = seconds < 0 ? 0 : seconds; }
int tcp_partial_timeout() { return g_partial_timeout; }
void tcp_set_partial_bound(uint64_t bytes) { g_partial_bound = bytes; }
// Never below one largest frame plus its header, so a single frame of the maximum payload can
// always be held, whatever bound was set.
uint64_t tcp_partial_limit() { return std::max<uint64_t>(g_partial_bound, tcp_max_payload() + kFrameHeaderSize); }
uint64_t tcp_partial_bytes() { return g_partial_bytes; }
// One address may hold an eighth of the total, but never less than one whole frame. With the 64
// MiB default bound and frames below 8 MiB, that is 8 MiB per address.
uint64_t tcp_partial_share() {
    return std::max<uint64_t>(tcp_partial_limit() / 8, tcp_max_payload() + kFrameHeaderSize);
}
// Looks up without creating an entry. Unknown or expired addresses read as 0.
uint64_t tcp_partial_bytes_of(const std::string& address) {
    std::lock_guard<std::mutex> hold(g_share_mutex);
    auto found = g_shares.find(address);
    if (found == g_shares.end()) return 0;
    std::shared_ptr<TcpPartialShare> share = found->second.lock();
    return share ? share->bytes.load() : 0;
}

// The length field is the first 14 bytes: decimal digits, left-aligned and padded with NULs, as
// init_send writes them. "123" followed by eleven NULs gives 123. The result is -1 when there is
// no leading digit or something other than NUL follows the digits, and -2 when the length exceeds
// either limit.
int tcp_parse_header(const char* header, uint64_t max_payload, uint64_t* length) {
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < 14 && header[digits] >= '0' && header[digits] <= '9') {
        // Fourteen digits cannot overflow 64 bits.
        value = value * 10 + static_cast<uint64_t>(header[digits] - '0');
        ++digits;
    }
    if (digits == 0) return -1;
    for (size_t i = digits; i < 14; ++i)
        if (header[i] != '\0') return -1;
    if (value > max_payload || value > kFrameMaxLength) return -2;
    *length = value;
    return 0;
}

const char* heartbeat_state_name(int32_t state) {
    switch (state) {
        case kHbIdle:
            return "Idle";
        case kHbConnected:
            return "Connected";
        case kHbGotData:
            return "GotData";
        case kHbWaitHeartbeat:
            return "WaitHeartbeat";
        case kHbDisconnected:
            return "Disconnected";
        default:
            return "Unknown";
    }
}

// One pass of the layer: before-poll hooks, one poll over the sockets registered by non-accepted
// connections, checks of those sockets, then after-poll hooks. Connections come from a snapshot
// and each is checked with alive() before use, since any hook or check may destroy connections.
void tcp_poll(int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    std::vector<ListEntry> cnxs = snapshot();
    for (const ListEntry& e : cnxs)
        if (alive(e) && !e.cnx->do_before_poll()) tcp_log('D', 0, "Tcp_cnx::do_before_poll() failed");

    // Accepted connections are prepared and checked by their server.
    PollSet set;
    // Servers add their accepted clients' sockets in their own set_fd_set and check them in their
    // own check_fd_set. That is why accepted connections are skipped here and in the check loop
    // below.
    for (const ListEntry& e : cnxs)
        if (alive(e) && !e.cnx->accepted()) e.cnx->set_fd_set(set);
    if (set.empty()) {
        // Nothing to wait on (no listener, no connection): keep the caller's pace.
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    } else {
        int ready = set.poll(timeout_ms);
        // A poll error is only logged. The check step is skipped for this pass, but the after-poll
        // hooks still run.
        if (ready < 0) {
            tcp_log('D', 0, "select returned %d <%s>", ready, error_text(ready).c_str());
        } else if (ready > 0) {
            for (const ListEntry& e : cnxs) {
                if (!alive(e) || e.cnx->accepted()) continue;
                int32_t rc = e.cnx->check_fd_set(set);
                if (rc != 0) tcp_log('W', rc, "Error checking fdset for connection");
            }
        }
    }
    // A new snapshot, so connections accepted during this pass are included. Accepted connections
    // run their timeouts and heartbeats here like any other.
    for (const ListEntry& e : snapshot())
        if (alive(e) && !e.cnx->do_after_poll()) tcp_log('D', 0, "Tcp_cnx::do_after_poll() failed");
}

// ---- frames ------------------------------------------------------------------

Tcp_cnx_msg::Tcp_cnx_msg() : remaining_(kFrameHeaderSize) {}

// Returns what receive() counted to the global total and to the peer's share. This happens whether
// the frame completed, was reset or was dropped. Frames built by init_send never count anything.
Tcp_cnx_msg::~Tcp_cnx_msg() {
    g_partial_bytes -= held_;
    if (share_) share_->bytes -= held_;
}

// A time of 0 means not started and is left alone. Moving the others forward by a span keeps the
// stall and whole-frame checks from counting that span.
void Tcp_cnx_msg::shift_times(time_t seconds) {
    if (progress_at_ != 0) progress_at_ += seconds;
    if (started_at_ != 0) started_at_ += seconds;
}

// Builds the whole wire frame in one buffer: the decimal length NUL-padded in bytes 0..13, the
// value 2 in byte 14, the type in byte 15, then the payload. A size of 5 gives "5" and thirteen
// NULs. snprintf with a limit of 14 keeps room for its NUL, so at most 13 digits are written.
// header_ gets a copy and remaining_ covers the whole buffer.
int32_t Tcp_cnx_msg::init_send(int type, const void* data, size_t size) {
    if (size > kFrameMaxLength) return kTcpSendTooLarge;
    queued_at_ = std::time(nullptr);
    buffer_.assign(kFrameHeaderSize + size, '\0');
    std::snprintf(buffer_.data(), 14, "%zu", size);
    buffer_[14] = 2;
    buffer_[15] = static_cast<char>(type);
    if (size > 0) std::memcpy(buffer_.data() + kFrameHeaderSize, data, size);
    std::memcpy(header_, buffer_.data(), kFrameHeaderSize);
    header_done_ = true;
    done_ = 0;
    remaining_ = buffer_.size();
    return 0;
}

// The count is clamped, so a larger report cannot push remaining_ below zero.
void Tcp_cnx_msg::bytes_sent(size_t n) {
    n = std::min(n, remaining_);
    done_ += n;
    remaining_ -= n;
}

// A new frame starts in header mode with remaining_ equal to kFrameHeaderSize. When the header is
// full, its length becomes remaining_ for the payload. Callers pass at most bytes_to_receive(),
// and any excess is cut anyway. Every byte taken, header or payload, is counted in held_, the
// global total and the share.
int Tcp_cnx_msg::receive(const char* data, size_t n, uint64_t max_payload) {
    n = std::min(n, remaining_);
    if (n == 0) return 0;
    progress_at_ = std::time(nullptr);
    if (started_at_ == 0) started_at_ = progress_at_;
    held_ += n;
    g_partial_bytes += n;
    if (share_) share_->bytes += n;
    done_ += n;
    remaining_ -= n;
    if (header_done_) {
        // The payload's room is what arrived: an announced length reserves nothing.
        if (buffer_.empty()) {
            buffer_.reserve(kFrameHeaderSize + n);
            buffer_.insert(buffer_.end(), header_, header_ + kFrameHeaderSize);
        }
        buffer_.insert(buffer_.end(), data, data + n);
        return 0;
    }
    // done_ counts from the start of the frame, so done_ - n is where these header bytes belong
    // within header_.
    std::memcpy(header_ + done_ - n, data, n);
    if (remaining_ > 0) return 0;
    uint64_t length = 0;
    // On a bad header, header_done_ stays false. The caller logs the problem and closes the
    // connection.
    if (int rc = tcp_parse_header(header_, max_payload, &length); rc != 0) return rc;
    header_done_ = true;
    // A zero length leaves nothing to receive and no buffer, so payload() returns null and
    // payload_size() returns 0.
    remaining_ = length;
    return 0;
}

const char* Tcp_cnx_msg::payload() const { return payload_size() ? buffer_.data() + kFrameHeaderSize : nullptr; }

size_t Tcp_cnx_msg::payload_size() const {
    return buffer_.size() > kFrameHeaderSize ? buffer_.size() - kFrameHeaderSize : 0;
}

void Tcp_cnx_msg::reset_queued_at() { queued_at_ = std::time(nullptr); }

// ---- poll set ----------------------------------------------------------------

void PollSet::add(int fd, bool read, bool write) {
    // Negative descriptors are ignored. A second add for the same descriptor ORs the read and
    // write wishes into its one entry instead of adding a duplicate.
    if (fd < 0) return;
    auto found = index_.find(fd);
    if (found == index_.end()) {
        index_[fd] = entries_.size();
        platform::PollEntry entry;
        entry.fd = fd;
        entries_.push_back(entry);
        found = index_.find(fd);
    }
    entries_[found->second].want_read |= read;
    entries_[found->second].want_write |= write;
}

// A descriptor that was never added reads as not ready. The same holds in writable().
bool PollSet::readable(int fd) const {
    auto found = index_.find(fd);
    return found != index_.end() && entries_[found->second].readable;
}

bool PollSet::writable(int fd) const {
    auto found = index_.find(fd);
    return found != index_.end() && entries_[found->second].writable;
}

// ---- Tcp_cnx -----------------------------------------------------------------

Tcp_cnx::Tcp_cnx() {
    std::lock_guard<std::mutex> hold(g_list_mutex);
    uint64_t serial = g_next_serial++;
    g_connections.push_back({this, serial});
    g_live[this] = serial;
}

// The object is unregistered first, so a pass running with an older snapshot sees it as not alive.
// The queue is then cleared under the layer lock.
Tcp_cnx::~Tcp_cnx() {
    {
        std::lock_guard<std::mutex> hold(g_list_mutex);
        std::erase_if(g_connections, [this](const ListEntry& e) { return e.cnx == this; });
        g_live.erase(this);
    }
    LayerLock hold;
    queue_.clear();
}

int32_t Tcp_cnx::send(const void* data, size_t size, void* arg) {
    return send_frame(kFrameData, data, size, arg, false);
}

// Allocation failures become status codes rather than exceptions: nothrow new for the frame, and a
// caught bad_alloc for its buffer. Heartbeat frames bypass the queue limit so liveness checks go
// on under load. Because the test is >, a queue may reach max_queue_ + 1 frames.
int32_t Tcp_cnx::send_frame(int type, const void* data, size_t size, void* arg, bool priority) {
    std::unique_ptr<Tcp_cnx_msg> frame(new (std::nothrow) Tcp_cnx_msg());
    if (!frame) {
        tcp_log('W', 0, "Tcp_cnx::send, allocate with new failed");
        return kTcpSendAllocFailed;
    }
    int32_t rc;
    try {
        rc = frame->init_send(type, data, size);
    } catch (const std::bad_alloc&) {
        tcp_log('W', 0, "Tcp_cnx_msg::init_send, allocate size %zu with new failed", size);
        return kTcpSendBufferFailed;
    }
    if (rc != 0) return rc;
    bool heartbeat_frame = type == kFrameHeartbeat || type == kFrameHeartbeatAck;
    LayerLock hold;
    if (!heartbeat_frame && static_cast<int64_t>(queue_.size()) > max_queue_) {
        tcp_log('W', 0, "Tcp_cnx::send, There are %zu messages in Q, max is %d, dont send more", queue_.size(),
                max_queue_);
        return kTcpSendQueueFull;
    }
    // A priority frame goes to the front only when nothing of the head frame has been written, so
    // no frame is split on the wire. Otherwise, and on an empty queue, it goes to the back.
    if (priority && !queue_.empty() && queue_.front()->untouched()) {
        queue_.push_front(std::move(frame));
        tcp_log('I', 0, "Tcp_cnx::high prio message is \"vip-sent\" due to high load");
    } else {
        queue_.push_back(std::move(frame));
    }
    return 0;
}

void Tcp_cnx::drop_unsent() {
    LayerLock hold;
    // Only frames not yet begun are removed, so a partly written head frame still finishes and the
    // stream stays aligned on frame boundaries.
    std::erase_if(queue_, [](const std::unique_ptr<Tcp_cnx_msg>& frame) { return frame->untouched(); });
}

int32_t Tcp_cnx::do_send() {
    // The whole write runs under the lock: a priority frame may only overtake
    // a head frame of which nothing has been written.
    LayerLock hold;
    if (queue_.empty()) {
        tcp_log('W', 0, "Attempt to send with no message");
        return 0;
    }
    // The queued frames go out together, in order, with one call: a burst of
    // small frames costs one system call and few segments, not one each.
    constexpr size_t kGather = 64;
    // At most 64 frames per call. The rest go out in later calls of the same batch or of later
    // passes.
    platform::SendPart parts[kGather];
    size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < kGather; ++it, ++count)
        parts[count] = {(*it)->next_to_send(), (*it)->left_to_send()};
    ssize_t n = platform::socket_send_parts(sock_, parts, count);
    // A socket that would block returns 1, which callers take as "retry later" rather than as a
    // failure.
    if (n == -EAGAIN) return 1;
    if (n < 0) {
        tcp_log('W', 0, "Error on write to socket, <%s>", error_text(static_cast<int>(n)).c_str());
        return -1;
    }
    // A short write is spread over the queue in order. With 10 and 20 bytes left in the first two
    // frames and 25 written, the first frame is popped and the second keeps 5 bytes left.
    for (size_t written = static_cast<size_t>(n); written > 0 && !queue_.empty();) {
        Tcp_cnx_msg& head = *queue_.front();
        const size_t taken = std::min(written, head.left_to_send());
        head.bytes_sent(taken);
        written -= taken;
        if (head.left_to_send() == 0) queue_.pop_front();
    }
    return 0;
}

int32_t Tcp_cnx::init_cnx() {
    int rc = platform::socket_create_tcp(sock_);
    if (rc != 0) {
        tcp_log('W', 0, "socket() failed, <%s>", error_text(rc).c_str());
        return -1;
    }
    return 0;
}

int32_t Tcp_cnx::close_cnx() {
    // Closing advances socket_generation_, which lets do_receive notice that a callback closed the
    // connection in the middle of its loop. Unsent frames and any partly received frame are
    // discarded.
    if (!sock_.valid()) return 0;
    int rc = sock_.close();
    ++socket_generation_;
    {
        LayerLock hold;
        if (!queue_.empty()) {
            tcp_log('W', 0, "There were %zu unsent messages when closing connection", queue_.size());
            queue_.clear();
        }
    }
    if (recv_slot_) {
        tcp_log('W', 0, "There is a partially complete message when closing connection");
        recv_slot_.reset();
    }
    if (rc != 0) tcp_log('W', rc, "Error closing socket, <%s>", error_text(rc).c_str());
    return rc;
}

// Registers for writing only while frames are queued. A head frame waiting more than 30 s is
// logged and its clock restarted, so the warning repeats at most once every 30 s for a stuck
// frame.
bool Tcp_cnx::set_fd_set(PollSet& set) {
    if (!sock_.valid()) return false;
    bool write = false;
    {
        LayerLock hold;
        if (!queue_.empty()) {
            write = true;
            Tcp_cnx_msg& head = *queue_.front();
            time_t now = std::time(nullptr);
            double waited = std::difftime(now, head.queued_at());
            if (waited > 30.0) {
                tcp_log('W', 0, "Message to send has been waiting for %d secs", static_cast<int>(waited));
                head.reset_queued_at();
            }
        }
    }
    const bool read = wants_read();
    // Nothing to wait for: a hung-up peer would wake every poll at once.
    if (!read && !write) return false;
    set.add(sock_.fd(), read, write);
    return true;
}

void Tcp_cnx::set_peer_name(const std::string& name) { peer_name_ = name; }

bool Tcp_cnx::queue_not_empty() const {
    LayerLock hold;
    return !queue_.empty();
}

size_t Tcp_cnx::queue_length() const {
    LayerLock hold;
    return queue_.size();
}

// ---- Tcp_cnx_client ------------------------------------------------------------

Tcp_cnx_client::Tcp_cnx_client(const char* server_name, int32_t port, void* user_arg) : port_(port) {
    user_arg_ = user_arg;
    // A missing or over-long name is logged and leaves server_name_ empty. The object is still
    // constructed.
    if (!server_name) {
        tcp_log('W', 0, "Server node name is not supplied");
    } else if (std::strlen(server_name) >= kServerNameMax) {
        tcp_log('W', 0, "Server node name is too long, %zu >= %zu", std::strlen(server_name), kServerNameMax);
    } else {
        server_name_ = server_name;
        tcp_log('D', 0, "Client object created, %s::%d", server_name, port);
    }
}

Tcp_cnx_client::~Tcp_cnx_client() { tcp_log('D', 0, "Client object deleted"); }

// Picks the severity of this attempt's failure lines before the attempt is made: level =
// int(ln(10n)), where n counts earlier attempts. Attempts 0 and 1 log at 'L' (levels 0 and 2).
// Attempt 2 repeats level 2, and 3..5 reach the odd level 3, so they log at 'D'. Attempt 6 reaches
// level 4 (ln 60 = 4.09) and logs at 'L', and the next 'L' comes at attempt 41.
char Tcp_cnx_client::connect_failure_severity() {
    // Fewer lines the longer a proxy stays away: L when ln(10 n) reaches a new even level.
    int n = connect_attempts_++;
    int level = n == 0 ? 0 : static_cast<int>(std::log(10.0 * n));
    char severity;
    if (level != 0 && level == connect_log_level_)
        severity = 'D';
    else
        severity = level % 2 == 0 ? 'L' : 'D';
    connect_log_level_ = level;
    return severity;
}

// Each attempt creates a new socket, resolves the name, and connects within connect_timeout_
// seconds. On any failure the socket is closed. On success the attempt counter and heartbeat state
// are reset and the configuration frame is queued; queueing it decides the result.
int32_t Tcp_cnx_client::init_cnx() {
    char severity = connect_failure_severity();
    if (Tcp_cnx::init_cnx() != 0) return -1;
    tcp_log('D', 0, "Connecting to host (%s) port (%d)...", server_name_.c_str(), port_);
    uint32_t address = 0;
    int rc = platform::socket_resolve_ipv4(server_name_, &address);
    if (rc != 0) {
        tcp_log(severity, 0, "Failed to lookup host (%s), (%d)", server_name_.c_str(), -rc);
        tcp_log('D', 0, "Reason: (%s)", platform::socket_error_text(rc).c_str());
        // A failed attempt leaves no socket behind, whoever called it.
        sock_.close();
        return -1;
    }
    // The target is recorded before the connect, so it names the last address tried even when the
    // connect fails.
    connected_server_name_ = server_name_;
    connected_port_ = port_;
    rc = platform::socket_connect_ipv4_bounded(sock_, address, port_, connect_timeout_ * 1000);
    if (rc != 0) {
        tcp_log(severity, 0, "Failed to connect to: %s, port %d, error (%d), init count (%d)", server_name_.c_str(),
                port_, -rc, connect_attempts_);
        tcp_log(severity, 0, "Reason: (%s)", platform::socket_error_text(rc).c_str());
        sock_.close();
        return -1;
    }
    connect_attempts_ = 0;
    connected_ = true;
    hb_state_ = kHbConnected;
    hb_reference_ = 0;
    hb_sent_ = 0;
    server_info(1, server_name_.c_str(), port_);
    tcp_log('D', 0, "Tcp_cnx_client::init_cnx, complete successfully");
    return send_client_config();
}

// Returns 0 for a connection that was not up, even if closing the socket reported an error. Only a
// connection that was up reports a disconnect.
int32_t Tcp_cnx_client::close_cnx() {
    int32_t rc = Tcp_cnx::close_cnx();
    if (!connected_) return 0;
    connected_ = false;
    hb_state_ = kHbDisconnected;
    server_info(2, server_name_.c_str(), port_);
    tcp_log('D', 0, "Tcp_cnx_client::close_cnx complete");
    return rc;
}

int32_t Tcp_cnx_client::reconnect() {
    int32_t rc = init_cnx();
    // Any -1 from init_cnx, including a failure to queue the configuration frame after connecting,
    // is followed by a close. The close result becomes the return value.
    if (rc == -1) rc = close_cnx();
    return rc;
}

void Tcp_cnx_client::server_info(int state, const char* server_name, int32_t port) {
    tcp_log('D', 0, state == 1 ? "Connected to server %s, port %d" : "Disconnected from server %s, port %d",
            server_name, port);
}

bool Tcp_cnx_client::set_fd_set(PollSet& set) {
    // An unconnected outgoing client retries at each pass's registration step, so reconnect
    // attempts follow the poll rate. Listeners and accepted connections never reconnect here.
    if (!connected_ && !listening_ && !accepted_) reconnect();
    return Tcp_cnx::set_fd_set(set);
}

int32_t Tcp_cnx_client::check_fd_set(const PollSet& set) {
    if (!connected_) {
        if (!listening_ && !accepted_) reconnect();
        return 0;
    }
    int32_t rc = 0;
    if (wants_read() && set.readable(socket())) rc = do_receive();
    // A pass that read still writes: queued frames never wait for a pass
    // without incoming data.
    if (rc == 0 && connected_ && set.writable(socket())) {
        // Up to send_batch_ calls of do_send per pass, each writing up to 64 frames. A result of 1
        // (would block) ends the batch and is turned into success.
        for (int32_t i = 0; i < send_batch_ && queue_not_empty(); ++i) {
            rc = do_send();
            if (rc != 0) break;
        }
        if (rc == 1) rc = 0;
    }
    // A -1 from reading or writing closes the socket, and an outgoing client tries at once to
    // connect again.
    if (rc == -1) {
        rc = close_cnx();
        if (!listening_ && !accepted_) rc = reconnect();
    }
    return rc;
}

namespace {
// Bytes one read takes at most: several hundred event frames.
constexpr size_t kReceiveChunk = 64 * 1024;

// The read buffer of the polling thread, shared by all its connections so
// that a proxy with many agents does not hold one per connection. A read
// made from within a frame's callback gets a buffer of its own.
class ReceiveBuffer {
  public:
    // The outermost instance on a thread binds to the thread's shared vector. One created while
    // in_use_ is set binds to its own member vector instead. Either is sized to 64 KiB. Only the
    // outermost instance clears in_use_ when destroyed.
    ReceiveBuffer() : buffer_(in_use_ ? own_ : shared_), outer_(!in_use_) {
        in_use_ = true;
        if (buffer_.size() != kReceiveChunk) buffer_.resize(kReceiveChunk);
    }
    ~ReceiveBuffer() {
        if (outer_) in_use_ = false;
    }
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
    char* data() { return buffer_.data(); }
    size_t size() const { return buffer_.size(); }

  private:
    static thread_local std::vector<char> shared_;
    static thread_local bool in_use_;
    std::vector<char> own_;
    std::vector<char>& buffer_;
    bool outer_;
};
thread_local std::vector<char> ReceiveBuffer::shared_;
thread_local bool ReceiveBuffer::in_use_ = false;
}  // namespace

// One read per call, then a loop that feeds the bytes into recv_slot_ frame by frame and serves
// each frame as it completes. The loop also runs with no bytes left if the slot already holds a
// finished frame.
int32_t Tcp_cnx_client::do_receive() {
    last_receive_ = std::time(nullptr);
    ReceiveBuffer recv_buffer;
    // One read per pass takes whatever the socket holds; every frame those
    // bytes complete is served now, the rest stays in the receive slot.
    ssize_t n = platform::socket_recv(sock_, recv_buffer.data(), recv_buffer.size());
    // End of stream or an error drops the partial frame and returns -1; the caller then closes the
    // connection.
    if (n <= 0) {
        if (n == 0)
            tcp_log('D', 0, "Socket closed by other party");
        else
            tcp_log('W', 0, "Error on read from socket, <%s>", error_text(static_cast<int>(n)).c_str());
        recv_slot_.reset();
        return -1;
    }
    // Captured before any frame is served, so the check after each callback can tell whether that
    // callback closed the socket.
    const uint64_t generation = socket_generation_;
    size_t offset = 0;
    const size_t total = static_cast<size_t>(n);
    while (offset < total || (recv_slot_ && recv_slot_->complete())) {
        if (!recv_slot_) {
            tcp_log('D', 0, "Start getting new message");
            recv_slot_ = std::make_unique<Tcp_cnx_msg>();
            // Frames of accepted connections count against the share of their peer address.
            if (accepted_) recv_slot_->set_share(static_cast<Tcp_cnx_client_srv*>(this)->share());
        }
        // Takes no more than the current part, header or payload, still needs. Bytes past this
        // frame stay for the next iteration.
        const size_t take = std::min(total - offset, recv_slot_->bytes_to_receive());
        // Bytes that complete their frame are served at once and hold nothing.
        if (recv_slot_->header_complete() && take < recv_slot_->bytes_to_receive() && !may_hold(take)) {
            recv_slot_.reset();
            return -1;
        }
        int bad = recv_slot_->receive(recv_buffer.data() + offset, take, tcp_max_payload());
        offset += take;
        if (bad != 0) {
            tcp_log('W', 0,
                    bad == -2 ? "Frame from %s announces a payload above %llu bytes, connection closed"
                              : "Frame header from %s is not a decimal length, connection closed",
                    peer_name_.empty() ? server_name_.c_str() : peer_name_.c_str(),
                    static_cast<unsigned long long>(tcp_max_payload()));
            recv_slot_.reset();
            return -1;
        }
        if (!recv_slot_->complete()) continue;  // the payload follows, in this read or a later one
        // The frame leaves the slot before any callback, which may close the connection.
        std::unique_ptr<Tcp_cnx_msg> frame = std::move(recv_slot_);
        dispatch_frame(*frame);
        // A callback that closed the connection ends the frames of this read.
        if (socket_generation_ != generation || !sock_.valid()) return 0;
    }
    return 0;
}

// Only accepted connections for which named() is false are limited. Outgoing clients and named
// peers may hold any amount. Two bounds apply: the process-wide total and the address's share.
bool Tcp_cnx_client::may_hold(size_t more) const {
    if (!accepted_) return true;
    const auto* self = static_cast<const Tcp_cnx_client_srv*>(this);
    if (self->named()) return true;
    if (tcp_partial_bytes() + more > tcp_partial_limit()) {
        tcp_log('W', 0, "Frames in progress would hold more than %llu bytes with the frame from %s, connection closed",
                static_cast<unsigned long long>(tcp_partial_limit()), peer_name_.c_str());
        return false;
    }
    const uint64_t mine = self->share() ? self->share()->bytes.load() : 0;
    if (mine + more > tcp_partial_share()) {
        tcp_log('W', 0, "Frames in progress from %s would hold more than %llu bytes, connection closed",
                peer_name_.c_str(), static_cast<unsigned long long>(tcp_partial_share()));
        return false;
    }
    return true;
}

void Tcp_cnx_client::dispatch_frame(const Tcp_cnx_msg& frame) {
    int type = frame.type();
    // A frame with a type from kFrameData through kFrameHeartbeatAck, arriving while a heartbeat
    // is outstanding, counts as the answer. The wait ends and the state returns to GotData on
    // accepted connections or to Connected on outgoing ones.
    if (type >= kFrameData && type <= kFrameHeartbeatAck && hb_state_ == kHbWaitHeartbeat) {
        hb_state_ = accepted_ ? kHbGotData : kHbConnected;
        hb_sent_ = 0;
    }
    switch (type) {
        case kFrameData:
            message_cb(frame.payload(), frame.payload_size(), user_arg_);
            break;
        case kFrameHeartbeat:
            heartbeat_received(frame.payload(), frame.payload_size());
            break;
        case kFrameHeartbeatAck:
            heartbeatack_received();
            break;
        case kFrameClientConfig:
            client_config_received(frame.payload(), frame.payload_size());
            break;
        default:
            tcp_log('W', 0, "Uknown message type recieved %d", type);
            break;
    }
}

// Accepted connections report to their server's cnx_event, other connections to their own.
void Tcp_cnx_client::report_event(int reason) {
    if (accepted_) {
        auto* self = static_cast<Tcp_cnx_client_srv*>(this);
        self->server()->cnx_event(this, reason, nullptr);
    } else {
        cnx_event(this, reason, nullptr);
    }
}

int32_t Tcp_cnx_client::send_client_config() {
    tcp_log('I', 0, "Tcp_cnx::send_client_config()");
    char text[16];
    // The heartbeat interval is sent as decimal text. The peer stores it in
    // client_config_received.
    int length = std::snprintf(text, sizeof text, "%d", hb_interval_);
    if (send_frame(kFrameClientConfig, text, static_cast<size_t>(length), nullptr, false) != 0) {
        tcp_log('W', 0, "Tcp_cnx::send_client_config(), failed to send");
        return -1;
    }
    return 0;
}

int32_t Tcp_cnx_client::send_heartbeat(const void* payload, size_t size, void* arg) {
    tcp_log('I', 0, "Tcp_cnx::send_heartbeat(), socket (%d)", socket());
    // Sent as a priority frame so it can pass queued data. The answer timer starts when the frame
    // is queued, not when it is written.
    if (send_frame(kFrameHeartbeat, payload, size, arg, true) != 0) {
        tcp_log('W', 0, "Tcp_cnx::send_heartbeat(), failed to send heartbeat");
        return -1;
    }
    hb_sent_ = std::time(nullptr);
    hb_state_ = kHbWaitHeartbeat;
    report_event(kCnxHeartbeatSent);
    return 0;
}

void Tcp_cnx_client::heartbeat_received(const char* payload, size_t size) {
    // Only accepted connections acknowledge heartbeats. A heartbeat arriving on an outgoing
    // connection is logged and ignored. The acknowledgement echoes the payload.
    if (!accepted_) {
        tcp_log('W', 0, "Tcp_cnx::heartbeat_received(), heartbeat-protocol out-of-phase");
        return;
    }
    tcp_log('I', 0, "Tcp_cnx::heartbeat_received(), socket (%d)", socket());
    if (send_frame(kFrameHeartbeatAck, payload, size, nullptr, false) != 0)
        tcp_log('W', 0, "Tcp_cnx::heartbeat_received(), failed to send acknowledge on heartbeat");
    report_event(kCnxHeartbeatReceived);
}

void Tcp_cnx_client::heartbeatack_received() {
    tcp_log('I', 0, "Tcp_cnx::heartbeatack_received(), socket (%d)", socket());
    hb_state_ = accepted_ ? kHbGotData : kHbConnected;
    report_event(kCnxHeartbeatAckReceived);
}

void Tcp_cnx_client::client_config_received(const char* payload, size_t size) {
    std::string text(payload ? payload : "", size);
    tcp_log('D', 0, "For client (%s), heartbeat-interval set to (%s)", peer_name_.c_str(), text.c_str());
    char* end = nullptr;
    // "30" gives 30 s, while "0", "-5", "abc" or "90000" give 0, which turns heartbeats off.
    long value = std::strtol(text.c_str(), &end, 10);
    // A value beyond a day (or negative) cannot be meant; it switches heartbeats off.
    hb_interval_ = value > 0 && value <= 86400 ? static_cast<int32_t>(value) : 0;
    hb_state_ = kHbGotData;
    // For an accepted connection, receiving the configuration also counts as its greeting.
    if (accepted_) static_cast<Tcp_cnx_client_srv*>(this)->mark_greeted();
}

// The first call only records a reference time. Once the interval has passed, a heartbeat is due
// and the reference goes back to 0, so the next call starts a new interval. With an interval of 30
// and the reference at t, a call at t+29 returns false and one at t+30 returns true.
bool Tcp_cnx_client::heartbeat_due(time_t now) {
    if (hb_interval_ == 0) return false;
    if (hb_reference_ == 0) {
        hb_reference_ = now;
        return false;
    }
    if (now < hb_reference_) {
        tcp_log('D', 0, "Detected clock backwards change, forcing heartbeat.");
        hb_reference_ = now;
        return true;
    }
    if (std::difftime(now, hb_reference_) >= hb_interval_) {
        hb_reference_ = 0;
        return true;
    }
    return false;
}

bool Tcp_cnx_client::frame_timed_out(time_t now) {
    if (!recv_slot_) return false;
    const char* peer = peer_name_.empty() ? server_name_.c_str() : peer_name_.c_str();
    const int stalled = tcp_partial_timeout();
    // A frame that trickles in gets no more time than a new peer has to
    // introduce itself.
    const int whole = accepted_ ? tcp_greeting_timeout() : 0;
    // The first test fails a frame that received no byte for the partial timeout. A timeout of 0
    // turns its test off. Either failure drops the frame, closes the connection and returns true.
    if (stalled > 0 && std::difftime(now, recv_slot_->progress_at()) > stalled)
        tcp_log('W', 0, "Frame from %s got no byte for %d s, connection closed", peer, stalled);
    else if (whole > 0 && recv_slot_->started_at() != 0 && std::difftime(now, recv_slot_->started_at()) > whole)
        tcp_log('W', 0, "Frame from %s was not whole within %d s, connection closed", peer, whole);
    else
        return false;
    recv_slot_.reset();
    close_cnx();
    return true;
}

// Checks run in order: frame timeouts first, then the heartbeat answer timeout, then a heartbeat
// send if one is due. Outgoing clients send on their own interval while Connected. Accepted
// connections send only after twice the interval without reading anything.
bool Tcp_cnx_client::do_after_poll() {
    if (!connected_) return true;
    time_t now = std::time(nullptr);
    if (frame_timed_out(now)) return true;
    // With an interval of 30, a heartbeat left unanswered for more than 60 s closes the
    // connection. A failed close returns false, which tcp_poll logs.
    if (hb_state_ == kHbWaitHeartbeat && hb_interval_ != 0 && std::difftime(now, hb_sent_) > 2.0 * hb_interval_) {
        tcp_log('W', 0, "Heartbeat (%d) timed out socket (%d) will be closed, reconnect will be issued", hb_interval_,
                socket());
        if (close_cnx() != 0) {
            tcp_log('W', 0, "Tcp_cnx_client::do_after_poll(), failed to close socket");
            return false;
        }
        return true;
    }
    bool send = false;
    if (!accepted_ && hb_state_ == kHbConnected) {
        send = heartbeat_due(now);
    } else if (accepted_ && hb_state_ == kHbGotData && hb_interval_ != 0 && last_receive_ != 0 &&
               std::difftime(now, last_receive_) > 2.0 * hb_interval_) {
        tcp_log('D', 0, "Tcp server side sending heartbeat to client on socket (%d)", socket());
        send = true;
    }
    if (send) {
        int32_t rc = send_heartbeat(nullptr, 0, nullptr);
        if (rc != 0) {
            tcp_log('W', rc, "Failed to send heartbeat");
            return false;
        }
    }
    return true;
}

// ---- Tcp_cnx_client_srv ----------------------------------------------------------

Tcp_cnx_client_srv::Tcp_cnx_client_srv(platform::Socket sock, const std::string& peer_address, Tcp_cnx_server* server)
    : Tcp_cnx_client("", 0, server), server_(server), accepted_at_(std::time(nullptr)) {
    // Accepted sockets start connected, with no connect step, and the server is passed as the base
    // class's user argument. The peer address is lower-cased before it keys the share map, so
    // spellings that differ only in case share one counter.
    accepted_ = true;
    sock_ = std::move(sock);
    connected_ = true;
    hb_state_ = kHbConnected;
    std::string lower = peer_address;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    peer_name_ = lower;
    share_ = share_of(lower);
}

void Tcp_cnx_client_srv::message_cb(const char* payload, size_t size, void* user_arg) {
    // Data frames go to the server's handler together with this connection. The final argument is
    // null here, whereas Tcp_cnx_server::message_cb passes msg_arg_.
    server_->message_handler(payload, size, this, nullptr);
}

// A connection that is ending keeps reading so it can see the peer close. Otherwise reading stops
// while the server reports reading as paused.
bool Tcp_cnx_client_srv::wants_read() const { return ending_since_ != 0 || !server_->reading_paused(); }

void Tcp_cnx_client_srv::end_after(const std::string* keep) {
    // Starts the end only once. Unsent frames are dropped, an optional last frame is queued, and
    // check_fd_set switches to serve_ending. A frame already partly written still finishes first.
    if (ending_since_ != 0 || !connected_) return;
    drop_unsent();
    if (keep != nullptr && send(keep->data(), keep->size(), nullptr) != 0)
        tcp_log('W', 0, "Last frame to %s could not be queued", peer_name_.c_str());
    ending_since_ = std::time(nullptr);
}

int32_t Tcp_cnx_client_srv::check_fd_set(const PollSet& set) {
    return ending_since_ != 0 ? serve_ending(set) : Tcp_cnx_client::check_fd_set(set);
}

// Incoming bytes are read and discarded. Queued frames are written. Once the queue is empty, the
// write side is shut down a single time and shut_at_ starts the drain bound. The connection then
// waits for the peer to close or for do_after_poll's limit.
int32_t Tcp_cnx_client_srv::serve_ending(const PollSet& set) {
    if (!connected_) return 0;
    if (set.readable(socket())) {
        char dropped[4096];
        const ssize_t n = platform::socket_recv(sock_, dropped, sizeof dropped);
        // The peer closed (or the connection failed): nothing is left to deliver.
        if (n == 0 || (n < 0 && n != -EAGAIN)) return close_cnx();
    }
    if (shut_at_ == 0 && set.writable(socket())) {
        int32_t rc = 0;
        for (int32_t i = 0; i < send_batch_ && rc == 0 && queue_not_empty(); ++i) rc = do_send();
        if (rc == -1) return close_cnx();
    }
    if (shut_at_ == 0 && !queue_not_empty()) {
        shut_at_ = std::time(nullptr);
        if (platform::socket_shutdown_write(sock_) != 0) return close_cnx();
    }
    return 0;
}

// Everything except the paused-reading marks moves forward, so a span without reading is not
// counted as the peer's silence.
void Tcp_cnx_client_srv::shift_times(time_t seconds) {
    accepted_at_ += seconds;
    if (last_receive_ != 0) last_receive_ += seconds;
    if (hb_sent_ != 0) hb_sent_ += seconds;
    if (recv_slot_) recv_slot_->shift_times(seconds);
}

// The first call while reading is paused records when the pause began. After that, a heartbeat is
// queued once per interval, unless the interval is 0.
void Tcp_cnx_client_srv::keep_alive_unread(time_t now) {
    if (unread_since_ == 0) unread_since_ = unread_beat_at_ = now;
    if (hb_interval_ == 0 || std::difftime(now, unread_beat_at_) < hb_interval_) return;
    // The peer's own heartbeats wait unread: any frame from here tells it
    // that the connection lives. Its acknowledgement is read later.
    unread_beat_at_ = now;
    if (send_frame(kFrameHeartbeat, nullptr, 0, nullptr, true) != 0)
        tcp_log('W', 0, "Tcp_cnx::send_heartbeat(), failed to send heartbeat");
}

bool Tcp_cnx_client_srv::do_after_poll() {
    if (!connected_) return true;
    const time_t now = std::time(nullptr);
    if (ending_since_ != 0) {
        // Bounded: a peer that neither reads nor closes is not waited for.
        const time_t from = shut_at_ != 0 ? shut_at_ : ending_since_;
        if (std::difftime(now, from) > kEndDrainSeconds) close_cnx();
        return true;
    }
    // While reading is paused, greeting, frame and heartbeat timeouts are not checked.
    if (!wants_read()) {
        keep_alive_unread(now);
        return true;
    }
    if (unread_since_ != 0) {
        // When reading resumes after, say, 40 s, accepted_at_, last_receive_, hb_sent_ and the
        // frame's clocks all move 40 s later.
        if (now > unread_since_) shift_times(now - unread_since_);
        unread_since_ = 0;
    }
    int limit = tcp_greeting_timeout();
    // An accepted peer that has not been greeted when the greeting timeout runs out since accept
    // is closed. client_config_received is one path that calls mark_greeted.
    if (!greeted_ && limit > 0 && std::difftime(now, accepted_at_) > limit) {
        tcp_log('W', 0, "Peer %s sent neither its configuration nor its node name within %d s, connection closed",
                peer_name_.c_str(), limit);
        close_cnx();
        return true;
    }
    return Tcp_cnx_client::do_after_poll();
}

// ---- Tcp_cnx_server ----------------------------------------------------------------

Tcp_cnx_server::Tcp_cnx_server(int32_t port, void* msg_arg) : msg_arg_(msg_arg), port_(port) {
    listening_ = true;
    tcp_log('D', 0, "Server object created");
}

Tcp_cnx_server::~Tcp_cnx_server() {
    tcp_log('D', 0, "Server object deleted");
    std::vector<std::unique_ptr<Tcp_cnx_client_srv>> gone;
    {
        // The list is swapped out under the lock and the clients are destroyed after the lock is
        // released. Each client's destructor takes the layer lock on its own.
        LayerLock hold;
        gone.swap(clients_);
    }
}

int32_t Tcp_cnx_server::init_cnx() {
    // Every agent reconnects at once after a restart: the system's whole queue.
    int rc = platform::socket_listen(sock_, "", port_, platform::kListenBacklogSystem);
    if (rc != 0) {
        tcp_log('W', rc, "Error on bind, <%s>", error_text(rc).c_str());
        return rc;
    }
    // A descriptor is kept in reserve so that, when descriptors run out, refuse_waiting_peers can
    // free it to accept and drop waiting peers.
    spare_.reset(platform::spare_descriptor());
    tcp_log('D', 0, "Tcp_cnx_server::init_cnx, complete successfully");
    return 0;
}

int32_t Tcp_cnx_server::bound_port() const { return platform::socket_local_port(sock_); }

int32_t Tcp_cnx_server::close_cnx() {
    // Clients are closed before the listening socket.
    for (auto& client : clients_) client->close_cnx();
    int32_t rc = Tcp_cnx::close_cnx();
    tcp_log('D', 0, "Tcp_cnx_server::close_cnx complete");
    return rc;
}

int32_t Tcp_cnx_server::send(const void* data, size_t size, void* arg) {
    // The lock keeps the list still while the frame is queued on each connection.
    LayerLock hold;
    // The frame is queued on each client that is not ending. Per-client results are ignored, and
    // the call returns 0.
    for (auto& client : clients_)
        if (!client->ending()) client->send(data, size, arg);
    return 0;
}

void Tcp_cnx_server::message_cb(const char* payload, size_t size, void* user_arg) {
    // The user argument is taken as the client the frame came from.
    message_handler(payload, size, static_cast<Tcp_cnx_client_srv*>(user_arg), msg_arg_);
}

bool Tcp_cnx_server::set_fd_set(PollSet& set) {
    if (!sock_.valid()) return false;
    // A resting listener is not asked: its waiting peer would wake every pass.
    if (!short_ || std::chrono::steady_clock::now() >= rest_until_) set.add(sock_.fd(), true, false);
    for (auto& client : clients_) client->set_fd_set(set);
    return true;
}

size_t Tcp_cnx_server::client_count() const {
    LayerLock hold;
    return clients_.size();
}

void Tcp_cnx_server::for_each_client(const std::function<void(Tcp_cnx_client_srv&)>& fn) {
    LayerLock hold;
    // fn runs with the layer lock held.
    for (auto& client : clients_) fn(*client);
}

// The client leaves the list under the lock, and the removal event is reported outside the lock.
// The object is destroyed only after the event, so the handler can still use the pointer.
void Tcp_cnx_server::remove_client(size_t index) {
    std::unique_ptr<Tcp_cnx_client_srv> gone;
    size_t left;
    {
        LayerLock hold;
        gone = std::move(clients_[index]);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
        left = clients_.size();
    }
    cnx_event(gone.get(), kCnxClientRemoved, gone->owner_word());
    gone.reset();
    tcp_log('I', 0, "It is now %zu clients connected to server", left);
}

// Returns 1 when a connection was taken, whether accepted or refused by address. Returns 0 to stop
// check_fd_set's accept loop: nothing pending, a resource shortage, or any other accept error.
int Tcp_cnx_server::accept_one() {
    platform::Socket accepted;
    std::string address;
    int peer_port = -1;
    int rc = platform::socket_accept(sock_, accepted, &address, &peer_port);
    if (rc == -EAGAIN) return 0;
    // Running out of descriptors or memory puts the listener to rest instead of retrying at once.
    if (rc == -EMFILE || rc == -ENFILE || rc == -ENOBUFS || rc == -ENOMEM) {
        rest_listener(rc);
        return 0;
    }
    if (rc != 0) {
        tcp_log('W', 0, "Error accepting client, <%d>", -rc);
        tcp_log('D', 0, "Reason: (%s)", platform::socket_error_text(rc).c_str());
        return 0;
    }
    // The first successful accept after a shortage ends it and logs the counts gathered meanwhile.
    if (short_) end_shortage();
    // A disallowed peer is logged and counts as taken, so the accept loop goes on.
    if (!accept_peer(address)) {
        tcp_log('W', 0, "Connection from %s::%d refused: address not allowed", address.c_str(), peer_port);
        return 1;
    }
    auto client = std::make_unique<Tcp_cnx_client_srv>(std::move(accepted), address, this);
    client->set_peer_port(peer_port);
    Tcp_cnx_client_srv* added = client.get();
    size_t count;
    {
        LayerLock hold;
        clients_.push_back(std::move(client));
        count = clients_.size();
    }
    tcp_log('I', 0, "Number of connected clients: < %zu >", count);
    cnx_event(added, kCnxClientAccepted, added->owner_word());
    tcp_log('I', 0, "Connection from %s::%d accepted", address.c_str(), peer_port);
    return 1;
}

void Tcp_cnx_server::rest_listener(int rc) {
    ++failed_accepts_;
    // The shortage is announced only on its first failure. Later failures only add to the counts
    // and extend the rest.
    if (!short_) {
        short_ = true;
        tcp_log('W', 0, "Error accepting client, <%d>", -rc);
        tcp_log('D', 0, "Reason: (%s)", platform::socket_error_text(rc).c_str());
        tcp_log('W', 0,
                "No resources for a new client: accepting rests %lld ms at a time and the clients that wait are "
                "refused, until a client is accepted again",
                static_cast<long long>(kAcceptRest.count()));
    }
    refused_peers_ += refuse_waiting_peers();
    rest_until_ = std::chrono::steady_clock::now() + kAcceptRest;
}

// Frees the spare descriptor and accepts up to kMostPerPass waiting peers. Each peer's socket
// object is destroyed at the end of its loop iteration. The spare is then reserved again. If the
// spare could not be had back after an earlier pass, this pass only tries to reserve it and
// refuses nobody.
int64_t Tcp_cnx_server::refuse_waiting_peers() {
    if (spare_.get() < 0) {
        // Taken for the refusals of an earlier pass and not had back yet.
        spare_.reset(platform::spare_descriptor());
        return 0;
    }
    spare_.reset();
    int64_t refused = 0;
    for (; refused < kMostPerPass; ++refused) {
        platform::Socket peer;
        if (platform::socket_accept(sock_, peer, nullptr, nullptr) != 0) break;
    }
    spare_.reset(platform::spare_descriptor());
    return refused;
}

void Tcp_cnx_server::end_shortage() {
    tcp_log('W', 0,
            "Accepting clients again; while there were no resources for a new client %lld accepts failed and %lld "
            "waiting clients were refused",
            static_cast<long long>(failed_accepts_), static_cast<long long>(refused_peers_));
    short_ = false;
    failed_accepts_ = 0;
    refused_peers_ = 0;
    // Takes the spare back if the last attempt to reserve it failed.
    if (spare_.get() < 0) spare_.reset(platform::spare_descriptor());
}

int32_t Tcp_cnx_server::check_fd_set(const PollSet& set) {
    // Every pending connection is taken in one pass: after a restart all
    // agents come back at once. The pass ends after kMostPerPass, so that the
    // clients below are served between passes however fast peers connect.
    if (sock_.valid() && set.readable(sock_.fd())) {
        int taken = 1;
        // Stops at the first 0 from accept_one, after kMostPerPass accepts, or when the listener
        // has been closed during the loop.
        for (int64_t n = 0; taken == 1 && n < kMostPerPass && sock_.valid(); ++n) taken = accept_one();
    }
    // Only this thread changes the list, so it is walked without the lock.
    for (size_t i = 0; i < clients_.size();) {
        Tcp_cnx_client_srv& client = *clients_[i];
        // Clients not in the set, with nothing to wait for this pass, are not checked. A client
        // that failed or is disconnected is removed and i stays put, since the erase shifts the
        // next client into its place.
        int32_t rc = set.has(client.socket()) ? client.check_fd_set(set) : 0;
        if (rc != 0 || !client.connected())
            remove_client(i);
        else
            ++i;
    }
    return 0;
}

// Removes clients found disconnected here, such as those closed by their own timeouts in the
// after-poll hooks.
bool Tcp_cnx_server::do_after_poll() {
    for (size_t i = 0; i < clients_.size();) {
        if (!clients_[i]->connected())
            remove_client(i);
        else
            ++i;
    }
    return true;
}

// Writes the client count and msg_arg_ when set, then per client a name, socket and connected line
// and a heartbeat-state line. The whole dump runs under the layer lock, so the list cannot change
// during it.
void Tcp_cnx_server::dump(OpString& out) {
    LayerLock hold;
    out += "Number of connections: ";
    out += static_cast<int>(clients_.size());
    out += "\n";
    if (msg_arg_) {
        out += "MsgArg: ";
        out += static_cast<const char*>(msg_arg_);
        out += "\n";
    }
    for (auto& client : clients_) {
        out += "Name: ";
        out += client->peer_name().c_str();
        out += ", Socked_fd: ";
        out += client->socket();
        out += ", Connected: ";
        out += client->connected() ? 1 : 0;
        out += "\n";
        out += "State: ";
        out += heartbeat_state_name(client->heartbeat_state());
        out += "\n";
    }
}
