// A loopback TCP port for a test's server.
#pragma once

#include "platform/socket.h"

namespace corvane_test {

// A port on 127.0.0.1 that nobody listens on at this moment: bound once,
// then released; 0 when no port could be bound.
inline int free_loopback_port() {
    platform::Socket sock;
    if (platform::socket_listen(sock, "127.0.0.1", 0, 1) != 0) return 0;
    return platform::socket_local_port(sock);
}

}  // namespace corvane_test
