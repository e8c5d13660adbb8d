// Tests of the loopback host over real sockets: token, Host and Origin checks, pages, commands,
// the event stream, page emits, URI schemes and stopping with work in flight.
#include "framework/loopback_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/outside_json.hpp"
#include "framework/app_core.hpp"
#include "framework/testing/http_client.hpp"
#include "framework/window.hpp"

namespace tarvex::framework {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using testing::Client;
using testing::Reply;

// Drives the host with real HTTP over loopback sockets and checks status, headers and body. The
// fixture builds an application with two windows, three URI schemes and dispatch() as command
// handler, then starts a host on a free port; tests write requests with request(), call() or
// invoke() and read the answers through Client. Handlers run on other threads than the test, so
// what they record is kept under mutexes or in an atomic. Tests that need other options start a
// second host on the same application, and the last two build an application of their own.
struct SchemeSeen {
  std::mutex mu;
  std::vector<SchemeRequest> requests;
};

// Each test gets a fresh fixture, with its own page directory, application, port and token, so
// dispatched_, held_ and renewed_ start empty and a test may compare them with exact counts.
class LoopbackHostTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves the function early; the test body is then skipped but TearDown
  // still runs, possibly with app_ or host_ unset.
  void SetUp() override {
    // A name no other test process shares: under AddressSanitizer every process places the
    // fixture at the same address, and a neighbour's tear-down removed these pages mid-test.
    pages_ = std::filesystem::temp_directory_path() /
             ("tarvex_loopback_test_" + std::to_string(std::random_device{}()) +
              std::to_string(std::random_device{}()));
    std::filesystem::create_directories(pages_ / "assets");
    // The temporary stream is closed at the end of the statement, so the page is completely
    // written before the asset source or the host can read it.
    std::ofstream(pages_ / "index.html") << "<!doctype html><p>page</p>";
    std::ofstream(pages_ / "assets" / "app.js") << "console.log(1)";

    Context context;
    context.product_name = "loopback-test";
    context.identifier = "tarvex.loopback.test";
    // Two windows, so that tests can show that an event, a stream name or a Referer of one is not
    // taken for the other.
    for (const char* label : {"main", "second"}) {
      WindowConfig w;
      w.spec.label = label;
      context.windows.push_back(w);
    }
    context.assets = directory_assets(pages_);

    AppBuilder builder;
    builder.invoke_handler([this](Request&& req) { return dispatch(std::move(req)); });
    // Records the request for the test to look at and answers 201, a status the host would not
    // choose by itself. The Content-Length of 999 is wrong on purpose: the scheme test expects the
    // host to send the true size instead.
    builder.register_uri_scheme("tarvex-test", [this](const SchemeRequest& req) {
      std::lock_guard lock(seen_.mu);
      seen_.requests.push_back(req);
      SchemeResponse res;
      res.status = 201;
      res.headers = {
          {"Content-Type", "text/plain"}, {"X-Scheme", "yes"}, {"Content-Length", "999"}};
      std::string body = "scheme:" + req.path;
      res.body.assign(body.begin(), body.end());
      return res;
    });
    // A body given piece by piece: the path names its size; byte i is 'a' + i % 26.
    builder.register_uri_scheme("tarvex-source", [](const SchemeRequest& req) {
      SchemeResponse res;
      res.headers = {{"Content-Type", "application/octet-stream"}};
      BodySource source;
      // Drops the leading slash, so "/3000000" gives 3000000. The rest must start with digits, as
      // std::stoull throws otherwise.
      source.size = std::stoull(req.path.substr(1));
      // Computes bytes from the offset and keeps no position of its own, so the result does not
      // depend on how the host cuts the pieces: offset 0 gives 'a', offset 25 'z' and offset 26
      // 'a' again.
      source.read = [](std::uint64_t offset, std::span<std::uint8_t> into) -> Result<std::size_t> {
        for (std::size_t i = 0; i < into.size(); ++i)
          into[i] = static_cast<std::uint8_t>('a' + (offset + i) % 26);
        return into.size();
      };
      res.source = std::move(source);
      return res;
    });
    // A body whose bytes the fixture holds: "own:" of the answer's own, then the shared ones.
    builder.register_uri_scheme("tarvex-shared", [this](const SchemeRequest&) {
      SchemeResponse res;
      res.headers = {{"Content-Type", "application/octet-stream"}};
      res.body = {'o', 'w', 'n', ':'};
      // Copies the shared pointer, which raises its use count for as long as the answer lives; the
      // scheme test watches that count to see when the host lets go.
      res.shared = SharedBytes{shared_bytes_, *shared_bytes_};
      return res;
    });
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    app_->start_in_background();

    LoopbackOptions options;
    // Small enough that a test can pass the limit with a body of 1025 bytes. Tests with larger
    // bodies start a host of their own.
    options.max_body_bytes = 1024;
    // Runs on a host thread, hence the lock; the tests read the list through renewed().
    options.on_token_renewed = [this](const std::string& token) {
      std::lock_guard lock(renewed_mu_);
      renewed_.push_back(token);
    };
    auto host = LoopbackHost::start(app_->handle(), options);
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    port_ = host_->port();
  }

  // The host goes first, while the application that its connections call into is still running.
  // The pages are removed last, when nothing serves them any more.
  void TearDown() override {
    if (host_) host_->stop();
    if (app_) app_->stop();
    std::filesystem::remove_all(pages_);
  }

  // The application's command handler: the name picks what the answer looks like. Returning false
  // means the name is unknown, which the page sees as "Command no_such not found". The counter
  // rises before the name is looked at, so a count of 0 proves that a request was refused before
  // it got this far.
  bool dispatch(Request&& req) {
    ++dispatched_;
    if (req.name == "echo") {
      // A body that was not read as JSON is answered with null instead of being dereferenced.
      req.responder.resolve(req.json() ? *req.json() : Json(nullptr));
    } else if (req.name == "fail") {
      req.responder.reject("it failed: \"quoted\"");
    } else if (req.name.starts_with("who:")) {
      // Reports what the host made of the address: the decoded command name, the window and
      // webview labels, and whether the origin counts as local.
      req.responder.resolve(Json{{"name", req.name},
                                 {"window", req.window_label},
                                 {"webview", req.webview_label},
                                 {"local", req.origin.kind == OriginKind::Local}});
    } else if (req.name == "raw") {
      const RawBody* raw = req.raw();
      if (!raw) {
        req.responder.reject("not raw");
      } else {
        req.responder.resolve(Json{{"bytes", std::string(raw->bytes.begin(), raw->bytes.end())},
                                   {"attach", raw->headers.text("x-attach-id").value_or("")}});
      }
    } else if (req.name == "written") {
      // Larger than one piece the host sends, with its keys out of sorted order.
      req.responder.resolve_written(
          WrittenJson::of(R"({"z":")" + std::string(600u << 10, 'x') + R"(","a":[1,"é"]})"));
    } else if (req.name == "big_from_worker") {
      // Made on a thread of its own, as a task's answer is: larger than a socket takes at once.
      const std::size_t size = req.json()->at("size").get<std::size_t>();
      // The thread is detached and outlives this call, so it takes copies of the responder and the
      // size and no reference to req.
      std::thread([responder = req.responder, size] {
        std::string text(size, 'x');
        // Marks one byte in 4099, so that a lost or shifted piece shows up: position 0 holds 'a',
        // 4099 holds 'r' (4099 % 26 is 17) and 8198 holds 'i'. The reading test computes the same
        // letters.
        for (std::size_t i = 0; i < size; i += 4099) text[i] = static_cast<char>('a' + i % 26);
        responder.resolve(text);
      }).detach();
    } else if (req.name == "emit_then_answer") {
      // As a task does: events to its window from a thread of its own, then the answer.
      const int count = req.json()->at("count").get<int>();
      std::thread([responder = req.responder, app = app_->handle(), count]() mutable {
        // Numbers the events from 0, so the last one before the answer carries count - 1, which
        // the stream test looks for. All of them are emitted before resolve().
        for (int i = 0; i < count; ++i) (void)app.emit_to("main", "step", Json{{"n", i}});
        responder.resolve(count);
      }).detach();
    } else if (req.name == "hold") {
      std::lock_guard lock(held_mu_);
      // Keeps the command unanswered. A test waits on held_cv_ until the request has arrived, then
      // closes the client or stops the host, and resolves the responder afterwards.
      held_.push_back(req.responder);
      held_cv_.notify_all();
    } else {
      return false;
    }
    return true;
  }

  std::string host_header() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Asks the host for the token at each call, as tokened() does. After a renewal both give the new
  // token, so a test that needs the old one must save it beforehand.
  std::string token_header() const { return "X-Tarvex-Token: " + host_->token() + "\r\n"; }
  // The token as the pages' addresses carry it.
  std::string tokened(const std::string& path) const { return "/t/" + host_->token() + path; }

  // A second host on the same application, for options the shared one does not have.
  std::unique_ptr<LoopbackHost> start_host(LoopbackOptions options) {
    // A failed start is recorded and returns null, so callers assert the pointer before they use
    // it. The caller owns the host, and the fixture's own host keeps running beside it.
    auto host = LoopbackHost::start(app_->handle(), std::move(options));
    EXPECT_TRUE(host) << host.error();
    return host ? std::move(*host) : nullptr;
  }

  // Writes an HTTP/1.1 request by hand. Each line in headers must bring its own CRLF, because the
  // blank line is added straight after them. A POST with body "[1]" gets "Content-Length: 3", and
  // one with an empty body still gets "Content-Length: 0"; a GET without a body gets no length.
  static std::string request(const std::string& method, const std::string& target,
                             const std::string& host, const std::string& headers,
                             const std::string& body = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers;
    if (!body.empty() || method == "POST")
      r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }

  // Opens a new connection for the one request, so nothing carries over between calls. When no
  // answer comes the failure is recorded and an empty Reply returned, which lets the test run on.
  Reply call(const std::string& method, const std::string& target, const std::string& headers,
             const std::string& body = {}) {
    Client client(port_);
    client.send(request(method, target, host_header(), headers, body));
    auto r = client.reply();
    EXPECT_TRUE(r) << method << " " << target;
    return r.value_or(Reply{});
  }

  // Sends the token as a header, not in the path. Command and label go into the address as they
  // are, so the caller percent-encodes what needs it.
  Reply invoke(const std::string& command, const std::string& body,
               const std::string& content_type = "application/json",
               const std::string& label = "main") {
    return call("POST", "/w/" + label + "/ipc/" + command,
                token_header() + "Content-Type: " + content_type + "\r\n", body);
  }

  std::filesystem::path pages_;
  // Optional because an App comes out of AppBuilder::build(), which first runs in SetUp.
  std::optional<App> app_;
  std::unique_ptr<LoopbackHost> host_;
  std::uint16_t port_ = 0;
  std::atomic<int> dispatched_{0};
  SchemeSeen seen_;
  // 3,000,000 bytes with a period of 251, which does not divide a power of two. A dropped piece of
  // 64 KiB, say, would shift the pattern by 25 and so fail the comparison.
  std::shared_ptr<const std::vector<std::uint8_t>> shared_bytes_ = [] {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(3'000'000);
    for (std::size_t i = 0; i < bytes->size(); ++i)
      (*bytes)[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
  }();
  std::mutex held_mu_;
  std::condition_variable held_cv_;
  std::vector<Responder> held_;
  std::mutex renewed_mu_;
  std::vector<std::string> renewed_;  // guarded by renewed_mu_
  // Returns a copy, so that the caller can look at it without holding the lock while a host thread
  // appends.
  std::vector<std::string> renewed() {
    std::lock_guard lock(renewed_mu_);
    return renewed_;
  }
};

TEST_F(LoopbackHostTest, TheTokenTravelsInThePagesPathAndNeverInACookie) {
  // 32 random bytes written as hex, because the fixture leaves options.token empty.
  ASSERT_EQ(host_->token().size(), 64u);
  EXPECT_EQ(host_->window_url("main"), origin() + "/t/" + host_->token() + "/w/main/index.html");

  // No headers beyond Host: the token in the path is enough for a GET.
  auto page = call("GET", tokened("/w/main/index.html"), "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html><p>page</p>");
  EXPECT_FALSE(page.header("set-cookie"));
  EXPECT_EQ(page.header("cache-control"), "no-store");
  // Same-origin only: following a link to another server sends it no address of ours.
  EXPECT_EQ(page.header("referrer-policy"), "same-origin");

  // The page's relative sub-resources resolve below the same tokened path.
  auto sub = call("GET", tokened("/w/main/assets/app.js"), "");
  EXPECT_EQ(sub.status, 200);
  EXPECT_EQ(sub.body, "console.log(1)");
  EXPECT_FALSE(sub.header("set-cookie"));
}

// A launch address carries no token: its first GET answers a page that moves on to the tokened
// address, then it is worth nothing. The browser opens it from a local file, so the call comes
// cross-site.
TEST_F(LoopbackHostTest, ALaunchAddressOpensThePageOnceAndCarriesNoToken) {
  // Atomic because the callback runs for a request the host handles, not on this thread.
  std::atomic<int> taken{0};
  const std::string launch = host_->launch_url("/w/main/index.html", [&] { ++taken; });
  ASSERT_TRUE(launch.starts_with(origin() + "/launch/")) << launch;
  EXPECT_EQ(launch.find(host_->token()), std::string::npos);
  const std::string path = launch.substr(origin().size());
  // A second code, independent of the first and without a callback, so it leaves `taken` alone.
  const std::string other = host_->launch_url("/w/second/index.html").substr(origin().size());
  auto forwards_to = [](const std::string& target) {
    return "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">";
  };
  struct Case {
    const char* name;
    std::string method, target, headers;
    int status;
    std::string forward;  // "" none
  };
  // The order matters. The first three requests are refused and must not use up the code, or the
  // fourth would not get its page. The made-up code was never handed out, so it does not count as
  // a used one coming back and renews nothing. The query "?x=1" on the last is not taken as part
  // of its code.
  const Case cases[] = {
      {"posted", "POST", path, "Origin: " + origin() + "\r\n", 405, ""},
      {"unknown code", "GET", "/launch/" + std::string(64, '0'), "", 403, ""},
      {"a foreign Origin", "GET", path, "Origin: http://evil.example\r\n", 403, ""},
      {"first use, from a file", "GET", path, "Sec-Fetch-Site: cross-site\r\n", 200,
       forwards_to(tokened("/w/main/index.html"))},
      {"another launch, its own route", "GET", other + "?x=1", "", 200,
       forwards_to(tokened("/w/second/index.html"))},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.forward.empty()) continue;
    EXPECT_NE(r.body.find(c.forward), std::string::npos) << c.name << ": " << r.body;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << c.name;
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << c.name;
    EXPECT_EQ(r.header("content-security-policy"), "default-src 'none'") << c.name;
    // The way on is a refresh inside the page and not an HTTP redirect, so the answer has status
    // 200 and no Location.
    EXPECT_FALSE(r.header("location")) << c.name;
  }
  // Five requests, one run: neither the refused ones nor the other launch called it.
  EXPECT_EQ(taken, 1);
  // Nothing so far was a used code coming back: the token stands.
  EXPECT_TRUE(renewed().empty());
  // The page it leads to, requested from the forwarding page on our own origin.
  EXPECT_EQ(call("GET", tokened("/w/main/index.html"), "Sec-Fetch-Site: same-origin\r\n").status,
            200);
}

// A used code that comes back was read by someone else, who may have got in first: the answer
// is 403, the token is renewed and every open connection closed, so the old token opens nothing.
TEST_F(LoopbackHostTest, ALaunchCodeUsedTwiceRenewsTheTokenAndClosesEveryConnection) {
  const std::string path = host_->launch_url("/w/main/index.html").substr(origin().size());
  ASSERT_EQ(call("GET", path, "").status, 200);
  // Both are saved now because host_->token() and token_header() give the new token after the
  // second use.
  const std::string old_token = host_->token();
  const std::string old_header = token_header();
  // An open event stream that was let in with the old token, there to show that renewal closes
  // connections already admitted and does not merely refuse new ones.
  Client stream(port_);
  stream.send(request("GET", "/w/main/events", host_header(), old_header));
  ASSERT_TRUE(stream.reply());

  auto again = call("GET", path, "");
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body,
            "Forbidden: this launch address was used already; open the desktop address the "
            "program printed");
  EXPECT_TRUE(stream.closed_by_server());
  // Copied after the answer and the close have been seen; the test counts on the callback having
  // run by then.
  const auto renewed_tokens = renewed();
  ASSERT_EQ(renewed_tokens.size(), 1u);
  EXPECT_EQ(renewed_tokens[0], host_->token());
  EXPECT_NE(host_->token(), old_token);
  EXPECT_EQ(host_->token().size(), 64u);
  // The old token must fail in both places it can travel, in the path and in the header.
  EXPECT_EQ(call("GET", "/t/" + old_token + "/w/main/index.html", "").status, 403);
  EXPECT_EQ(
      call("POST", "/w/main/ipc/echo", old_header + "Content-Type: application/json\r\n", "[1]")
          .status,
      403);
  // tokened() now builds the path from the new token, and window_url() must agree with it.
  EXPECT_EQ(call("GET", tokened("/w/main/index.html"), "").status, 200);
  EXPECT_EQ(host_->window_url("main"), origin() + tokened("/w/main/index.html"));
  // It keeps being refused; each return renews again.
  EXPECT_EQ(call("GET", path, "").status, 403);
  // One renewal from the second use and one from the third: a used code is still known as used
  // after the token has changed.
  EXPECT_EQ(renewed().size(), 2u);
}

// Sends the token left out, shortened, lengthened, or in a place that does not count, and then in
// the places that do. A row expects the "missing or wrong token" text unless it names another, so
// the POST that has only a tokened path is told apart from those without any token.
TEST_F(LoopbackHostTest, EveryRouteNeedsTheToken) {
  std::string wrong(64, 'a');
  std::string cookie =
      "Cookie: tarvex_token_" + std::to_string(port_) + "=" + host_->token() + "\r\n";
  std::string own_origin = "Origin: " + origin() + "\r\n";
  struct Case {
    std::string method, target, headers;
    int status;
    std::string text = "Forbidden: missing or wrong token";
  };
  // One character short (63 of 64) and one too many are both refused, so neither a prefix nor an
  // extension of the token passes.
  std::vector<Case> cases = {
      {"GET", "/w/main/index.html", "", 403},
      {"GET", "/t/" + wrong + "/w/main/index.html", "", 403},
      {"GET", "/t/" + host_->token().substr(0, 63) + "/w/main/index.html", "", 403},
      {"GET", "/t/" + host_->token() + "x/w/main/index.html", "", 403},
      // What used to carry it, and what every local server would receive, counts no more.
      {"GET", "/w/main/index.html?token=" + host_->token(), "", 403},
      {"GET", "/w/main/index.html", cookie, 403},
      {"GET", "/w/main/events", "", 403},
      {"GET", "/scheme/tarvex-test/x", "", 403},
      {"POST", "/w/main/ipc/echo", own_origin, 403},
      {"POST", "/w/main/ipc/echo", cookie + own_origin, 403},
      {"POST", "/w/main/ipc/echo", "X-Tarvex-Token: " + host_->token().substr(0, 63) + "\r\n", 403},
      // A tokened path alone does not make a POST: it also needs an Origin or the token header.
      {"POST", tokened("/w/main/ipc/echo"), "", 403,
       "Forbidden: a request that changes something needs an Origin or the token header"},
      {"POST", tokened("/w/main/ipc/echo"), own_origin, 200},
      {"POST", "/w/main/ipc/echo", token_header(), 200},
      {"GET", tokened("/w/main/index.html"), "", 200},
      {"GET", "/w/main/index.html", token_header(), 200},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, c.headers + "Content-Type: application/json\r\n",
                  c.method == "POST" ? "{}" : "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(r.body, c.text);
    }
  }
  // Just the two POSTs with status 200 reached the command handler. The accepted GETs are page
  // requests and do not go through it.
  EXPECT_EQ(dispatched_.load(), 2);
}

// Each request carries the right token, so only Host, Origin or Sec-Fetch-Site can decide. An
// empty text in a row means that the request must be accepted.
TEST_F(LoopbackHostTest, HostOriginAndFetchSiteAreChecked) {
  std::string port = std::to_string(port_);
  struct Case {
    std::string host, extra, text;
  };
  std::vector<Case> cases = {
      {"evil.example:" + port, "", "Forbidden: unexpected Host header"},
      {"127.0.0.1", "", "Forbidden: unexpected Host header"},
      {"127.0.0.1:1" + port, "", "Forbidden: unexpected Host header"},
      {"127.0.0.1:" + port, "Origin: http://evil.example\r\n", "Forbidden: foreign Origin"},
      {"127.0.0.1:" + port, "Origin: null\r\n", "Forbidden: foreign Origin"},
      {"127.0.0.1:" + port, "Origin: https://127.0.0.1:" + port + "\r\n",
       "Forbidden: foreign Origin"},
      {"127.0.0.1:" + port, "Sec-Fetch-Site: same-site\r\n", "Forbidden: cross-site request"},
      {"127.0.0.1:" + port, "Sec-Fetch-Site: cross-site\r\n", "Forbidden: cross-site request"},
      {"localhost:" + port, "Origin: http://localhost:" + port + "\r\n", ""},
      {"LOCALHOST:" + port, "Sec-Fetch-Site: same-origin\r\n", ""},
      {"127.0.0.1:" + port, "Sec-Fetch-Site: none\r\n", ""},
  };
  for (const auto& c : cases) {
    // Not through call(), which would fill in the right Host header itself.
    Client client(port_);
    client.send(request("POST", "/w/main/ipc/echo", c.host,
                        token_header() + c.extra + "Content-Type: application/json\r\n", "[1]"));
    auto r = client.reply();
    ASSERT_TRUE(r);
    if (c.text.empty()) {
      EXPECT_EQ(r->status, 200) << c.host << " " << c.extra;
      EXPECT_EQ(r->body, "[1]");
    } else {
      EXPECT_EQ(r->status, 403) << c.host << " " << c.extra;
      EXPECT_EQ(r->body, c.text);
    }
  }
}

TEST_F(LoopbackHostTest, PagesAreServedPerKnownWindow) {
  // An address that ends at the window's directory gives its index.html.
  EXPECT_EQ(call("GET", "/w/second/", token_header()).body, "<!doctype html><p>page</p>");
  auto missing = call("GET", "/w/main/nope.js", token_header());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found: nope.js");
  auto unknown = call("GET", "/w/ghost/index.html", token_header());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "No window with label \"ghost\"");
  EXPECT_EQ(call("GET", "/", token_header()).status, 404);
  // A broken percent escape is a malformed request (400), while the path below it that climbs out
  // of the pages is simply not found (404).
  EXPECT_EQ(call("GET", "/w/main/%zz", token_header()).status, 400);
  EXPECT_EQ(call("GET", "/w/main/../../etc/passwd", token_header()).status, 404);
  // The token and our own Origin are both there, so the method alone is the reason for the
  // refusal.
  EXPECT_EQ(
      call("DELETE", "/w/main/index.html", token_header() + "Origin: " + origin() + "\r\n").status,
      405);
}

TEST_F(LoopbackHostTest, CommandsAnswerWithJsonOrTheRejectionText) {
  auto ok = invoke("echo", R"({"a":[1,2],"s":"é"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), "application/json");
  EXPECT_EQ(Json::parse(ok.body), Json::parse(R"({"a":[1,2],"s":"é"})"));

  // An empty body with a JSON content type reaches the handler as an empty object: dispatch()
  // would answer null if there were no JSON at all.
  auto empty = invoke("echo", "");
  EXPECT_EQ(empty.body, "{}");

  // A rejection comes back as status 400 with its text as a JSON string, so the quotes inside it
  // are escaped and have to be parsed out.
  auto rejected = invoke("fail", "{}");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(Json::parse(rejected.body), "it failed: \"quoted\"");

  auto unknown = invoke("no_such", "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(Json::parse(unknown.body), "Command no_such not found");

  // %3A, %C3%A9 and %7C decode to ':', 'é' and '|', so the handler sees "who:é|x". The charset
  // parameter must not stop the body from counting as JSON.
  auto who = invoke("who%3A%C3%A9%7Cx", "{}", "application/json; charset=utf-8", "second");
  EXPECT_EQ(
      Json::parse(who.body),
      (Json{{"name", "who:é|x"}, {"window", "second"}, {"webview", "second"}, {"local", true}}));

  auto written = invoke("written", "{}");
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.header("content-type"), "application/json");
  // Compared as text and not parsed, because the point is that "z" stays before "a" and that the
  // written bytes go out unchanged. The body has 614,400 x's.
  EXPECT_EQ(written.body, R"({"z":")" + std::string(600u << 10, 'x') + R"(","a":[1,"é"]})");

  auto ghost = invoke("echo", "{}", "application/json", "ghost");
  EXPECT_EQ(ghost.status, 404);
  EXPECT_EQ(ghost.body, "No window with label \"ghost\"");

  EXPECT_EQ(call("GET", "/w/main/ipc/echo", token_header()).status, 405);
}

TEST_F(LoopbackHostTest, BadBodiesNeverReachTheDispatcher) {
  // A value cut short, a misspelt literal, two values in a row and a byte that cannot occur in
  // UTF-8. Each is refused while parsing, so the handler count stays 0.
  for (std::string body : {"{\"a\": ", "nul", "{}{}", "\xff"}) {
    auto r = invoke("echo", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.body.starts_with("Malformed JSON body: ")) << r.body;
  }
  EXPECT_EQ(dispatched_.load(), 0);

  // Over the limit: refused from the headers, then the connection closes.
  Client client(port_);
  // One byte above the 1024 that the fixture allows.
  client.send(request("POST", "/w/main/ipc/echo", host_header(),
                      token_header() + "Content-Type: application/json\r\n",
                      std::string(1025, ' ')));
  auto big = client.reply();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "Request body larger than 1024 bytes");
  EXPECT_TRUE(client.closed_by_server());

  // Chunked, so the size shows only while reading.
  Client chunked(port_);
  // Each chunk of 600 bytes fits the limit, but the two together make 1200. The total is known
  // only when the second chunk is announced.
  std::string chunk(600, 'x');
  char size[16];
  // Chunk sizes are written in hexadecimal: 600 becomes "258".
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  chunked.send("POST /w/main/ipc/raw HTTP/1.1\r\nHost: " + host_header() + "\r\n" + token_header() +
               "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + chunk + "\r\n" + size +
               "\r\n" + chunk + "\r\n0\r\n\r\n");
  auto big2 = chunked.reply();
  ASSERT_TRUE(big2);
  EXPECT_EQ(big2->status, 413);
  EXPECT_EQ(dispatched_.load(), 0);

  Client garbage(port_);
  garbage.send("NOT HTTP AT ALL\r\n\r\n");
  auto bad = garbage.reply();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// The length is given with the literal because a std::string made from the bare pointer would end
// at the zero byte. The zero must come through both the raw body and the JSON answer. The handler
// asks for "x-attach-id" in lower case, though the request spells it with capitals.
TEST_F(LoopbackHostTest, RawBodiesCarryTheirHeaders) {
  auto r = call("POST", "/w/main/ipc/raw",
                token_header() + "Content-Type: application/octet-stream\r\nX-Attach-Id: att-1\r\n",
                std::string("a\0b", 3));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body), (Json{{"bytes", std::string("a\0b", 3)}, {"attach", "att-1"}}));
  // No Content-Type at all is raw too.
  EXPECT_EQ(Json::parse(call("POST", "/w/main/ipc/raw", token_header(), "xy").body)["bytes"], "xy");
}

TEST_F(LoopbackHostTest, OneConnectionCarriesManyRequestsAndExpectContinueIsHonoured) {
  Client client(port_);
  // Each round sends a different body, so an answer that belonged to an earlier request would be
  // noticed.
  for (int i = 0; i < 3; ++i) {
    std::string body = "[" + std::to_string(i) + "]";
    client.send(request("POST", "/w/main/ipc/echo", host_header(),
                        token_header() + "Content-Type: application/json\r\n", body));
    auto r = client.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body);
  }
  // Written by hand because request() sends the body along with the headers. Here the three bytes
  // of "[7]" are held back until the interim 100 has arrived; the final answer then follows on the
  // same connection.
  client.send(
      "POST /w/main/ipc/echo HTTP/1.1\r\nHost: " + host_header() + "\r\n" + token_header() +
      "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  auto interim = client.reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.send("[7]");
  auto r = client.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "[7]");
}

// Reads one stream in step with what is sent: each event() call must return the event the test has
// just caused, so an event too many or out of order fails the next check.
TEST_F(LoopbackHostTest, TheEventStreamCarriesThisWindowsEventsScriptsAndPageEmits) {
  Client stream(port_);
  stream.send(request("GET", "/w/main/events", host_header(), token_header()));
  auto head = stream.reply();  // the stream has no length: its headers come alone
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");

  auto handle = app_->handle();
  // Sent first on purpose: if events for the second window leaked into this stream, the next event
  // read would be "not-for-main".
  ASSERT_TRUE(handle.emit_to("second", "not-for-main", 1));
  ASSERT_TRUE(handle.emit_to("main", "for-main", Json{{"n", 1}}));
  auto e1 = stream.event();
  ASSERT_TRUE(e1);
  EXPECT_EQ((*e1)["event"], "for-main");
  EXPECT_EQ((*e1)["payload"], (Json{{"n", 1}}));
  // The application sent this one. A label appears only when a page is the sender, as the third
  // event shows.
  EXPECT_FALSE(e1->contains("windowLabel"));
  auto first_id = (*e1)["id"].get<std::uint64_t>();

  // A script for the window travels as an event of its own on the same stream, with an id above
  // that of the event before it.
  ASSERT_TRUE(handle.window("main")->eval("window.location.reload();"));
  auto e2 = stream.event();
  ASSERT_TRUE(e2);
  EXPECT_EQ((*e2)["event"], "tarvex://eval");
  EXPECT_EQ((*e2)["payload"], "window.location.reload();");
  EXPECT_GT((*e2)["id"].get<std::uint64_t>(), first_id);

  // The address names the sending window and "target" the receiving one, so main gets the event
  // with "second" as its windowLabel.
  auto emitted = call("POST", "/w/second/emit", token_header(),
                      R"({"event":"hello_main","payload":{"from":"second"},"target":"main"})");
  EXPECT_EQ(emitted.status, 200);
  auto e3 = stream.event();
  ASSERT_TRUE(e3);
  EXPECT_EQ((*e3)["event"], "hello_main");
  EXPECT_EQ((*e3)["windowLabel"], "second");
  EXPECT_EQ((*e3)["payload"], (Json{{"from", "second"}}));

  // A line feed would end a data line of the stream, so it has to travel escaped inside the JSON
  // and come back as one character.
  ASSERT_TRUE(handle.emit("to-all", "x\ny"));
  auto e4 = stream.event();
  ASSERT_TRUE(e4);
  EXPECT_EQ((*e4)["payload"], "x\ny");

  // A space in the event name, no event name, an array in place of an object, a target that is no
  // string, and JSON cut off after its first character.
  for (auto body : {R"({"event":"bad name"})", R"({"payload":1})", R"([1])",
                    R"({"event":"e","target":3})", "{"}) {
    EXPECT_EQ(call("POST", "/w/main/emit", token_header(), body).status, 400) << body;
  }
}

TEST_F(LoopbackHostTest, SchemesAreServedThroughTheApplication) {
  // The handler gets the path still percent-encoded and without the query, while the full uri
  // keeps "?v=2". A scheme address names no window, so the label "second" comes from the Referer.
  auto r = call("GET", tokened("/scheme/tarvex-test/some/file%20name.png?v=2"),
                "Referer: " + origin() + tokened("/w/second/index.html") + "\r\n");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "scheme:/some/file%20name.png");
  EXPECT_EQ(r.header("x-scheme"), "yes");
  // 28 bytes, not the 999 that the handler claimed.
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  {
    std::lock_guard lock(seen_.mu);
    ASSERT_EQ(seen_.requests.size(), 1u);
    EXPECT_EQ(seen_.requests[0].uri, "tarvex-test://localhost/some/file%20name.png?v=2");
    EXPECT_EQ(seen_.requests[0].window_label, "second");
    EXPECT_EQ(seen_.requests[0].method, "GET");
  }
  EXPECT_EQ(call("GET", "/scheme/unknown/x", token_header()).status, 404);

  // A body from a source is sent whole, piece by piece, and the connection goes on after it.
  Client client(port_);
  // Both requests use one connection: if the first answer were a byte too long or too short, the
  // second would not be read as "abcde".
  client.send(request("GET", tokened("/scheme/tarvex-source/3000000"), host_header(), ""));
  auto big = client.reply();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->header("content-length"), "3000000");
  ASSERT_EQ(big->body.size(), 3000000u);
  bool bytes_right = true;
  // Gathered into one flag, since an expectation per byte would mean three million of them.
  for (std::size_t i = 0; i < big->body.size(); ++i)
    bytes_right = bytes_right && big->body[i] == static_cast<char>('a' + i % 26);
  EXPECT_TRUE(bytes_right);
  client.send(request("GET", tokened("/scheme/tarvex-source/5"), host_header(), ""));
  auto next = client.reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "abcde");

  // Shared bytes go out after the answer's own, from where they lie, twice on one connection;
  // the host holds them only while it sends them.
  const std::string expected = "own:" + std::string(shared_bytes_->begin(), shared_bytes_->end());
  // The second round shows that sending did not use up or move away the bytes that the fixture
  // owns.
  for (int i = 0; i < 2; ++i) {
    client.send(request("GET", tokened("/scheme/tarvex-shared/frame"), host_header(), ""));
    auto shared = client.reply();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->status, 200);
    EXPECT_EQ(shared->header("content-length"), std::to_string(expected.size()));
    // Compared inside EXPECT_TRUE, so that a failure does not print megabytes.
    EXPECT_TRUE(shared->body == expected);
  }
  // The client can have the last byte before the host has dropped its reference, so the count is
  // polled for up to ten seconds. A count of 1 means that only the fixture holds the bytes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shared_bytes_.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(shared_bytes_.use_count(), 1);
}

// An answer leaves from the thread that made it; what the socket cannot take at once follows, and
// the connection then carries the next request. A client gone before its answer costs nothing.
TEST_F(LoopbackHostTest, AnswersMadeOffTheIoThreadsArriveWholeAndInOrder) {
  Client client(port_);
  // 10 bytes, then 8 MiB, then 1 MiB on one connection: a small answer, one that is far more than
  // a socket takes at once, and another behind it to show that nothing was left over.
  for (std::size_t size : {std::size_t{10}, std::size_t{8} << 20, std::size_t{1} << 20}) {
    client.send(request("POST", "/w/main/ipc/big_from_worker", host_header(),
                        token_header() + "Content-Type: application/json\r\n",
                        "{\"size\":" + std::to_string(size) + "}"));
    auto r = client.reply();
    ASSERT_TRUE(r) << size;
    ASSERT_EQ(r->status, 200);
    const std::string text = Json::parse(r->body).get<std::string>();
    ASSERT_EQ(text.size(), size);
    // Visits the positions that the worker marked and expects the same letters there.
    for (std::size_t i = 0; i < size; i += 4099)
      ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << i;
  }
  client.send(request("POST", "/w/main/ipc/echo", host_header(),
                      token_header() + "Content-Type: application/json\r\n", "[1]"));
  auto after = client.reply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "[1]");

  {
    Client gone(port_);
    gone.send(request("POST", "/w/main/ipc/hold", host_header(),
                      token_header() + "Content-Type: application/json\r\n", "{}"));
    // Without this wait the client could close before its request was dispatched, and no answer
    // would be left pending. The lock goes before the client does, because it was declared after
    // it.
    std::unique_lock lock(held_mu_);
    ASSERT_TRUE(held_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the host sees the close
  // Resolves from a thread of its own, as a task would, for a connection that is no longer there.
  // The request after it shows that the host still answers.
  std::thread([responder = held_[0]] { responder.resolve(Json{{"late", true}}); }).join();
  EXPECT_EQ(invoke("echo", "[2]").body, "[2]");
}

// The answer may reach the page before the events its command sent on the page's stream, so it
// names the last stream message given before it, for the page to wait for; only the stream the
// page named, of its own window, while it is open.
TEST_F(LoopbackHostTest, AnAnswerNamesTheLastStreamMessageSentBeforeIt) {
  // Optional so that reset() can close the stream halfway through the test.
  std::optional<Client> stream(port_);
  stream->send(request("GET", "/w/main/events?stream=page-1", host_header(), token_header()));
  ASSERT_TRUE(stream->reply());
  // Runs one command that emits `count` events to main and returns the id its answer names, or
  // nothing when the header is absent. `named` is a whole header line with its CRLF, or empty.
  auto command = [&](Client& client, const std::string& label, const std::string& named,
                     int count) {
    client.send(request("POST", "/w/" + label + "/ipc/emit_then_answer", host_header(),
                        token_header() + "Content-Type: application/json\r\n" + named,
                        "{\"count\":" + std::to_string(count) + "}"));
    auto r = client.reply();
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->header("x-tarvex-event-seq") : std::nullopt;
  };
  Client client(port_);
  // Kept across the rounds because ids go on rising on the same stream; each round reads only what
  // is new.
  std::uint64_t seen = 0;
  for (int count : {1, 3, 200}) {
    auto seq = command(client, "main", "X-Tarvex-Stream: page-1\r\n", count);
    ASSERT_TRUE(seq) << count;
    const std::uint64_t until = std::stoull(*seq);
    Json last;
    // Reads up to the id that the answer named. If that id were too low, the last event would not
    // yet be the command's final one; with count 3 that one carries n = 2. If it were too high,
    // event() would have nothing to return.
    while (seen < until) {
      auto e = stream->event();
      ASSERT_TRUE(e) << "the stream stopped at " << seen << " of " << until;
      seen = (*e)["id"].get<std::uint64_t>();
      last = *e;
    }
    EXPECT_EQ(seen, until) << count;
    EXPECT_EQ(last["payload"]["n"], count - 1) << "the command's last event comes by that id";
  }

  // No stream named, a stream that is not open, a name with a space in it, and main's open stream
  // named by a command of the other window. The command itself succeeds in each case, but its
  // answer carries no id.
  const std::pair<std::string, std::string> unnamed[] = {
      {"main", ""},
      {"main", "X-Tarvex-Stream: page-2\r\n"},
      {"main", "X-Tarvex-Stream: page 1\r\n"},
      {"second", "X-Tarvex-Stream: page-1\r\n"},
  };
  for (const auto& [label, named] : unnamed)
    EXPECT_FALSE(command(client, label, named, 1)) << label << " " << named;

  stream.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The host notices the closed stream a little later, so the command is repeated until the header
  // is gone. With count 0 it emits nothing more.
  while (command(client, "main", "X-Tarvex-Stream: page-1\r\n", 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(command(client, "main", "X-Tarvex-Stream: page-1\r\n", 0));
}

// Leaves one stream open and one command unanswered, then stops the host under them. The wait on
// held_cv_ makes sure that the command has reached the handler before stop() is called.
TEST_F(LoopbackHostTest, StopEndsOpenStreamsAndPendingCommandsAndLateAnswersAreHarmless) {
  Client stream(port_);
  stream.send(request("GET", "/w/main/events", host_header(), token_header()));
  ASSERT_TRUE(stream.reply());
  Client pending(port_);
  pending.send(request("POST", "/w/main/ipc/hold", host_header(),
                       token_header() + "Content-Type: application/json\r\n", "{}"));
  {
    std::unique_lock lock(held_mu_);
    ASSERT_TRUE(held_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); }));
  }
  host_->stop();
  EXPECT_TRUE(stream.closed_by_server());
  // The pending client gets no answer at all, only the end of its connection.
  EXPECT_FALSE(pending.reply());
  std::lock_guard lock(held_mu_);
  ASSERT_EQ(held_.size(), 1u);
  // The responder outlived its connection. Resolving it now must do nothing harmful, and emitting
  // to the window must still succeed, because the application runs on without a host.
  held_[0].resolve(1);
  EXPECT_TRUE(app_->handle().emit_to("main", "after-stop", 1));
  host_->stop();  // idempotent
}

// Nobody without the token makes the host read a body, hold a large one, or learn its limits.
TEST_F(LoopbackHostTest, ARequestWithoutTheTokenIsRefusedFromItsHeadersAlone) {
  struct Case {
    std::string headers;
    int status;
  };
  // Both large lengths are 256 MiB, far above the fixture's 1024 bytes. Without the token the
  // answer is 403 and says nothing of the size; with it, 413. The Origin sent with each request is
  // our own, so it cannot be the reason for a refusal.
  const Case cases[] = {
      {"Content-Length: 268435456\r\n", 403},  // no 413 before the token is known
      {"Transfer-Encoding: chunked\r\n", 403},
      {token_header() + "Content-Length: 268435456\r\n", 413},
  };
  for (const auto& c : cases) {
    Client client(port_);
    // Only the headers: the body is never sent, so an answer shows it was not waited for.
    client.send("POST /w/main/ipc/echo HTTP/1.1\r\nHost: " + host_header() + "\r\nOrigin: " +
                origin() + "\r\nContent-Type: application/json\r\n" + c.headers + "\r\n");
    auto r = client.reply();
    ASSERT_TRUE(r) << c.headers;
    EXPECT_EQ(r->status, c.status) << c.headers;
    EXPECT_TRUE(client.closed_by_server()) << c.headers;
  }
  EXPECT_EQ(dispatched_.load(), 0);
}

// A header that decides on access is refused when it comes twice, even with the same value both
// times, and so is a Transfer-Encoding other than a single "chunked". The last row is a
// well-formed chunked request and shows that the others fail for their headers alone.
TEST_F(LoopbackHostTest, AmbiguousRequestsAreRefused) {
  const std::string own = "Host: " + host_header() + "\r\n";
  struct Case {
    std::string head;  // everything after the request line, up to the blank line
    std::string body;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {own + own + token_header(), "", 400, "Bad request: more than one Host header"},
      {own + "Host: evil.example\r\n" + token_header(), "", 400,
       "Bad request: more than one Host header"},
      {own + token_header() + "Origin: " + origin() + "\r\nOrigin: http://evil.example\r\n", "",
       400, "Bad request: more than one Origin header"},
      {own + token_header() + "Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n", "", 400,
       "Bad request: more than one Sec-Fetch-Site header"},
      {own + token_header() + token_header(), "", 400,
       "Bad request: more than one X-Tarvex-Token header"},
      {own + token_header() + "Transfer-Encoding: gzip, chunked\r\n", "", 400,
       "Bad request: unsupported Transfer-Encoding"},
      {own + token_header() + "Transfer-Encoding: identity\r\n", "", 400,
       "Bad request: unsupported Transfer-Encoding"},
      {own + token_header() + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "",
       400, "Bad request: bad Transfer-Encoding"},
      {own + token_header() + "Transfer-Encoding: chunked\r\n", "2\r\n[]\r\n0\r\n\r\n", 200, "[]"},
  };
  for (const auto& c : cases) {
    Client client(port_);
    // A length is added only when the row has no Transfer-Encoding, so that no request describes
    // its body in two ways at once.
    client.send(
        "POST /w/main/ipc/echo HTTP/1.1\r\n" + c.head + "Content-Type: application/json\r\n" +
        (c.head.find("Transfer-Encoding") == std::string::npos ? "Content-Length: 0\r\n" : "") +
        "\r\n" + c.body);
    auto r = client.reply();
    ASSERT_TRUE(r) << c.head;
    EXPECT_EQ(r->status, c.status) << c.head;
    EXPECT_EQ(r->body, c.text) << c.head;
  }

  // Bare line feeds in a chunked body: an answer, not a connection that waits for ever.
  Client bare(port_);
  bare.send("POST /w/main/ipc/echo HTTP/1.1\r\n" + own + token_header() +
            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\n[]\n0\n\n");
  auto r = bare.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Bad request: bare line feed in a chunked body");
  // Line feeds inside the data are data; chunks that arrive one by one are read as they come.
  Client split(port_);
  // The first chunk announces 3 bytes, "[", a line feed and "1", with an extension after the size;
  // the second holds 2, a line feed and "]". Joined they are the JSON array [1]. The sends cut the
  // stream right after the first chunk's data and again before the trailer, so the reader must
  // keep its place between them.
  split.send("POST /w/main/ipc/echo HTTP/1.1\r\n" + own + token_header() +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\n[\n1");
  split.send("\r\n2\r\n\n]\r\n0\r\n");
  split.send("X-Trailer: t\r\n\r\n");
  auto joined = split.reply();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->status, 200);
  EXPECT_EQ(joined->body, "[1]");

  // An emit to a window that does not exist is an error, not a message that goes nowhere.
  auto ghost = call("POST", "/w/main/emit", token_header(), R"({"event":"e","target":"ghost"})");
  EXPECT_EQ(ghost.status, 400);
  EXPECT_EQ(ghost.body, "No window with label \"ghost\"");
}

// Deep nesting is refused before anything walks it: the serializer of an emit to an open stream
// and the destructor of a parsed value recurse once per level.
TEST_F(LoopbackHostTest, DeeplyNestedBodiesAreRefusedBeforeAnythingRecurses) {
  LoopbackOptions options;
  // Large enough for the 60 MiB case, so that nesting and not size is what refuses it.
  options.max_body_bytes = 64u << 20;
  auto host = start_host(options);
  ASSERT_TRUE(host);
  const std::uint16_t port = host->port();
  const std::string token = "X-Tarvex-Token: " + host->token() + "\r\n";
  // Open while the bodies are sent, so that an emit accepted by mistake would really be written
  // out to someone.
  Client stream(port);
  stream.send(request("GET", "/w/main/events", "127.0.0.1:" + std::to_string(port), token));
  ASSERT_TRUE(stream.reply());

  const std::string deep(200000, '[');
  // Every bracket is closed, which leaves the depth as the one thing wrong with it.
  const std::string payload =
      "{\"event\":\"deep\",\"payload\":" + deep + std::string(200000, ']') + "}";
  // As many opening brackets as closing ones, nested exactly as deep as is allowed.
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  struct Case {
    std::string target, body;
    int status;
  };
  // At the limit of 128 levels the body is echoed; one more pair around it makes 129 and is
  // refused. For the accepted emit, substr drops two brackets at each end: 126 levels remain, and
  // the object around them makes 127.
  const Case cases[] = {
      {"/w/main/emit", payload, 400},
      {"/w/main/ipc/echo", deep, 400},
      {"/w/main/ipc/echo", std::string(60u << 20, '['), 400},  // what used to take gigabytes
      {"/w/main/ipc/echo", "[" + at_limit + "]", 400},
      {"/w/main/ipc/echo", at_limit, 200},
      {"/w/main/emit",
       "{\"event\":\"ok\",\"payload\":" + at_limit.substr(2, at_limit.size() - 4) + "}", 200},
  };
  for (const auto& c : cases) {
    Client client(port);
    client.send(request("POST", c.target, "127.0.0.1:" + std::to_string(port),
                        token + "Content-Type: application/json\r\n", c.body));
    auto r = client.reply();
    ASSERT_TRUE(r) << c.target << " " << c.body.size();
    EXPECT_EQ(r->status, c.status) << c.target << " " << c.body.size();
    if (c.status == 400) {
      EXPECT_EQ(r->body, "Malformed JSON body: JSON nested deeper than 128 levels");
    }
  }
  // The first event to arrive is "ok", so nothing of the refused deep emit went out on the stream.
  auto delivered = stream.event();
  ASSERT_TRUE(delivered);
  EXPECT_EQ((*delivered)["event"], "ok");
  host->stop();
}

// A light request is answered while heavy bodies are still being parsed.
TEST_F(LoopbackHostTest, HeavyBodiesDoNotStallLightRequests) {
  LoopbackOptions options;
  options.max_body_bytes = 64u << 20;
  auto host = start_host(options);
  ASSERT_TRUE(host);
  const std::uint16_t port = host->port();
  const std::string host_text = "127.0.0.1:" + std::to_string(port);
  const std::string token = "X-Tarvex-Token: " + host->token() + "\r\n";
  // Two million numbers, 8,000,003 bytes in all. The final "0" closes the list after the last
  // comma, so the body is valid JSON and has to be parsed to its end.
  std::string heavy = "[";
  for (int i = 0; i < 2'000'000; ++i) heavy += "1.5,";
  heavy += "0]";

  // Each heavy request on a thread of its own, noting when its answer came.
  using Clock = std::chrono::steady_clock;
  std::atomic<int> sent = 0;
  // Each thread writes only the element with its own index, and the test reads them after the
  // joins, so no lock is needed.
  std::vector<Clock::time_point> answered(3);
  std::vector<std::thread> heavies;
  for (int i = 0; i < 3; ++i) {
    heavies.emplace_back([&, i] {
      Client client(port);
      // The command does not exist, so the time goes into parsing and the answer is a plain 400.
      client.send(request("POST", "/w/main/ipc/no_such", host_text,
                          token + "Content-Type: application/json\r\n", heavy));
      ++sent;
      auto r = client.reply();
      answered[i] = Clock::now();
      EXPECT_TRUE(r && r->status == 400);
    });
  }
  while (sent.load() < 3) std::this_thread::yield();
  Client light(port);
  light.send(request("POST", "/w/main/ipc/echo", host_text,
                     token + "Content-Type: application/json\r\n", "[1]"));
  // Read before the heavy threads are joined; its time must be taken as soon as the answer is here
  // for the comparison to mean anything.
  auto light_reply = light.reply();
  const auto light_done = Clock::now();
  ASSERT_TRUE(light_reply);
  EXPECT_EQ(light_reply->body, "[1]");
  for (auto& t : heavies) t.join();
  // Ordering, not speed: the light answer came before any heavy one.
  for (const auto& at : answered) EXPECT_LT(light_done, at);
  host->stop();
}

// Connections that never show the token cannot use up the host: idle and trickling ones are cut
// at the header deadline, and when the host is full the oldest of them makes room.
TEST_F(LoopbackHostTest, IdleAndTricklingConnectionsCannotStarveThePages) {
  LoopbackOptions options;
  // A small table and a short deadline, so that 40 idle connections overfill the one and the
  // trickler outlasts the other.
  options.max_connections = 8;
  options.header_timeout = std::chrono::milliseconds(1500);
  auto host = start_host(options);
  ASSERT_TRUE(host);
  const std::uint16_t port = host->port();
  const std::string page = request("GET", "/t/" + host->token() + "/w/main/index.html",
                                   "127.0.0.1:" + std::to_string(port), "");

  // The clients stay in this vector, so they remain open on their side throughout; the host has to
  // cut them itself. The odd ones have sent half of their headers and the even ones nothing.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    if (i % 2) idle.back()->send("GET /w/main/index.html HTTP/1.1\r\nHo");  // half-sent
  }
  // Each round opens a new connection, which must get in although the table has been filled with
  // idle ones.
  for (int round = 0; round < 3; ++round) {
    Client ours(port);
    ours.send(page);
    auto r = ours.reply();
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(r->status, 200);
  }
  // A kept-alive page connection stays while newcomers come and go.
  Client kept(port);
  // This request carries the token. The 20 newcomers after it are more than the 8 places, so by
  // age alone this connection would have been dropped; the same client must still get its second
  // answer.
  kept.send(page);
  ASSERT_TRUE(kept.reply());
  for (int i = 0; i < 20; ++i) Client(port).send("GET / HTTP/1.1\r\n");
  kept.send(page);
  auto again = kept.reply();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  // A trickler sending a byte at a time is cut at the deadline though every byte comes in time.
  Client trickler(port);
  // 101 characters at 50 ms each take about 5 seconds, well past the 1.5 seconds allowed for
  // headers. If each byte restarted the deadline, the connection would last to the end.
  const std::string slow = "GET /w/main/index.html HTTP/1.1\r\nX-Long: " + std::string(60, 'x');
  bool cut = false;
  for (char c : slow) {
    boost::system::error_code ec;
    // Uses the error code because a failed write is one of the expected ends here; the other is
    // that the client reads the close afterwards.
    trickler.send_some(std::string(1, c), ec);
    if (ec) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(cut || trickler.closed_by_server());
  host->stop();
}

// The pages attached to the window `label` (a stream's page is attached while it is open).
std::size_t pages_on(const AppHandle& app, const std::string& label) {
  auto core = app.core();
  // Streams attach and detach their pages on other threads, so the list is counted under its own
  // lock.
  std::lock_guard lock(core->pages_mu);
  return std::count_if(core->pages.begin(), core->pages.end(),
                       [&](const auto& page) { return page.second.label == label; });
}

// A stream whose reader stopped reading is cut after a few MiB instead of holding memory.
TEST_F(LoopbackHostTest, AStreamThatFallsBehindIsCut) {
  auto handle = app_->handle();
  // Counted before the stream opens, since the test compares with this number and does not assume
  // that it is zero.
  const std::size_t before = pages_on(handle, "main");
  Client stream(port_);
  stream.send(request("GET", "/w/main/events", host_header(), token_header()));
  ASSERT_TRUE(stream.reply());
  // The page is attached by the time the stream's headers arrive, so the emits below cannot come
  // too early for it.
  ASSERT_EQ(pages_on(handle, "main"), before + 1);
  const std::string chunk(64u << 10, 'x');
  constexpr int kEvents = 384;  // 24 MiB
  // Each emit reports success though nobody reads: falling behind ends the stream and does not
  // fail the sender.
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(handle.emit_to("main", "big", chunk));
  // Nothing is read until the host has cut the stream and let its page go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pages_on(handle, "main") > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(pages_on(handle, "main"), before) << "the stream was never cut";
  // What was already on its way can still be read, but it must be fewer than the 384 events sent.
  int got = 0;
  while (stream.data_line()) ++got;
  EXPECT_LT(got, kEvents);
}

// Works outside the fixture with an application that has no windows, since nothing here asks for a
// page.
TEST(LoopbackHostOptions, AFixedTokenIsUsedAndABadOneRefused) {
  Context context;
  context.identifier = "tarvex.loopback.options";
  auto built = AppBuilder().build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  App app = std::move(*built);
  app.start_in_background();

  LoopbackOptions fixed;
  // 22 characters, all from the permitted set, and used as given in place of a random token.
  fixed.token = "fixed-token-0123456789";
  auto host = LoopbackHost::start(app.handle(), fixed);
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ((*host)->token(), "fixed-token-0123456789");

  LoopbackOptions same_port;
  // Port taken by the first host, which is still listening, so the second must fail at bind and
  // name the address in its error.
  same_port.port = (*host)->port();
  auto clash = LoopbackHost::start(app.handle(), same_port);
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("cannot listen on 127.0.0.1:"), std::string::npos) << clash.error();

  // The first has 5 characters, fewer than 16. The other two are long enough, 27 and 21, and are
  // refused for the space and the semicolon.
  for (std::string bad : {"short", "has space in the token text", "semi;colon-0123456789"}) {
    LoopbackOptions options;
    options.token = bad;
    EXPECT_FALSE(LoopbackHost::start(app.handle(), options)) << bad;
  }
  (*host)->stop();
  app.stop();
}

// A source that keeps its one script as a Brotli stream too, as the embedded pages do.
class StoredCompressed final : public AssetSource {
 public:
  // Gives the same script for any path, with both forms filled in. The byte array and the text are
  // static, so they stay valid however long an asset is in use after the call returns.
  Result<std::optional<ServedAsset>> load(std::string_view) const override {
    static const std::uint8_t kStream[] = {0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e,
                                           0x73, 0x6f, 0x6c, 0x65, 0x2e, 0x6c,
                                           0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};  // "console.log(1)"
    static const std::string kText = "console.log(1)";
    ServedAsset asset;
    asset.content_type = "text/javascript";
    asset.body = std::make_shared<const std::vector<std::uint8_t>>(kText.begin(), kText.end());
    asset.brotli = kStream;
    return std::optional<ServedAsset>(std::move(asset));
  }
};

TEST(LoopbackHostAssets, StoredStreamGoesToAClientThatTakesBrotli) {
  Context context;
  context.identifier = "tarvex.loopback.brotli";
  WindowConfig w;
  w.spec.label = "main";
  context.windows.push_back(w);
  context.assets = std::make_shared<StoredCompressed>();
  auto built = AppBuilder().build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  App app = std::move(*built);
  app.start_in_background();
  auto host = LoopbackHost::start(app.handle());
  ASSERT_TRUE(host) << host.error();
  const std::uint16_t port = (*host)->port();
  // Asks for the script on a new connection with the given Accept-Encoding line, or with none when
  // `accept` is empty.
  auto get = [&](const std::string& accept) {
    Client client(port);
    client.send("GET /t/" + (*host)->token() + "/w/main/app.js HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port) + "\r\n" + accept + "\r\n");
    auto r = client.reply();
    EXPECT_TRUE(r);
    return r.value_or(Reply{});
  };
  const Reply compressed = get("Accept-Encoding: gzip, deflate, br, zstd\r\n");
  EXPECT_EQ(compressed.status, 200);
  EXPECT_EQ(compressed.header("content-encoding"), "br");
  // The 18 bytes of the stored stream, sent as they are. The plain text is shorter, with 14
  // characters, so the choice here follows what the client accepts and not the size.
  EXPECT_EQ(compressed.body.size(), 18u);
  EXPECT_EQ(compressed.header("vary"), "Accept-Encoding");
  // A client that does not mention Brotli gets the plain text, and so does one that names it with
  // q=0, which in HTTP means not acceptable.
  for (std::string accept : {"", "Accept-Encoding: gzip, br;q=0\r\n"}) {
    const Reply plain = get(accept);
    EXPECT_EQ(plain.status, 200) << accept;
    EXPECT_FALSE(plain.header("content-encoding")) << accept;
    EXPECT_EQ(plain.body, "console.log(1)") << accept;
  }
  (*host)->stop();
  app.stop();
}

}  // namespace
}  // namespace tarvex::framework
