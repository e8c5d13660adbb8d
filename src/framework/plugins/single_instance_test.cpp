// The single-instance plugin inside an application and across two real processes.
#include "framework/plugins/single_instance.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/posix/posix_test_support.hpp"
#include "platform/single_instance.hpp"

namespace tarvex::framework {
namespace {

namespace fs = std::filesystem;
using platform::testing::Collector;
using platform::testing::kHangGuard;
using platform::testing::ScratchDir;

// One call of the second-instance callback, with the thread check made during the call itself.
struct Seen {
  std::vector<std::string> args;
  std::string cwd;
  bool on_main = false;
};

// Carries callback calls from the application's main thread to the waiting test. The callback
// holds a bare this, so a Recorder must outlive the application; the test declares it first for
// that reason.
class Recorder {
 public:
  SecondInstanceCallback callback() {
    return [this](AppHandle& app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::move(args), std::move(cwd), app.on_main_thread()});
      cv_.notify_all();
    };
  }
  // Waits until n calls have come in all, counted from 1, and returns a copy of the nth:
  // wait_for(2) gives the second call even if a third has come. Gives nullopt when kHangGuard runs
  // out.
  std::optional<Seen> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kHangGuard, [&] { return seen_.size() >= n; })) return std::nullopt;
    return seen_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// Builds an application with this plugin alone. The plugin's init runs inside build, so a start
// that was handed over shows up as a failed build.
Result<App> build_app(const std::string& identifier, SecondInstanceCallback callback,
                      SingleInstancePluginOptions options) {
  AppBuilder builder;
  builder.plugin(std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(options)));
  Context context;
  context.identifier = identifier;
  return builder.build(std::move(context));
}

TEST(SingleInstancePlugin, LaterStartsReachTheCallbackOnTheMainThread) {
  ScratchDir dir;
  Recorder recorder;
  SingleInstancePluginOptions options;
  options.socket_folder = dir.path();
  options.answer = [] { return std::string("desktop: http://127.0.0.1:9/"); };
  auto first = build_app("com.tarvex.plugin-test", recorder.callback(), options);
  ASSERT_TRUE(first) << first.error();
  auto* plugin = dynamic_cast<SingleInstancePlugin*>(first->handle().plugin("single-instance"));
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(plugin->listening());
  // The plugin posts the callback to the main thread, so the first application has to run for the
  // message to be delivered.
  first->start_in_background();

  // A later start through the plugin: it ends (here: reports the end) and never listens.
  std::optional<int> ended;
  SingleInstancePluginOptions later = options;
  later.args = std::vector<std::string>{"tarvex", "--silent"};
  later.cwd = "/somewhere";
  // Both starts live in the test's process, so this records the code and returns instead of ending
  // it; init then fails and the build stops.
  later.end_process = [&](int code) { ended = code; };
  std::optional<std::string> answered;
  later.on_handed_over = [&](const std::string& answer) { answered = answer; };
  auto second = build_app(
      "com.tarvex.plugin-test", [](AppHandle&, auto, auto) { ADD_FAILURE(); }, later);
  // The hand-over worked, yet there must be no second application, so the result is an error.
  EXPECT_FALSE(second);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(answered, "desktop: http://127.0.0.1:9/");
  // The callback runs later on another thread, so its arrival is awaited, not assumed.
  auto seen = recorder.wait_for(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->args, (std::vector<std::string>{"tarvex", "--silent"}));
  EXPECT_EQ(seen->cwd, "/somewhere");
  EXPECT_TRUE(seen->on_main);

  // A start through the bare socket is the same to the plugin.
  ASSERT_TRUE(
      platform::claim_single_instance({"com.tarvex.plugin-test", dir.path()}, {{"raw"}, "/"}, {}));
  // The count goes on from the first hand-over, so this message is number 2.
  auto raw = recorder.wait_for(2);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->args, std::vector<std::string>{"raw"});

  // After the exit the socket is gone: the next start is a first instance again.
  EXPECT_EQ(first->stop(0), 0);
  EXPECT_FALSE(plugin->listening());
  // The claim would not be first() if the listener still held the socket for this identifier and
  // folder.
  auto next = platform::claim_single_instance({"com.tarvex.plugin-test", dir.path()}, {}, {});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->first());
}

TEST(SingleInstancePlugin, AnUnusableSocketFolderFailsTheBuild) {
  ScratchDir dir;
  SingleInstancePluginOptions options;
  // The folder is never created, so the claim fails, init passes the error on and build reports it
  // with the plugin's name. The empty callback is never called.
  options.socket_folder = dir.path() / "missing";
  auto app = build_app("com.tarvex.plugin-test", {}, options);
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().find("single-instance"), std::string::npos) << app.error();
}

TEST(SingleInstancePlugin, SecondProcessExitsZeroAndTheFirstGetsItsArgumentsAndFolder) {
  ScratchDir dir, elsewhere;
  Collector first_out;
  platform::SpawnOptions first;
  first.program = TARVEX_SINGLE_INSTANCE_PROBE;
  first.args = {"com.tarvex.probe-app", dir.path().string()};
  auto first_child = platform::testing::must_spawn(first_out.wire(first));
  ASSERT_TRUE(first_child);
  // The probe prints "first" only after its build succeeded, that is, once it listens. Without
  // this wait the second process could claim the socket and become the first.
  ASSERT_TRUE(first_out.line_starting("first"));

  Collector second_out;
  // The copy keeps the program, identifier and socket folder, which must be the same for the two
  // processes to meet.
  platform::SpawnOptions second = first;
  second.args.push_back("--silent");
  second.args.push_back("two words");
  // A folder of its own, so the cwd check below can tell the second process's folder from the
  // first's.
  second.working_dir = elsewhere.path();
  auto second_child = platform::testing::must_spawn(second_out.wire(second));
  ASSERT_TRUE(second_child);
  auto status = second_out.wait_end();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // The probe prints "first" after a successful build, so such a line would mean that init let the
  // second start through.
  for (const auto& line : second_out.lines())
    EXPECT_NE(line.text, "first") << "the second start went on";

  auto message = first_out.line_starting("second-instance ");
  ASSERT_TRUE(message);
  Json j = Json::parse(*message);
  auto args = j["args"].get<std::vector<std::string>>();
  // The program, the identifier, the socket folder and the two added arguments make five; the
  // added ones are therefore at 3 and 4, and "two words" stays whole.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(fs::path(args[0]).filename(), "tarvex_single_instance_probe");
  EXPECT_EQ(args[3], "--silent");
  EXPECT_EQ(args[4], "two words");
  // The probe reports its current folder with symbolic links resolved, so the expected path is
  // resolved as well.
  EXPECT_EQ(j["cwd"], fs::canonical(elsewhere.path()).string());
  EXPECT_EQ(j["main"], true);
  // The first process ends by itself, as its callback calls exit(0) after printing the message.
  auto first_status = first_out.wait_end();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
}

}  // namespace
}  // namespace tarvex::framework
