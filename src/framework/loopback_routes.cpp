// The loopback host's routes: windows' pages, commands, emits, event streams, schemes, extras.
#include "framework/loopback_routes.hpp"

#include <algorithm>
#include <atomic>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/events.hpp"

namespace tarvex::framework {
namespace {

using base::iequals;
using base::percent_decode;
using base::trim;

// Sorts a request by method and target into a RouteTarget, then builds the answers of the routes
// that need no connection. Control starts in route_of, which gives either a finished error answer
// or a kind with the pieces a later call needs, such as the asset name for asset_answer or the
// scheme's path and query for scheme_answer. Bad input comes back as an answer with a status and a
// plain text. StreamPage alone keeps state here: a counter and a lock that number the chunks of
// one event stream.
constexpr std::string_view kEvalEvent = "tarvex://eval";

RouteTarget answer_with(int status, std::string text) {
  RouteTarget t;
  t.answer = text_answer(status, std::move(text));
  return t;
}

// `rest` is what follows "/w/": "main/ipc/echo" gives the label "main" and the sub-path
// "ipc/echo". The window is looked up before the method is checked, so an unknown window gets 404
// whatever the method.
RouteTarget window_route(const AppHandle& app, std::string_view rest, bool is_get, bool is_post) {
  // The slash is sought in the still encoded text, so a %2F inside a label does not end it.
  auto slash = rest.find('/');
  if (slash == std::string_view::npos)
    return answer_with(404, "Not found: a window page lives under /w/<label>/");
  auto label = percent_decode(rest.substr(0, slash));
  if (!label || label->empty()) return answer_with(400, "Bad window label in path");
  if (!app.window(*label)) return answer_with(404, "No window with label \"" + *label + "\"");
  RouteTarget t;
  t.label = *label;
  auto sub = rest.substr(slash + 1);
  // All that follows "ipc/" is the command, further slashes included. A bare "ipc" does not match
  // and falls through to the assets.
  if (sub.starts_with("ipc/")) {
    if (!is_post) return answer_with(405, "Method not allowed: use POST");
    auto command = percent_decode(sub.substr(4));
    if (!command || command->empty()) return answer_with(400, "Missing or malformed command name");
    t.kind = RouteTarget::Kind::Ipc;
    t.name = *command;
    return t;
  }
  if (sub == "emit") {
    if (!is_post) return answer_with(405, "Method not allowed: use POST");
    t.kind = RouteTarget::Kind::Emit;
    return t;
  }
  if (sub == "events") {
    if (!is_get) return answer_with(405, "Method not allowed: use GET");
    t.kind = RouteTarget::Kind::Events;
    return t;
  }
  if (!is_get) return answer_with(405, "Method not allowed");
  t.kind = RouteTarget::Kind::Asset;
  // Left encoded because asset_answer decodes it; decoding here as well would turn "%2520" into a
  // space instead of "%20".
  t.name.assign(sub);
  return t;
}

// Headers an answer's maker may not set: the connection frames the answer itself.
bool framing_header(std::string_view name) {
  return iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
         iequals(name, "connection");
}

}  // namespace

RouteTarget route_of(const AppHandle& app, const std::vector<HostRoute>& extras,
                     std::string_view method, std::string_view target) {
  auto qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  std::string_view query =
      qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
  const bool is_get = method == "GET";
  const bool is_post = method == "POST";
  // Extras come before the built-in paths and the first matching prefix wins, so their order in
  // the list matters. An empty prefix is skipped, since it would match every path.
  for (std::size_t i = 0; i < extras.size(); ++i) {
    if (extras[i].prefix.empty() || !path.starts_with(extras[i].prefix)) continue;
    RouteTarget t;
    t.kind = RouteTarget::Kind::Extra;
    // An index, not a copy: the caller must look it up in the same list it passed in.
    t.extra = i;
    t.path.assign(path);
    t.query.assign(query);
    return t;
  }
  if (path.starts_with("/w/")) {
    auto t = window_route(app, path.substr(3), is_get, is_post);
    // The events query carries the page's stream key. For the other window routes the query is
    // dropped.
    if (t.kind == RouteTarget::Kind::Events) t.query.assign(query);
    return t;
  }
  if (path.starts_with("/scheme/")) {
    if (!is_get) return answer_with(405, "Method not allowed");
    auto rest = path.substr(8);
    // Without a slash the whole rest is the scheme name and the path becomes "/". With one, the
    // path keeps its leading slash and its encoding: "tarvex-freeze/s1.bmp" gives "/s1.bmp".
    auto slash = rest.find('/');
    auto scheme = percent_decode(rest.substr(0, slash));
    if (!scheme || scheme->empty()) return answer_with(400, "Missing scheme name");
    RouteTarget t;
    t.kind = RouteTarget::Kind::Scheme;
    t.name = *scheme;
    t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    t.query.assign(query);
    return t;
  }
  return answer_with(404, "Not found: " + std::string(path));
}

Answer asset_answer(const AppHandle& app, std::string_view raw_path,
                    std::string_view accept_encoding) {
  auto path = percent_decode(raw_path);
  if (!path) return text_answer(400, "Bad percent-encoding in path");
  auto assets = app.context().assets;
  if (!assets) return text_answer(404, "Not found: no pages are configured");
  auto loaded = assets->load(*path);
  // Two levels of failure: a load that went wrong is a 500, while a load that worked but found
  // nothing is a 404.
  if (!loaded) return text_answer(500, "Cannot serve asset: " + loaded.error());
  if (!*loaded) return text_answer(404, "Not found: " + *path);
  auto& asset = **loaded;
  Answer a;
  a.content_type = asset.content_type;
  if (!asset.csp.empty()) a.headers.emplace_back("Content-Security-Policy", asset.csp);
  // Set on the uncompressed form too, so a cache keeps the two forms apart.
  a.headers.emplace_back("Vary", "Accept-Encoding");
  // Stored compressed: a client that takes Brotli gets the stored bytes as they are.
  if (!asset.brotli.empty() && base::accepts_encoding(accept_encoding, "br")) {
    a.headers.emplace_back("Content-Encoding", "br");
    a.body.assign(reinterpret_cast<const char*>(asset.brotli.data()), asset.brotli.size());
  } else if (asset.body) {
    // From pointer and size: a copy by iterators of bytes runs ten times slower.
    a.body.assign(reinterpret_cast<const char*>(asset.body->data()), asset.body->size());
  }
  return a;
}

Answer scheme_answer(AppHandle& app, const RouteTarget& target, const RequestHead& head,
                     std::string caller_label) {
  SchemeRequest sreq;
  // Fixed, since route_of turns away other methods for schemes.
  sreq.method = "GET";
  sreq.path = target.path;
  sreq.uri = target.name + "://localhost" + sreq.path;
  if (!target.query.empty()) sreq.uri += "?" + target.query;
  head.each([&](std::string_view name, std::string_view value) {
    sreq.headers.add(std::string(name), std::string(value));
  });
  sreq.window_label = std::move(caller_label);
  auto answer = app.handle_scheme(target.name, sreq);
  Answer a;
  a.status = answer.status;
  a.content_type.clear();  // only what the scheme says
  for (auto& [name, value] : answer.headers) {
    if (framing_header(name)) continue;
    // The type has its own field in Answer; left among the headers it would be there twice. If the
    // scheme repeats it, the last one wins.
    if (iequals(name, "content-type")) {
      a.content_type = value;
      continue;
    }
    a.headers.emplace_back(name, value);
  }
  // A source wins over shared bytes, and then the body is not used. With shared bytes the body
  // becomes `own`, which the session writes ahead of them.
  if (answer.source) {
    a.source = std::move(*answer.source);
  } else if (answer.shared) {
    a.own = std::move(answer.body);
    a.shared = std::move(*answer.shared);
  } else {
    a.body.assign(answer.body.begin(), answer.body.end());
  }
  return a;
}

HostRequest extra_request(const RequestHead& head, const RouteTarget& target, std::string body) {
  HostRequest hreq;
  hreq.method = std::string(head.method());
  // The path still has the route's prefix and its percent-encoding.
  hreq.path = target.path;
  hreq.query = target.query;
  head.each([&](std::string_view name, std::string_view value) {
    hreq.headers.add(std::string(name), std::string(value));
  });
  hreq.body = std::move(body);
  return hreq;
}

Answer extra_answer(HostResponse response) {
  Answer a;
  a.status = response.status;
  a.content_type = std::move(response.content_type);
  for (auto& [name, value] : response.headers) {
    // Besides the framing headers, cookies are dropped, so an extra route cannot set one this way.
    if (framing_header(name) || iequals(name, "set-cookie")) continue;
    a.headers.emplace_back(std::move(name), std::move(value));
  }
  a.body = std::move(response.body);
  return a;
}

// Each check returns before the publish, so a refused emit publishes nothing.
Answer emit_answer(AppHandle& app, const std::string& label, std::string_view body_text) {
  auto parsed = parse_outside_json(body_text);
  if (!parsed) return text_answer(400, "Malformed JSON body: " + parsed.error());
  Json body = std::move(*parsed);
  // The order matters: the value must be known to be an object holding the key before it is
  // indexed by name.
  if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
    return text_answer(400, "Emit needs a JSON object with a string \"event\"");
  EventMessage message;
  message.name = body["event"].get<std::string>();
  if (!valid_event_name(message.name))
    return text_answer(400, "Invalid event name \"" + message.name + "\"");
  message.payload = body.contains("payload") ? body["payload"] : Json(nullptr);
  // A null target counts as none, which leaves message.target empty.
  if (body.contains("target") && !body["target"].is_null()) {
    if (!body["target"].is_string())
      return text_answer(400, "Emit \"target\" must be a window label");
    message.target = body["target"].get<std::string>();
    if (!app.window(message.target))
      return text_answer(400, "No window with label \"" + message.target + "\"");
  }
  // The sender is the label from the path; no field of the body can change it.
  message.source = label;
  if (auto r = app.events().publish(std::move(message)); !r) return text_answer(400, r.error());
  Answer a;
  a.content_type = "application/json";
  a.body = "null";
  return a;
}

Result<Body> command_body(const RequestHead& head, std::string_view text) {
  auto type = head.field("Content-Type").value_or("");
  // Parameters are cut off first: "application/json; charset=utf-8" compares as
  // "application/json". A request with no Content-Type compares as "" and goes on as raw bytes.
  if (iequals(trim(type.substr(0, type.find(';'))), "application/json")) {
    if (trim(text).empty()) return Body(Json::object());
    auto parsed = parse_outside_json(text);
    if (!parsed) return fail("Malformed JSON body: " + parsed.error());
    return Body(std::move(*parsed));
  }
  RawBody raw;
  raw.bytes.assign(text.begin(), text.end());
  head.each([&](std::string_view name, std::string_view value) {
    raw.headers.add(std::string(name), std::string(value));
  });
  return Body(std::move(raw));
}

std::string caller_label(const RequestHead& head, std::string_view origin_ip,
                         std::string_view origin_name) {
  // The header wins over the Referer and is only trimmed, while a label from the Referer is
  // percent-decoded.
  if (auto window = head.field("X-Tarvex-Window")) return std::string(trim(*window));
  auto referer = head.field("Referer").value_or("");
  for (auto origin : {origin_ip, origin_name}) {
    if (referer.size() <= origin.size() || !iequals(referer.substr(0, origin.size()), origin))
      continue;
    auto path = referer.substr(origin.size());
    if (path.starts_with(kTokenPathPrefix)) {
      // Skips the token segment: "/t/tok/w/main/index.html" becomes "/w/main/index.html". With no
      // slash after the token there is no page path left.
      auto end = path.find('/', kTokenPathPrefix.size());
      path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    }
    if (!path.starts_with("/w/")) continue;
    auto rest = path.substr(3);
    if (auto label = percent_decode(rest.substr(0, rest.find('/')))) return *label;
  }
  return {};
}

// No length is given, so the stream lasts until the connection closes. After the blank line,
// "retry" sets the browser's reconnect delay to 1000 ms and the line starting with a colon is a
// comment.
std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Referrer-Policy: same-origin\r\n"
         "Connection: close\r\n"
         "\r\nretry: 1000\n: connected\n\n";
}

bool valid_stream_key(std::string_view key) {
  // The empty key needs its own test, as all_of is true for an empty range.
  if (key.empty() || key.size() > 64) return false;
  return std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The first "stream=" pair wins, and its value is returned neither decoded nor checked;
// valid_stream_key is the separate check.
std::string stream_key_of(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (pair.starts_with("stream=")) return std::string(pair.substr(7));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

void StreamPage::deliver(const EventMessage& event) {
  Json message = {{"event", event.name}, {"payload", event.payload}};
  if (!event.source.empty()) message["windowLabel"] = event.source;
  push(message);
}

void StreamPage::eval(const std::string& script) {
  // Shares push with deliver, so scripts and events are numbered in one sequence.
  push(Json{{"event", kEvalEvent}, {"payload", script}});
}

// The message is written out before the lock, which then only adds the id in front.
void StreamPage::push(const Json& message) {
  const std::string text = dump_page_json(message);
  std::lock_guard lock(mu_);
  // A relaxed load is enough because the counter is written only under this lock.
  const std::uint64_t id = last_id_.load(std::memory_order_relaxed) + 1;
  // substr(1) drops the opening brace so the id can go first: {"event":"tick",...} becomes
  // {"id":1,"event":"tick",...}. This needs an object with at least one member. The callback runs
  // with the lock held, so it must not call deliver or eval on the same page.
  push_("data: {\"id\":" + std::to_string(id) + "," + text.substr(1) + "\n\n");
  // Stored after the push, so last_id() does not report a message before its chunk was handed
  // over.
  last_id_.store(id, std::memory_order_release);
}

}  // namespace tarvex::framework
