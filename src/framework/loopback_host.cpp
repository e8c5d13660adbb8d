// Loopback HTTP host: serves each window's page to a real browser on 127.0.0.1 and carries the
// page's invoke, emit and event stream, behind a per-launch token and Host/Origin checks.
#include "framework/loopback_host.hpp"

#include <sodium.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "framework/page_host.hpp"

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
constexpr std::size_t kMaxConnections = 512;
constexpr std::size_t kHeaderLimit = 64 * 1024;
// A stream whose reader stops reading is cut rather than allowed to hold memory without end.
constexpr std::size_t kMaxQueuedStreamBytes = 32u << 20;
// After a refused body we read (and drop) what the client still sends, so it sees our answer
// instead of a reset connection; past this much we just close.
constexpr std::size_t kMaxDrainBytes = 256u << 20;
constexpr std::string_view kTokenHeader = "X-Tarvex-Token";
constexpr std::string_view kEvalEvent = "tarvex://eval";

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                         : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    auto pair = trim(cookies.substr(0, semi));
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return std::nullopt;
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

class Session;

// Everything sessions need of the host; shared so that a session outliving the host object (a
// handler still queued) never points at freed memory.
struct HostState {
  AppHandle app;
  LoopbackOptions options;
  std::string token;
  std::string cookie_name;
  std::uint16_t port = 0;
  std::string origin_ip;
  std::string origin_name;

  // Closed once at stop: after that no answer or event touches a session again.
  std::mutex gate_mu;
  bool open = true;

  std::mutex sessions_mu;
  std::unordered_map<const void*, std::weak_ptr<Session>> sessions;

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
};

using StringResponse = http::response<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HostState> host)
      : socket_(std::move(socket)), host_(std::move(host)) {}

  ~Session() {
    std::lock_guard lock(host_->sessions_mu);
    host_->sessions.erase(this);
  }

  void start() { read_header(); }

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
  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(host_->options.max_body_bytes);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    set_cookie_.clear();
    // Refused before the body is read, so nobody without the token makes us hold a body.
    if (!authorize()) return;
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
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->on_read_error(ec);
                       self->route();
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
    auto refuse = [&](std::string text) {
      send_text(http::status::forbidden, std::move(text), body_pending, body_pending);
      return false;
    };
    if (!host_->allowed_host(trim(sv(req[http::field::host])))) {
      return refuse("Forbidden: unexpected Host header");
    }
    auto origin_it = req.find(http::field::origin);
    bool has_origin = origin_it != req.end();
    if (has_origin && !host_->allowed_origin(trim(sv(origin_it->value())))) {
      return refuse("Forbidden: foreign Origin");
    }
    // Browsers say where a request comes from; a page of another local origin shares our
    // cookie (cookies ignore the port), so only our own pages and typed addresses pass.
    if (auto it = req.find("Sec-Fetch-Site"); it != req.end()) {
      auto site = trim(sv(it->value()));
      if (!iequals(site, "same-origin") && !iequals(site, "none")) {
        return refuse("Forbidden: cross-site request");
      }
    }
    bool is_get = req.method() == http::verb::get;
    std::string_view target(req.target().data(), req.target().size());
    auto qmark = target.find('?');
    std::string_view query =
        qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);

    // Token: the header (our shim's fetches), the cookie (sub-resources, the event stream), or
    // the query of a GET (the first navigation), which then sets the cookie.
    bool header_token = false;
    bool token_ok = false;
    if (auto it = req.find(beast::string_view(kTokenHeader.data(), kTokenHeader.size()));
        it != req.end()) {
      header_token = token_ok = host_->token_matches(trim(sv(it->value())));
    }
    if (!token_ok) {
      if (auto it = req.find(http::field::cookie); it != req.end()) {
        auto cookie = cookie_value(sv(it->value()), host_->cookie_name);
        token_ok = cookie && host_->token_matches(*cookie);
      }
    }
    if (!token_ok && is_get) {
      if (auto q = query_param(query, "token"); q && host_->token_matches(*q)) {
        token_ok = true;
        set_cookie_ =
            host_->cookie_name + "=" + host_->token + "; HttpOnly; SameSite=Strict; Path=/";
      }
    }
    if (!token_ok) return refuse("Forbidden: missing or wrong token");
    if (!is_get && !has_origin && !header_token) {
      return refuse(
          "Forbidden: a request that changes something needs an Origin or the token header");
    }
    return true;
  }

  void route_checked() {
    auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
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
      return invoke(*label, *command);
    }
    if (sub == "emit") {
      if (!is_post)
        return send_text(http::status::method_not_allowed, "Method not allowed: use POST");
      return emit(*label);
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
    res.body().assign(asset.body.begin(), asset.body.end());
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
    res.body().assign(answer.body.begin(), answer.body.end());
    send(std::move(res));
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
        "Connection: close\r\n";
    if (!set_cookie_.empty()) head += "Set-Cookie: " + set_cookie_ + "\r\n";
    return head + "\r\nretry: 1000\n: connected\n\n";
  }

  void open_extra_stream(HostResponse answer) {
    queue_stream(event_stream_head());
    std::weak_ptr<Session> weak = weak_from_this();
    std::shared_ptr<HostState> host = host_;
    StreamPush push = [host, weak](std::string chunk) {
      std::lock_guard lock(host->gate_mu);
      if (!host->open) return;
      if (auto self = weak.lock()) self->push_stream_data(std::move(chunk));
    };
    extra_stream_closed_ = answer.stream(std::move(push));
    watch_stream_close();
  }

  // The window whose page asked: our shim's header, else the page path in the Referer.
  std::string caller_label() {
    auto& req = parser_->get();
    if (auto it = req.find("X-Tarvex-Window"); it != req.end())
      return std::string(trim(sv(it->value())));
    auto referer = sv(req[http::field::referer]);
    for (const auto& origin : {host_->origin_ip, host_->origin_name}) {
      auto prefix = origin + "/w/";
      if (referer.size() > prefix.size() && iequals(referer.substr(0, prefix.size()), prefix)) {
        auto rest = referer.substr(prefix.size());
        auto label = percent_decode(rest.substr(0, rest.find('/')));
        if (label) return *label;
      }
    }
    return {};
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
        try {
          body = Json::parse(text);
        } catch (const Json::exception& e) {
          return send_text(http::status::bad_request,
                           std::string("Malformed JSON body: ") + e.what());
        }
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
    Json body;
    try {
      body = Json::parse(parser_->get().body());
    } catch (const Json::exception& e) {
      return send_text(http::status::bad_request, std::string("Malformed JSON body: ") + e.what());
    }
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
    res.set("Referrer-Policy", "same-origin");
    if (!set_cookie_.empty()) res.set(http::field::set_cookie, set_cookie_);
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

  void send(StringResponse res, bool drain = false) {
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
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    detach();
  }

  void detach() {
    if (auto id = std::exchange(page_id_, 0)) detach_page(host_->app, id);
    if (auto closed = std::exchange(extra_stream_closed_, nullptr)) closed();
  }

  tcp::socket socket_;
  std::shared_ptr<HostState> host_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string set_cookie_;
  std::shared_ptr<Session> self_hold_;  // while a command's answer is awaited
  std::uint64_t page_id_ = 0;
  std::function<void()> extra_stream_closed_;
  std::deque<std::string> stream_queue_;
  std::size_t queued_bytes_ = 0;
  bool stream_writing_ = false;
  std::array<char, 4096> scratch_{};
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
    if (host_->options.token.empty()) {
      if (sodium_init() < 0) return fail("loopback host: cannot initialise the random source");
      unsigned char bytes[32];
      randombytes_buf(bytes, sizeof bytes);
      char hex[sizeof bytes * 2 + 1];
      sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
      host_->token = hex;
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
    host_->cookie_name = "tarvex_token_" + std::to_string(host_->port);
    host_->origin_ip = "http://127.0.0.1:" + std::to_string(host_->port);
    host_->origin_name = "http://localhost:" + std::to_string(host_->port);

    accept();
    try {
      for (unsigned i = 0; i < kIoThreads; ++i) threads_.emplace_back([this] { io_.run(); });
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
    return host_->origin_ip + "/w/" + encoded + "/index.html?token=" + host_->token;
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
    // No io thread runs now, so sockets can be closed from here.
    beast::error_code ignored;
    acceptor_.close(ignored);
    std::vector<std::weak_ptr<Session>> sessions;
    {
      std::lock_guard lock(host_->sessions_mu);
      for (auto& [key, weak] : host_->sessions) sessions.push_back(weak);
    }
    for (auto& weak : sessions) {
      if (auto s = weak.lock()) s->shut_down();
    }
  }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [this](beast::error_code ec, tcp::socket socket) {
                             if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                               return;
                             if (!ec) {
                               // Answers and stream messages are small single writes; none should
                               // wait for an ACK.
                               beast::error_code ignored;
                               socket.set_option(tcp::no_delay(true), ignored);
                               auto session = std::make_shared<Session>(std::move(socket), host_);
                               bool admitted = false;
                               {
                                 std::lock_guard lock(host_->sessions_mu);
                                 if (host_->sessions.size() < kMaxConnections) {
                                   host_->sessions.emplace(session.get(), session);
                                   admitted = true;
                                 }
                               }
                               if (admitted) session->start();
                             }
                             accept();
                           });
  }

  std::shared_ptr<HostState> host_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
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
