// The client that reconnects by itself: after a loss it tries again no
// sooner than 2 seconds and the reconnect time after the previous attempt,
// and with a standby server configured it switches between the main and
// the standby server after `retries` failed attempts in a row.
//
// Connect, close, reconnect and the forced switch are serialised by one
// lock (cnx_lock), so an operator command on another thread never meets a
// half-made connection; the owner's loop holds the same lock while it polls.
#pragma once

#include "zep_exe/net/tcp_cnx.h"

#include <mutex>
#include <string>

class Tcp_cnx_client_reconnect : public Tcp_cnx_client {
  public:
    // standby_name null or empty: no standby (port -1). Each connect waits
    // at most the reconnect time (at least 2 seconds).
    Tcp_cnx_client_reconnect(const char* server_name, int32_t port, int32_t reconnect_time, int32_t retries,
                             const char* standby_name, int32_t standby_port);
    ~Tcp_cnx_client_reconnect() override;

    int32_t init_cnx() override;
    int32_t close_cnx() override;
    // One reconnect step: waits out the spacing, may switch server, then
    // connects. 0 when no attempt was due or it succeeded; else the close result.
    int32_t reconnect() override;

    // The next due attempt goes to the other server (when a standby is set).
    void force_switch();

    // The server in use now, read under the lock.
    void current_server(std::string& name, int32_t& port);

    std::recursive_mutex& cnx_lock() { return cnx_mutex_; }
    bool using_standby() const { return using_standby_; }
    int32_t retries() const { return retries_; }
    int32_t reconnect_time() const { return reconnect_time_; }

  protected:
    // Wall-clock seconds; tests replace it to step time.
    virtual double clock_now();

  private:
    mutable std::recursive_mutex cnx_mutex_;
    double last_attempt_ = 0;
    std::string main_name_;
    int32_t main_port_;
    std::string standby_name_;
    int32_t standby_port_ = -1;
    bool using_standby_ = false;
    int32_t reconnect_time_;
    int32_t failures_ = 0;
    int32_t retries_;
};
