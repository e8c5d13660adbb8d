// The shared core behind App, AppHandle and Window: for the framework's own files and page hosts.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

class PageConnection;

// Decides whether a "plugin:<plugin>|<command>" request may reach its plugin; it may record what
// it matched in `request.grants`. Refused calls are rejected with
// "Command <name> not allowed by ACL". Runs on the main thread. Without a gate every call passes.
using CommandGate = std::function<bool(Request& request)>;
void set_command_gate(const AppHandle& app, CommandGate gate);

namespace detail {

struct WindowEntry {
  std::string label;
  platform::WindowId id = 0;
  std::string url;
};

struct PageEntry {
  std::string label;
  std::shared_ptr<PageConnection> page;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  enum class LoopState { NotStarted, Running, Finished };

  ~AppCore();

  Context context;
  std::shared_ptr<TimeSource> time;
  std::unique_ptr<Runtime> runtime;
  platform::Services services;
  std::shared_ptr<platform::Desktop> desktop;  // services.desktop(), never null
  std::uint64_t desktop_subscription = 0;
  EventHub events;

  std::mutex states_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unordered_map<std::string, SchemeHandler> schemes;
  Dispatcher dispatcher;
  OffMainCommands off_main;
  SetupFn setup;
  CommandGate gate;
  RunEventHandler run_handler;

  std::mutex windows_mu;
  std::vector<WindowEntry> windows;  // creation order

  std::mutex pages_mu;
  std::unordered_map<std::uint64_t, PageEntry> pages;

  // The main loop. It sleeps on `loop_cv` whenever `jobs` is empty and is woken only by a post
  // that finds it asleep, so an idle program costs no CPU at all.
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> jobs;
  bool sleeping = false;  // under loop_mu
  std::atomic<LoopState> loop_state{LoopState::NotStarted};
  std::thread::id main_thread;
  bool exit_requested = false;  // main thread only
  bool stop = false;            // main thread only
  int exit_code = 0;

  // Background runs for tests.
  std::thread background;
  std::mutex ready_mu;
  std::condition_variable ready_cv;
  bool ready = false;
  // Off-main commands a page host delivered while set-up still ran: they read state that set-up
  // installs, so they are dispatched once it has (under ready_mu).
  std::vector<Request> held;
  int background_code = 0;

  bool on_main() const;
  // Work runs at once when called on the main thread, or when no loop runs (before run() and
  // after it returned), so nothing waits on a loop that will never serve it.
  bool runs_inline() const;
  void post(std::function<void()> job);
  void run_on_main(std::function<void()> job);
  template <class F>
  auto call(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (runs_inline()) return fn();
    std::optional<R> out;
    run_on_main([&] { out.emplace(fn()); });
    if (!out) fatal("a main-thread call threw instead of returning its result");
    return std::move(*out);
  }

  int run(RunEventHandler handler);
  void request_exit(int code);
  void deliver(const RunEvent& event);
  void on_desktop_event(const platform::WindowEvent& event);
  Result<Window> create_window_now(const WindowConfig& config);
  std::optional<WindowEntry> window_entry(const std::string& label);
  std::optional<WindowEntry> window_entry(platform::WindowId id);
  // Runs on the main thread; an own command that `takes_off_main` on any thread.
  void dispatch(Request request);
  bool takes_off_main(std::string_view name) const;
  Result<> eval(const std::string& label, const std::string& script);
  // To one window (known to the app or with a page attached); `source` is the emitting page's
  // label.
  Result<> emit_to(std::string label, std::string name, Json payload, std::string source);
  void add_state(std::type_index type, std::shared_ptr<void> value, const char* name);
};

}  // namespace detail
}  // namespace tarvex::framework
