// Fakes of the update tests: a small HTTP/1.1 server on 127.0.0.1 (fixed answers by path,
// answers without a length, paths never answered) and a runtime that records its stops and starts.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/plugins/updater_flow.hpp"

namespace tarvex::testing {

// One thread runs the io context, and every handler runs on it. accept() hands a connection to
// serve(), which records the request, looks up the answer and closes or holds the socket. Tests
// call route(), requests() and wait_for_requests() from other threads; the routes and requests
// they share with the handlers are guarded by mu_.
class LoopbackHttpServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    bool announce_length = true;  // false: no Content-Length, the end is the connection's close
    bool never_answer = false;    // read the request, then hold the connection silently
  };

  // Port 0 lets the system pick a free port, so tests can run side by side; url() reads the chosen
  // one back.
  LoopbackHttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    // Started in the body and not in the initialiser list, because the mutex, routes and request
    // list are declared after thread_ and must exist before a handler can run.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackHttpServer() {
    // The acceptor and held sockets belong to the io thread, so closing them is posted there. The
    // stop is needed because the work guard would keep run() going; the join then ensures no
    // handler touches a destroyed member.
    boost::asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& s : held_) s->close(ec);
      held_.clear();
      io_.stop();
    });
    thread_.join();
  }

  // May be called while the server runs. It replaces an earlier answer for the path and holds from
  // the next lookup on.
  void route(const std::string& path, Response response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // Each request's head (request line and headers), in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits (real time, bounded) until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    // The condition is tested on entry, so requests that came earlier count at once. `count` is
    // the total since the server began, and false means the time ran out.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, Socket socket) {
      // Closing the acceptor in the destructor ends the pending accept with an error, and
      // returning here breaks the chain. Otherwise each accepted connection arms the next accept.
      if (ec) return;
      serve(std::make_shared<Socket>(std::move(socket)));
      accept();
    });
  }

  // Handles one request per connection and reads no request body. The handlers hold the socket and
  // buffer by shared pointer, which keeps them alive after this function returns.
  void serve(std::shared_ptr<Socket> socket) {
    auto buffer = std::make_shared<boost::asio::streambuf>();
    boost::asio::async_read_until(
        *socket, *buffer, "\r\n\r\n",
        [this, socket, buffer](boost::system::error_code ec, std::size_t n) {
          if (ec) return;
          // The read may take in bytes beyond the blank line; `n` counts up to and including it,
          // so just the head is copied.
          std::string head(
              boost::asio::buffers_begin(buffer->data()),
              boost::asio::buffers_begin(buffer->data()) + static_cast<std::ptrdiff_t>(n));
          // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving the target "/a?x=1" and,
          // cut at the question mark, the path "/a".
          std::string target = head.substr(0, head.find("\r\n"));
          auto first = target.find(' ');
          auto second = target.find(' ', first + 1);
          target = target.substr(first + 1, second - first - 1);
          std::string path = target.substr(0, target.find('?'));
          Response response{404, "not found", "text/plain"};
          {
            std::lock_guard lock(mu_);
            // The answer is copied under the lock, so a route() call on another thread cannot
            // change it while it is being sent.
            if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
            requests_.push_back(head);
          }
          arrived_.notify_all();
          if (response.never_answer) {
            // Keeping the pointer keeps the connection open. Without it the socket would close
            // when the handler ends, and the client would see a closed connection instead of
            // silence.
            held_.push_back(socket);
            return;
          }
          // The text must outlive this handler because the write is asynchronous; the completion
          // handler holds it until the last byte is sent.
          auto out = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(response.status) +
                                                   " X\r\n");
          *out += "Content-Type: " + response.content_type + "\r\nConnection: close\r\n";
          // A 204 answer has no body in HTTP, so it gets neither a length nor the body text.
          if (response.announce_length && response.status != 204)
            *out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
          *out += "\r\n";
          if (response.status != 204) *out += response.body;
          boost::asio::async_write(*socket, boost::asio::buffer(*out),
                                   [socket, out](boost::system::error_code, std::size_t) {
                                     boost::system::error_code ignored;
                                     socket->shutdown(Socket::shutdown_both, ignored);
                                     socket->close(ignored);
                                   });
        });
  }

  // Declared first so that it is destroyed last: the acceptor and held sockets use it until they
  // are gone.
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      boost::asio::make_work_guard(io_)};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<Socket>> held_;  // io thread only
};

// What happened, in order, across runtimes and install hooks: "stop agent", "start agent",
// "install <file name>".
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class RecordingRuntime final : public framework::UpdateRuntime {
 public:
  RecordingRuntime(std::string name, std::shared_ptr<Journal> journal, bool running = true)
      : name_(std::move(name)), journal_(std::move(journal)), running_(running) {}
  std::string name() const override { return name_; }
  // Returns whether it was running, which tells the flow if it should start it again after a
  // failure. A refusal comes before the journal entry and leaves the state as it was.
  Result<bool> stop() override {
    std::lock_guard lock(mu_);
    if (fail_stop_) return fail("it refused to stop");
    journal_->add("stop " + name_);
    bool was = running_;
    running_ = false;
    return was;
  }
  Result<> start() override {
    std::lock_guard lock(mu_);
    journal_->add("start " + name_);
    running_ = true;
    ahead_ = false;
    return {};
  }
  bool stopped_ahead() const override {
    std::lock_guard lock(mu_);
    return ahead_;
  }
  // As the pages' step before an update stops it.
  void stop_ahead() {
    // Leaves the journal alone, so a test can tell this stop from one made by the flow. start()
    // clears the mark.
    std::lock_guard lock(mu_);
    running_ = false;
    ahead_ = true;
  }
  bool running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  void fail_stop() {
    std::lock_guard lock(mu_);
    fail_stop_ = true;
  }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
  mutable std::mutex mu_;
  bool running_;
  bool ahead_ = false;
  bool fail_stop_ = false;
};

}  // namespace tarvex::testing
