// The loopback host's transport: one accepted connection read request by request (header time-out,
// body limits, chunked framing checked as it comes, a refused body drained a little), answers and
// event streams written back, and the state every connection shares with the host. What a command
// call and an event stream are apart from the socket lives in loopback_ipc and loopback_streams.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/loopback_access.hpp"
#include "framework/loopback_host.hpp"
#include "framework/loopback_streams.hpp"

namespace tarvex::framework {

// Follows the framing of a chunked body (size lines, data, line ends, trailers) and says when a
// line of it ends in a bare line feed; the data itself may hold any bytes.
class ChunkFraming {
 public:
  std::size_t seen = 0;  // bytes of the read buffer already fed

  // False once a line ended in a bare line feed.
  bool feed(std::string_view bytes);

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  State state_ = State::Size;
  std::uint64_t left_ = 0;
  bool cr_ = false;
  bool in_size_ = true;
  bool line_empty_ = true;
};

// One accepted connection. Thread-safe.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  // True once a request of this connection carried the token: only such connections are kept
  // when the host is full.
  virtual bool trusted() const = 0;
  // Makes room for a newer connection, or shuts out an old token's holder.
  virtual void evict() = 0;
  // Only while no I/O thread runs (the host is stopping): closes and lets go of everything.
  virtual void shut_down() = 0;
};

struct ConnectionEntry {
  std::uint64_t seq = 0;  // order of arrival
  std::weak_ptr<Connection> connection;
};

// Everything connections need of the host; shared so that a connection outliving the host object
// (a handler still queued) never points at freed memory.
struct HostState {
  static constexpr unsigned kParseThreads = 2;

  HostState(AppHandle a, LoopbackOptions o, std::uint16_t port, std::string token)
      : app(std::move(a)), options(std::move(o)), gate(port, std::move(token)) {}

  AppHandle app;
  LoopbackOptions options;
  AccessGate gate;

  // Closed once at stop: after that no answer or event touches a connection again.
  std::mutex open_mu;
  bool open = true;

  std::mutex connections_mu;
  std::unordered_map<const void*, ConnectionEntry> connections;
  std::uint64_t next_seq = 0;

  // Bodies above a size are turned into values here, so a heavy request never holds an I/O
  // thread that light ones need. Stopped and joined by the host's stop.
  boost::asio::thread_pool parse_pool{kParseThreads};

  // After the token was renewed: every connection but `except` is closed, then the owner is told.
  void token_renewed(const void* except);

  // Pages' event streams, for the event id a command's answer carries.
  StreamRegistry streams;
};

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
std::shared_ptr<Connection> make_connection(boost::asio::ip::tcp::socket socket, Strand strand,
                                            std::shared_ptr<HostState> host);

}  // namespace tarvex::framework
