// A loopback download server for tests and benchmarks: every body under /stall sends its first
// bytes, then nothing until released; /missing answers 404.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarvex::parakeet_asr::testing {

class StallingServer {
 public:
  StallingServer() {
    server_.Get(R"(/stall(/.*)?)", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        ++requests_;
      }
      cv_.notify_all();
      res.set_content_provider(100, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("0123456789", 10);
                                 std::unique_lock lock(mu_);
                                 cv_.wait(lock, [&] { return released_; });
                                 return false;
                               });
    });
    server_.Get("/missing",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StallingServer() {
    release();
    server_.stop();
    thread_.join();
  }
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits (real time) until a body has begun since the last hold; false past `bound`.
  bool wait_for_request(std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return requests_ > 0; });
  }
  // Lets every body end (cut short after its first bytes).
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Stalls the bodies to come again, and counts their requests afresh.
  void hold() {
    std::lock_guard lock(mu_);
    released_ = false;
    requests_ = 0;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int requests_ = 0;
};

}  // namespace tarvex::parakeet_asr::testing
