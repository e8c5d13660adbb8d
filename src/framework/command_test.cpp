// Running a command in its run mode: the blocking check around the handlers that must never wait,
// and one answer for a handler that throws, whatever its mode.
#include "framework/command.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/blocking.hpp"
#include "framework/page_host.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

namespace tarvex::framework {
namespace {

// The wait goes through sleep_on and the runtime's clock, which is where the blocking check
// notices it: the reports expected below call it "a sleep".
Result<> sleeps(Request& request) {
  sleep_on(request.app->runtime().time(), std::chrono::milliseconds(1));
  return {};
}

Result<> throws(Request&) {
  throw std::runtime_error("boom");
}

// clang-format off
constexpr CommandSpec kCommands[] = {
    command<&sleeps>("sleeps_blocking", Runs::Blocking),
    command<&sleeps>("sleeps_inside",   Runs::Inside),
    command<&sleeps>("sleeps_task",     Runs::Task),
    command<&throws>("throws_blocking", Runs::Blocking),
    command<&throws>("throws_inside",   Runs::Inside),
    command<&throws>("throws_task",     Runs::Task).failing_as("Boom task failed"),
};
// clang-format on

const CommandSpec* find(std::string_view name) {
  // The pointer leads into the static table and not into the name, so a caller may move the
  // request the name came from and still use the spec. An unknown name gives null.
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

// The violations the check reports while it lives, instead of ending the program.
class Violations {
 public:
  // The handler captures this, so the object has to stay where it is until the destructor takes
  // the handler out. It is installed in the body, when the mutex and the list already exist.
  Violations() {
    previous_ = set_blocking_violation_handler([this](const std::string& text) {
      std::lock_guard lock(mu_);
      texts_.push_back(text);
    });
  }
  // Putting the earlier handler back also drops the one that points at this object.
  ~Violations() { set_blocking_violation_handler(std::move(previous_)); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    // Handing the list over empties it, so the next take() sees just what was reported since.
    return std::exchange(texts_, {});
  }

 private:
  BlockingViolationHandler previous_;
  // A report comes in on the thread that waited, while the test reads the list from its own.
  std::mutex mu_;
  std::vector<std::string> texts_;
};

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Context context;
    context.identifier = "com.tarvex.test";
    WindowConfig window;
    window.spec.label = "main";
    window.spec.visible = false;
    context.windows.push_back(window);
    AppBuilder builder;
    builder.platform(
        platform::sim::make_sim_services(std::make_shared<platform::sim::SimDesktop>()));
    // The first callback runs the command and tells whether the name is known. The second judges
    // by name alone: true for Task and Blocking, false for Inside and for unknown names.
    builder.invoke_handler(
        [](Request&& request) {
          const CommandSpec* spec = find(request.name);
          // This has to come before the move below, so a refused request is still whole.
          if (!spec) return false;
          run_command(*spec, std::move(request));
          return true;
        },
        [](std::string_view name) {
          const CommandSpec* spec = find(name);
          return spec && spec->runs != Runs::Inside;
        });
    auto app = builder.build(std::move(context));
    // A failed assertion leaves SetUp here with app_ still null, and TearDown runs all the same,
    // hence its check.
    ASSERT_TRUE(app) << app.error();
    app_ = std::make_unique<App>(std::move(*app));
    app_->start_in_background();
    page_ = TestPage::attach(app_->handle(), "main");
  }
  void TearDown() override {
    page_.reset();
    if (app_) app_->stop(0);
  }

  std::unique_ptr<App> app_;
  std::shared_ptr<TestPage> page_;
};

// The suite's builds (RelWithDebInfo and the sanitizers' Debug) carry the check.
TEST(BlockingCheck, IsBuiltIntoTheSuitesBuilds) {
  EXPECT_TRUE(blocking_check_built());
}

TEST(BlockingCheck, AWaitWhereWaitingIsForbiddenEndsTheProgramWithWhoWaitedOnWhat) {
  // The statement runs in a child process, so neither its end nor its forbidding scope touches
  // this one. The message joins the text of both scopes, and the brackets are escaped because the
  // expectation is a regular expression.
  EXPECT_DEATH(
      {
        ScopedDisallowBlocking forbidden("the Task handler of x");
        ScopedBlockingCall call("a sleep");
      },
      "blocking call \\(a sleep\\) in the Task handler of x, which must never wait");
  ScopedBlockingCall allowed("a sleep");  // nothing forbids it here
  EXPECT_TRUE(blocking_allowed());
}

TEST_F(RunCommand, InsideAndTaskHandlersThatWaitAreReportedBlockingOnesAreNot) {
  Violations violations;
  const std::string tail =
      ", which must never wait: run it as Runs::Blocking or answer from a "
      "callback";
  struct Case {
    const char* command;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"sleeps_inside", {"blocking call (a sleep) in the Inside handler of sleeps_inside" + tail}},
      {"sleeps_task", {"blocking call (a sleep) in the Task handler of sleeps_task" + tail}},
      {"sleeps_blocking", {}},
  };
  // The answer is ok even where a violation was reported, because the handler in place records it
  // and lets the wait go on. Taking the reports after each call keeps one case's text out of the
  // next.
  for (const auto& c : cases) {
    auto out = page_->call(c.command);
    EXPECT_TRUE(out.ok) << c.command << ": " << out.value;
    EXPECT_EQ(violations.take(), c.reported) << c.command;
  }
  EXPECT_TRUE(blocking_allowed());  // the mark went with the handler
}

TEST_F(RunCommand, AThrowingHandlerGetsTheSameAnswerInEveryRunMode) {
  // The text before the colon is "Command failed" unless the spec sets its own with failing_as, as
  // throws_task does. What the exception said follows it.
  for (const auto& [command, text] : std::vector<std::pair<std::string, std::string>>{
           {"throws_inside", "Command failed: boom"},
           {"throws_task", "Boom task failed: boom"},
           {"throws_blocking", "Command failed: boom"}}) {
    auto out = page_->call(command);
    EXPECT_FALSE(out.ok) << command;
    EXPECT_EQ(out.value, Json(text)) << command;
  }
  // Work the runtime drops unrun is answered in the same words.
  app_->handle().runtime().shutdown();
  // Just the ending is looked for, because the words before it may differ by command.
  for (const char* command : {"throws_task", "sleeps_blocking"}) {
    auto out = page_->call(command);
    EXPECT_FALSE(out.ok) << command;
    EXPECT_NE(out.value.get<std::string>().find(": the runtime dropped the work"),
              std::string::npos)
        << command << ": " << out.value;
  }
}

}  // namespace
}  // namespace tarvex::framework
