// The application core: builder, handle, main loop, run events and the command bridge's routing.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "framework/app_core.hpp"
#include "framework/log.hpp"
#include "framework/page_host.hpp"
#include "framework/permissions.hpp"
#include "platform/backend.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {

// Builds and runs the application around one shared core. The builder collects parts and moves
// them into the core; the application and its handles only point to it. Any thread may post jobs,
// and the thread that calls run takes them one by one until an exit request sets stop. Window
// events and exit requests travel through that queue to deliver, while commands reach dispatch
// through it, directly on the calling thread, or after waiting for set-up. Plugins, gate and run
// handler have no lock and rely on this routing; windows, pages, states and the queue each have a
// mutex.
[[noreturn]] void fatal(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

namespace {

constexpr std::string_view kLog = "tarvex::framework::app";

std::string type_name(const char* mangled) {
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below, which also accepts null.
  // When demangling fails, the mangled name is used as it is.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && readable) ? readable : mangled;
  std::free(readable);
  return out;
}

// Logs an exception and swallows it, so that one failing job or handler neither ends the loop nor
// keeps the next handler from its turn. run_on_main also counts on this to reach its set_value.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log_error(kLog, std::string(what) + " threw: " + e.what());
  } catch (...) {
    log_error(kLog, std::string(what) + " threw");
  }
}

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

void set_command_gate(const AppHandle& app, CommandGate gate) {
  auto core = app.core();
  // dispatch reads the gate without a lock, so it is replaced through call and not assigned here.
  // The lambda refers to this function's locals, so it has to finish before call returns.
  core->call([&] {
    core->gate = std::move(gate);
    return 0;
  });
}

namespace detail {

AppCore::~AppCore() {
  // Either may be unset when build gave up early: the desktop is null if the services had none,
  // and the subscription is made later still.
  if (desktop && desktop_subscription) desktop->unsubscribe(desktop_subscription);
  // Tasks may still use plugins and states: stop them before those members go.
  if (runtime) runtime->shutdown();
  // A std::thread that is still joinable when destroyed ends the process through std::terminate.
  if (background.joinable()) background.detach();  // only the loop thread itself can get here
}

bool AppCore::on_main() const {
  // run writes main_thread before it stores Running, so whoever sees Running may compare the id.
  return loop_state.load() == LoopState::Running && std::this_thread::get_id() == main_thread;
}

// Also true on any thread before the loop starts and after it has ended, when no loop is there to
// hand work to.
bool AppCore::runs_inline() const {
  return loop_state.load() != LoopState::Running || on_main();
}

// Jobs keep the order in which they were posted. Before the loop starts they gather in the queue
// until run gets to them.
void AppCore::post(std::function<void()> job) {
  bool wake = false;
  bool ended = false;
  {
    std::lock_guard lock(loop_mu);
    // Tested under the lock with which run stores Finished and takes the last jobs, so no job can
    // enter the queue after that sweep and be forgotten.
    if (loop_state.load() != LoopState::Finished) {
      jobs.push_back(std::move(job));
      wake = sleeping;
      sleeping = false;  // one wake is enough for any number of posts
    } else {
      ended = true;
    }
  }
  if (ended) {  // the loop has ended: nothing would ever run it
    // Run without loop_mu held, since the job may itself post.
    guarded("a posted job", job);
    return;
  }
  if (wake) loop_cv.notify_one();
}

// Waits for the main thread, so the main thread must never be waiting for the caller (a sync
// command that waits on a task which calls this deadlocks); on the main thread it runs at once.
void AppCore::run_on_main(std::function<void()> job) {
  // On this path an exception from the job reaches the caller; on the queued path below it is
  // logged and the caller just returns.
  if (runs_inline()) {
    job();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The references hold because this function waits until the job has run. Should the loop end
  // meanwhile, the job still runs, either in run's final sweep or at once inside post.
  post([&] {
    guarded("a main-thread job", job);
    done.set_value();
  });
  finished.wait();
}

// Reads stop, plugins and run_handler without a lock, so it is called only from run and from
// posted jobs. Plugins hear of an event before the run handler does.
void AppCore::deliver(const RunEvent& event) {
  // Once Exit went out, late window events (still queued behind it) are not delivered.
  if (stop) return;
  AppHandle handle(shared_from_this());
  for (auto& p : plugins)
    guarded("a plugin's run-event handler", [&] { p->on_run_event(handle, event); });
  if (run_handler) guarded("the run-event handler", [&] { run_handler(handle, event); });
}

void AppCore::request_exit(int code) {
  // The job may sit in the core's own queue, where a strong pointer would make the core keep
  // itself alive.
  std::weak_ptr<AppCore> weak = weak_from_this();
  post([weak, code] {
    auto self = weak.lock();
    // Only the first request counts: after exit(0) and then exit(3) the code stays 0 and no second
    // Exit is delivered.
    if (!self || self->exit_requested) return;
    self->exit_requested = true;
    self->exit_code = code;
    RunEvent requested;
    requested.kind = RunEventKind::ExitRequested;
    requested.exit_code = code;
    self->deliver(requested);
    RunEvent exit;
    exit.kind = RunEventKind::Exit;
    exit.exit_code = code;
    self->deliver(exit);
    // Must come last, because deliver drops everything once stop is set, Exit included.
    self->stop = true;
  });
}

// The order is fixed: windows, set-up, Ready, the commands held back, and only then the queue.
// Jobs posted during these steps, such as the first events of new windows, therefore run after
// Ready.
int AppCore::run(RunEventHandler handler) {
  {
    std::lock_guard lock(loop_mu);
    // The state only moves forward, so a second run is fatal even after the first has returned.
    if (loop_state.load() != LoopState::NotStarted)
      fatal("the application's event loop can run only once");
    main_thread = std::this_thread::get_id();
    loop_state.store(LoopState::Running);
  }
  run_handler = std::move(handler);
  for (const auto& config : context.windows) {
    auto w = create_window_now(config);
    // fatal leaves through _Exit, so a failed start runs no destructors and no exit handlers.
    if (!w) fatal("Failed to create window `" + config.spec.label + "`: " + w.error());
  }
  if (setup) {
    AppHandle handle(shared_from_this());
    auto r = setup(handle);
    if (!r) fatal("Failed to setup app: " + r.error());
  }
  RunEvent ready_event;
  ready_event.kind = RunEventKind::Ready;
  deliver(ready_event);
  std::vector<Request> waiting;
  {
    std::lock_guard lock(ready_mu);
    // ready and held change under one lock. A command arriving in invoke either gets into held
    // before the swap and is dispatched below, or sees ready and goes ahead by itself; none is
    // left behind.
    ready = true;
    waiting.swap(held);
  }
  ready_cv.notify_all();
  for (auto& request : waiting) dispatch(std::move(request));

  while (!stop) {
    std::function<void()> job;
    {
      std::unique_lock lock(loop_mu);
      // A wait can end without a notify, so the queue is tested again each time. sleeping is set
      // again before each wait, because post clears it when it decides to wake the loop.
      while (jobs.empty()) {
        sleeping = true;
        loop_cv.wait(lock);
      }
      sleeping = false;
      // Taken out under the lock but run after its release, so that a job can post further jobs.
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    guarded("a main-thread job", job);
  }

  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(loop_mu);
    // Storing Finished and taking the rest in one locked step divides the jobs cleanly: earlier
    // ones run just below, later ones run inside post. Threads blocked in run_on_main depend on
    // the leftovers being run.
    loop_state.store(LoopState::Finished);
    rest.swap(jobs);
  }
  for (auto& job : rest) guarded("a main-thread job", job);
  return exit_code;
}

void AppCore::on_desktop_event(const platform::WindowEvent& event) {
  {
    std::lock_guard lock(windows_mu);
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowEntry& w) {
      return w.id == event.id || (w.id == 0 && w.label == event.label);  // or one being created
    });
    if (it == windows.end()) return;  // not one of ours
    // The entry goes at once, before the event is delivered, so a handler for Destroyed no longer
    // finds the window by its label, and the label is free for a new one.
    if (event.kind == platform::WindowEventKind::Destroyed) windows.erase(it);
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  post([weak, event] {
    auto self = weak.lock();
    if (!self) return;
    RunEvent run_event;
    run_event.kind = RunEventKind::WindowEvent;
    run_event.window_event = event;
    self->deliver(run_event);
    // Comes after deliver, so the handlers hear of the request first. deliver returns nothing, so
    // they have no way to refuse the closing through it.
    if (event.kind == platform::WindowEventKind::CloseRequested) {
      auto r = self->desktop->destroy(event.id);
      if (!r) log_error(kLog, "closing window `" + event.label + "` failed: " + r.error());
    }
  });
}

Result<Window> AppCore::create_window_now(const WindowConfig& config) {
  const std::string& label = config.spec.label;
  if (label.empty()) return fail("a window needs a label");
  {
    std::lock_guard lock(windows_mu);
    for (const auto& w : windows)
      if (w.label == label) return fail("a window with label `" + label + "` already exists");
    // Registered before creation: the desktop raises the new window's first events meanwhile.
    windows.push_back(WindowEntry{label, 0, config.url});
  }
  // windows_mu is not held during this call, because events raised while the window is being
  // created pass through on_desktop_event, which needs the same lock.
  auto id = desktop->create_window(config.spec);
  std::lock_guard lock(windows_mu);
  // Searched anew, since the vector may have changed while unlocked. The entry can be gone even on
  // success, if the window was destroyed in the meantime.
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](const WindowEntry& w) { return w.label == label && w.id == 0; });
  if (!id) {
    // Dropping the placeholder frees the label for another attempt.
    if (it != windows.end()) windows.erase(it);
    return fail(id.error());
  }
  if (it != windows.end()) it->id = *id;
  return Window(shared_from_this(), label, *id);
}

// A window still being created has id 0 and counts as absent here.
std::optional<WindowEntry> AppCore::window_entry(const std::string& label) {
  std::lock_guard lock(windows_mu);
  for (const auto& w : windows)
    if (w.label == label && w.id != 0) return w;
  return std::nullopt;
}

std::optional<WindowEntry> AppCore::window_entry(platform::WindowId id) {
  std::lock_guard lock(windows_mu);
  for (const auto& w : windows)
    if (w.id == id) return w;
  return std::nullopt;
}

// Plugin commands through the gate to their plugin, own commands (from the program's own pages
// only) to the dispatcher; anything not taken is "not found".
void AppCore::dispatch(Request request) {
  Responder answer = request.responder;  // keeps the slot alive so a refusal is ours to give
  const std::string& name = request.name;
  try {
    if (name.starts_with(kPluginPrefix)) {
      std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
      auto bar = rest.find('|');
      // `plugin:fs|read` splits into plugin `fs` and command `read`, while `plugin:fs`,
      // `plugin:|read` and `plugin:fs|` are answered as not found.
      if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
        answer.reject(args::not_found(name));
        return;
      }
      // Asked before the plugin is looked up, so a refusal comes first even for a plugin that does
      // not exist. With no gate set, the command goes on.
      if (gate && !gate(request)) {
        answer.reject("Command " + name + " not allowed by ACL");
        return;
      }
      std::string_view plugin_name = rest.substr(0, bar);
      std::string command(rest.substr(bar + 1));
      for (auto& p : plugins) {
        if (p->name() != plugin_name) continue;
        if (!p->handle(command, request)) answer.reject(args::not_found(name));
        return;
      }
      answer.reject(args::not_found(name));
      return;
    }
    if (request.origin.kind != OriginKind::Local) {
      answer.reject("Command " + name + " refused: only the program's own pages may call it");
      return;
    }
    if (!dispatcher) {
      answer.reject(args::not_found(name));
      return;
    }
    std::string copy = name;  // the dispatcher may move the request away
    if (!dispatcher(std::move(request))) answer.reject(args::not_found(copy));
  } catch (const std::exception& e) {
    answer.reject(std::string("Command failed: ") + e.what());
  } catch (...) {
    answer.reject("Command failed");
  }
}

// The gate and the plugins are the main thread's alone, so plugin commands never qualify.
bool AppCore::takes_off_main(std::string_view name) const {
  return off_main && !name.starts_with(kPluginPrefix) && off_main(name);
}

Result<> AppCore::eval(const std::string& label, const std::string& script) {
  // The pages are copied out as shared pointers, so the scripts are sent without pages_mu held and
  // a page removed meanwhile lives until its eval returns.
  std::vector<std::shared_ptr<PageConnection>> targets;
  {
    std::lock_guard lock(pages_mu);
    for (const auto& [id, entry] : pages)
      if (entry.label == label) targets.push_back(entry.page);
  }
  if (targets.empty()) {
    if (!window_entry(label)) return fail("no window with label `" + label + "`");
    return {};  // no page loaded yet: nothing to run it in
  }
  for (auto& page : targets) page->eval(script);
  return {};
}

Result<> AppCore::emit_to(std::string label, std::string name, Json payload, std::string source) {
  if (!valid_event_name(name))
    return events.publish(EventMessage{std::move(name), {}, {}, {}});  // its error
  // A label without a window is still accepted when a page is attached under it; the event is
  // refused only if neither is found.
  if (!window_entry(label)) {
    bool attached = false;
    {
      std::lock_guard lock(pages_mu);
      for (const auto& [id, entry] : pages)
        if (entry.label == label) attached = true;
    }
    if (!attached) return fail("no window with label `" + label + "` to emit `" + name + "` to");
  }
  return events.publish(
      EventMessage{std::move(name), std::move(payload), std::move(label), std::move(source)});
}

// The type is the key; name serves only the error message.
void AppCore::add_state(std::type_index type, std::shared_ptr<void> value, const char* name) {
  std::lock_guard lock(states_mu);
  if (states.contains(type))
    fatal("state of type `" + type_name(name) + "` is already managed: a type can be managed once");
  states.emplace(type, std::move(value));
}

}  // namespace detail

// ---------------------------------------------------------------- AppHandle

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
  std::lock_guard lock(core_->states_mu);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::shared_ptr<void> AppHandle::find_or_add_state(
    std::type_index type, const std::function<std::shared_ptr<void>()>& make) const {
  // make runs with the lock held, so two threads cannot both build the value. It must therefore
  // not ask for managed states itself. If it returns null, the next call tries again.
  std::lock_guard lock(core_->states_mu);
  auto& slot = core_->states[type];
  if (!slot) slot = make();
  return slot;
}

void AppHandle::add_state(std::type_index type, std::shared_ptr<void> value,
                          const char* name) const {
  core_->add_state(type, std::move(value), name);
}

void AppHandle::missing_state(const char* name) const {
  fatal("state of type `" + type_name(name) + "` is not managed: call manage() before using it");
}

std::optional<Window> AppHandle::window(const std::string& label) const {
  auto entry = core_->window_entry(label);
  if (!entry) return std::nullopt;
  return Window(core_, entry->label, entry->id);
}

// A snapshot: windows still being created are left out, and later changes do not show in it.
std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  std::lock_guard lock(core_->windows_mu);
  for (const auto& w : core_->windows)
    if (w.id != 0) out.emplace_back(core_, w.label, w.id);
  return out;
}

Result<Window> AppHandle::create_window(const WindowConfig& config) const {
  return core_->call([&] { return core_->create_window_now(config); });
}

Result<> AppHandle::emit(std::string event, Json payload) const {
  return core_->events.emit(std::move(event), std::move(payload));
}

Result<> AppHandle::emit_to(std::string label, std::string event, Json payload) const {
  return core_->emit_to(std::move(label), std::move(event), std::move(payload), "");
}

EventHub& AppHandle::events() const {
  return core_->events;
}

void AppHandle::post(std::function<void()> job) const {
  core_->post(std::move(job));
}

void AppHandle::run_on_main(std::function<void()> job) const {
  core_->run_on_main(std::move(job));
}

Executor AppHandle::main_executor() const {
  std::weak_ptr<detail::AppCore> weak = core_;
  return [weak](std::function<void()> job) {
    auto core = weak.lock();
    if (!core) return;  // the application is gone: the job is dropped
    // Before run, nothing takes jobs from the queue, so the job goes to the runtime instead. Code
    // using this executor that early cannot count on being on the main thread.
    if (core->loop_state.load() == detail::AppCore::LoopState::NotStarted)
      core->runtime->spawn(std::move(job));
    else
      core->post(std::move(job));
  };
}

bool AppHandle::on_main_thread() const {
  return core_->on_main();
}

void AppHandle::exit(int code) const {
  core_->request_exit(code);
}

Runtime& AppHandle::runtime() const {
  return *core_->runtime;
}

platform::Desktop& AppHandle::desktop() const {
  return *core_->desktop;
}

const platform::Services& AppHandle::platform() const {
  return core_->services;
}

const Context& AppHandle::context() const {
  return core_->context;
}

// The core keeps ownership, so the pointer must not outlive it. Null means that no plugin has that
// name.
Plugin* AppHandle::plugin(const std::string& name) const {
  for (auto& p : core_->plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

Result<> AppHandle::add_plugin(std::unique_ptr<Plugin> plugin) const {
  if (!plugin) return fail("no plugin given");
  if (!on_main_thread() && !core_->runs_inline())
    return fail("plugins can only be added on the main thread");
  if (this->plugin(plugin->name())) return fail("plugin `" + plugin->name() + "` is already added");
  AppHandle self(core_);
  // init runs before the plugin joins the list: a failed one is never listed, and during its init
  // a lookup by its name finds nothing.
  if (auto r = plugin->init(self); !r)
    return fail("plugin `" + plugin->name() + "` failed to initialise: " + r.error());
  core_->plugins.push_back(std::move(plugin));
  return {};
}

void AppHandle::invoke(Request request) const {
  if (!request.app) request.app = std::make_shared<AppHandle>(*this);
  // Dispatched inside this call, so on the main thread the command runs ahead of jobs already
  // queued.
  if (core_->runs_inline()) {
    core_->dispatch(std::move(request));
    return;
  }
  if (core_->takes_off_main(request.name)) {
    {
      // Before set-up has installed the modules' state, a command would find none: it waits
      // for the loop to be ready, as main-thread commands do in its queue.
      std::lock_guard lock(core_->ready_mu);
      if (!core_->ready) {
        core_->held.push_back(std::move(request));
        return;
      }
    }
    // Runs on the thread that called invoke, so several such commands may be in progress at once.
    core_->dispatch(std::move(request));
    return;
  }
  std::weak_ptr<detail::AppCore> weak = core_;
  core_->post([weak, request = std::move(request)]() mutable {
    if (auto core = weak.lock()) core->dispatch(std::move(request));
  });
}

SchemeResponse AppHandle::handle_scheme(const std::string& scheme,
                                        const SchemeRequest& request) const {
  // No lock is needed: build fills schemes before it makes the first handle.
  auto it = core_->schemes.find(scheme);
  auto text = [](int status, std::string_view body) {
    SchemeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body.assign(body.begin(), body.end());
    return r;
  };
  if (it == core_->schemes.end()) return text(404, "unknown scheme " + scheme);
  // A throwing handler still yields a response, a 500 carrying the exception's text, so nothing
  // propagates to the caller.
  try {
    return it->second(request);
  } catch (const std::exception& e) {
    return text(500, std::string("scheme handler failed: ") + e.what());
  } catch (...) {
    return text(500, "scheme handler failed");
  }
}

// ---------------------------------------------------------------- AppBuilder, App

struct AppBuilder::Parts {
  std::unordered_map<std::string, SchemeHandler> schemes;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  SetupFn setup;
  Dispatcher dispatcher;
  OffMainCommands off_main;
  // If time is null or services is empty, build puts its own in place.
  std::shared_ptr<TimeSource> time;
  std::optional<platform::Services> services;
  bool built = false;
};

AppBuilder::AppBuilder() : parts_(std::make_shared<Parts>()) {}

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // Registering a scheme again replaces its handler, whereas adding a state type twice is fatal.
  parts_->schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is ignored here, while AppHandle::add_plugin reports it as an error.
  if (plugin) parts_->plugins.push_back(std::move(plugin));
  return *this;
}

void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> value, const char* name) {
  if (parts_->states.contains(type))
    fatal("state of type `" + type_name(name) + "` is already managed: a type can be managed once");
  parts_->states.emplace(type, std::move(value));
}

AppBuilder& AppBuilder::setup(SetupFn fn) {
  parts_->setup = std::move(fn);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(Dispatcher dispatcher, OffMainCommands off_main) {
  parts_->dispatcher = std::move(dispatcher);
  parts_->off_main = std::move(off_main);
  return *this;
}

AppBuilder& AppBuilder::time(std::shared_ptr<TimeSource> time) {
  parts_->time = std::move(time);
  return *this;
}

AppBuilder& AppBuilder::platform(platform::Services services) {
  parts_->services = std::move(services);
  return *this;
}

Result<App> AppBuilder::build(Context context) {
  // build moves the parts away, so a second one would start with nothing. The flag is set before
  // anything can fail, so a failed build cannot be repeated either.
  if (parts_->built) return fail("this application builder has already built its application");
  parts_->built = true;
  auto core = std::make_shared<detail::AppCore>();
  core->context = std::move(context);
  core->time = parts_->time ? parts_->time : platform::make_named_real_time("timer");
  // The runtime is made from the time source, so that has to be chosen first.
  core->runtime = std::make_unique<Runtime>(core->time);
  core->services = parts_->services ? std::move(*parts_->services) : platform::make_services();
  core->desktop = core->services.desktop();
  if (!core->desktop) return fail("the platform services have no desktop");
  core->schemes = std::move(parts_->schemes);
  core->states = std::move(parts_->states);
  core->setup = std::move(parts_->setup);
  core->dispatcher = std::move(parts_->dispatcher);
  core->off_main = std::move(parts_->off_main);
  core->plugins = std::move(parts_->plugins);
  std::weak_ptr<detail::AppCore> weak = core;
  // The callback holds the core weakly: the subscription ends only in the core's destructor, which
  // a strong pointer kept by the desktop would prevent from running.
  core->desktop_subscription = core->desktop->subscribe([weak](const platform::WindowEvent& e) {
    if (auto c = weak.lock()) c->on_desktop_event(e);
  });
  AppHandle handle(core);
  // An application that carries a permission table never runs ungated.
  if (core->context.permissions) install_permission_gate(handle);
  // All plugins are already listed when the first init runs, so one can look up another that is
  // not yet initialised.
  for (auto& p : core->plugins) {
    auto r = p->init(handle);
    if (!r) return fail("plugin `" + p->name() + "` failed to initialise: " + r.error());
  }
  return App(core);
}

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

AppHandle App::handle() const {
  return AppHandle(core_);
}

int App::run(RunEventHandler handler) {
  return core_->run(std::move(handler));
}

void App::start_in_background(RunEventHandler handler) {
  auto core = core_;
  // The new thread becomes the main thread and shares ownership of the core. If the App goes
  // first, the last reference may be dropped on this thread, which cannot join itself.
  core_->background = std::thread([core, handler = std::move(handler)]() mutable {
    core->background_code = core->run(std::move(handler));
  });
  std::unique_lock lock(core_->ready_mu);
  // Returns once Ready has been delivered. A window or set-up failure before that ends the
  // process, so it does not leave this waiting.
  core_->ready_cv.wait(lock, [&] { return core_->ready; });
}

// Must be called from a thread other than the loop's, because it joins that one. If an exit was
// requested earlier, that request's code is returned and not this one; without a background loop
// the given code comes straight back.
int App::stop(int code) {
  if (!core_->background.joinable()) return code;
  core_->request_exit(code);
  core_->background.join();
  return core_->background_code;
}

}  // namespace tarvex::framework
