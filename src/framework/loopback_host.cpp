// Loopback HTTP host: serves each window's page to a real browser on 127.0.0.1 and carries the
// page's invoke, emit and event stream, behind a per-launch token and Host/Origin checks.
#include "framework/loopback_host.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/page_host.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {
namespace {

using base::iequals;
using base::percent_decode;
using base::trim;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr unsigned kIoThreads = 2;
// Bodies above this are turned into values on the parse pool, so a heavy request never holds an
// I/O thread that light ones need.
constexpr unsigned kParseThreads = 2;
constexpr std::size_t kInlineParseBytes = 256u << 10;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFileChunkBytes = 256u << 10;
// A stream whose reader falls this far behind is cut rather than allowed to hold memory.
constexpr std::size_t kMaxQueuedStreamBytes = 4u << 20;
// After a refused body we read (and drop) a little of what the client still sends, so it sees
// our answer instead of a reset connection; past this much or this long we just close.
constexpr std::size_t kMaxDrainBytes = 1u << 20;
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::string_view kTokenHeader = "X-Tarvex-Token";
constexpr std::string_view kEvalEvent = "tarvex://eval";
constexpr std::string_view kTokenPath = "/t/";
constexpr std::string_view kLaunchPath = "/launch/";

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}

bool valid_token_text(std::string_view token) {
  if (token.size() < 16 || token.size() > 256) return false;
  for (char c : token) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_' || c == '.' || c == '~';
    if (!ok) return false;
  }
  return true;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Follows the framing of a chunked body (size lines, data, line ends, trailers) and says when a
// line of it ends in a bare line feed; the data itself may hold any bytes.
class ChunkFraming {
 public:
  std::size_t seen = 0;  // bytes of the read buffer already fed

  bool feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (state_ == State::Data) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - i));
        left_ -= n;
        i += n - 1;
        if (left_ == 0) state_ = State::DataEnd;
        continue;
      }
      if (c == '\n') {
        if (!cr_) return false;
        cr_ = false;
        if (state_ == State::Size) {
          state_ = left_ > 0 ? State::Data : State::Trailer;
          line_empty_ = true;
        } else if (state_ == State::DataEnd) {
          state_ = State::Size;
          in_size_ = true;
        } else {  // a trailer line; the empty one ends the body
          if (line_empty_) state_ = State::Done;
          line_empty_ = true;
        }
        continue;
      }
      cr_ = c == '\r';
      if (cr_) continue;
      line_empty_ = false;
      if (state_ == State::Size && in_size_) {
        int digit = hex_digit(c);
        if (digit < 0) {
          in_size_ = false;  // an extension follows; the parser judges it
        } else if (left_ >> 59) {
          return true;  // too large: the parser refuses it
        } else {
          left_ = left_ * 16 + static_cast<std::uint64_t>(digit);
        }
      }
    }
    return true;
  }

 private:
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  enum class State { Size, Data, DataEnd, Trailer, Done };
  State state_ = State::Size;
  std::uint64_t left_ = 0;
  bool cr_ = false;
  bool in_size_ = true;
  bool line_empty_ = true;
};

class Session;
using Strand = asio::strand<asio::io_context::executor_type>;

struct SessionEntry {
  std::uint64_t seq = 0;  // order of arrival
  std::weak_ptr<Session> session;
};

// Everything sessions need of the host; shared so that a session outliving the host object (a
// handler still queued) never points at freed memory.
struct HostState {
  AppHandle app;
  LoopbackOptions options;
  std::string token;
  std::uint16_t port = 0;
  std::string origin_ip;
  std::string origin_name;

  // Closed once at stop: after that no answer or event touches a session again.
  std::mutex gate_mu;
  bool open = true;

  std::mutex sessions_mu;
  std::unordered_map<const void*, SessionEntry> sessions;
  std::uint64_t next_seq = 0;

  // Stopped and joined by the host's stop, before the last session can let go of this state.
  asio::thread_pool parse_pool{kParseThreads};

  explicit HostState(AppHandle a) : app(std::move(a)) {}

  bool allowed_origin(std::string_view origin) const {
    return iequals(origin, origin_ip) || iequals(origin, origin_name);
  }
  bool allowed_host(std::string_view host) const {
    auto port_text = ":" + std::to_string(port);
    return iequals(host, "127.0.0.1" + port_text) || iequals(host, "localhost" + port_text);
  }
  bool token_matches(std::string_view candidate) const {
    return candidate.size() == token.size() &&
           sodium_memcmp(candidate.data(), token.data(), token.size()) == 0;
  }

  // One-time launch addresses: code -> the route it opens. A code is gone once used.
  std::mutex launch_mu;
  std::vector<std::pair<std::string, std::string>> launches;
  std::optional<std::string> take_launch(std::string_view code) {
    std::lock_guard lock(launch_mu);
    for (auto it = launches.begin(); it != launches.end(); ++it) {
      if (it->first.size() == code.size() &&
          sodium_memcmp(it->first.data(), code.data(), code.size()) == 0) {
        std::string route = std::move(it->second);
        launches.erase(it);
        return route;
      }
    }
    return std::nullopt;
  }
};

std::string random_hex(std::size_t bytes_wanted) {
  std::vector<unsigned char> bytes(bytes_wanted);
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

using StringResponse = http::response<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Strand strand, std::shared_ptr<HostState> host)
      : socket_(std::move(socket)), strand_(strand), deadline_(strand), host_(std::move(host)) {}

  ~Session() {
    std::lock_guard lock(host_->sessions_mu);
    host_->sessions.erase(this);
  }

  void start() { read_header(); }

  // True once a request of this connection carried the token: only such connections are kept
  // when the host is full.
  bool trusted() const { return trusted_.load(std::memory_order_relaxed); }

  // Any thread: makes room for a newer connection.
  void evict() {
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

  // Runs on the stream's strand.
  void push_stream_data(std::string data) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), data = std::move(data)]() mutable {
                 self->queue_stream(std::move(data));
               });
  }

  // Only while no io thread runs (the host is stopping): closes and lets go of everything.
  void shut_down() {
    beast::error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
    detach();
    self_hold_.reset();
  }

  void answer(bool ok, Json value) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), ok, value = std::move(value)]() mutable {
                 self->write_answer(ok, std::move(value));
               });
  }

 private:
  // ---- reading -----------------------------------------------------------------------------
  // The whole header, from the moment we wait for it, must come within the header time-out: that
  // bounds idle keep-alive connections and trickled headers alike.
  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Weighed once the token is known (no limit at all would make Beast refuse every body).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm_deadline(host_->options.header_timeout);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  // Past the deadline the connection is closed, which ends whatever read or write is pending.
  // Setting or clearing a deadline only notes a time: one timer per connection wakes when the
  // noted time may have passed, so a request costs no timer operations of its own.
  void arm_deadline(std::chrono::milliseconds after) {
    deadline_at_ = std::chrono::steady_clock::now() + after;
    if (!deadline_waiting_) wait_for_deadline();
  }
  void clear_deadline() { deadline_at_ = std::chrono::steady_clock::time_point::max(); }

  void wait_for_deadline() {
    deadline_waiting_ = true;
    deadline_.expires_at(deadline_at_);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->deadline_waiting_ = false;
      if (ec || self->deadline_at_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() >= self->deadline_at_) return self->close();
      self->wait_for_deadline();  // moved on meanwhile
    });
  }

  void on_header(beast::error_code ec) {
    clear_deadline();
    if (ec) return on_read_error(ec);
    // Refused before the body is read, so nobody without the token makes us hold a body.
    if (!authorize()) return;
    trusted_.store(true, std::memory_order_relaxed);
    const auto max_body = host_->options.max_body_bytes;
    if (auto length = parser_->content_length(); length && *length > max_body) {
      return on_read_error(http::error::body_limit);
    }
    parser_->body_limit(max_body);
    auto& req = parser_->get();
    if (iequals(trim(sv(req[http::field::expect])), "100-continue")) {
      auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(socket_, asio::buffer(*interim),
                        [self = shared_from_this(), interim](beast::error_code wec, std::size_t) {
                          if (wec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (!parser_->chunked()) {
      // A small request's body came with its header: taken from the buffer at once, it needs no
      // read whose completion, posted, would wake the other I/O thread to run the command.
      beast::error_code ec;
      while (!parser_->is_done() && buffer_.size() > 0) {
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec || used == 0) break;
      }
      if (ec && ec != http::error::need_more) return on_read_error(ec);
      if (parser_->is_done()) return route();
    }
    arm_deadline(host_->options.body_timeout);
    if (parser_->chunked()) {
      framing_.emplace();
      return read_chunked();
    }
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->clear_deadline();
                       if (ec) return self->on_read_error(ec);
                       self->route();
                     });
  }

  // A chunked body is fed to the parser by hand, so its framing can be checked as it comes: the
  // parser would wait for ever for the CR of a line that ended in a bare line feed.
  void read_chunked() {
    if (!framing_->feed(beast::buffers_to_string(buffer_.data()).substr(framing_->seen))) {
      clear_deadline();
      return send_text(http::status::bad_request, "Bad request: bare line feed in a chunked body",
                       true);
    }
    framing_->seen = buffer_.size();
    while (!parser_->is_done()) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      framing_->seen -= used;
      if (ec == http::error::need_more || (!ec && used == 0)) break;
      if (ec) {
        clear_deadline();
        return on_read_error(ec);
      }
    }
    if (parser_->is_done()) {
      clear_deadline();
      framing_.reset();
      return route();
    }
    socket_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) {
                                self->clear_deadline();
                                return self->on_read_error(ec);
                              }
                              self->buffer_.commit(n);
                              self->read_chunked();
                            });
  }

  void on_read_error(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset) {
      return close();
    }
    if (ec == http::error::body_limit) {
      return send_text(
          http::status::payload_too_large,
          "Request body larger than " + std::to_string(host_->options.max_body_bytes) + " bytes",
          /*close_after=*/true, /*drain=*/true);
    }
    if (ec == http::error::header_limit) {
      return send_text(http::status::request_header_fields_too_large, "Request headers too large",
                       true);
    }
    send_text(http::status::bad_request, "Bad request: " + ec.message(), true);
  }

  // ---- routing -----------------------------------------------------------------------------
  void route() {
    try {
      route_checked();
    } catch (const std::exception& e) {
      send_text(http::status::internal_server_error, std::string("Internal error: ") + e.what(),
                true);
    } catch (...) {
      send_text(http::status::internal_server_error, "Internal error", true);
    }
  }

  // Host, Origin and token, from the headers alone. False: refused and answered.
  bool authorize() {
    auto& req = parser_->get();
    bool body_pending = !parser_->is_done();
    auto refuse = [&](http::status status, std::string text) {
      send_text(status, std::move(text), body_pending, body_pending);
      return false;
    };
    // One of each: a second copy would let a check read one value and a later reader another.
    for (auto name :
         {std::string_view("Host"), std::string_view("Origin"), std::string_view("Sec-Fetch-Site"),
          kTokenHeader, std::string_view("Transfer-Encoding")}) {
      if (req.count(beast::string_view(name.data(), name.size())) > 1) {
        return refuse(http::status::bad_request,
                      "Bad request: more than one " + std::string(name) + " header");
      }
    }
    if (auto it = req.find(http::field::transfer_encoding);
        it != req.end() && !iequals(trim(sv(it->value())), "chunked")) {
      return refuse(http::status::bad_request, "Bad request: unsupported Transfer-Encoding");
    }
    if (!host_->allowed_host(trim(sv(req[http::field::host])))) {
      return refuse(http::status::forbidden, "Forbidden: unexpected Host header");
    }
    auto origin_it = req.find(http::field::origin);
    bool has_origin = origin_it != req.end();
    if (has_origin && !host_->allowed_origin(trim(sv(origin_it->value())))) {
      return refuse(http::status::forbidden, "Forbidden: foreign Origin");
    }
    // Browsers say where a request comes from: only our own pages and typed addresses pass.
    if (auto it = req.find("Sec-Fetch-Site"); it != req.end()) {
      auto site = trim(sv(it->value()));
      if (!iequals(site, "same-origin") && !iequals(site, "none")) {
        return refuse(http::status::forbidden, "Forbidden: cross-site request");
      }
    }
    bool is_get = req.method() == http::verb::get;
    std::string_view target(req.target().data(), req.target().size());

    // A launch address stands on a browser's command line, which every user can read: it opens
    // the page once, then is worth nothing.
    if (target.starts_with(kLaunchPath)) {
      if (!is_get) return refuse(http::status::method_not_allowed, "Method not allowed: use GET");
      auto code = target.substr(kLaunchPath.size());
      code = code.substr(0, code.find_first_of("/?#"));
      auto route = host_->take_launch(code);
      if (!route)
        return refuse(http::status::forbidden,
                      "Forbidden: this launch address was used already; open the desktop "
                      "address the program printed");
      auto res = make_response(http::status::see_other);
      res.set(http::field::location, token_path(host_->token) + *route);
      res.set("Referrer-Policy", "no-referrer");
      if (body_pending) res.keep_alive(false);
      send(std::move(res), body_pending);
      return false;
    }

    // Token: the header (our shim's fetches) or the first segments of the path
    // ("/t/<token>/..."), which the pages' relative addresses carry to every sub-resource and the
    // event stream. No cookie: cookies ignore the port, so every local server would get it.
    bool header_token = false;
    bool token_ok = false;
    if (auto it = req.find(beast::string_view(kTokenHeader.data(), kTokenHeader.size()));
        it != req.end()) {
      header_token = token_ok = host_->token_matches(trim(sv(it->value())));
    }
    if (target.starts_with(kTokenPath)) {
      auto rest = target.substr(kTokenPath.size());
      auto end = rest.find_first_of("/?");
      if (!token_ok) token_ok = host_->token_matches(rest.substr(0, end));
      target = end == std::string_view::npos || rest[end] != '/' ? std::string_view("/")
                                                                 : rest.substr(end);
    }
    target_.assign(target);
    if (!token_ok) return refuse(http::status::forbidden, "Forbidden: missing or wrong token");
    if (!is_get && !has_origin && !header_token) {
      return refuse(
          http::status::forbidden,
          "Forbidden: a request that changes something needs an Origin or the token header");
    }
    return true;
  }

  void route_checked() {
    auto& req = parser_->get();
    std::string_view target = target_;
    auto qmark = target.find('?');
    std::string_view path = target.substr(0, qmark);
    std::string_view query =
        qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
    bool is_get = req.method() == http::verb::get;
    bool is_post = req.method() == http::verb::post;

    for (const auto& extra : host_->options.routes) {
      if (!extra.prefix.empty() && path.starts_with(extra.prefix))
        return route_extra(extra, path, query);
    }
    if (path.starts_with("/w/")) return route_window(path.substr(3), is_get, is_post);
    if (path.starts_with("/scheme/")) {
      if (!is_get) return send_text(http::status::method_not_allowed, "Method not allowed");
      return route_scheme(path.substr(8), query);
    }
    send_text(http::status::not_found, "Not found: " + std::string(path));
  }

  void route_window(std::string_view rest, bool is_get, bool is_post) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      return send_text(http::status::not_found, "Not found: a window page lives under /w/<label>/");
    }
    auto label = percent_decode(rest.substr(0, slash));
    if (!label || label->empty())
      return send_text(http::status::bad_request, "Bad window label in path");
    if (!host_->app.window(*label)) {
      return send_text(http::status::not_found, "No window with label \"" + *label + "\"");
    }
    auto sub = rest.substr(slash + 1);
    if (sub.starts_with("ipc/")) {
      if (!is_post)
        return send_text(http::status::method_not_allowed, "Method not allowed: use POST");
      auto command = percent_decode(sub.substr(4));
      if (!command || command->empty()) {
        return send_text(http::status::bad_request, "Missing or malformed command name");
      }
      return off_io_thread([self = shared_from_this(), label = *label, command = *command] {
        self->invoke(label, command);
      });
    }
    if (sub == "emit") {
      if (!is_post)
        return send_text(http::status::method_not_allowed, "Method not allowed: use POST");
      return off_io_thread([self = shared_from_this(), label = *label] { self->emit(label); });
    }
    if (sub == "events") {
      if (!is_get)
        return send_text(http::status::method_not_allowed, "Method not allowed: use GET");
      return open_stream(*label);
    }
    if (!is_get) return send_text(http::status::method_not_allowed, "Method not allowed");
    serve_asset(sub);
  }

  void serve_asset(std::string_view raw_path) {
    auto path = percent_decode(raw_path);
    if (!path) return send_text(http::status::bad_request, "Bad percent-encoding in path");
    auto assets = host_->app.context().assets;
    if (!assets) return send_text(http::status::not_found, "Not found: no pages are configured");
    auto loaded = assets->load(*path);
    if (!loaded)
      return send_text(http::status::internal_server_error,
                       "Cannot serve asset: " + loaded.error());
    if (!*loaded) return send_text(http::status::not_found, "Not found: " + *path);
    auto& asset = **loaded;
    auto res = make_response(http::status::ok);
    res.set(http::field::content_type, asset.content_type);
    if (!asset.csp.empty()) res.set("Content-Security-Policy", asset.csp);
    res.set(http::field::vary, "Accept-Encoding");
    // Stored compressed: a client that takes Brotli gets the stored bytes as they are.
    auto accepted = parser_->get()[http::field::accept_encoding];
    if (!asset.brotli.empty() && base::accepts_encoding(sv(accepted), "br")) {
      res.set(http::field::content_encoding, "br");
      res.body().assign(reinterpret_cast<const char*>(asset.brotli.data()), asset.brotli.size());
    } else if (asset.body) {
      // From pointer and size: a copy by iterators of bytes runs ten times slower.
      res.body().assign(reinterpret_cast<const char*>(asset.body->data()), asset.body->size());
    }
    send(std::move(res));
  }

  void route_scheme(std::string_view rest, std::string_view query) {
    auto slash = rest.find('/');
    auto scheme = percent_decode(rest.substr(0, slash));
    if (!scheme || scheme->empty())
      return send_text(http::status::bad_request, "Missing scheme name");
    SchemeRequest sreq;
    sreq.method = "GET";
    sreq.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    sreq.uri = *scheme + "://localhost" + sreq.path;
    if (!query.empty()) sreq.uri += "?" + std::string(query);
    auto& req = parser_->get();
    for (auto& field : req)
      sreq.headers.add(std::string(field.name_string()), std::string(field.value()));
    sreq.window_label = caller_label();
    auto answer = host_->app.handle_scheme(*scheme, sreq);
    auto res = make_response(static_cast<http::status>(answer.status));
    for (auto& [name, value] : answer.headers) {
      if (iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
          iequals(name, "connection")) {
        continue;
      }
      res.set(name, value);
    }
    if (answer.source) return send_source(std::move(res), std::move(*answer.source));
    if (answer.shared)
      return send_shared(std::move(res), std::move(answer.body), std::move(*answer.shared));
    res.body().assign(answer.body.begin(), answer.body.end());
    send(std::move(res));
  }

  // The head, then the answer's own bytes and the shared ones in one gathered write straight from
  // where they lie; the owner is held until the write ends.
  void send_shared(StringResponse res, std::vector<std::uint8_t> own, SharedBytes shared) {
    auto head = std::make_shared<http::response<http::empty_body>>(std::move(res.base()));
    head->content_length(own.size() + shared.bytes.size());
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    auto body = std::make_shared<std::pair<std::vector<std::uint8_t>, SharedBytes>>(
        std::move(own), std::move(shared));
    http::async_write_header(
        socket_, *serializer,
        [self = shared_from_this(), head, serializer, body](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          const std::array<asio::const_buffer, 2> parts{
              asio::buffer(body->first),
              asio::buffer(body->second.bytes.data(), body->second.bytes.size())};
          asio::async_write(
              self->socket_, parts,
              [self, body, keep_alive = head->keep_alive()](beast::error_code wec, std::size_t) {
                if (wec) return self->close();
                keep_alive ? self->read_header() : self->close();
              });
        });
  }

  // The head, then the body in pieces as the client takes them, so a large file is never held.
  void send_source(StringResponse res, BodySource source) {
    auto head = std::make_shared<http::response<http::empty_body>>(std::move(res.base()));
    head->content_length(source.size);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    auto body = std::make_shared<BodySource>(std::move(source));
    http::async_write_header(
        socket_, *serializer,
        [self = shared_from_this(), head, serializer, body](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          self->send_piece(body, 0, head->keep_alive());
        });
  }

  void send_piece(std::shared_ptr<BodySource> body, std::uint64_t offset, bool keep_alive) {
    if (offset >= body->size) return keep_alive ? read_header() : close();
    file_chunk_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, body->size - offset)));
    auto got = body->read(offset, file_chunk_);
    // The head promised a length: a body that cannot be given whole ends the connection.
    if (!got || *got == 0) return close();
    asio::async_write(
        socket_, asio::buffer(file_chunk_.data(), *got),
        [self = shared_from_this(), body, offset, keep_alive](beast::error_code ec, std::size_t n) {
          if (ec) return self->close();
          self->send_piece(body, offset + n, keep_alive);
        });
  }

  // ---- extra routes ------------------------------------------------------------------------
  void route_extra(const HostRoute& extra, std::string_view path, std::string_view query) {
    auto& req = parser_->get();
    HostRequest hreq;
    hreq.method = std::string(sv(req.method_string()));
    hreq.path = std::string(path);
    hreq.query = std::string(query);
    for (auto& field : req)
      hreq.headers.add(std::string(field.name_string()), std::string(field.value()));
    hreq.body = req.body();
    HostResponse answer = extra.handle(hreq);
    if (answer.stream) return open_extra_stream(std::move(answer));
    auto res = make_response(static_cast<http::status>(answer.status));
    res.set(http::field::content_type, answer.content_type);
    for (auto& [name, value] : answer.headers) {
      if (iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
          iequals(name, "connection") || iequals(name, "set-cookie")) {
        continue;
      }
      res.set(name, value);
    }
    res.body() = std::move(answer.body);
    send(std::move(res));
  }

  // The head of an event stream and its first comment, which tells the page the stream is open.
  std::string event_stream_head() const {
    std::string head =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: same-origin\r\n"
        "Connection: close\r\n";
    return head + "\r\nretry: 1000\n: connected\n\n";
  }

  void open_extra_stream(HostResponse answer) {
    std::weak_ptr<Session> weak = weak_from_this();
    std::shared_ptr<HostState> host = host_;
    StreamPush push = [host, weak](std::string chunk) {
      std::lock_guard lock(host->gate_mu);
      if (!host->open) return;
      if (auto self = weak.lock()) self->push_stream_data(std::move(chunk));
    };
    // Subscribed before the headers go out: a client that saw the stream open misses no event.
    // A push posts to this session's executor, so it still queues behind the headers.
    extra_stream_closed_ = answer.stream(std::move(push));
    queue_stream(event_stream_head());
    watch_stream_close();
  }

  // The window whose page asked: our shim's header, else the page path in the Referer.
  std::string caller_label() {
    auto& req = parser_->get();
    if (auto it = req.find("X-Tarvex-Window"); it != req.end())
      return std::string(trim(sv(it->value())));
    auto referer = sv(req[http::field::referer]);
    for (const auto& origin : {host_->origin_ip, host_->origin_name}) {
      if (referer.size() <= origin.size() || !iequals(referer.substr(0, origin.size()), origin))
        continue;
      auto path = referer.substr(origin.size());
      if (path.starts_with(kTokenPath)) {
        auto end = path.find('/', kTokenPath.size());
        path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
      }
      if (!path.starts_with("/w/")) continue;
      auto rest = path.substr(3);
      auto label = percent_decode(rest.substr(0, rest.find('/')));
      if (label) return *label;
    }
    return {};
  }

  // A heavy body is turned into a value on the parse pool; the connection waits meanwhile, so
  // nothing else touches the session until `work` answers through send().
  void off_io_thread(std::function<void()> work) {
    if (parser_->get().body().size() <= kInlineParseBytes) return work();
    asio::post(host_->parse_pool, [self = shared_from_this(), work = std::move(work)] {
      // The pool's threads are its own, so each is named by the work it takes.
      platform::name_this_thread("loopback-parse");
      try {
        work();
      } catch (const std::exception& e) {
        self->send_text(http::status::internal_server_error,
                        std::string("Internal error: ") + e.what(), true);
      } catch (...) {
        self->send_text(http::status::internal_server_error, "Internal error", true);
      }
    });
  }

  // ---- invoke ------------------------------------------------------------------------------
  void invoke(const std::string& label, const std::string& command) {
    auto& req = parser_->get();
    Body body;
    auto media = trim(
        sv(req[http::field::content_type]).substr(0, sv(req[http::field::content_type]).find(';')));
    if (iequals(media, "application/json")) {
      const auto& text = req.body();
      if (trim(text).empty()) {
        body = Json::object();
      } else {
        auto parsed = parse_outside_json(text);
        if (!parsed)
          return send_text(http::status::bad_request, "Malformed JSON body: " + parsed.error());
        body = std::move(*parsed);
      }
    } else {
      RawBody raw;
      raw.bytes.assign(req.body().begin(), req.body().end());
      for (auto& field : req)
        raw.headers.add(std::string(field.name_string()), std::string(field.value()));
      body = std::move(raw);
    }

    self_hold_ = shared_from_this();
    std::weak_ptr<Session> weak = weak_from_this();
    std::shared_ptr<HostState> host = host_;
    Responder responder([host, weak](bool ok, Json value) {
      std::lock_guard lock(host->gate_mu);
      if (!host->open) return;
      if (auto self = weak.lock()) self->answer(ok, std::move(value));
    });

    Request request;
    request.name = command;
    request.body = std::move(body);
    request.window_label = label;
    request.webview_label = label;
    request.origin = Origin{OriginKind::Local, host_->origin_ip};
    request.app = std::make_shared<AppHandle>(host_->app);
    request.responder = responder;
    try {
      host_->app.invoke(std::move(request));
    } catch (const std::exception& e) {
      responder.reject(std::string("Internal error: ") + e.what());
    } catch (...) {
      responder.reject("Internal error");
    }
  }

  void write_answer(bool ok, Json value) {
    self_hold_.reset();
    if (!socket_.is_open()) return;
    auto res = make_response(ok ? http::status::ok : http::status::bad_request);
    res.set(http::field::content_type, "application/json");
    if (!ok && !value.is_string()) value = dump_json(value);
    res.body() = dump_json(value);
    send(std::move(res));
  }

  // ---- page emit ---------------------------------------------------------------------------
  void emit(const std::string& label) {
    auto parsed = parse_outside_json(parser_->get().body());
    if (!parsed)
      return send_text(http::status::bad_request, "Malformed JSON body: " + parsed.error());
    Json body = std::move(*parsed);
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
      return send_text(http::status::bad_request,
                       "Emit needs a JSON object with a string \"event\"");
    }
    EventMessage message;
    message.name = body["event"].get<std::string>();
    if (!valid_event_name(message.name)) {
      return send_text(http::status::bad_request, "Invalid event name \"" + message.name + "\"");
    }
    message.payload = body.contains("payload") ? body["payload"] : Json(nullptr);
    if (body.contains("target") && !body["target"].is_null()) {
      if (!body["target"].is_string()) {
        return send_text(http::status::bad_request, "Emit \"target\" must be a window label");
      }
      message.target = body["target"].get<std::string>();
      if (!host_->app.window(message.target)) {
        return send_text(http::status::bad_request,
                         "No window with label \"" + message.target + "\"");
      }
    }
    message.source = label;
    if (auto r = host_->app.events().publish(std::move(message)); !r) {
      return send_text(http::status::bad_request, r.error());
    }
    auto res = make_response(http::status::ok);
    res.set(http::field::content_type, "application/json");
    res.body() = "null";
    send(std::move(res));
  }

  // ---- event stream ------------------------------------------------------------------------
  class StreamPage final : public PageConnection {
   public:
    StreamPage(std::shared_ptr<HostState> host, std::weak_ptr<Session> session)
        : host_(std::move(host)), session_(std::move(session)) {}
    void deliver(const EventMessage& event) override {
      Json message = {{"event", event.name}, {"payload", event.payload}, {"id", ++seq_}};
      if (!event.source.empty()) message["windowLabel"] = event.source;
      push(message);
    }
    void eval(const std::string& script) override {
      push(Json{{"event", kEvalEvent}, {"payload", script}, {"id", ++seq_}});
    }

   private:
    void push(const Json& message) {
      std::string data = "data: " + dump_json(message) + "\n\n";
      std::lock_guard lock(host_->gate_mu);
      if (!host_->open) return;
      if (auto session = session_.lock()) session->push_stream_data(std::move(data));
    }
    std::shared_ptr<HostState> host_;
    std::weak_ptr<Session> session_;
    std::atomic<std::uint64_t> seq_{0};
  };

  void open_stream(const std::string& label) {
    // Attached before the headers go out: a page that saw the stream open misses no event.
    page_id_ =
        attach_page(host_->app, label, std::make_shared<StreamPage>(host_, weak_from_this()));
    queue_stream(event_stream_head());
    watch_stream_close();
  }

  // The page never sends on the stream; a read ends only when it goes away.
  void watch_stream_close() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_stream_close();
                            });
  }

  void queue_stream(std::string data) {
    if (!socket_.is_open()) return;
    queued_bytes_ += data.size();
    if (queued_bytes_ > kMaxQueuedStreamBytes) return close();
    stream_queue_.push_back(std::move(data));
    if (!stream_writing_) write_stream();
  }

  void write_stream() {
    if (stream_queue_.empty()) {
      stream_writing_ = false;
      return;
    }
    stream_writing_ = true;
    asio::async_write(socket_, asio::buffer(stream_queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->queued_bytes_ -= self->stream_queue_.front().size();
                        self->stream_queue_.pop_front();
                        self->write_stream();
                      });
  }

  // ---- writing -----------------------------------------------------------------------------
  StringResponse make_response(http::status status) {
    StringResponse res(status, 11);
    res.set(http::field::server, "tarvex");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    // The page addresses carry the token: same-origin keeps it off every other origin.
    res.set("Referrer-Policy", "same-origin");
    if (parser_) res.keep_alive(parser_->get().keep_alive());
    return res;
  }

  void send_text(http::status status, std::string text, bool close_after = false,
                 bool drain = false) {
    auto res = make_response(status);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    if (close_after) res.keep_alive(false);
    send(std::move(res), drain);
  }

  // Any thread: what the parse pool answers goes out on the connection's strand.
  void send(StringResponse res, bool drain = false) {
    if (!strand_.running_in_this_thread()) {
      return asio::post(strand_, [self = shared_from_this(), res = std::move(res),
                                  drain]() mutable { self->send(std::move(res), drain); });
    }
    res.prepare_payload();
    auto shared = std::make_shared<StringResponse>(std::move(res));
    http::async_write(
        socket_, *shared,
        [self = shared_from_this(), shared, drain](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          if (drain) return self->drain();
          if (!shared->keep_alive()) return self->close();
          self->read_header();
        });
  }

  void drain() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (drained_ == 0) arm_deadline(kDrainTimeout);
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    detach();
  }

  void detach() {
    if (auto id = std::exchange(page_id_, 0)) detach_page(host_->app, id);
    if (auto closed = std::exchange(extra_stream_closed_, nullptr)) closed();
  }

  tcp::socket socket_;
  Strand strand_;
  asio::steady_timer deadline_;
  std::shared_ptr<HostState> host_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<ChunkFraming> framing_;
  std::chrono::steady_clock::time_point deadline_at_ = std::chrono::steady_clock::time_point::max();
  bool deadline_waiting_ = false;
  std::string target_;  // the request's target without the token segments
  std::atomic<bool> trusted_{false};
  std::shared_ptr<Session> self_hold_;  // while a command's answer is awaited
  std::uint64_t page_id_ = 0;
  std::function<void()> extra_stream_closed_;
  std::deque<std::string> stream_queue_;
  std::size_t queued_bytes_ = 0;
  bool stream_writing_ = false;
  std::array<char, 4096> scratch_{};
  std::vector<std::uint8_t> file_chunk_;
  std::size_t drained_ = 0;
};

class HostImpl final : public LoopbackHost {
 public:
  HostImpl(AppHandle app, LoopbackOptions options)
      : host_(std::make_shared<HostState>(std::move(app))), acceptor_(io_) {
    host_->options = std::move(options);
  }
  ~HostImpl() override { stop(); }

  Result<> open() {
    if (sodium_init() < 0) return fail("loopback host: cannot initialise the random source");
    if (host_->options.token.empty()) {
      host_->token = random_hex(32);
    } else if (!valid_token_text(host_->options.token)) {
      return fail("loopback host: the token must be 16 to 256 characters of A-Z a-z 0-9 - _ . ~");
    } else {
      host_->token = host_->options.token;
    }
    if (host_->options.max_body_bytes == 0)
      return fail("loopback host: max_body_bytes must be above 0");

    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), host_->options.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return fail("loopback host: cannot listen on 127.0.0.1:" +
                  std::to_string(host_->options.port) + ": " + ec.message());
    }
    host_->port = acceptor_.local_endpoint(ec).port();
    if (ec) return fail("loopback host: " + ec.message());
    host_->origin_ip = "http://127.0.0.1:" + std::to_string(host_->port);
    host_->origin_name = "http://localhost:" + std::to_string(host_->port);

    accept();
    try {
      for (unsigned i = 0; i < kIoThreads; ++i)
        threads_.emplace_back([this] {
          platform::name_this_thread("loopback-io");
          io_.run();
        });
    } catch (const std::exception& e) {
      stop();
      return fail(std::string("loopback host: cannot start threads: ") + e.what());
    }
    return {};
  }

  std::uint16_t port() const override { return host_->port; }
  const std::string& token() const override { return host_->token; }
  std::string window_url(const std::string& label) const override {
    std::string encoded;
    for (unsigned char c : label) {
      bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-' || c == '_' || c == '.' || c == '~';
      if (plain) {
        encoded.push_back(static_cast<char>(c));
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    return host_->origin_ip + token_path(host_->token) + "/w/" + encoded + "/index.html";
  }

  std::string launch_url(const std::string& route) override {
    std::string code = random_hex(32);
    {
      std::lock_guard lock(host_->launch_mu);
      host_->launches.emplace_back(code, route);
    }
    return host_->origin_ip + std::string(kLaunchPath) + code;
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    {
      std::lock_guard lock(host_->gate_mu);
      host_->open = false;
    }
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    host_->parse_pool.stop();
    host_->parse_pool.join();
    // No io thread runs now, so sockets can be closed from here.
    beast::error_code ignored;
    acceptor_.close(ignored);
    std::vector<std::weak_ptr<Session>> sessions;
    {
      std::lock_guard lock(host_->sessions_mu);
      for (auto& [key, entry] : host_->sessions) sessions.push_back(entry.session);
    }
    for (auto& weak : sessions) {
      if (auto s = weak.lock()) s->shut_down();
    }
  }

 private:
  void accept() {
    auto strand = asio::make_strand(io_);
    acceptor_.async_accept(strand, [this, strand](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than spin.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](beast::error_code wec) {
          if (!wec) accept();
        });
        return;
      }
      // Answers and stream messages are small single writes; none should wait for an ACK.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      admit(std::make_shared<Session>(std::move(socket), strand, host_));
      accept();
    });
  }

  // When full, the oldest connection that never showed the token makes room: anyone can open
  // connections, but only our own pages' ones are kept, so the pages always get in.
  void admit(std::shared_ptr<Session> session) {
    std::shared_ptr<Session> evicted;
    {
      std::lock_guard lock(host_->sessions_mu);
      auto& sessions = host_->sessions;
      if (sessions.size() >= host_->options.max_connections) {
        auto oldest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end();) {
          auto s = it->second.session.lock();
          if (!s) {
            it = sessions.erase(it);
            continue;
          }
          if (!s->trusted() && (oldest == sessions.end() || it->second.seq < oldest->second.seq))
            oldest = it;
          ++it;
        }
        if (sessions.size() >= host_->options.max_connections && oldest != sessions.end()) {
          evicted = oldest->second.session.lock();
          sessions.erase(oldest);
        }
      }
      if (sessions.size() >= host_->options.max_connections) return;
      sessions.emplace(session.get(), SessionEntry{host_->next_seq++, session});
    }
    if (evicted) evicted->evict();
    session->start();
  }

  std::shared_ptr<HostState> host_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_{io_};
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<LoopbackHost>> LoopbackHost::start(AppHandle app, LoopbackOptions options) {
  auto host = std::make_unique<HostImpl>(std::move(app), std::move(options));
  if (auto r = host->open(); !r) return fail(r.error());
  return std::unique_ptr<LoopbackHost>(std::move(host));
}

}  // namespace tarvex::framework
