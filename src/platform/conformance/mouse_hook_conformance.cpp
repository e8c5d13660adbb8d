// The low-level mouse hook as both back-ends must give it: on a thread of its own, seeing what
// the input service sends, silent once removed, and that thread's loop ended by a posted quit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/conformance/conformance.hpp"
#include "platform/input.hpp"
#include "platform/mouse_hook.hpp"

namespace tarvex::platform::conformance {
namespace {

// One hook on a thread started through the service: it installs, pumps until a quit, then
// removes its hook. What its procedure saw, and on which thread, is kept.
class HookThread {
 public:
  explicit HookThread(MouseHooks& hooks) : hooks_(hooks), finished_(done_.get_future()) {}
  // A test that stopped half way still ends the thread before its procedure's state goes.
  ~HookThread() {
    if (id_ != 0 && !wait_finished(std::chrono::seconds(0))) {
      (void)hooks_.post_quit(id_);
      (void)wait_finished();
    }
  }
  // Starts the thread and waits until its hook is in place. False: it could not be.
  bool start(const std::string& name) {
    std::promise<bool> installed;
    auto ready = installed.get_future();
    auto started = hooks_.start_thread(name, [this, &installed] {
      thread_ = std::this_thread::get_id();
      id_ = hooks_.current_thread_id();
      auto hook = hooks_.install_mouse_hook([this](const MouseHookMessage& m) {
        std::lock_guard lock(mu_);
        seen_.push_back(m);
        on_own_thread_ = on_own_thread_ && std::this_thread::get_id() == thread_;
      });
      installed.set_value(hook.has_value());
      if (!hook) return done_.set_value();
      hooks_.pump_until_quit();
      hooks_.uninstall(*hook);
      done_.set_value();
    });
    return started && ready.get();
  }
  HookThreadId id() const { return id_; }
  // The wheel deltas seen, in order.
  std::vector<std::int16_t> wheels() const {
    std::lock_guard lock(mu_);
    std::vector<std::int16_t> out;
    for (const auto& m : seen_)
      if (m.code == kHookAction && m.message == kMouseWheel) out.push_back(m.wheel_delta());
    return out;
  }
  bool on_own_thread() const {
    std::lock_guard lock(mu_);
    return on_own_thread_;
  }
  // Waits until the thread's loop returned and its hook went.
  bool wait_finished(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return finished_.wait_for(limit) == std::future_status::ready;
  }

 private:
  MouseHooks& hooks_;
  std::thread::id thread_;
  HookThreadId id_ = 0;
  std::promise<void> done_;
  std::future<void> finished_;
  mutable std::mutex mu_;
  std::vector<MouseHookMessage> seen_;
  bool on_own_thread_ = true;
};

MouseInput wheel_at(Point where, std::int32_t delta) {
  return MouseInput{.action = MouseAction::Wheel, .position = where, .wheel_delta = delta};
}

TEST(MouseHookConformance, AHookSeesSentWheelsUntilItsThreadIsToldToQuit) {
  Backend backend = make_backend();
  auto hooks = backend.services.mouse_hooks();
  auto input = backend.services.input();
  ASSERT_TRUE(hooks && input);
  // The witness goes in first, so the system calls it after the hook under test: once it has
  // seen an event, the other has had its turn.
  HookThread witness(*hooks), hook(*hooks);
  ASSERT_TRUE(witness.start("conformance-witness-hook"));
  ASSERT_TRUE(hook.start("conformance-mouse-hook"));
  const Point where = input->cursor_position();

  ASSERT_TRUE(input->send({wheel_at(where, -240)}));
  EXPECT_TRUE(eventually([&] { return hook.wheels() == std::vector<std::int16_t>{-240}; }));
  EXPECT_TRUE(hook.on_own_thread());

  // The quit ends the loop; the thread removes its hook and ends.
  EXPECT_TRUE(hooks->post_quit(hook.id()));
  ASSERT_TRUE(hook.wait_finished());
  ASSERT_TRUE(input->send({wheel_at(where, 120)}));
  EXPECT_TRUE(eventually([&] { return witness.wheels() == std::vector<std::int16_t>{-240, 120}; }));
  EXPECT_EQ(hook.wheels(), std::vector<std::int16_t>{-240});

  // An ended thread has no message queue left to post to.
  EXPECT_TRUE(eventually([&] { return !hooks->post_quit(hook.id()); }));

  EXPECT_TRUE(hooks->post_quit(witness.id()));
  EXPECT_TRUE(witness.wait_finished());
  EXPECT_TRUE(witness.on_own_thread());
}

}  // namespace
}  // namespace tarvex::platform::conformance
