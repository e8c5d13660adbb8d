// The loopback host's transport: reading requests, writing answers and event streams.
#include "framework/loopback_session.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "framework/loopback_ipc.hpp"
#include "framework/loopback_routes.hpp"
#include "platform/socket_send.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {
namespace {

using base::iequals;
using base::trim;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kInlineParseBytes = 256u << 10;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kFileChunkBytes = 256u << 10;
// A stream whose reader falls this far behind is cut rather than allowed to hold memory.
constexpr std::size_t kMaxQueuedStreamBytes = 4u << 20;
// After a refused body we read (and drop) a little of what the client still sends, so it sees
// our answer instead of a reset connection; past this much or this long we just close.
constexpr std::size_t kMaxDrainBytes = 1u << 20;
constexpr auto kDrainTimeout = std::chrono::seconds(2);

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}

beast::string_view bsv(std::string_view s) {
  return {s.data(), s.size()};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using StringResponse = http::response<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

// What the access checks and routes read of a parsed request.
class ParsedHead final : public RequestHead {
 public:
  explicit ParsedHead(const http::request<http::string_body>& req) : req_(req) {}
  std::string_view method() const override { return sv(req_.method_string()); }
  std::string_view target() const override { return sv(req_.target()); }
  std::size_t count(std::string_view name) const override { return req_.count(bsv(name)); }
  std::optional<std::string_view> field(std::string_view name) const override {
    auto it = req_.find(bsv(name));
    if (it == req_.end()) return std::nullopt;
    return sv(it->value());
  }
  void each(const std::function<void(std::string_view, std::string_view)>& f) const override {
    for (const auto& field : req_) f(sv(field.name_string()), sv(field.value()));
  }

 private:
  const http::request<http::string_body>& req_;
};

// Past its time the connection is closed, which ends whatever read or write is pending. Setting
// or clearing it only notes a time: one timer per connection wakes when the noted time may have
// passed, so a request costs no timer operations of its own. Its connection's strand alone uses it.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline(Strand strand, std::function<void()> expired)
      : timer_(std::move(strand)), expired_(std::move(expired)) {}

  // `owner` holds this and what `expired` touches while the timer waits.
  void arm(std::chrono::milliseconds after, std::weak_ptr<void> owner) {
    at_ = Clock::now() + after;
    if (!waiting_) wait(std::move(owner));
  }
  void clear() { at_ = Clock::time_point::max(); }
  void cancel() { timer_.cancel(); }

 private:
  void wait(std::weak_ptr<void> owner) {
    waiting_ = true;
    timer_.expires_at(at_);
    timer_.async_wait([this, owner = std::move(owner)](beast::error_code ec) {
      auto held = owner.lock();
      if (!held) return;
      waiting_ = false;
      if (ec || at_ == Clock::time_point::max()) return;
      if (Clock::now() >= at_) return expired_();
      wait(owner);  // moved on meanwhile
    });
  }

  asio::steady_timer timer_;
  std::function<void()> expired_;
  Clock::time_point at_ = Clock::time_point::max();
  bool waiting_ = false;
};

class Session final : public Connection,
                      public IpcReplyTarget,
                      public StreamSink,
                      public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Strand strand, std::shared_ptr<HostState> host)
      : socket_(std::move(socket)),
        strand_(strand),
        deadline_(strand, [this] { close(); }),
        host_(std::move(host)),
        stream_(host_->app, host_->streams, *this, kMaxQueuedStreamBytes) {}

  ~Session() override {
    std::lock_guard lock(host_->connections_mu);
    host_->connections.erase(static_cast<const Connection*>(this));
  }

  void start() override { read_header(); }

  bool trusted() const override { return trusted_.load(std::memory_order_relaxed); }

  void evict() override {
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

  void shut_down() override {
    beast::error_code ignored;
    deadline_.cancel();
    socket_.close(ignored);
    stream_.end();
    self_hold_.reset();
  }

  // On the thread that made the answer (a worker, the main loop), under the host's open lock: the
  // answer goes out from there, so a command costs no hand-off back to an I/O thread. Events sent
  // before it may still wait on their stream's strand: `seq` tells the page which stream message
  // to wait for. Nothing else uses the socket while a command runs (the next read starts once the
  // answer is out) but a close, which the socket lock keeps apart. What the kernel does not take at
  // once, and the read of the next request, are left to the connection's strand, after the answer.
  void answer(bool ok, Json value, std::optional<std::uint64_t> seq) override {
    Answer a = ipc_answer(ok, std::move(value), seq);
    auto res = response_of(a);
    res.body() = std::move(a.body);
    res.prepare_payload();
    const bool keep_alive = res.keep_alive();
    std::ostringstream out;
    out << res;
    auto bytes = std::make_shared<std::string>(std::move(out).str());
    const auto [sent, failed] = send_now(*bytes);
    asio::post(strand_, [self = shared_from_this(), bytes, sent, keep_alive, failed] {
      self->self_hold_.reset();
      if (failed) return self->close();
      if (sent == bytes->size()) return keep_alive ? self->read_header() : self->close();
      asio::async_write(self->socket_, asio::buffer(bytes->data() + sent, bytes->size() - sent),
                        [self, bytes, keep_alive](beast::error_code ec, std::size_t) {
                          if (ec || !keep_alive) return self->close();
                          self->read_header();
                        });
    });
  }

  void answer_written(WrittenJson json, std::optional<std::uint64_t> seq) override {
    asio::post(strand_,
               [self = shared_from_this(), a = ipc_answer(std::move(json), seq)]() mutable {
                 self->self_hold_.reset();
                 if (!self->socket_.is_open()) return;
                 self->send_answer(std::move(a));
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

  void arm_deadline(std::chrono::milliseconds after) { deadline_.arm(after, weak_from_this()); }
  void clear_deadline() { deadline_.clear(); }

  void on_header(beast::error_code ec) {
    clear_deadline();
    if (ec) return on_read_error(ec);
    // Refused before the body is read, so nobody without the token makes us hold a body.
    if (!admitted()) return;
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

  // Host, Origin and token, from the headers alone. False: refused or answered.
  bool admitted() {
    auto verdict = host_->gate.judge(ParsedHead(parser_->get()));
    if (verdict.renewed) host_->token_renewed(static_cast<const Connection*>(this));
    if (verdict.kind == AccessVerdict::Kind::Allow) {
      target_ = std::move(verdict.target);
      return true;
    }
    // A body still on its way is not read: the answer closes the connection, after a little of
    // the body is drained so the client sees it.
    const bool body_pending = !parser_->is_done();
    if (body_pending) verdict.answer.close = true;
    send_answer(std::move(verdict.answer), body_pending);
    return false;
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

  void route_checked() {
    const ParsedHead head(parser_->get());
    auto target = route_of(host_->app, host_->options.routes, head.method(), target_);
    switch (target.kind) {
      case RouteTarget::Kind::Answer:
        return send_answer(std::move(target.answer));
      case RouteTarget::Kind::Extra: {
        HostResponse answer = host_->options.routes[target.extra].handle(
            extra_request(head, target, parser_->get().body()));
        if (!answer.stream) return send_answer(extra_answer(std::move(answer)));
        stream_.open_extra(answer, pusher());
        return watch_stream_close();
      }
      case RouteTarget::Kind::Ipc:
        return off_io_thread([self = shared_from_this(), target = std::move(target)] {
          self->invoke(target.label, target.name);
        });
      case RouteTarget::Kind::Emit:
        return off_io_thread([self = shared_from_this(), label = std::move(target.label)] {
          self->send_answer(emit_answer(self->host_->app, label, self->parser_->get().body()));
        });
      case RouteTarget::Kind::Events:
        stream_.open_page(target.label, target.query, pusher());
        return watch_stream_close();
      case RouteTarget::Kind::Asset:
        return send_answer(
            asset_answer(host_->app, target.name, head.field("Accept-Encoding").value_or("")));
      case RouteTarget::Kind::Scheme:
        return send_answer(
            scheme_answer(host_->app, target, head,
                          caller_label(head, host_->gate.origin_ip(), host_->gate.origin_name())));
    }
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

  // A stream's chunk from any thread, queued on the strand behind what came before it; nothing
  // once the host stopped or the connection went.
  std::function<void(std::string)> pusher() {
    std::weak_ptr<Session> weak = weak_from_this();
    std::shared_ptr<HostState> host = host_;
    return [host, weak](std::string chunk) {
      std::lock_guard lock(host->open_mu);
      if (!host->open) return;
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->strand_, [self, chunk = std::move(chunk)]() mutable {
        self->stream_.push(std::move(chunk));
      });
    };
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
    auto request = ipc_request(host_, ParsedHead(parser_->get()), parser_->get().body(), label,
                               command, std::weak_ptr<IpcReplyTarget>(weak_from_this()));
    if (!request) return send_text(http::status::bad_request, request.error());
    self_hold_ = shared_from_this();
    invoke_ipc(host_->app, std::move(*request));
  }

  // ---- event stream ------------------------------------------------------------------------
  // The page never sends on the stream; a read ends only when it goes away.
  void watch_stream_close() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_stream_close();
                            });
  }

  void write(std::string_view bytes, std::function<void()> then) override {
    asio::async_write(
        socket_, asio::buffer(bytes.data(), bytes.size()),
        [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          then();
        });
  }

  void cut() override { close(); }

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

  // Everything of the answer but its body.
  StringResponse response_of(const Answer& a) {
    auto res = make_response(static_cast<http::status>(a.status));
    if (!a.content_type.empty()) res.set(http::field::content_type, a.content_type);
    for (const auto& [name, value] : a.headers) res.set(name, value);
    if (a.close) res.keep_alive(false);
    return res;
  }

  void send_answer(Answer a, bool drain = false) {
    auto res = response_of(a);
    if (a.source) return send_source(std::move(res), std::move(*a.source));
    if (a.shared) return send_shared(std::move(res), std::move(a.own), std::move(*a.shared));
    res.body() = std::move(a.body);
    send(std::move(res), drain);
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

  // The one write off the strand: a command's answer goes out from the thread that made it, so it
  // costs no hand-off to an I/O thread; the lock keeps it apart from a close.
  platform::SentNow send_now(std::string_view bytes) {
    std::lock_guard lock(socket_mu_);
    if (!socket_.is_open()) return {.sent = 0, .failed = true};
    return platform::send_without_waiting(
        static_cast<platform::NativeSocket>(socket_.native_handle()), bytes);
  }

  void close() {
    {
      std::lock_guard lock(socket_mu_);
      beast::error_code ignored;
      deadline_.cancel();
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    stream_.end();
  }

  tcp::socket socket_;
  std::mutex socket_mu_;  // a command's answer, written off the strand, against a close
  Strand strand_;
  Deadline deadline_;
  std::shared_ptr<HostState> host_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<ChunkFraming> framing_;
  std::string target_;  // the request's target without the token segments
  std::atomic<bool> trusted_{false};
  std::shared_ptr<Session> self_hold_;  // while a command's answer is awaited
  EventStream stream_;
  std::array<char, 4096> scratch_{};
  std::vector<std::uint8_t> file_chunk_;
  std::size_t drained_ = 0;
};

}  // namespace

bool ChunkFraming::feed(std::string_view bytes) {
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

void HostState::token_renewed(const void* except) {
  std::vector<std::shared_ptr<Connection>> open_ones;
  {
    std::lock_guard lock(connections_mu);
    for (auto& [key, entry] : connections) {
      if (key == except) continue;
      if (auto c = entry.connection.lock()) open_ones.push_back(std::move(c));
    }
  }
  for (auto& c : open_ones) c->evict();
  if (options.on_token_renewed) options.on_token_renewed(gate.token());
}

std::shared_ptr<Connection> make_connection(tcp::socket socket, Strand strand,
                                            std::shared_ptr<HostState> host) {
  return std::make_shared<Session>(std::move(socket), strand, std::move(host));
}

}  // namespace tarvex::framework
