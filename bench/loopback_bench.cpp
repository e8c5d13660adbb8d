// Measures a command's round trip through the loopback host against a bare loopback HTTP echo
// server and an echo that makes its answer on another thread (the same hand-off to a thread as a
// command's), with the same keep-alive client. Paced (a pause before each call, as a page's calls
// come, so every thread sleeps in between) and back to back; p50, p99 and the ratios, min /
// median / max over several runs.
//
// The pages are the program's own embedded ones: the main script's answer is timed (request sent
// to its last byte read) as a browser asks for it (Brotli accepted) and without compression.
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
constexpr double kGoalMainScriptUs = 200;
const std::string kBody = R"({"text":"hello from the bench","n":42,"list":[1,2,3]})";

// The same threading as the host: an io_context on two threads, one strand per connection.
// With `hop`, each answer is made on a thread of its own and handed back, as commands are made on
// the main loop: the cost of those two handoffs, without anything else of the host.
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
                          if (!ec) self->read();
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

struct Figures {
  double p50_us = 0, p99_us = 0;
};

// A keep-alive client of one server; a call that gets anything but a JSON answer ends the run.
class Client {
 public:
  Client(std::uint16_t port, std::string target, std::string token, bool warm_up = true)
      : socket_(io_), port_(port), target_(std::move(target)), token_(std::move(token)) {
    connect();
    host_ = "127.0.0.1:" + std::to_string(port);
    origin_ = "http://" + host_;
    // Beast reads into what the buffer already holds, 512 bytes at a time when it holds nothing:
    // room for a whole script, as a browser reads.
    buffer_.reserve(1 << 20);
    for (int i = 0; warm_up && i < kWarmup; ++i) call();
  }

  // The host closes a keep-alive connection left idle for 10 s; like a browser, open a new one.
  // Called before each series of timed calls, so no timed call pays for it.
  void reopen_if_closed() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;  // nothing to read: still open
    beast::error_code ignored;
    socket_.close(ignored);
    buffer_.clear();
    connect();
  }

  void call() {
    http::request<http::string_body> req(http::verb::post, target_, 11);
    req.set(http::field::host, host_);
    req.set(http::field::origin, origin_);
    req.set(http::field::content_type, "application/json");
    req.set("X-Tarvex-Token", token_);
    req.keep_alive(true);
    req.body() = kBody;
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res);
    if (res.result() != http::status::ok || res.body().size() < 10) {
      std::fprintf(stderr, "%s: unexpected answer %d: %s\n", target_.c_str(), res.result_int(),
                   res.body().c_str());
      std::exit(1);
    }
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

  Figures measure(int calls, std::chrono::microseconds pause) {
    reopen_if_closed();
    std::vector<double> us = bench::time_calls(calls, pause, [this] { call(); });
    return {bench::quantile(us, 0.50), bench::quantile(us, 0.99)};
  }

 private:
  void connect() {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    socket_.set_option(tcp::no_delay(true));
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::uint16_t port_;
  beast::flat_buffer buffer_;
  std::string target_, token_, host_, origin_;
};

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
  builder.invoke_handler([](fw::Request&& req) {
    if (req.name != "echo") return false;
    req.responder.resolve(req.json() ? *req.json() : tarvex::Json(nullptr));
    return true;
  });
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

  const int paced_calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::chrono::microseconds pause(argc > 3 ? std::atoi(argv[3]) : 1000);
  const int back_to_back_calls = paced_calls * 5;

  EchoServer echo;
  EchoServer echo_hop(/*hop=*/true);
  Client bare(echo.port(), "/echo", (*host)->token());
  Client hop(echo_hop.port(), "/echo", (*host)->token());
  Client loop((*host)->port(), "/w/main/ipc/echo", (*host)->token());
  bench::RunTable table;
  Client files((*host)->port(), "", (*host)->token(), /*warm_up=*/false);
  const std::string script_target = "/t/" + (*host)->token() + "/w/main/" + main_script;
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
    for (bool paced : {true, false}) {
      const int calls = paced ? paced_calls : back_to_back_calls;
      const std::chrono::microseconds wait = paced ? pause : std::chrono::microseconds(0);
      const std::string how = paced ? ", paced" : ", back to back";
      const Figures b = bare.measure(calls, wait);
      const Figures h = hop.measure(calls, wait);
      const Figures l = loop.measure(calls, wait);
      table.add("bare echo p50" + how, b.p50_us);
      table.add("echo + hand-off to a thread p50" + how, h.p50_us);
      table.add("loopback invoke p50" + how, l.p50_us);
      table.add("loopback invoke p99" + how, l.p99_us);
      table.add("ratio loopback / echo + hand-off, p50" + how, l.p50_us / h.p50_us,
                paced ? kGoalRatio : 0);
      table.add("ratio loopback / bare echo, p50" + how, l.p50_us / b.p50_us);
    }
  }
  std::printf(
      "loopback: one keep-alive connection per server, body %zu bytes, %d paced calls per "
      "run (%lld us pause before each), %d back to back; load %s\n",
      kBody.size(), paced_calls, static_cast<long long>(pause.count()), back_to_back_calls,
      bench::machine_load().c_str());
  std::printf(
      "main script %s: %zu bytes as Brotli, %zu uncompressed; first request (decodes it) "
      "%.1f us\n",
      main_script.c_str(), compressed, plain, first_us);
  table.print("us, ratios");
  (*host)->stop();
  app->stop();
  return 0;
}
