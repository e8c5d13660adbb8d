// A blocking HTTP/1.1 client for tests of our loopback servers over real sockets.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tarvex::framework::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Reply {
  int status = 0;
  std::string head;                                 // status line and headers, as sent
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

// A blocking HTTP/1.1 client with a safety deadline on every read, so a fault fails the test
// instead of hanging it. The deadline bounds a hang only: an 8 MiB answer made in a sanitized,
// unoptimised build on two busy cores takes seconds before its first byte.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void send(const std::string& raw) { asio::write(socket_, asio::buffer(raw)); }
  // For a peer the server may already have cut off.
  void send_some(const std::string& raw, boost::system::error_code& ec) {
    asio::write(socket_, asio::buffer(raw), ec);
  }

  // Empty when the server closed the connection first.
  std::optional<Reply> reply() {
    if (!read_until("\r\n\r\n")) return std::nullopt;
    std::string head = take(buffered_.find("\r\n\r\n") + 4);
    Reply r;
    r.head = head;
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size() - 2) {
      auto end = head.find("\r\n", pos);
      auto line = head.substr(pos, end - pos);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace(name, value);
      pos = end + 2;
    }
    std::size_t length = std::stoul(r.header("content-length").value_or("0"));
    if (!read_at_least(length)) return std::nullopt;
    r.body = take(length);
    return r;
  }

  // The next "data:" line of an event stream, as text.
  std::optional<std::string> data_line() {
    while (true) {
      if (!read_until("\n\n")) return std::nullopt;
      std::string block = take(buffered_.find("\n\n") + 2);
      auto at = block.find("data: ");
      if (at == std::string::npos) continue;
      return block.substr(at + 6, block.find('\n', at) - at - 6);
    }
  }

  // The next "data:" line of an event stream, parsed.
  std::optional<Json> event() {
    auto line = data_line();
    if (!line) return std::nullopt;
    return Json::parse(*line);
  }

  // True when the server closed the connection (reads end) within the deadline.
  bool closed_by_server() { return !read_at_least(buffered_.size() + 1); }

 private:
  bool read_until(const std::string& delim) {
    while (buffered_.find(delim) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  bool read_at_least(std::size_t n) {
    while (buffered_.size() < n) {
      if (!read_some()) return false;
    }
    return true;
  }
  bool read_some() {
    std::array<char, 8192> chunk;
    boost::system::error_code result;
    std::size_t got = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    io_.restart();
    io_.run_for(kReadDeadline);
    if (!done) {
      ADD_FAILURE() << "no answer from the host in time";
      socket_.close();
      io_.restart();
      io_.run();
      return false;
    }
    buffered_.append(chunk.data(), got);
    return !result;
  }
  std::string take(std::size_t n) {
    std::string out = buffered_.substr(0, n);
    buffered_.erase(0, n);
    return out;
  }

  static constexpr std::chrono::seconds kReadDeadline{120};
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffered_;
};

}  // namespace tarvex::framework::testing
