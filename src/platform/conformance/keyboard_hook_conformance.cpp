// The low-level keyboard hook as both back-ends must give it: on its own thread, pumped there.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/conformance/conformance.hpp"
#include "platform/input.hpp"
#include "platform/keyboard_hook.hpp"

namespace tarvex::platform::conformance {
namespace {

// The pump thread installs the hook and runs its loop, while the test's thread sends keys, posts a
// job and asks it to quit. Both the procedure and the job must run on the pump thread.
TEST(KeyboardHookConformance, TheProcedureSeesKeysOnItsThreadAndPostsRunThere) {
  Backend backend = make_backend();
  auto hooks = backend.services.keyboard_hooks();
  auto input = backend.services.input();
  ASSERT_TRUE(hooks && input);
  std::mutex mu;
  std::vector<HookedKey> seen;
  std::thread::id proc_thread, job_thread, pump_thread;
  // Carries a borrowed pointer: the pump thread owns the handle, which lives only until its
  // function returns.
  std::promise<KeyboardHookHandle*> installed;
  std::thread pump([&] {
    pump_thread = std::this_thread::get_id();
    auto handle = hooks->install([&](const HookedKey& k) {
      std::lock_guard lock(mu);
      proc_thread = std::this_thread::get_id();
      seen.push_back(k);
    });
    if (!handle) {
      // Answers with null on failure too, or the test's thread would wait for the handle for ever.
      installed.set_value(nullptr);
      return;
    }
    // Must come before pump(), which holds this thread until quit() is called.
    installed.set_value(handle->get());
    (*handle)->pump();
  });
  KeyboardHookHandle* handle = installed.get_future().get();
  ASSERT_TRUE(handle);
  constexpr std::uint16_t kKey = vk::kF1 + 6;  // F7
  ASSERT_TRUE(
      input->send({KeyInput{.vk = kKey, .down = true}, KeyInput{.vk = kKey, .down = false}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() >= 2;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen[0].vk, kKey);
    EXPECT_EQ(seen[0].message, KeyMessage::KeyDown);
    EXPECT_EQ(seen[1].message, KeyMessage::KeyUp);
    EXPECT_TRUE(seen[0].injected);
    EXPECT_EQ(proc_thread, pump_thread);
  }
  // Waiting on this keeps the captured locals alive until the job has run, and makes its write to
  // job_thread visible here.
  std::promise<void> ran;
  handle->post([&] {
    job_thread = std::this_thread::get_id();
    ran.set_value();
  });
  ran.get_future().wait();
  EXPECT_EQ(job_thread, pump_thread);
  // The last use of the handle, as it goes once pump() returns. The join then ends the use of the
  // locals the procedure refers to.
  handle->quit();
  pump.join();
}

}  // namespace
}  // namespace tarvex::platform::conformance
