// Loopback TCP ports handed to the programs a test runs.
#pragma once

#include "platform/socket.h"

namespace corvane_test {

// A port held for this test from construction to destruction: no other
// test's bind of port 0 or outgoing connection takes it in between,
// connections to it are refused until a program listens on it, and the
// program may listen on it, end and listen on it again. Hand number() to
// the program (e.g. `-port`); a port picked free and released would be
// open to whoever binds first.
class ReservedPort {
  public:
    ReservedPort() {
        if (platform::socket_reserve_port(sock_, "", 0) == 0) port_ = platform::socket_local_port(sock_);
    }
    // The port; 0 when none could be held.
    int number() const { return port_ > 0 ? port_ : 0; }

  private:
    platform::Socket sock_;
    int port_ = 0;
};

}  // namespace corvane_test
