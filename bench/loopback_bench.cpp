// Measures a command's round trip through the loopback host against a bare loopback HTTP echo
// server, with the same keep-alive client, and prints p50, p99, calls/s and the ratios.
#include <algorithm>
#include <utility>  // Boost 1.74's asio needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/loopback_host.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fw = tarvex::framework;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmup = 2000;
constexpr int kCalls = 20000;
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
  double p50_us = 0, p99_us = 0, calls_per_s = 0;
};

Figures measure(const char* name, std::uint16_t port, const std::string& target,
                const std::string& token) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  socket.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string origin = "http://" + host;

  auto call = [&] {
    http::request<http::string_body> req(http::verb::post, target, 11);
    req.set(http::field::host, host);
    req.set(http::field::origin, origin);
    req.set(http::field::content_type, "application/json");
    req.set("X-Tarvex-Token", token);
    req.keep_alive(true);
    req.body() = kBody;
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    if (res.result() != http::status::ok || res.body().size() < 10) {
      std::fprintf(stderr, "%s: unexpected answer %d: %s\n", name, res.result_int(),
                   res.body().c_str());
      std::exit(1);
    }
  };
  for (int i = 0; i < kWarmup; ++i) call();
  std::vector<double> us;
  us.reserve(kCalls);
  auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto t0 = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  double total_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(us.begin(), us.end());
  Figures f{us[us.size() / 2], us[us.size() * 99 / 100], kCalls / total_s};
  std::printf("%-18s p50 %7.1f us   p99 %7.1f us   %8.0f calls/s\n", name, f.p50_us, f.p99_us,
              f.calls_per_s);
  return f;
}

}  // namespace

int main() {
  // The pages are not needed: only the command route is measured.
  auto empty = std::filesystem::temp_directory_path() / "tarvex_bench_pages";
  std::filesystem::create_directories(empty);

  fw::Context context;
  context.product_name = "bench";
  context.identifier = "tarvex.bench";
  fw::WindowConfig main_window;
  main_window.spec.label = "main";
  context.windows = {main_window};
  context.assets = fw::directory_assets(empty);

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

  EchoServer echo;
  EchoServer echo_hop(/*hop=*/true);
  std::printf("%d calls each, one keep-alive connection, body %zu bytes\n", kCalls, kBody.size());
  Figures bare = measure("bare echo", echo.port(), "/echo", (*host)->token());
  Figures hop = measure("echo + main hop", echo_hop.port(), "/echo", (*host)->token());
  Figures loop = measure("loopback invoke", (*host)->port(), "/w/main/ipc/echo", (*host)->token());
  std::printf("ratio loopback/bare: p50 %.2fx, p99 %.2fx, throughput %.2fx (goal: at most 2x)\n",
              loop.p50_us / bare.p50_us, loop.p99_us / bare.p99_us,
              bare.calls_per_s / loop.calls_per_s);
  std::printf(
      "ratio loopback/echo+hop: p50 %.2fx, throughput %.2fx (what the host adds beyond the "
      "handoffs)\n",
      loop.p50_us / hop.p50_us, hop.calls_per_s / loop.calls_per_s);
  (*host)->stop();
  app->stop();
  return 0;
}
