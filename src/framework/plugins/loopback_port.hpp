// Ports on 127.0.0.1 for the program's child servers: the usual number while it is free, else one
// the system hands out, so whatever holds the usual number never stands in for our server.
#pragma once

#include <cstdint>

namespace tarvex::framework {

// Whether a server could listen on 127.0.0.1:port now (bound with address reuse, as our servers
// bind). Any thread; never blocks for long.
bool loopback_port_free(std::uint16_t port);
// A port nothing listens on now, from the system's free range; 0 when none could be had.
std::uint16_t free_loopback_port();
// `preferred` when it is free (and not 0), else free_loopback_port(). Between this answer and the
// child's bind another program may still take the port: a child that then fails to bind is
// started again on a fresh pick.
std::uint16_t pick_loopback_port(std::uint16_t preferred);

}  // namespace tarvex::framework
