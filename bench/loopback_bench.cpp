// Measures a command's round trip through the loopback host beside a bare loopback HTTP echo
// server, both with one keep-alive connection and with a new connection per request: a task
// command (I/O thread -> runtime worker, which writes the answer) and a main-loop command (I/O
// thread -> main loop, which writes it). An echo that makes its answer on another thread and hands
// it back to an I/O thread shows what two hand-offs cost on this machine. Paced (a pause before
// each call, as a page's calls come, so every thread sleeps in between), the servers taken in turn
// so a run's load meets them alike, and back to back; p50, p99 and the ratios, min / median / max
// over several runs.
//
// The dispatcher is the program's in small: the main-loop command runs inside the dispatch call,
// the task command is handed to the runtime from the invoking thread.
//
// The host's clients name an open event stream, as pages do, so each answer pays for finding
// the id it carries. The pages are the program's own embedded ones: the main script's answer is
// timed (request sent to its last byte read) as a browser asks for it (Brotli accepted) and without
// compression.
//
// Usage: bench_loopback [paced calls per run] [runs] [pause in us]
#include <poll.h>

#include <algorithm>
#include <utility>  // Boost 1.74's asio needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "config/embedded_assets.hpp"
#include "framework/app.hpp"
#include "framework/loopback_host.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fw = tarvex::framework;
using tcp = asio::ip::tcp;

namespace tarvex::config {
AssetTable ui_asset_table();
}
namespace bench = tarvex::bench;

namespace {

constexpr int kWarmup = 500;
constexpr double kGoalRatio = 2;
constexpr double kGoalTailRatio = 2.5;
constexpr double kGoalMainScriptUs = 200;
constexpr const char* kTaskCommand = "echo";
constexpr const char* kMainCommand = "echo_main";
const std::string kBody = R"({"text":"hello from the bench","n":42,"list":[1,2,3]})";

// The same threading as the host: an io_context on two threads, one strand per connection.
// With `hop`, each answer is made on a thread of its own and handed back, as a command is made on
// a worker or the main loop: the cost of those two hand-offs, without anything else of the host.
class EchoServer {
 public:
  explicit EchoServer(bool hop = false)
      : hop_(hop), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    threads_.emplace_back([this] { main_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    main_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket s, asio::io_context* main) : socket(std::move(s)), main(main) {}
    tcp::socket socket;
    asio::io_context* main;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::string_body> res;
    void read() {
      req = {};
      http::async_read(socket, buffer, req,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return;
                         if (!self->main) return self->answer();
                         asio::post(*self->main, [self] {
                           asio::post(self->socket.get_executor(), [self] { self->answer(); });
                         });
                       });
    }
    void answer() {
      res = http::response<http::string_body>(http::status::ok, 11);
      res.set(http::field::content_type, "application/json");
      res.keep_alive(req.keep_alive());
      res.body() = req.body();
      res.prepare_payload();
      http::async_write(socket, res,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return;
                          if (self->res.keep_alive()) return self->read();
                          beast::error_code ignored;
                          self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                        });
    }
  };
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<Conn>(std::move(s), hop_ ? &main_ : nullptr)->read();
      accept();
    });
  }
  bool hop_;
  asio::io_context io_;
  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> main_work_ =
      asio::make_work_guard(main_);
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// A client of one server: calls on one keep-alive connection, or each on a connection of its own
// (connect, request, answer, close). A call that gets anything but a JSON answer ends the run.
class Client {
 public:
  Client(std::uint16_t port, std::string target, std::string token, bool warm_up = true,
         std::string stream_key = {})
      : socket_(io_),
        port_(port),
        target_(std::move(target)),
        token_(std::move(token)),
        stream_key_(std::move(stream_key)) {
    connect(socket_);
    host_ = "127.0.0.1:" + std::to_string(port);
    origin_ = "http://" + host_;
    // Beast reads into what the buffer already holds, 512 bytes at a time when it holds nothing:
    // room for a whole script, as a browser reads.
    buffer_.reserve(1 << 20);
    for (int i = 0; warm_up && i < kWarmup; ++i) call();
    for (int i = 0; warm_up && i < kWarmup / 10; ++i) call_on_new_connection();
  }

  // The host closes a keep-alive connection left idle for 10 s; like a browser, open a new one.
  // Called before each series of timed calls, so no timed call pays for it.
  void reopen_if_closed() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;  // nothing to read: still open
    beast::error_code ignored;
    socket_.close(ignored);
    buffer_.clear();
    connect(socket_);
  }

  void call() { exchange(socket_, buffer_, true); }

  void call_on_new_connection() {
    tcp::socket socket(io_);
    connect(socket);
    beast::flat_buffer buffer;
    exchange(socket, buffer, false);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // GETs `target`; the answer's body size, or an end to the run when it is not a 200.
  std::size_t fetch(const std::string& target, const std::string& accept_encoding) {
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, host_);
    req.set("X-Tarvex-Token", token_);
    if (!accept_encoding.empty()) req.set(http::field::accept_encoding, accept_encoding);
    req.keep_alive(true);
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(socket_, buffer_, parser);
    if (parser.get().result() != http::status::ok) {
      std::fprintf(stderr, "%s: unexpected answer %d\n", target.c_str(), parser.get().result_int());
      std::exit(1);
    }
    return parser.get().body().size();
  }

 private:
  void connect(tcp::socket& socket) {
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    socket.set_option(tcp::no_delay(true));
  }

  void exchange(tcp::socket& socket, beast::flat_buffer& buffer, bool keep_alive) {
    http::request<http::string_body> req(http::verb::post, target_, 11);
    req.set(http::field::host, host_);
    req.set(http::field::origin, origin_);
    req.set(http::field::content_type, "application/json");
    req.set("X-Tarvex-Token", token_);
    if (!stream_key_.empty()) req.set("X-Tarvex-Stream", stream_key_);
    req.keep_alive(keep_alive);
    req.body() = kBody;
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result() != http::status::ok || res.body().size() < 10) {
      std::fprintf(stderr, "%s: unexpected answer %d: %s\n", target_.c_str(), res.result_int(),
                   res.body().c_str());
      std::exit(1);
    }
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::uint16_t port_;
  beast::flat_buffer buffer_;
  std::string target_, token_, host_, origin_, stream_key_;
};

// A page's event stream, open for the whole run: the page names it to every command, so each
// answer looks it up for the id of its last message, as a page's answers do.
class EventStream {
 public:
  EventStream(std::uint16_t port, const std::string& token, const std::string& key) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> req(http::verb::get, "/w/main/events?stream=" + key, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set("X-Tarvex-Token", token);
    http::write(socket_, req);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

void echo_body(fw::Request& req) {
  req.responder.resolve(req.json() ? *req.json() : tarvex::Json(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  auto pages = std::make_shared<tarvex::config::EmbeddedAssetSource>(
      tarvex::config::ui_asset_table(), "default-src 'self'");
  // The entry page names the main script: its module script.
  std::string main_script;
  if (auto entry = pages->load("/index.html"); entry && *entry) {
    const std::string html((*entry)->body->begin(), (*entry)->body->end());
    std::smatch m;
    if (std::regex_search(html, m,
                          std::regex(R"re(<script type="module"[^>]*src="(\./|/)?([^"]+)")re")))
      main_script = m[2];
  }
  if (main_script.empty()) {
    std::fprintf(stderr, "bench: the entry page names no script\n");
    return 1;
  }

  fw::Context context;
  context.product_name = "bench";
  context.identifier = "tarvex.bench";
  fw::WindowConfig main_window;
  main_window.spec.label = "main";
  context.windows = {main_window};
  context.assets = pages;

  fw::AppBuilder builder;
  builder.invoke_handler(
      [](fw::Request&& req) {
        if (req.name == kMainCommand) return echo_body(req), true;
        if (req.name != kTaskCommand) return false;
        req.app->runtime().spawn([req = std::move(req)]() mutable { echo_body(req); });
        return true;
      },
      [](std::string_view name) { return name == kTaskCommand; });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "bench: %s\n", app.error().c_str());
    return 1;
  }
  app->start_in_background();
  auto handle = app->handle();
  for (int i = 0; i < 500 && !handle.window("main"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto host = fw::LoopbackHost::start(handle);
  if (!host) {
    std::fprintf(stderr, "bench: %s\n", host.error().c_str());
    return 1;
  }

  const int paced_calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const int back_to_back_calls = paced_calls * 5;

  EchoServer echo;
  EchoServer echo_hop(/*hop=*/true);
  const std::string token = (*host)->token();
  Client bare(echo.port(), "/echo", token);
  Client hop(echo_hop.port(), "/echo", token);
  const std::string stream_key = "bench-page";
  EventStream stream((*host)->port(), token, stream_key);
  Client task((*host)->port(), std::string("/w/main/ipc/") + kTaskCommand, token, true, stream_key);
  Client on_main((*host)->port(), std::string("/w/main/ipc/") + kMainCommand, token, true,
                 stream_key);
  // In the order of the paths below.
  const char* const kServers[] = {"bare echo", "echo + hand-off and back", "task command",
                                  "main-loop command"};
  Client* const clients[] = {&bare, &hop, &task, &on_main};
  std::vector<std::function<void()>> paths;
  for (Client* c : clients) paths.push_back([c] { c->call(); });
  for (Client* c : clients) paths.push_back([c] { c->call_on_new_connection(); });

  bench::RunTable table;
  Client files((*host)->port(), "", token, /*warm_up=*/false);
  const std::string script_target = "/t/" + token + "/w/main/" + main_script;
  auto first = bench::Clock::now();
  const std::size_t compressed = files.fetch(script_target, "gzip, deflate, br, zstd");
  const double first_us = bench::elapsed_us(first);
  const std::size_t plain = files.fetch(script_target, "");
  for (int run = 0; run < runs; ++run) {
    const int fetches = std::max(50, paced_calls / 10);
    files.reopen_if_closed();
    auto br = bench::time_calls(fetches, pause, [&] { files.fetch(script_target, "br"); });
    table.add("main script served, Brotli accepted, p50, paced", bench::quantile(br, 0.5),
              kGoalMainScriptUs);
    auto identity = bench::time_calls(fetches, pause, [&] { files.fetch(script_target, ""); });
    table.add("main script served, uncompressed, p50, paced", bench::quantile(identity, 0.5));

    for (Client* c : clients) c->reopen_if_closed();
    auto paced = bench::time_in_turn(paced_calls, pause, paths);
    for (int fresh = 0; fresh < 2; ++fresh) {
      const std::string how = fresh ? ", new connection each, paced" : ", keep-alive, paced";
      std::vector<double>* us = &paced[fresh * 4];
      double p50[4];
      for (int i = 0; i < 4; ++i) {
        p50[i] = bench::quantile(us[i], 0.5);
        table.add(std::string(kServers[i]) + " p50" + how, p50[i]);
      }
      const double bare_p99 = bench::quantile(us[0], 0.99);
      table.add("bare echo p99" + how, bare_p99);
      table.add("task command p99" + how, bench::quantile(us[2], 0.99));
      table.add("main-loop command p99" + how, bench::quantile(us[3], 0.99));
      table.add("ratio task command / bare echo, p99" + how,
                bench::quantile(us[2], 0.99) / bare_p99, kGoalTailRatio);
      table.add("ratio main-loop command / bare echo, p99" + how,
                bench::quantile(us[3], 0.99) / bare_p99, kGoalTailRatio);
      table.add("ratio task command / bare echo, p50" + how, p50[2] / p50[0], kGoalRatio);
      table.add("ratio main-loop command / bare echo, p50" + how, p50[3] / p50[0]);
      table.add("ratio echo + hand-off / bare echo, p50" + how, p50[1] / p50[0]);
    }

    // Keep-alive throughput: each server's calls back to back on its connection, one server
    // after the other, so its threads never sleep long.
    double per_s[4];
    for (int i = 0; i < 4; ++i) {
      clients[i]->reopen_if_closed();
      const auto t0 = bench::Clock::now();
      auto us = bench::time_calls(back_to_back_calls, {}, [c = clients[i]] { c->call(); });
      per_s[i] = back_to_back_calls / (bench::elapsed_us(t0) / 1e6);
      table.add(std::string(kServers[i]) + " p50, keep-alive, back to back",
                bench::quantile(us, 0.5));
    }
    for (int i = 0; i < 4; ++i)
      table.add(std::string(kServers[i]) + " calls/s, keep-alive, back to back", per_s[i]);
    table.add("ratio task command / bare echo, calls/s", per_s[2] / per_s[0]);
    table.add("ratio main-loop command / bare echo, calls/s", per_s[3] / per_s[0]);
  }
  std::printf(
      "loopback: body %zu bytes; %d paced calls per path and run (%lld us pause before each, "
      "paths in turn), %d back to back on each keep-alive connection; load %s\n",
      kBody.size(), paced_calls, static_cast<long long>(pause.count()), back_to_back_calls,
      bench::machine_load().c_str());
  std::printf(
      "main script %s: %zu bytes as Brotli, %zu uncompressed; first request (decodes it) "
      "%.1f us\n",
      main_script.c_str(), compressed, plain, first_us);
  table.print("us, calls/s, ratios");
  (*host)->stop();
  app->stop();
  return 0;
}
