// The application: its builder, its copyable handle, plugins, managed states, URI schemes and run
// events. One AppCore lives for the whole run; handles share it.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "framework/assets.hpp"
#include "framework/events.hpp"
#include "framework/ipc.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"
#include "platform/services.hpp"

namespace tarvex::framework {

class PermissionTable;  // the per-window plugin command gate, defined with the gate

struct PackageInfo {
  std::string name;
  std::string version;  // semantic version text, e.g. "1.8.8"
  std::string description;
  std::string authors;
  std::string short_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the framework needs from the build-time configuration.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;     // created when the loop is ready, in order
  std::vector<std::string> asset_scope;  // file-asset patterns, already expanded to absolute paths
  Json plugins = Json::object();         // plugin sections by name, e.g. "updater"
  PackageInfo package;
  Icon default_icon;
  std::shared_ptr<const PermissionTable> permissions;
  std::shared_ptr<AssetSource> assets;
};

// A custom URI scheme request ("<scheme>://localhost/<path>") and its answer, given at once.
struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  std::string path;  // after the host, starting with "/"
  Headers headers;
  std::string window_label;
};
// Bytes an answer shares with whoever holds them instead of copying them: the page host keeps
// `owner` until the last of them is sent, so they stay valid after their holder lets go.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  // Sent after `body`, from where they are: a large body costs no copy per request.
  std::optional<SharedBytes> shared;
  std::optional<BodySource> source;  // when set, the body instead of `body` and `shared`
};
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

enum class RunEventKind { Ready, ExitRequested, Exit, WindowEvent };
struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  int exit_code = 0;                   // ExitRequested, Exit
  platform::WindowEvent window_event;  // WindowEvent
};

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs in the order the plugins were added, when the application is built. An error is fatal.
  virtual Result<> init(AppHandle& app) {
    (void)app;
    return {};
  }
  // "plugin:<name>|<command>" requests that passed the gate. Return false for unknown commands.
  virtual bool handle(const std::string& command, Request& request) {
    (void)command;
    (void)request;
    return false;
  }
  virtual void on_run_event(AppHandle& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
};

// Copyable, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  template <class T>
  T* try_state() const {
    auto p = find_state(std::type_index(typeid(T)));
    return static_cast<T*>(p.get());
  }
  // The state itself, for work that may outlive the handle; null when not managed.
  template <class T>
  std::shared_ptr<T> shared_state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }
  template <class T>
  T& state() const;  // fatal when not managed
  // Adds a state after the build (during set-up). A second state of one type is fatal.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    add_state(std::type_index(typeid(T)), std::move(value), typeid(T).name());
  }
  // The state of type T, made (default-constructed) and managed by the first call: what a module
  // keeps from its first use on. Threads asking at once get one state. Any thread.
  template <class T>
  T& ensure_state() const {
    auto p = find_or_add_state(std::type_index(typeid(T)),
                               [] { return std::shared_ptr<void>(std::make_shared<T>()); });
    return *static_cast<T*>(p.get());
  }

  std::optional<Window> window(const std::string& label) const;
  std::vector<Window> windows() const;
  Result<Window> create_window(const WindowConfig& config) const;

  Result<> emit(std::string event, Json payload) const;
  Result<> emit_to(std::string label, std::string event, Json payload) const;
  EventHub& events() const;

  void post(std::function<void()> job) const;  // to the main thread
  // Post and wait; runs at once on main, and before run() or after it returned. Never call it
  // from work that the main thread is itself waiting for: that deadlocks.
  void run_on_main(std::function<void()> job) const;
  // Posts to the main loop, for timers whose work is the loop's (the runtime's `after` and
  // `every` hand it straight there, no pool thread in between). Before the loop runs, the work
  // goes to the workers instead, where window calls run inline, so nothing waits on a loop that
  // has not started.
  Executor main_executor() const;
  bool on_main_thread() const;
  void exit(int code) const;  // ExitRequested, then Exit, then the loop ends

  Runtime& runtime() const;
  platform::Desktop& desktop() const;  // platform().desktop(), never null
  // The platform services the builder was given.
  const platform::Services& platform() const;
  const Context& context() const;
  Plugin* plugin(const std::string& name) const;
  // Adds and initialises a plugin after the build (set-up adds the updater this way). Main thread
  // only, like every other use of the plugin list; its init error is returned.
  Result<> add_plugin(std::unique_ptr<Plugin> plugin) const;

  // Handles one page request as the bridge does: plugin gate, plugins, dispatcher, not found.
  // On the main thread, except an own command the dispatcher takes off it (see invoke_handler).
  void invoke(Request request) const;
  // Serves a custom URI scheme request; 404 when no such scheme is registered.
  SchemeResponse handle_scheme(const std::string& scheme, const SchemeRequest& request) const;

  std::shared_ptr<detail::AppCore> core() const { return core_; }

 private:
  std::shared_ptr<void> find_state(std::type_index type) const;
  std::shared_ptr<void> find_or_add_state(std::type_index type,
                                          const std::function<std::shared_ptr<void>()>& make) const;
  void add_state(std::type_index type, std::shared_ptr<void> value, const char* name) const;
  [[noreturn]] void missing_state(const char* name) const;
  std::shared_ptr<detail::AppCore> core_;
};

template <class T>
T& AppHandle::state() const {
  if (T* p = try_state<T>()) return *p;
  missing_state(typeid(T).name());
}

// A way back to the application without owning it: what the application itself holds (its
// plugins, window handlers, timers) keeps it only weakly, or it would never be released.
class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const AppHandle& app) : core_(app.core()) {}
  // None once the application is gone.
  std::optional<AppHandle> lock() const {
    if (auto core = core_.lock()) return AppHandle(core);
    return std::nullopt;
  }

 private:
  std::weak_ptr<detail::AppCore> core_;
};

using SetupFn = std::function<Result<>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

// Writes the text to standard error and ends the process at once, without clean-up.
[[noreturn]] void fatal(const std::string& text);

class App;

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    add_state(std::type_index(typeid(T)), std::move(value), typeid(T).name());
    return *this;
  }
  AppBuilder& setup(SetupFn fn);
  // The dispatcher runs on the main thread, but for the names `off_main` accepts: it takes those
  // on the invoking thread, where it may only check them and hand them to the runtime.
  AppBuilder& invoke_handler(Dispatcher dispatcher, OffMainCommands off_main = {});
  // Defaults to the real time source and the services of the back-end the build chose
  // (platform::make_services()). Services without a desktop fail the build.
  AppBuilder& time(std::shared_ptr<TimeSource> time);
  AppBuilder& platform(platform::Services services);
  // Builds: initialises plugins in order (any may end the process). Errors are the plugin's.
  Result<App> build(Context context);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> value, const char* name);
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);
  AppHandle handle() const;
  // Runs the main loop on this thread: creates the configured windows, runs set-up at Ready
  // (its error is fatal: "Failed to setup app: " and the error), then events until exit.
  // Returns the exit code.
  int run(RunEventHandler handler = {});
  // Runs the loop on a thread of its own (tests); `stop` exits and joins.
  void start_in_background(RunEventHandler handler = {});
  int stop(int code = 0);

 private:
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace tarvex::framework
