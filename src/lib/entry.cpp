// Process entry and application start-up.
#include "lib/entry.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/thread/thread.hpp>
#include <cstdio>
#include <thread>

#include "config/file_asset.hpp"
#include "framework/app.hpp"
#include "framework/desktop_page.hpp"
#include "framework/log.hpp"
#include "framework/loopback_host.hpp"
#include "framework/plugins/autostart.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/log.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/plugins/single_instance.hpp"
#include "framework/plugins/window.hpp"
#include "lib/command_table.hpp"
#include "lib/control_channel.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/lifecycle.hpp"
#include "lib/logs.hpp"
#include "lib/microphone.hpp"
#include "lib/modules.hpp"
#include "lib/page_host_address.hpp"
#include "lib/worker_switch.hpp"
#include "mastra_sidecar/mastra_sidecar.hpp"
#include "platform/atomic_file.hpp"
#include "platform/backend.hpp"
#include "platform/known_folders.hpp"
#include "platform/memory.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::config {
// The built pages' table, generated at build time.
AssetTable ui_asset_table();
}  // namespace tarvex::config

namespace tarvex::lib {

namespace {

#ifdef NDEBUG
constexpr bool kDebugAssertions = false;
#else
constexpr bool kDebugAssertions = true;
#endif

config::AppContext build_context_on_own_thread() {
  std::optional<config::AppContext> context;
  std::string fault;
  try {
    boost::thread::attributes attributes;
    attributes.set_stack_size(kContextThreadStack);
    boost::thread thread(attributes, [&] {
      try {
        context.emplace(context_creation_thread());
      } catch (const std::exception& e) {
        fault = e.what();
      } catch (...) {
        fault = "unknown error";
      }
    });
    thread.join();
  } catch (const boost::thread_resource_error& e) {
    framework::fatal(std::string("unable to create thread with 8MiB stack: ") + e.what());
  }
  if (!context) framework::fatal("failed to build the application context: " + fault);
  return std::move(*context);
}

// What a later start is told: the desktop address once the page host runs. Read on the
// single-instance listener's thread.
class RunningAddress {
 public:
  void set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

void tell_already_running(const std::string& answer) {
  std::printf("Tarvex is already running.\n%s", answer.c_str());
  if (!answer.empty() && answer.back() != '\n') std::printf("\n");
  std::fflush(stdout);
}

// The pages reach the program through the loopback host, which stands in for the web views here;
// it starts once the configured windows exist and prints each window's address.
Result<std::unique_ptr<framework::LoopbackHost>> start_page_host(framework::AppHandle& app,
                                                                 RunningAddress& running) {
  // On a simulated desktop its page comes first: the one address a person opens.
  framework::LoopbackOptions options;
  auto desktop_page = framework::desktop_page_route(app);
  if (desktop_page) options.routes.push_back(std::move(*desktop_page));
  // The last run's address when it is still free, so pages left open find us again.
  std::optional<std::filesystem::path> runtime_folder;
  if (auto folder = app.platform().folders()->runtime_dir()) runtime_folder = *folder;
  std::optional<std::filesystem::path> kept;
  if (runtime_folder) kept = page_host_address_file(*runtime_folder, app.context().identifier);
  auto keep = [kept](std::uint16_t port, const std::string& token) {
    if (!kept) return;
    if (auto written = write_page_host_address(*kept, {port, token}); !written)
      framework::log_warn("tarvex_lib",
                          "The page address is not kept for the next run: " + written.error());
  };
  // A launch code that came back was seen by someone else: the host made a new token and closed
  // every connection; the new address goes where the old one went, never into the log.
  auto port_seen = std::make_shared<std::atomic<std::uint16_t>>(0);
  options.on_token_renewed = [keep, port_seen, &running,
                              with_desktop = desktop_page.has_value()](const std::string& token) {
    framework::log_warn("tarvex_lib",
                        "A launch address was used twice: the page token was renewed and every "
                        "page must be opened again from the new address");
    keep(port_seen->load(), token);
    if (!with_desktop) return;
    const std::string line = "desktop: " + framework::desktop_page_url(port_seen->load(), token);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    running.set(line + "\n");
  };
  Result<std::unique_ptr<framework::LoopbackHost>> host = fail("not started");
  if (auto last = kept ? read_page_host_address(*kept) : std::nullopt) {
    framework::LoopbackOptions again = options;
    again.port = last->port;
    again.token = last->token;
    host = framework::LoopbackHost::start(app, std::move(again));
  }
  if (!host) host = framework::LoopbackHost::start(app, std::move(options));
  if (!host) return fail("the page host could not start: " + host.error());
  port_seen->store((*host)->port());
  keep((*host)->port(), (*host)->token());
  if (desktop_page) {
    const std::string line =
        "desktop: " + framework::desktop_page_url((*host)->port(), (*host)->token()) + "\n";
    std::fputs(line.c_str(), stdout);
    // For a browser started with it: a command line is readable by every user, so it gets the
    // address of a file in the private runtime folder, which forwards to a one-time address.
    if (runtime_folder) {
      const auto file = launch_page_file(*runtime_folder, app.context().identifier);
      auto launch = (*host)->launch_url(framework::desktop_page_route_path(), [file] {
        std::error_code ec;
        std::filesystem::remove(file, ec);
      });
      if (auto page = write_launch_page(*runtime_folder, app.context().identifier, launch))
        std::printf("launch: %s\n", page->c_str());
      else
        framework::log_warn("tarvex_lib", "No launch page for a browser: " + page.error());
    }
    std::fflush(stdout);
    running.set(line);
  }
  for (const auto& window : app.windows()) {
    std::printf("window %s: %s\n", window.label().c_str(),
                (*host)->window_url(window.label()).c_str());
  }
  std::fflush(stdout);
  return host;
}

// SIGINT and SIGTERM ask the application to exit, as the tray's exit would.
class ExitOnSignal {
 public:
  explicit ExitOnSignal(framework::AppHandle app) : signals_(io_, SIGINT, SIGTERM) {
    signals_.async_wait([app](const boost::system::error_code& error, int) {
      if (!error) app.exit(0);
    });
    thread_ = std::thread([this] {
      platform::name_this_thread("exit-signals");
      io_.run();
    });
  }
  ~ExitOnSignal() {
    io_.stop();
    thread_.join();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::signal_set signals_;
  std::thread thread_;
};

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

}  // namespace

int list_commands(const std::string& path) {
  const std::string listing = commands_typescript();
  if (path.empty()) {
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Left alone when unchanged, so the pages are not rebuilt for nothing.
  std::ifstream in(path, std::ios::binary);
  std::stringstream current;
  if (in) current << in.rdbuf();
  if (in && current.str() == listing) return 0;
  in.close();
  auto written =
      platform::replace_file(path, std::as_bytes(std::span(listing.data(), listing.size())));
  if (!written) {
    std::fprintf(stderr, "tarvex: cannot write %s: %s\n", path.c_str(),
                 written.error().code.message().c_str());
    return 1;
  }
  return 0;
}

framework::Context interactive_context(const config::AppContext& context,
                                       const std::vector<std::string>& args) {
  framework::Context out = context.framework_context();
  if (silent_start(args)) {
    // A start at sign-in must not flash the panel or take the focus: `main` is created hidden and
    // set-up keeps it so.
    for (auto& window : out.windows) {
      if (window.spec.label == "main") {
        window.spec.visible = false;
        window.spec.focused = false;
      }
    }
  }
  return out;
}

config::AppContext context_creation_thread() {
  return config::generate_app_context(config::ui_asset_table());
}

int process_entry(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  if (args.size() >= 2 && args[1] == "--list-commands") {
    return list_commands(args.size() >= 3 ? args[2] : std::string());
  }
  if (auto worker_exit = run_extraction_worker(args, &extraction_worker_body)) return *worker_exit;
  return run_application(args);
}

namespace {

// Whatever umask the program was started with, what it and its children write is the user's
// alone; folders an older run left open to others are narrowed, so nothing already in them can be
// reached. The own log files go to the log folder from here on.
void keep_user_files_private(std::string_view identifier) {
  platform::keep_new_files_private();
  const platform::Folders folders;
  for (auto folder : {folders.app_data_dir(identifier), folders.app_local_data_dir(identifier),
                      folders.log_dir(identifier)}) {
    if (!folder) continue;
    std::error_code ec;
    std::filesystem::create_directories(folder->parent_path(), ec);
    if (auto made = platform::ensure_private_dir(*folder); !made)
      std::fprintf(stderr, "tarvex: %s\n", made.error().c_str());
  }
  if (auto logs = folders.log_dir(identifier)) set_own_log_folder(*logs);
}

}  // namespace

int run_application(const std::vector<std::string>& args) {
  platform::return_large_blocks_when_freed();
  keep_user_files_private(config::app_configuration().identifier);
  write_startup_log("🚀 TARVEX STARTUP: Beginning application startup");
  write_startup_log(std::string("🚀 TARVEX STARTUP: Debug assertions enabled: ") +
                    (kDebugAssertions ? "true" : "false"));

  platform::Services services = platform::make_services();
  framework::AppBuilder builder;
  builder.platform(services);

  // The plugins, in this order: single instance, opener, dialog, shell, autostart, log. A second
  // interactive start ends in the first, after the two start-up lines.
  auto running = std::make_shared<RunningAddress>();
  framework::SingleInstancePluginOptions instance;
  instance.answer = [running] { return running->get(); };
  instance.on_handed_over = &tell_already_running;
  builder.plugin(std::make_unique<framework::SingleInstancePlugin>(
      [](framework::AppHandle& app, std::vector<std::string> second_args, std::string cwd) {
        on_second_instance(app, second_args, cwd);
      },
      std::move(instance)));
  builder.plugin(std::make_unique<framework::OpenerPlugin>());
  builder.plugin(std::make_unique<framework::DialogPlugin>());
  builder.plugin(std::make_unique<framework::ShellPlugin>());
  framework::AutostartOptions autostart;
  autostart.args = {"--silent"};
  builder.plugin(std::make_unique<framework::AutostartPlugin>(std::move(autostart)));
  framework::LogOptions log_options;
  log_options.level = framework::LogLevel::Debug;
  log_options.filter = &log_target_filter;
  log_options.file_name = std::string("tarvex_debug");
  builder.plugin(std::make_unique<framework::LogPlugin>(std::move(log_options)));
  // The window calls of the pages; part of the framework's core rather than one of the six.
  builder.plugin(std::make_unique<framework::WindowPlugin>());

  manage_app_state(builder, default_app_state());
  build_modules(builder, services);

  std::unique_ptr<framework::LoopbackHost> page_host;
  builder.setup([&page_host, &args, running](framework::AppHandle& app) -> Result<> {
    auto host = start_page_host(app, *running);
    if (!host) return fail(host.error());
    page_host = std::move(*host);
    const std::string origin = "http://127.0.0.1:" + std::to_string(page_host->port());
    set_page_origin(app, origin);
    mastra_sidecar::set_page_origins(app, {origin});
    return setup_application(app, args);
  });
  builder.invoke_handler(&invoke_handler, &runs_as_task);

  config::AppContext context = build_context_on_own_thread();
  builder.register_uri_scheme(config::kFileAssetScheme,
                              config::file_asset_scheme(context.expanded_scope));
  auto app = builder.build(interactive_context(context, args));
  if (!app) framework::fatal("error while building the tarvex application: " + app.error());
  int code = 0;
  {
    ExitOnSignal exit_on_signal(app->handle());
    start_control_channel(app->handle());
    code = app->run(&on_run_event);
  }
  if (page_host) page_host->stop();
  return code;
}

}  // namespace tarvex::lib
