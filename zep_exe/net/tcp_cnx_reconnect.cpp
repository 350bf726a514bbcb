// The reconnecting client of the agent.
#include "zep_exe/net/tcp_cnx_reconnect.h"

#include <algorithm>
#include <chrono>

Tcp_cnx_client_reconnect::Tcp_cnx_client_reconnect(const char* server_name, int32_t port, int32_t reconnect_time,
                                                   int32_t retries, const char* standby_name, int32_t standby_port)
    : Tcp_cnx_client(server_name, port, nullptr),
      main_name_(server_name_),
      main_port_(port),
      reconnect_time_(reconnect_time < 0 ? 0 : reconnect_time),
      retries_(retries < 0 ? 0 : retries) {
    if (standby_name && standby_name[0] != '\0' && std::char_traits<char>::length(standby_name) < kServerNameMax) {
        standby_name_ = standby_name;
        standby_port_ = standby_port;
    }
    // The connect bound is reconnect_time_ seconds, but never less than 2: with reconnect_time 0
    // one connect may still take 2 seconds.
    set_connect_timeout(std::max(reconnect_time_, 2));
}

Tcp_cnx_client_reconnect::~Tcp_cnx_client_reconnect() = default;

double Tcp_cnx_client_reconnect::clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

int32_t Tcp_cnx_client_reconnect::init_cnx() {
    // A recursive mutex, because reconnect() holds it and then calls init_cnx() and close_cnx() on
    // the same thread.
    std::lock_guard<std::recursive_mutex> hold(cnx_mutex_);
    return Tcp_cnx_client::init_cnx();
}

int32_t Tcp_cnx_client_reconnect::close_cnx() {
    std::lock_guard<std::recursive_mutex> hold(cnx_mutex_);
    return Tcp_cnx_client::close_cnx();
}

void Tcp_cnx_client_reconnect::force_switch() {
    std::lock_guard<std::recursive_mutex> hold(cnx_mutex_);
    // The next attempt that reconnect() makes switches server, but only when a standby is set.
    failures_ = retries_;
}

void Tcp_cnx_client_reconnect::current_server(std::string& name, int32_t& port) {
    std::lock_guard<std::recursive_mutex> hold(cnx_mutex_);
    name = server_name_;
    port = port_;
}

int32_t Tcp_cnx_client_reconnect::reconnect() {
    std::lock_guard<std::recursive_mutex> hold(cnx_mutex_);
    double now = clock_now();
    // The first call after a reset only records the time and attempts nothing. With
    // reconnect_time_ 10, calls at 0, 5 and 10 seconds attempt only at 10. The attempt then clears
    // the time, so each cycle waits again.
    if (last_attempt_ == 0) last_attempt_ = now;
    double since = now - last_attempt_;
    if (since < 2.0) {
        tcp_log('D', 0, "Delaying before re-connect...");
        return 0;
    }
    if (since < reconnect_time_) return 0;
    last_attempt_ = 0;
    // With retries_ 0 and a standby set, the test always holds, so every attempt alternates
    // between main and standby.
    if (failures_ >= retries_ && !standby_name_.empty()) {
        tcp_log('I', 0, "Failed %d times when trying to connect to server %s", failures_, server_name_.c_str());
        using_standby_ = !using_standby_;
        std::string old_name = server_name_;
        int32_t old_port = port_;
        server_name_ = using_standby_ ? standby_name_ : main_name_;
        port_ = using_standby_ ? standby_port_ : main_port_;
        tcp_log('I', 0, "Trying server (%s), port (%d) instead of server (%s) on port (%d)", server_name_.c_str(),
                port_, old_name.c_str(), old_port);
        failures_ = 0;
    }
    if (init_cnx() == 0) {
        failures_ = 0;
        return 0;
    }
    ++failures_;
    // The failure is counted before the close, and the socket is freed for the next attempt; the
    // close result is returned.
    return close_cnx();
}
