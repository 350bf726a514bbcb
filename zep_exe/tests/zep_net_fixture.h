// Helpers of the connection-layer tests: captured log lines, a pump that
// runs the poll routine until a condition holds, a recording server and
// client, and a raw loopback peer that writes whatever bytes a test needs.
#pragma once

#include "tests/support/time_bound.h"
#include "zep_exe/net/tcp_cnx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zep_test {

inline std::mutex g_log_mutex;
inline std::vector<std::string> g_log_lines;

inline void capture_log(char severity, int32_t status, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(g_log_mutex);
    g_log_lines.push_back(std::string(1, severity) + " " + text);
}

// True when some captured line contains `part`.
inline bool logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(g_log_mutex);
    for (const std::string& line : g_log_lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Runs the poll routine until `condition` holds or `timeout_ms` passes.
inline bool pump_until(const std::function<bool()>& condition, int timeout_ms = corvane_test::kHangMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        tcp_poll(10);
    }
    return true;
}

// Runs the poll routine for a while.
inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// A layer with captured logs for one test.
class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_log_mutex);
            g_log_lines.clear();
        }
        tcp_set_log_hook(capture_log);
        ASSERT_EQ(tcp_layer_start(), 0);
        tcp_set_max_payload(kDefaultMaxPayload);
        tcp_set_greeting_timeout(60);
        tcp_set_partial_timeout(30);
        tcp_set_partial_bound(64ull * 1024 * 1024);
    }
    void TearDown() override {
        tcp_layer_end();
        tcp_set_log_hook(nullptr);
    }
};

// A server on a free port that records what reaches it.
class RecordingServer : public Tcp_cnx_server {
  public:
    RecordingServer() : Tcp_cnx_server(0, nullptr) {}
    void message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void*) override {
        std::lock_guard<std::mutex> hold(mutex);
        messages.push_back(payload ? std::string(payload, size) : std::string());
        order.push_back("message " + messages.back());
        null_payloads += payload == nullptr ? 1 : 0;
        from.push_back(cnx);
        if (on_message) on_message(cnx, std::string(payload ? payload : "", size));
    }
    void cnx_event(Tcp_cnx* cnx, int reason, void** owner_word) override {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back({cnx, reason, owner_word});
        order.push_back("event " + std::to_string(reason));
    }
    size_t message_count() {
        std::lock_guard<std::mutex> hold(mutex);
        return messages.size();
    }
    int event_count(int reason) {
        std::lock_guard<std::mutex> hold(mutex);
        int n = 0;
        for (const Event& e : events) n += e.reason == reason;
        return n;
    }
    Tcp_cnx_client_srv* client(size_t i) { return i < clients_for_test().size() ? clients_for_test()[i] : nullptr; }
    std::vector<Tcp_cnx_client_srv*> clients_for_test() {
        std::vector<Tcp_cnx_client_srv*> out;
        std::lock_guard<std::mutex> hold(mutex);
        for (const Event& e : events) {
            if (e.reason == kCnxClientAccepted) out.push_back(static_cast<Tcp_cnx_client_srv*>(e.cnx));
            if (e.reason == kCnxClientRemoved) std::erase(out, static_cast<Tcp_cnx_client_srv*>(e.cnx));
        }
        return out;
    }

    struct Event {
        Tcp_cnx* cnx;
        int reason;
        void** owner_word;
    };
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> order;  // "message <payload>" and "event <reason>" as they came
    std::vector<Tcp_cnx_client_srv*> from;
    std::vector<Event> events;
    int null_payloads = 0;
    std::function<void(Tcp_cnx_client_srv*, const std::string&)> on_message;
};

// A client that records data frames and connection changes.
class RecordingClient : public Tcp_cnx_client {
  public:
    RecordingClient(int port) : Tcp_cnx_client("127.0.0.1", port, nullptr) {}
    void message_cb(const char* payload, size_t size, void*) override {
        messages.push_back(payload ? std::string(payload, size) : std::string());
    }
    void cnx_event(Tcp_cnx*, int reason, void**) override { events.push_back(reason); }
    void server_info(int state, const char*, int32_t) override { infos.push_back(state); }
    // Never reconnects by itself, so a test sees every close.
    int32_t reconnect() override { return 0; }
    std::vector<std::string> messages;
    std::vector<int> events;
    std::vector<int> infos;
};

// A frame as bytes on the wire.
inline std::string wire_frame(int type, const std::string& payload) {
    std::string header(20, '\0');
    std::snprintf(header.data(), 14, "%zu", payload.size());
    header[14] = 2;
    header[15] = static_cast<char>(type);
    return header + payload;
}

// A plain loopback socket peer that writes raw bytes and reads frames.
class RawPeer {
  public:
    explicit RawPeer(int port, const std::string& source = "") {
        EXPECT_EQ(platform::socket_create_tcp(sock_), 0);
        if (!source.empty()) {
            EXPECT_EQ(platform::socket_bind_local(sock_, source), 0);
        }
        uint32_t address = 0;
        platform::socket_resolve_ipv4("127.0.0.1", &address);
        EXPECT_EQ(platform::socket_connect_ipv4(sock_, address, port), 0);
    }
    void write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = platform::socket_send(sock_, bytes.data() + done, bytes.size() - done);
            if (n == -EAGAIN) {
                tcp_poll(1);
                continue;
            }
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // Reads what is there without waiting: appends to `received`; false at end of stream.
    bool read_available() {
        std::vector<platform::PollEntry> set(1);
        set[0].fd = sock_.fd();
        set[0].want_read = true;
        while (platform::socket_poll(set, 0) > 0 && set[0].readable) {
            char buffer[4096];
            ssize_t n = platform::socket_recv(sock_, buffer, sizeof buffer);
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool closed() {
        read_available();
        return closed_;
    }
    // The frames received so far as (type, payload).
    std::vector<std::pair<int, std::string>> frames() {
        read_available();
        std::vector<std::pair<int, std::string>> out;
        size_t at = 0;
        while (received.size() - at >= 20) {
            size_t length = std::strtoul(received.c_str() + at, nullptr, 10);
            if (received.size() - at < 20 + length) break;
            out.push_back({static_cast<unsigned char>(received[at + 15]), received.substr(at + 20, length)});
            at += 20 + length;
        }
        return out;
    }
    void close() { sock_.close(); }

    std::string received;

  private:
    platform::Socket sock_;
    bool closed_ = false;
};

}  // namespace zep_test
