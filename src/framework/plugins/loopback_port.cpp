// Ports on 127.0.0.1 for the program's child servers.
#include "framework/plugins/loopback_port.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tarvex::framework {

namespace asio = boost::asio;

// A trial bind with no listen call: the acceptor closes its socket on return, so the port is not
// held for the caller. Any failing step, even opening the socket, counts as not free.
bool loopback_port_free(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  // Reuse must be set before the bind to affect it. Each step runs only while ec is clear, so the
  // first error reaches the return.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

std::uint16_t free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  // Port 0 asks the system to choose; the number is read back from the bound socket below.
  if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
  if (ec) return 0;
  const auto port = acceptor.local_endpoint(ec).port();
  return ec ? 0 : port;
}

std::uint16_t pick_loopback_port(std::uint16_t preferred) {
  // Zero is ruled out first, because a trial bind to port 0 succeeds on whatever number the system
  // picks.
  if (preferred != 0 && loopback_port_free(preferred)) return preferred;
  return free_loopback_port();
}

}  // namespace tarvex::framework
