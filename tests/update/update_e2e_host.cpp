// The program the page-side update test drives: window "main" behind the loopback host, the
// updater plugin reading the endpoints and key it is given, two recording runtimes and a
// recording install hook, and the command `update_journal` that tells what they saw.
//
// Usage: tarvex_update_e2e_host --pubkey B64 --endpoint URL [--endpoint URL ...]
//          [--timeout-ms N] [--download-dir DIR] [--fail-install TEXT]
// Prints "window main: <address>", then runs until standard input closes.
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
#include "framework/permissions.hpp"
#include "framework/plugins/update_plugin.hpp"
#include "framework/plugins/updater_flow_testing.hpp"

namespace fw = tarvex::framework;
using tarvex::Json;

// Exits with 2 for an unknown argument, 1 when the permissions, the plugin or the application
// cannot be built, and otherwise with the code the application ends with.
int main(int argc, char** argv) {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string fail_install;
  fw::UpdaterFlowOptions options;
  options.allow_insecure_transport = true;  // the test's server is plain http on 127.0.0.1
  // Arguments are read as name and value pairs. A last name without a value is not read: with argc
  // 4, i = 1 takes a pair and i = 3 ends the loop.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--endpoint") {
      // May be given more than once; the order on the command line is kept.
      endpoints.push_back(value);
    } else if (arg == "--pubkey") {
      pubkey = value;
    } else if (arg == "--timeout-ms") {
      auto ms = std::chrono::milliseconds(std::strtoll(value.c_str(), nullptr, 10));
      // One number sets both limits; without the argument the options keep their defaults.
      options.timeouts.manifest = options.timeouts.stall = ms;
    } else if (arg == "--download-dir") {
      options.download_dir = value;
    } else if (arg == "--fail-install") {
      fail_install = value;
    } else {
      std::fprintf(stderr, "update e2e host: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  // Shared by both runtimes, the install hook and the command handler, so the entries show the
  // order of events across all of them.
  auto journal = std::make_shared<tarvex::testing::Journal>();
  auto agent = std::make_shared<tarvex::testing::RecordingRuntime>("agent", journal);
  auto speech = std::make_shared<tarvex::testing::RecordingRuntime>("speech", journal);
  options.install = [journal, fail_install](const std::filesystem::path& package,
                                            const fw::ReleaseInfo& release) -> tarvex::Result<> {
    // Written before the failure is returned, so an install made to fail still appears. Version
    // 1.9.0 at 262161 bytes reads "install 1.9.0 262161".
    journal->add("install " + release.version + " " +
                 std::to_string(std::filesystem::file_size(package)));
    if (!fail_install.empty()) return tarvex::fail(fail_install);
    return {};
  };

  fw::Context context;
  context.product_name = "tarvex-update-e2e";
  context.version = "1.8.8";
  context.package.version = "1.8.8";
  context.identifier = "tarvex.update-e2e";
  fw::WindowConfig main_window;
  main_window.spec.label = "main";
  context.windows = {main_window};
  context.plugins["updater"] = {{"endpoints", endpoints}, {"pubkey", pubkey}};
  // Grants window main the set updater:default, which the manifest part resolves to the check and
  // the download-and-install permissions.
  auto table = fw::build_permission_table(Json{
      {"manifests", {{"updater", {{"default", {"allow-check", "allow-download-and-install"}}}}}},
      {"capabilities",
       {{{"local", true}, {"windows", {"main"}}, {"permissions", {"updater:default"}}}}}});
  if (!table) {
    std::fprintf(stderr, "update e2e host: %s\n", table.error().c_str());
    return 1;
  }
  context.permissions = std::make_shared<const fw::PermissionTable>(std::move(*table));

  // Needs the context's plugin settings, so it must come before the context is moved into the
  // builder.
  auto plugin = fw::UpdaterFlowPlugin::build(context, options);
  if (!plugin) {
    std::fprintf(stderr, "update e2e host: %s\n", plugin.error().c_str());
    return 1;
  }
  (*plugin)->flow().add_runtime(agent);
  (*plugin)->flow().add_runtime(speech);

  // Declared out here because setup fills it, while it has to live until the application has
  // stopped running.
  std::unique_ptr<fw::LoopbackHost> host;
  fw::AppBuilder builder;
  // The plugin is given away here; the runtimes had to be added through it before this line.
  builder.plugin(std::move(*plugin));
  builder.invoke_handler([journal, agent, speech](fw::Request&& req) {
    // The pages' stop before an update, as the program's command does it for the agent server.
    if (req.name == "prepare_for_update") {
      journal->add("prepare_for_update");
      agent->stop_ahead();
      req.responder.resolve(nullptr);
      return true;
    }
    // False means the command is not one of ours; true means the request has been answered.
    if (req.name != "update_journal") return false;
    req.responder.resolve(Json{{"entries", journal->entries()},
                               {"agentRunning", agent->running()},
                               {"speechRunning", speech->running()}});
    return true;
  });
  builder.setup([&](fw::AppHandle& app) -> tarvex::Result<> {
    // The gate goes in before the host starts, so no page can send a command ahead of it.
    fw::install_permission_gate(app);
    auto started = fw::LoopbackHost::start(app);
    if (!started) return tarvex::fail(started.error());
    host = std::move(*started);
    std::printf("window main: %s\n", host->window_url("main").c_str());
    // Output to a pipe is buffered, and the test reading it would wait for the address without
    // this flush.
    std::fflush(stdout);
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "update e2e host: %s\n", app.error().c_str());
    return 1;
  }
  fw::AppHandle handle = app->handle();
  // Lines are read and dropped; only the end of input matters, which also comes when the parent
  // process dies. Detached because the read may still be blocked when the application exits
  // another way.
  std::thread([handle] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    handle.exit(0);
  }).detach();
  int code = app->run();
  if (host) host->stop();
  // Ends the process without running static destructors, which the detached thread, possibly still
  // reading std::cin, could otherwise run into. The host is therefore stopped explicitly first.
  std::_Exit(code);
}
