// A program that serves the embedded pages and the file-asset scheme through the loopback host,
// on the generated context alone: what the end-to-end test of the embedded pages runs from a
// folder that holds nothing else. Prints "window main: <address>", runs until SIGTERM/SIGINT or
// until standard input closes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "config/app_context.hpp"
#include "config/file_asset.hpp"
#include "framework/app.hpp"
#include "framework/loopback_host.hpp"

namespace fw = tarvex::framework;

namespace tarvex::config {
AssetTable ui_asset_table();
}

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const tarvex::config::AppContext context =
      tarvex::config::generate_app_context(tarvex::config::ui_asset_table());
  fw::Context framework_context = context.framework_context();

  std::unique_ptr<fw::LoopbackHost> host;
  fw::AppBuilder builder;
  builder.register_uri_scheme(tarvex::config::kFileAssetScheme,
                              tarvex::config::file_asset_scheme(framework_context.asset_scope));
  builder.setup([&](fw::AppHandle& app) -> tarvex::Result<> {
    auto started = fw::LoopbackHost::start(app);
    if (!started) return tarvex::fail(started.error());
    host = std::move(*started);
    for (const auto& scope : app.context().asset_scope)
      std::printf("asset scope: %s\n", scope.c_str());
    std::printf("window main: %s\n", host->window_url("main").c_str());
    std::fflush(stdout);
    return {};
  });
  auto app = builder.build(std::move(framework_context));
  if (!app) {
    std::fprintf(stderr, "tarvex_embedded_pages: building the application failed: %s\n",
                 app.error().c_str());
    return 1;
  }
  fw::AppHandle handle = app->handle();
  std::thread([signals, handle] {
    int sig = 0;
    sigwait(&signals, &sig);
    handle.exit(0);
  }).detach();
  std::thread([handle] {
    for (char c; std::cin.get(c);) {
    }
    handle.exit(0);
  }).detach();

  const int code = app->run();
  if (host) host->stop();
  std::_Exit(code);  // the waiting threads may still block
}
