// Where an admitted request of the loopback host goes, and what the routes that answer at once
// answer: a window's page assets, the custom URI schemes, page emits, the extra routes; the body
// of a page's command and the window that sent it; the pages' event stream. Nothing here touches a
// connection: each gives an answer or a value for the connection to act on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/host_routes.hpp"
#include "framework/loopback_exchange.hpp"
#include "framework/page_host.hpp"

namespace tarvex::framework {

struct RouteTarget {
  enum class Kind {
    Answer,  // `answer` is what the request gets (an error, mostly)
    Extra,   // extras[`extra`]
    Ipc,     // the command `name` of window `label`
    Emit,    // a page emit from window `label`
    Events,  // the event stream of window `label`
    Asset,   // the asset `name` (not yet decoded) of window `label`'s pages
    Scheme,  // the custom scheme `name`, its path `path` and query `query`
  };
  Kind kind = Kind::Answer;
  Answer answer;
  std::size_t extra = 0;
  std::string label;
  std::string name;
  std::string path;
  std::string query;
};

// `target` is the request's target after the token segments.
RouteTarget route_of(const AppHandle& app, const std::vector<HostRoute>& extras,
                     std::string_view method, std::string_view target);

// The window's asset; compressed bytes when the client takes Brotli.
Answer asset_answer(const AppHandle& app, std::string_view raw_path,
                    std::string_view accept_encoding);
// A GET of a custom scheme, as the scheme's handler answers it.
Answer scheme_answer(AppHandle& app, const RouteTarget& target, const RequestHead& head,
                     std::string caller_label);
// A page's emit: {"event", "payload"?, "target"?}, published from window `label`.
Answer emit_answer(AppHandle& app, const std::string& label, std::string_view body);

// The request an extra route sees, and its answer when it is not a stream.
HostRequest extra_request(const RequestHead& head, const RouteTarget& target, std::string body);
Answer extra_answer(HostResponse response);

// A command's body: JSON (empty means {}) when the page sent application/json, else the raw bytes
// with every header. Error: "Malformed JSON body: ...".
Result<Body> command_body(const RequestHead& head, std::string_view body);

// The window whose page asked: our shim's header, else the page path in the Referer.
std::string caller_label(const RequestHead& head, std::string_view origin_ip,
                         std::string_view origin_name);

// The head of an event stream and its first comment, which tells the page the stream is open.
std::string event_stream_head();
// The name of the request header by which a page names its own event stream to a command, and of
// the answer's header that gives the "id" of the last message that stream was given before the
// answer was made: a command's answer is written at once by the thread that made it, so it may
// reach the page before the events sent ahead of it, and the page holds it until they came.
inline constexpr std::string_view kStreamKeyHeader = "X-Tarvex-Stream";
inline constexpr std::string_view kEventSeqHeader = "X-Tarvex-Event-Seq";

// What a page may call its stream ("?stream=" of the events address): 1 to 64 of A-Z a-z 0-9 - _.
bool valid_stream_key(std::string_view key);
// The "stream" value of an events address's query, empty when there is none.
std::string stream_key_of(std::string_view query);

// A window's side of its event stream: each event and script as one "data:" chunk through `push`,
// numbered by its "id" in the order the chunks are pushed.
class StreamPage final : public PageConnection {
 public:
  explicit StreamPage(std::function<void(std::string chunk)> push) : push_(std::move(push)) {}
  void deliver(const EventMessage& event) override;
  void eval(const std::string& script) override;
  std::uint64_t last_id() const { return last_id_.load(std::memory_order_acquire); }

 private:
  void push(const Json& message);
  std::function<void(std::string)> push_;
  std::mutex mu_;  // numbers and pushes as one step, so ids go out in order
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace tarvex::framework
