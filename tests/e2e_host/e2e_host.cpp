// A small program on the framework for end-to-end tests: windows "main", "second" and "unified" on
// the sim desktop, a few test commands, and the loopback host that serves the built pages to a
// browser.
//
// Usage: tarvex_e2e_host [--assets DIR] [--max-body BYTES]
// DIR defaults to $TARVEX_E2E_ASSETS, else ui/dist of the source tree. Prints "window <label>:
// <address>" per window, then runs until standard input closes or SIGTERM/SIGINT.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/loopback_host.hpp"

namespace fw = tarvex::framework;
using tarvex::Json;

namespace {

// Test commands: each answers exactly once; a name not here is left to the framework.
bool dispatch(fw::Request&& req) {
  const std::string& name = req.name;
  if (name == "echo") {
    req.responder.resolve(req.json() ? *req.json() : Json(nullptr));
    return true;
  }
  if (name == "fail") {
    auto text = fw::args::required<std::string>(req, "text");
    req.responder.reject(text ? "boom: " + *text : text.error());
    return true;
  }
  if (name == "emit_native") {
    auto event = fw::args::optional<std::string>(req, "event");
    auto payload = fw::args::optional<Json>(req, "payload");
    auto target = fw::args::optional<std::string>(req, "target");
    if (!event) return req.responder.reject(event.error()), true;
    if (!payload) return req.responder.reject(payload.error()), true;
    if (!target) return req.responder.reject(target.error()), true;
    auto r = req.app->emit_to(target->value_or("main"), event->value_or("native-ping"),
                              payload->value_or(Json(nullptr)));
    if (r) {
      req.responder.resolve();
    } else {
      req.responder.reject(r.error());
    }
    return true;
  }
  // The agent server a test started on a port of its own, as the program's command names it. A
  // test that starts it after this host (it must know the pages' origin first) names a file that
  // is read at each call.
  if (name == "get_agent_server") {
    if (const char* file = std::getenv("TARVEX_E2E_AGENT_FILE"); file && *file) {
      std::ifstream in(file);
      Json link = Json::parse(in, nullptr, false);
      if (!link.is_object()) return req.responder.reject("the agent server is not running"), true;
      req.responder.resolve(link);
      return true;
    }
    const char* url = std::getenv("TARVEX_E2E_AGENT_URL");
    const char* secret = std::getenv("TARVEX_E2E_AGENT_SECRET");
    if (!url || !*url) return req.responder.reject("the agent server is not running"), true;
    req.responder.resolve(Json{{"baseUrl", url}, {"secret", secret ? secret : ""}});
    return true;
  }
  if (name == "raw_echo") {
    const fw::RawBody* raw = req.raw();
    if (!raw) return req.responder.reject("raw_echo expects a raw body"), true;
    Json out = {{"bytes", raw->bytes.size()}};
    out["fileName"] =
        raw->headers.text("X-File-Name") ? Json(*raw->headers.text("X-File-Name")) : Json(nullptr);
    req.responder.resolve(out);
    return true;
  }
  if (name == "eval") {
    auto script = fw::args::required<std::string>(req, "script");
    if (!script) return req.responder.reject(script.error()), true;
    auto window = req.app->window(req.window_label);
    if (!window) return req.responder.reject("no window " + req.window_label), true;
    auto r = window->eval(*script);
    if (r) {
      req.responder.resolve();
    } else {
      req.responder.reject(r.error());
    }
    return true;
  }
  // "touch" counts its calls and "touched" tells the count, so a test can see that a refused
  // request never reached a command.
  static std::atomic<int> touches{0};
  if (name == "touch") {
    req.responder.resolve(++touches);
    return true;
  }
  if (name == "touched") {
    req.responder.resolve(touches.load());
    return true;
  }
  if (name == "caller") {
    req.responder.resolve(
        Json{{"window", req.window_label}, {"local", req.origin.kind == fw::OriginKind::Local}});
    return true;
  }
  return false;
}

fw::WindowConfig window(const std::string& label) {
  fw::WindowConfig config;
  config.spec.label = label;
  config.spec.title = "e2e " + label;
  config.spec.inner_size = {400, 300};
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path assets;
  if (const char* env = std::getenv("TARVEX_E2E_ASSETS"); env && *env) assets = env;
  fw::LoopbackOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--assets" && i + 1 < argc) {
      assets = argv[++i];
    } else if (arg == "--max-body" && i + 1 < argc) {
      options.max_body_bytes = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--assets DIR] [--max-body BYTES]\n", argv[0]);
      return 2;
    }
  }
  if (assets.empty()) assets = std::filesystem::path(TARVEX_SOURCE_DIR) / "ui" / "dist";
  if (!std::filesystem::exists(assets / "index.html")) {
    std::fprintf(stderr, "e2e host: no index.html in %s (build the pages first)\n", assets.c_str());
    return 1;
  }

  // Signals are taken by one thread; everything started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  fw::Context context;
  context.product_name = "tarvex-e2e";
  context.version = "0.0.0";
  context.identifier = "tarvex.e2e";
  context.windows = {window("main"), window("second"), window("unified")};
  context.assets = fw::directory_assets(assets);

  std::unique_ptr<fw::LoopbackHost> host;
  fw::AppBuilder builder;
  builder.invoke_handler(dispatch);
  builder.setup([&](fw::AppHandle& app) -> tarvex::Result<> {
    auto started = fw::LoopbackHost::start(app, options);
    if (!started) return tarvex::fail(started.error());
    host = std::move(*started);
    for (const auto& w : app.windows()) {
      std::printf("window %s: %s\n", w.label().c_str(), host->window_url(w.label()).c_str());
    }
    std::fflush(stdout);
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "e2e host: %s\n", app.error().c_str());
    return 1;
  }

  fw::AppHandle handle = app->handle();
  std::atomic<bool> exiting{false};
  auto request_exit = [handle, &exiting] {
    if (!exiting.exchange(true)) handle.exit(0);
  };
  std::thread([signals, request_exit] {
    int sig = 0;
    sigwait(&signals, &sig);
    request_exit();
  }).detach();
  std::thread([request_exit] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    request_exit();
  }).detach();

  int code = app->run();
  if (host) host->stop();
  std::_Exit(code);  // the two watcher threads may still block in sigwait and read
}
