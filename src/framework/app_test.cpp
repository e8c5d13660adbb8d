// The application: builder, run events, states, windows across threads, the command bridge and
// the test page.
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "framework/app_core.hpp"
#include "framework/page_host.hpp"
#include "framework/testing/main_loop_hold.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

namespace tarvex::framework {
namespace {

using platform::WindowEventKind;
using platform::sim::SimDesktop;

// A record shared by plugins, handlers and the test, safe across the loop and test threads.
struct Log {
  // Guards `lines`; both methods take it, so plugins on the loop thread and the test thread may
  // use one Log at once.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so the caller can compare or iterate it while the loop
  // thread still adds lines.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Turns a run event into the text the tests compare: an Exit with code 7 becomes "exit:7", a move
// of the window "main" becomes "window:main:moved".
std::string kind_name(const RunEvent& e) {
  switch (e.kind) {
    case RunEventKind::Ready:
      return "ready";
    case RunEventKind::ExitRequested:
      return "exit-requested:" + std::to_string(e.exit_code);
    case RunEventKind::Exit:
      return "exit:" + std::to_string(e.exit_code);
    case RunEventKind::WindowEvent: {
      // Indexed by the numeric value of the window event kind, so the names must stay in the
      // enumerators' order. A new kind needs its name at the same place here, or the lookup gives
      // a wrong name or reads past the array.
      const char* names[] = {"moved",           "resized",   "scale", "focused",
                             "close-requested", "destroyed", "drop",  "theme"};
      return std::string("window:") + e.window_event.label + ":" +
             names[static_cast<int>(e.window_event.kind)];
    }
  }
  // Reached only by a value outside the four enumerators; every case above returns.
  return "?";
}

// Writes its initialisation and its run events to the shared log and answers the one command
// `hello`. With two of them on one log, the order of the lines shows the order in which the
// plugins were called.
class RecordingPlugin : public Plugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<Log> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  std::string name() const override { return name_; }
  Result<> init(AppHandle& app) override {
    // Looks itself up by name while initialising. A plugin not yet in the application's list would
    // log "init:alpha:unseen", so the tests that expect plain "init:alpha" also check that it can
    // already be found.
    log_->add("init:" + name_ + (app.plugin(name_) ? "" : ":unseen"));
    return {};
  }
  bool handle(const std::string& command, Request& request) override {
    // False leaves the request unanswered and hands it back to the framework, which then rejects
    // it as not found.
    if (command != "hello") return false;
    request.responder.resolve("hello from " + name_ + " in " + request.window_label);
    return true;
  }
  void on_run_event(AppHandle&, const RunEvent& event) override {
    // Window events are left out so that the exact sequences the tests compare hold only ready,
    // exit-requested and exit lines.
    if (event.kind != RunEventKind::WindowEvent) log_->add(name_ + ":" + kind_name(event));
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

// The configuration most tests share: a window "main" at a known position and a hidden "unified".
// Their order matters, since tests take index 0 of the result, and of the live window list, to be
// "main".
Context two_windows() {
  Context ctx;
  ctx.identifier = "com.tarvex.test";
  WindowConfig main;
  main.spec.label = "main";
  main.spec.inner_size = {400, 300};
  main.spec.position = platform::LogicalPoint{100, 100};
  WindowConfig unified;
  unified.spec.label = "unified";
  unified.spec.visible = false;
  ctx.windows = {main, unified};
  return ctx;
}

// Gives each test its own virtual clock, simulated desktop and log. The application shares the
// first two, so a test can advance time, act as the user or read the desktop's own view while the
// loop runs.
class AppTest : public ::testing::Test {
 protected:
  // Moves only when a test advances it, so tick counts do not depend on how fast the machine is.
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  std::shared_ptr<SimDesktop> desk_ = std::make_shared<SimDesktop>();
  std::shared_ptr<Log> log_ = std::make_shared<Log>();

  AppBuilder builder() {
    AppBuilder b;
    b.time(time_).platform(platform::sim::make_sim_services(desk_));
    return b;
  }
  App build(AppBuilder& b, Context ctx = two_windows()) {
    auto app = b.build(std::move(ctx));
    if (!app) ADD_FAILURE() << app.error();
    return std::move(*app);
  }
  RunEventHandler recorder() {
    // Holds the log by shared pointer, not through `this`, so the handler stays valid for as long
    // as the application keeps it.
    return [log = log_](AppHandle&, const RunEvent& e) { log->add("handler:" + kind_name(e)); };
  }
};

// Follows one whole run through the log. The post and the exit are queued before the loop starts,
// so set-up and Ready must come first, then the queued post, then the exit with code 7.
TEST_F(AppTest, PluginsInitInOrderSetupRunsFirstAndExitEndsTheLoopWithItsCode) {
  AppBuilder b = builder();
  b.plugin(std::make_unique<RecordingPlugin>("alpha", log_));
  b.plugin(std::make_unique<RecordingPlugin>("beta", log_));
  std::thread::id setup_thread;
  b.setup([&, log = log_](AppHandle& app) -> Result<> {
    setup_thread = std::this_thread::get_id();
    log->add(std::string("setup:windows=") + std::to_string(app.windows().size()));
    // Queued even though set-up is already on the main thread. It lands behind the earlier post
    // and the exit, which is why its line is expected last.
    app.post([log] { log->add("posted-in-setup"); });
    return {};
  });
  App app = build(b);
  // Building alone runs the plugins' init; neither set-up nor Ready has happened yet.
  EXPECT_EQ(log_->get(), (std::vector<std::string>{"init:alpha", "init:beta"}));

  app.handle().post([log = log_] { log->add("posted-before-run"); });
  app.handle().exit(7);
  std::thread::id loop_thread;
  int code = -1;
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    code = app.run(recorder());
  });
  // The thread ids and `code` are plain variables written on the runner thread; the join is what
  // makes reading them here well defined.
  runner.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(setup_thread, loop_thread);
  auto lines = log_->get();
  // "windows=2" shows that the configured windows exist before set-up runs. Ready then goes to the
  // plugins in the order they were added and to the run handler last.
  std::vector<std::string> want = {"init:alpha", "init:beta",     "setup:windows=2",  "alpha:ready",
                                   "beta:ready", "handler:ready", "posted-before-run"};
  // Keeps the range built on the next line inside the vector when the run logged too little.
  ASSERT_GE(lines.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);
  // Exit comes after the jobs queued before it: exit requested, then exit, and no run event after.
  auto at = std::find(lines.begin(), lines.end(), "alpha:exit-requested:7");
  ASSERT_LE(at + 6, lines.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 6),
            (std::vector<std::string>{"alpha:exit-requested:7", "beta:exit-requested:7",
                                      "handler:exit-requested:7", "alpha:exit:7", "beta:exit:7",
                                      "handler:exit:7"}));
  // Jobs still queued at exit run (nobody waits forever), but deliver no run events.
  EXPECT_EQ(std::vector<std::string>(at + 6, lines.end()),
            std::vector<std::string>{"posted-in-setup"});
}

TEST_F(AppTest, ConfiguredWindowsExistInOrderWithTheirSpecs) {
  AppBuilder b = builder();
  App app = build(b);
  app.start_in_background();
  // Read straight after the background start, so that call must not return before the loop has
  // created the windows.
  auto windows = app.handle().windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label(), "main");
  EXPECT_EQ(windows[1].label(), "unified");
  EXPECT_EQ(*windows[0].is_visible(), true);
  EXPECT_EQ(*windows[1].is_visible(), false);
  EXPECT_EQ(*windows[0].outer_position(), (platform::Point{100, 100}));
  EXPECT_EQ(desk_->focused_window(), windows[0].id());
  // Reuses the configuration of the existing "main": a label names one window, so this must give
  // an error and not a second window.
  auto again = app.handle().create_window(two_windows().windows[0]);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already exists"), std::string::npos);
  EXPECT_EQ(app.stop(4), 4);
}

TEST_F(AppTest, MainLoopTimersRunOnTheLoopAndOnTheWorkersBeforeItStarts) {
  using namespace std::chrono_literals;
  AppBuilder b = builder();
  App app = build(b);
  AppHandle h = app.handle();
  // Atomic because `early` is counted on a worker and the other two on the loop thread, while the
  // test thread reads them.
  std::atomic<int> early{0}, ticks{0}, off_main{0};
  // No loop runs yet: the work is not left waiting for one.
  h.runtime().post_to(h.main_executor(), [&] {
    if (!h.on_main_thread()) ++early;
  });
  h.runtime().wait_idle();
  EXPECT_EQ(early.load(), 1);

  app.start_in_background();
  TimerHandle timer = h.runtime().every(
      100ms,
      [&] {
        if (!h.on_main_thread()) ++off_main;
        ++ticks;
      },
      MissedTicks::Burst, h.main_executor());
  // One jump over two periods of 100 ms. Three ticks are expected, at 0, 100 and 200 ms: the first
  // is due at once, and Burst makes up each missed tick instead of merging them.
  time_->advance(200ms);
  h.runtime().wait_idle();  // counts the ticks queued on the loop
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_EQ(off_main.load(), 0);
  // The callback refers to local counters, so the timer is cancelled before they go out of scope.
  timer.cancel();
  app.stop();
}

TEST_F(AppTest, WindowOperationsRunOnTheMainThreadFromAnyThread) {
  AppBuilder b = builder();
  std::thread::id main_thread;
  b.setup([&](AppHandle&) -> Result<> {
    main_thread = std::this_thread::get_id();
    return {};
  });
  App app = build(b);
  std::mutex mu;
  std::vector<std::thread::id> change_threads;  // the sim raises events on the changing thread
  // Subscribed before the loop starts, so a Moved event raised while the windows are created would
  // be counted too.
  desk_->subscribe([&](const platform::WindowEvent& e) {
    if (e.kind == WindowEventKind::Moved) {
      std::lock_guard lock(mu);
      change_threads.push_back(std::this_thread::get_id());
    }
  });
  app.start_in_background();
  AppHandle h = app.handle();
  Window main = *h.window("main");
  // Confirms that the calls below really have to cross from the test thread to the main thread.
  EXPECT_FALSE(h.on_main_thread());

  ASSERT_TRUE(main.set_position(platform::Point{-50, 20}));  // from the test thread
  EXPECT_EQ(*main.outer_position(), (platform::Point{-50, 20}));
  ASSERT_TRUE(main.set_title("Panel"));
  EXPECT_EQ(main.props()->title, "Panel");
  bool was_main = false;
  // Waits until the job has run, so `was_main` can be a plain local captured by reference.
  h.run_on_main([&] {
    was_main = h.on_main_thread();
    EXPECT_TRUE(main.set_position(platform::Point{10, 10}));  // at once, no deadlock
    EXPECT_TRUE(main.hide());
  });
  EXPECT_TRUE(was_main);
  EXPECT_FALSE(*main.is_visible());
  {
    std::lock_guard lock(mu);
    // One move came from the test thread and one from inside run_on_main. Creating the window at
    // 100,100, setting the title and hiding it must add none.
    ASSERT_EQ(change_threads.size(), 2u);
    EXPECT_EQ(change_threads[0], main_thread);
    EXPECT_EQ(change_threads[1], main_thread);
  }
  // Fails only the next Show: the first call returns the desktop's text unchanged, and the second
  // succeeds.
  desk_->fail_next(platform::WindowOp::Show, "show refused");
  auto shown = main.show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "show refused");
  EXPECT_TRUE(main.show());
  app.stop();
}

// Logical values are multiplied by the scale of the monitor the window is on at the time of the
// call, so the same logical size gives different pixels after a move.
TEST_F(AppTest, LogicalSizesUseTheCurrentMonitorsScale) {
  // Covers x from -2560 up to 0 at scale 1.5. The primary monitor starts at 0 with scale 1.0, so
  // "main", created at 100,100, begins there.
  platform::Monitor left{"LEFT", {-2560, 0, 2560, 1440}, {-2560, 0, 2560, 1400}, 1.5, false};
  platform::Monitor right{"RIGHT", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true};
  desk_->set_monitors({left, right});
  AppBuilder b = builder();
  App app = build(b);
  app.start_in_background();
  Window main = *app.handle().window("main");
  EXPECT_EQ(*main.scale_factor(), 1.0);
  ASSERT_TRUE(main.set_size(platform::LogicalSize{300, 200}));
  EXPECT_EQ(*main.inner_size(), (platform::Size{300, 200}));
  ASSERT_TRUE(main.set_position(platform::Point{-1500, 300}));
  EXPECT_EQ(*main.scale_factor(), 1.5);
  EXPECT_EQ((*main.current_monitor())->name, "LEFT");
  // The same request as before the move, now on the left monitor: 300 x 1.5 = 450 and 200 x 1.5 =
  // 300.
  ASSERT_TRUE(main.set_size(platform::LogicalSize{300, 200}));
  EXPECT_EQ(*main.inner_size(), (platform::Size{450, 300}));
  // Positions scale as well, negative ones included: -800 x 1.5 = -1200 and 100 x 1.5 = 150.
  ASSERT_TRUE(main.set_position(platform::LogicalPoint{-800, 100}));
  EXPECT_EQ(*main.outer_position(), (platform::Point{-1200, 150}));
  // The minimum becomes 600 by 450 pixels, more than the current 450 by 300, so the window must
  // grow at once and not only at its next resize.
  ASSERT_TRUE(main.set_min_size(platform::LogicalSize{400, 300}));
  EXPECT_EQ(*main.inner_size(), (platform::Size{600, 450}));
  EXPECT_EQ((*main.primary_monitor())->name, "RIGHT");
  EXPECT_EQ(main.available_monitors()->size(), 2u);
  app.stop();
}

TEST_F(AppTest, WindowEventsReachTheHandlerAndACloseRequestDestroysTheWindow) {
  AppBuilder b = builder();
  b.plugin(std::make_unique<RecordingPlugin>("alpha", log_));
  App app = build(b);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // Runs on the loop thread, so it passes each event to the waiting test thread through the mutex
  // and condition variable.
  app.start_in_background([&](AppHandle&, const RunEvent& e) {
    if (e.kind != RunEventKind::WindowEvent) return;
    std::lock_guard lock(mu);
    seen.push_back(kind_name(e));
    cv.notify_all();
  });
  auto id = desk_->find("main");
  ASSERT_TRUE(id);
  ASSERT_TRUE(desk_->user_move(*id, {5, 6}));  // the user, not the framework
  // Only asks for the close. No handler here objects, and the framework then destroys the window
  // itself.
  ASSERT_TRUE(desk_->user_close(*id));
  {
    std::unique_lock lock(mu);
    // Destroyed is the last of the three events, so once it is seen the others must be in the
    // list. The ten seconds only bound a failing run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(seen.begin(), seen.end(), "window:main:destroyed") != seen.end();
    }));
    auto moved = std::find(seen.begin(), seen.end(), "window:main:moved");
    auto close = std::find(seen.begin(), seen.end(), "window:main:close-requested");
    auto destroyed = std::find(seen.begin(), seen.end(), "window:main:destroyed");
    // A missing move or close request would be the end iterator, which is not before `destroyed`,
    // so this checks presence as well as order.
    EXPECT_TRUE(moved < close && close < destroyed);
  }
  EXPECT_FALSE(app.handle().window("main"));
  EXPECT_FALSE(desk_->window(*id));
  // The handler refers to `mu`, `cv` and `seen`, so the loop has to end before they go out of
  // scope.
  app.stop();
}

TEST_F(AppTest, StatesByTypeAndLaterDuringSetup) {
  struct Counter {
    int n = 0;
  };
  struct Late {
    std::string text;
  };
  AppBuilder b = builder();
  b.manage(std::make_shared<Counter>(Counter{41}));
  b.setup([](AppHandle& app) -> Result<> {
    app.manage(std::make_shared<Late>(Late{"added in setup"}));
    return {};
  });
  App app = build(b);
  AppHandle h = app.handle();
  EXPECT_EQ(h.state<Counter>().n, 41);
  // Set-up runs with the loop and not in the build, so its state is still absent. try_state
  // answers null here, where state() would end the process.
  EXPECT_EQ(h.try_state<Late>(), nullptr);
  app.start_in_background();
  ASSERT_NE(h.try_state<Late>(), nullptr);
  EXPECT_EQ(h.state<Late>().text, "added in setup");
  app.stop();
}

// A page host serves a window from its creation, before set-up has run: a command taken off the
// main thread then waits for set-up, and so finds the state it installs.
TEST_F(AppTest, ACommandSentWhileSetUpRunsWaitsForItsState) {
  struct Late {
    std::string text;
  };
  // Holds set-up on the loop thread until the test lets it go. The future is shared because
  // SetupFn is a std::function, which needs copyable captures, and a plain future can only be
  // moved.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  AppBuilder b = builder();
  b.invoke_handler(
      [](Request&& r) {
        // Null if the command were dispatched before set-up finished; the test would then receive
        // "no state yet".
        auto* late = r.app->try_state<Late>();
        if (late) {
          r.responder.resolve(late->text);
        } else {
          r.responder.reject("no state yet");
        }
        return true;
      },
      [](std::string_view) { return true; });
  b.setup([gate](AppHandle& app) -> Result<> {
    gate.wait();
    app.manage(std::make_shared<Late>(Late{"installed by set-up"}));
    return {};
  });
  App app = build(b);
  AppHandle h = app.handle();
  // The background start returns only after set-up, which is being held, so it needs a thread of
  // its own.
  std::thread runner([&] { app.start_in_background(); });
  while (!h.window("main")) std::this_thread::yield();
  auto page = TestPage::attach(h, "main");
  // Returns a future at once. Waiting for the answer here would deadlock, because set-up is
  // released only on the next line.
  auto answer = page->invoke("read");
  go.set_value();
  runner.join();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, Json("installed by set-up"));
  page.reset();
  app.stop();
}

using AppDeathTest = AppTest;

// Each block runs in a child process and must end it with code 1 and the given text on standard
// error.
TEST_F(AppDeathTest, FatalErrorsEndTheProcessWithTheirText) {
  // This style runs the test binary afresh for each child instead of continuing from a fork, which
  // matters in a program that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second state of one type is refused by the builder itself, before any build.
  EXPECT_EXIT(
      {
        AppBuilder b;
        b.manage(std::make_shared<int>(1));
        b.manage(std::make_shared<int>(2));
      },
      ::testing::ExitedWithCode(1), "state of type `int` is already managed");
  // The set-up error appears in run(), not in build(), and gets its prefix there.
  EXPECT_EXIT(
      {
        AppBuilder b = builder();
        b.setup(
            [](AppHandle&) -> Result<> { return fail("the main window cannot be configured"); });
        App app = build(b);
        app.run();
      },
      ::testing::ExitedWithCode(1), "Failed to setup app: the main window cannot be configured");
  EXPECT_EXIT(
      {
        AppBuilder b = builder();
        App app = build(b);
        (void)app.handle().state<double>();
      },
      ::testing::ExitedWithCode(1), "state of type `double` is not managed");
  // The handle applies the builder's rule to states added after the build.
  EXPECT_EXIT(
      {
        AppBuilder b = builder();
        b.manage(std::make_shared<int>(1));
        App app = build(b);
        app.handle().manage(std::make_shared<int>(3));
      },
      ::testing::ExitedWithCode(1), "already managed");
}

TEST_F(AppTest, PluginInitErrorFailsTheBuild) {
  struct Refuses : Plugin {
    std::string name() const override { return "single-instance"; }
    Result<> init(AppHandle&) override { return fail("another instance runs"); }
  };
  AppBuilder b = builder();
  b.plugin(std::make_unique<Refuses>());
  // Calls the builder directly because the fixture's build() records a test failure on any error,
  // and here the error is the expected result.
  auto app = b.build(two_windows());
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().find("another instance runs"), std::string::npos);
}

// ---------------------------------------------------------------- command bridge

class BridgeTest : public AppTest {
 protected:
  // Starts an application with the plugin `demo`, this fixture's dispatcher and one URI scheme.
  // The tests then attach pages to its windows and call commands through them.
  void SetUp() override {
    AppBuilder b = builder();
    b.plugin(std::make_unique<RecordingPlugin>("demo", log_));
    // Everything but `echo` is taken off the main thread; so are plugin names, which the
    // framework must keep on it regardless.
    b.invoke_handler([this](Request&& r) { return dispatch(std::move(r)); },
                     [](std::string_view name) { return name != "echo"; });
    b.register_uri_scheme("tarvex-freeze", [](const SchemeRequest& r) {
      SchemeResponse s;
      s.headers.emplace_back("Content-Type", "image/bmp");
      // Sends the path back as the body, so a test can see that the request reached this handler.
      s.body.assign(r.path.begin(), r.path.end());
      return s;
    });
    app_.emplace(build(b));
    app_->start_in_background();
  }
  // The dispatcher captures `this`, so the loop is stopped while the fixture still exists.
  void TearDown() override { app_->stop(); }

  // True means the command was taken, even if it was rejected or is never answered; false makes
  // the framework reject it as not found. `echo` runs on the main thread, the other own commands
  // on the thread that invoked them.
  bool dispatch(Request&& r) {
    if (r.name == "echo") {
      auto text = args::required<std::string>(r, "text");
      if (!text) return r.responder.reject(text.error()), true;
      r.responder.resolve(
          Json{{"text", *text}, {"window", r.window_label}, {"main", r.app->on_main_thread()}});
      return true;
    }
    if (r.name == "later") {  // a task command: answered from the runtime after dispatch returned
      // Copies the responder into the job, since the request itself is gone once dispatch has
      // returned.
      r.app->runtime().spawn([responder = r.responder] { responder.resolve("done later"); });
      return true;
    }
    if (r.name == "twice") {
      // The first answer counts; the second must not reach the page and only leaves a line on
      // standard error.
      r.responder.resolve(1);
      r.responder.reject("second");
      return true;
    }
    if (r.name == "forget") return true;  // takes it and never answers
    if (r.name == "raw_size") {
      // Null when the page sent JSON arguments instead of bytes.
      const RawBody* raw = r.raw();
      if (!raw) return r.responder.reject("expected bytes"), true;
      r.responder.resolve(Json{{"size", raw->bytes.size()},
                               {"name", raw->headers.text("x-file-name").value_or("")}});
      return true;
    }
    return false;
  }
  AppHandle handle() { return app_->handle(); }

  // Optional because an App cannot exist without a core, so it is filled in only by SetUp.
  std::optional<App> app_;
};

TEST_F(BridgeTest, OwnCommandsRunOnTheMainThreadAndAnswerOnce) {
  auto page = TestPage::attach(handle(), "main");
  // The surplus key `ignored` must not make the call fail.
  auto echo = page->call("echo", {{"text", "hi"}, {"ignored", true}});
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.value, (Json{{"text", "hi"}, {"window", "main"}, {"main", true}}));

  auto missing = page->call("echo", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            Json("invalid args `text` for command `echo`: command echo missing required key text"));

  EXPECT_EQ(page->call("later").value, Json("done later"));

  ::testing::internal::CaptureStderr();
  auto twice = page->call("twice");
  handle().run_on_main([] {});  // the dispatch that answered twice has finished
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(twice.ok);
  EXPECT_EQ(twice.value, Json(1));
  EXPECT_NE(log.find("ignored"), std::string::npos);

  // Once the request is destroyed unanswered, the page gets a rejection instead of waiting
  // forever.
  auto forgotten = page->call("forget");
  EXPECT_EQ(forgotten.value, Json("request dropped"));
}

TEST_F(BridgeTest, TaskCommandsAnswerWhileTheMainLoopIsHeldMainLoopOnesWaitForIt) {
  auto page = TestPage::attach(handle(), "main");
  // Keeps the main loop busy until released. From here on, waiting for a command that needs the
  // main thread would never end, so those use invoke() and keep the future.
  testing::MainLoopHold hold(handle());
  auto echo = page->invoke("echo", {{"text", "hi"}});
  // The off-main filter accepts this name as well, yet a plugin command must still wait for the
  // main thread.
  auto plugin = page->invoke("plugin:demo|hello");
  EXPECT_EQ(page->call("later").value, Json("done later"));
  EXPECT_EQ(page->call("nothing_here").value, Json("Command nothing_here not found"));
  // A wait of zero only polls. Two other commands have been answered since this one was sent, so
  // it is the held loop that keeps it back.
  EXPECT_EQ(echo.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(plugin.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  hold.release();
  EXPECT_EQ(echo.get().value, (Json{{"text", "hi"}, {"window", "main"}, {"main", true}}));
  EXPECT_EQ(plugin.get().value, Json("hello from demo in main"));
}

TEST_F(BridgeTest, UnknownNamesAreNotFoundWordForWord) {
  auto page = TestPage::attach(handle(), "main");
  // Names are matched exactly, without trimming or ignoring case, and the message repeats them as
  // sent: the empty name gives "Command  not found" with two spaces. The last three are an unknown
  // command, an unknown plugin and a plugin name without a command.
  for (std::string name : {"Echo", "echo ", "read-text-file", "", "plugin:demo|nope",
                           "plugin:ghost|hello", "plugin:demo"}) {
    auto r = page->call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, Json("Command " + name + " not found"));
  }
}

TEST_F(BridgeTest, RemotePagesCannotCallOwnCommandsButPluginsStillPassTheirGate) {
  auto remote =
      TestPage::attach(handle(), "main", Origin{OriginKind::Remote, "https://example.invalid/"});
  // One command for the main thread and one taken off it, so the origin check is shown to cover
  // both paths.
  for (const char* name : {"echo", "later"}) {
    auto refused = remote->call(name, {{"text", "x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.value.get<std::string>().find("own pages"), std::string::npos)
        << refused.value;
  }

  auto page = TestPage::attach(handle(), "unified");
  EXPECT_EQ(page->call("plugin:demo|hello").value, Json("hello from demo in unified"));
  // Installed while the application runs. It decides by window label, so the call from "unified"
  // that passed a moment ago is now refused, while the same call from "main" passes.
  set_command_gate(handle(), [](Request& r) {
    r.grants = std::string("matched");
    return r.window_label == "main";
  });
  auto denied = page->call("plugin:demo|hello");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.value, Json("Command plugin:demo|hello not allowed by ACL"));
  EXPECT_TRUE(TestPage::attach(handle(), "main")->call("plugin:demo|hello").ok);
}

TEST_F(BridgeTest, RawBodiesCarryTheirHeaders) {
  auto page = TestPage::attach(handle(), "main");
  Headers h;
  // Added in mixed case and read by the handler as "x-file-name", so the lookup must ignore case.
  h.add("X-File-Name", "notes.txt");
  auto r = page->invoke_raw("raw_size", {1, 2, 3, 4}, h).get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, (Json{{"size", 4}, {"name", "notes.txt"}}));
  // A command that expects named arguments gets an error of its own for a bytes payload, different
  // from the one for a missing key.
  auto keyed = page->invoke_raw("echo", {1}).get();
  EXPECT_EQ(
      keyed.value,
      Json("invalid args `text` for command `echo`: command echo expected a value for key text but "
           "the IPC call used a bytes payload"));
}

TEST_F(BridgeTest, EventsReachListeningPagesByTarget) {
  auto main = TestPage::attach(handle(), "main");
  auto unified = TestPage::attach(handle(), "unified");
  main->listen("ping");
  unified->listen("ping");
  main->listen("bus");
  unified->listen("bus");
  ASSERT_TRUE(handle().emit("ping", 1));
  ASSERT_TRUE(handle().emit_to("unified", "ping", 2));
  // An event nobody listens to is still a successful emit.
  ASSERT_TRUE(handle().emit("not-listened", 0));
  ASSERT_TRUE(
      unified->emit("bus", "from unified"));  // a page's emit reaches every page, the sender too
  // Each wait takes the next matching event: "main" gets 1, while "unified" gets 1 and then 2, in
  // the order they were sent.
  EXPECT_EQ(main->wait_for("ping")->payload, Json(1));
  EXPECT_EQ(unified->wait_for("ping")->payload, Json(1));
  EXPECT_EQ(unified->wait_for("ping")->payload, Json(2));
  EXPECT_EQ(main->wait_for("bus")->source, "unified");
  EXPECT_TRUE(unified->wait_for("bus"));
  std::vector<std::string> names;
  // The received list still holds events already waited for, so it shows exactly what "main" was
  // sent: neither the ping meant for "unified" nor the event it does not listen to.
  for (const auto& e : main->received()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ping", "bus"}));

  // A label with no window and no page is an error that names it, for the application and for a
  // page alike.
  auto unknown = handle().emit_to("nowhere", "ping", 0);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("nowhere"), std::string::npos);
  EXPECT_FALSE(main->emit_to("nowhere", "ping", 0));
  // An event name with a space is refused.
  EXPECT_FALSE(handle().emit("bad name", 0));

  main->unlisten("ping");
  ASSERT_TRUE(handle().emit("ping", 3));
  EXPECT_EQ(unified->wait_for("ping")->payload, Json(3));
  // Still the ping and the bus event from before: ping 3 went only to the page that kept
  // listening.
  EXPECT_EQ(main->received().size(), 2u);
}

TEST_F(BridgeTest, EvalReachesThePagesOfThatWindow) {
  auto main = TestPage::attach(handle(), "main");
  auto unified = TestPage::attach(handle(), "unified");
  // Goes to the pages attached under this window's label, so the page of "unified" must see no
  // script.
  ASSERT_TRUE(handle().window("main")->eval("window.location.reload()"));
  EXPECT_EQ(main->scripts(), std::vector<std::string>{"window.location.reload()"});
  EXPECT_TRUE(unified->scripts().empty());
  main.reset();  // a detached page no longer receives anything; the window still exists
  EXPECT_TRUE(handle().window("main")->eval("x"));
}

TEST_F(BridgeTest, SchemesAnswerAtOnceUnknownIs404) {
  SchemeRequest r;
  r.path = "/frame-1.bmp";
  // Called from the test thread; the answer is the return value itself, with no page or responder
  // involved.
  auto ok = handle().handle_scheme("tarvex-freeze", r);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "/frame-1.bmp");
  EXPECT_EQ(handle().handle_scheme("nope", r).status, 404);
}

TEST_F(AppTest, WithoutADispatcherEveryOwnCommandIsNotFound) {
  // No invoke_handler is set, so the dispatcher is empty and the framework has to answer by
  // itself.
  AppBuilder b = builder();
  App app = build(b);
  auto page = TestPage::attach(app.handle(), "main");  // no loop yet: answered at once
  EXPECT_EQ(page->call("anything").value, Json("Command anything not found"));
}

}  // namespace
}  // namespace tarvex::framework
