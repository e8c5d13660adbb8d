// Loopback HTTP host: listens on 127.0.0.1, admits connections (keeping our pages' ones when
// full) and stops them all; each connection's transport, access checks and routes are their own.
#include "framework/loopback_host.hpp"

#include <sodium.h>

#include <atomic>
#include <boost/asio.hpp>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "framework/loopback_session.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs one TCP acceptor on an io_context driven by kIoThreads threads and hands each accepted
// socket, on a strand of its own, to a connection object. start() builds a HostImpl and calls
// open(), which checks the options, binds, fills host_ and queues the first accept before a thread
// runs. From then on accept() re-arms itself, and admit() enters each newcomer in the table that
// connections_mu guards. stop() ends the threads first and only then touches the acceptor and the
// connections.
constexpr unsigned kIoThreads = 2;

class HostImpl final : public LoopbackHost {
 public:
  HostImpl(AppHandle app, LoopbackOptions options)
      : app_(std::move(app)), options_(std::move(options)), acceptor_(io_) {}
  ~HostImpl() override { stop(); }

  Result<> open() {
    if (sodium_init() < 0) return fail("loopback host: cannot initialise the random source");
    std::string token = options_.token;
    if (token.empty()) {
      // Gives 64 characters for 32 random bytes, within the 16 to 256 asked of a caller's own
      // token.
      token = random_hex(32);
    } else if (!valid_token_text(token)) {
      return fail("loopback host: the token must be 16 to 256 characters of A-Z a-z 0-9 - _ . ~");
    }
    if (options_.max_body_bytes == 0) return fail("loopback host: max_body_bytes must be above 0");

    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return fail("loopback host: cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                  ": " + ec.message());
    }
    // With options_.port at 0 the system picks the port during bind, so the real number is read
    // back here. HostState needs it, and so must be made after this.
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return fail("loopback host: " + ec.message());
    host_ = std::make_shared<HostState>(app_, options_, port_, std::move(token));

    // Queued before the threads start: run() returns at once when the io_context has no work, and
    // the pending accept is that work.
    accept();
    try {
      for (unsigned i = 0; i < kIoThreads; ++i)
        threads_.emplace_back([this] {
          platform::name_this_thread("loopback-io");
          io_.run();
        });
    } catch (const std::exception& e) {
      // If the second thread fails to start, the first is already running and must be joined
      // before the error goes back.
      stop();
      return fail(std::string("loopback host: cannot start threads: ") + e.what());
    }
    return {};
  }

  std::uint16_t port() const override { return port_; }
  std::string token() const override { return host_->gate.token(); }
  std::string window_url(const std::string& label) const override {
    return host_->gate.origin_ip() + token_path(host_->gate.token()) + "/w/" +
           base::percent_encode(label) + "/index.html";
  }

  std::string launch_url(const std::string& route, std::function<void()> on_taken) override {
    return host_->gate.origin_ip() + std::string(kLaunchPathPrefix) +
           host_->gate.add_launch(route, std::move(on_taken));
  }

  // A second call returns at once, even while the first is still joining. It must not be called
  // from an io thread, so not from on_token_renewed either, because that thread would then join
  // itself. host_ is null when open() failed early, hence the two checks.
  void stop() override {
    if (stopped_.exchange(true)) return;
    if (host_) {
      std::lock_guard lock(host_->open_mu);
      host_->open = false;
    }
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    if (!host_) return;
    host_->parse_pool.stop();
    host_->parse_pool.join();
    // No io thread runs now, so sockets can be closed from here.
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // The weak pointers are copied out under the lock and used after it, so shut_down() runs
    // without connections_mu held.
    std::vector<std::weak_ptr<Connection>> connections;
    {
      std::lock_guard lock(host_->connections_mu);
      for (auto& [key, entry] : host_->connections) connections.push_back(entry.connection);
    }
    for (auto& weak : connections) {
      if (auto c = weak.lock()) c->shut_down();
    }
  }

 private:
  void accept() {
    // The socket is made on this strand, so with two io threads the handlers of one connection
    // still do not overlap.
    auto strand = asio::make_strand(io_);
    acceptor_.async_accept(strand,
                           [this, strand](boost::system::error_code ec, tcp::socket socket) {
                             if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                               return;
                             if (ec) {
                               // Out of descriptors, say: try again shortly rather than spin.
                               retry_.expires_after(std::chrono::milliseconds(50));
                               retry_.async_wait([this](boost::system::error_code wec) {
                                 if (!wec) accept();
                               });
                               return;
                             }
                             // Answers and stream messages are small single writes; none should
                             // wait for an ACK.
                             boost::system::error_code ignored;
                             socket.set_option(tcp::no_delay(true), ignored);
                             admit(make_connection(std::move(socket), strand, host_));
                             accept();
                           });
  }

  // When full, the oldest connection that never showed the token makes room: anyone can open
  // connections, but only our own pages' ones are kept, so the pages always get in.
  void admit(std::shared_ptr<Connection> connection) {
    // Holds the chosen connection past the lock, so that evict() runs after connections_mu is
    // released.
    std::shared_ptr<Connection> evicted;
    {
      std::lock_guard lock(host_->connections_mu);
      auto& all = host_->connections;
      const auto max = host_->options.max_connections;
      // Only a full table is scanned. Entries whose connection is gone are erased on the way,
      // which may free a slot by itself; that is why the size is tested again before evicting.
      // With seq 3, 5 and 9 in the table and 3 carrying the token, 5 goes.
      if (all.size() >= max) {
        auto oldest = all.end();
        for (auto it = all.begin(); it != all.end();) {
          auto c = it->second.connection.lock();
          if (!c) {
            it = all.erase(it);
            continue;
          }
          if (!c->trusted() && (oldest == all.end() || it->second.seq < oldest->second.seq))
            oldest = it;
          ++it;
        }
        if (all.size() >= max && oldest != all.end()) {
          evicted = oldest->second.connection.lock();
          all.erase(oldest);
        }
      }
      // Still full means that each connection in the table has shown the token: the newcomer is
      // dropped without start().
      if (all.size() >= max) return;
      all.emplace(connection.get(), ConnectionEntry{host_->next_seq++, connection});
    }
    if (evicted) evicted->evict();
    connection->start();
  }

  AppHandle app_;
  LoopbackOptions options_;
  std::shared_ptr<HostState> host_;
  std::uint16_t port_ = 0;
  // Declared before the acceptor and the timer, which are constructed from it and must be
  // destroyed before it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{io_};
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<LoopbackHost>> LoopbackHost::start(AppHandle app, LoopbackOptions options) {
  auto host = std::make_unique<HostImpl>(std::move(app), std::move(options));
  // On failure the unique_ptr destroys the half-opened host, whose destructor calls stop().
  if (auto r = host->open(); !r) return fail(r.error());
  return std::unique_ptr<LoopbackHost>(std::move(host));
}

}  // namespace tarvex::framework
